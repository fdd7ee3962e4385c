// The same block to several connections at once, one thread a connection.
// One thread that sends a large block to k connections copies it into each
// socket in turn, so a sender with k children in the relay tree feeds each of
// them at 1/k of what one stream takes; with a thread for each connection the
// copies run side by side. The calling thread serves the first connection;
// each other one has a helper thread, started with the object and kept until
// it goes. Every connection gets exactly the bytes it would get from
// sendToAll, in the same order: only the copies overlap in time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Transfer.h"

namespace wlnsock {

class FanOut {
public:
    explicit FanOut(std::vector<int> fds);
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Like sendToAll: Done once every connection has taken the whole block.
    // The first failure prints its message and ends the other sends at once;
    // after it every block fails (a failed connection ends the stream).
    IoStatus send(const void* data, int64_t length, const IoMessages& msgs);

private:
    void helper(size_t index);
    // The end of one connection's send; under _mutex.
    void finished(IoStatus status);

    std::vector<int> _fds;
    std::vector<std::thread> _helpers;
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _done;
    uint64_t _round = 0;
    const uint8_t* _data = nullptr;
    int64_t _length = 0;
    const IoMessages* _msgs = nullptr;
    size_t _busy = 0;
    bool _failed = false;
    bool _stopping = false;
    WakePipe _abort;  // fired by the first failure
};

}  // namespace wlnsock
