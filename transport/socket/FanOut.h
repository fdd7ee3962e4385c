// The same block to several connections at once, one thread a connection.
// One thread that sends a large block to k connections copies it into each
// socket in turn, so a sender with k children in the relay tree feeds each of
// them at 1/k of what one stream takes; and a relay that also receives the
// block copies every byte twice. With a sending thread for each connection
// the copies run side by side. Each connection has a helper thread, started
// with the object and kept until it goes. Every connection gets exactly the
// bytes it would get from sendToAll or relayAll, in the same order: only the
// copies overlap in time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Transfer.h"

namespace wlnsock {

// From this size a block is worth handing to the helpers: below it the copies
// take less time than waking them.
constexpr int64_t FAN_OUT_FROM = 256 * 1024;

class FanOut {
public:
    explicit FanOut(std::vector<int> fds);
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Like sendToAll: Done once every connection has taken the whole block
    // (the calling thread serves the first). The first failure prints its
    // message and ends the other sends at once; after it every block fails (a
    // failed connection ends the stream).
    IoStatus send(const void* data, int64_t length, const IoMessages& msgs);
    // Like relayAll: receives `length` bytes from `from` into `data` while the
    // helpers pass every part on as soon as it has arrived. `wakeFd` ends it
    // (Woken), and like a failure leaves the object refusing every later block.
    IoStatus relay(int from, uint8_t* data, int64_t length, int wakeFd, const IoMessages& inMsgs,
                   const IoMessages& outMsgs);

private:
    void helper(size_t index);
    // Starts a round for the helpers from `first` on; false after a failure.
    bool begin(const uint8_t* data, int64_t length, const IoMessages& msgs, size_t first, bool relaying);
    // The end of one connection's send; under _mutex.
    void finished(IoStatus status);
    // Waits for the round's helpers; the round's outcome.
    IoStatus end(IoStatus own);

    std::vector<int> _fds;
    std::vector<std::thread> _helpers;
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _done;
    std::condition_variable _more;  // relaying: more bytes have arrived
    uint64_t _round = 0;
    size_t _first = 0;
    const uint8_t* _data = nullptr;
    int64_t _length = 0;
    std::atomic<int64_t> _arrived{0};
    bool _relaying = false;
    const IoMessages* _msgs = nullptr;
    size_t _busy = 0;
    bool _failed = false;
    bool _stopping = false;
    WakePipe _abort;  // fired by the first failure
};

}  // namespace wlnsock
