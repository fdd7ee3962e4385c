// Shared by the wall tests: a server transport of the test's own (index and
// answering role set by the test, requests collected without a transport
// thread), and a guard that restores the mode flags and the wall state.
#pragma once

#include <vector>

#include "ServerTransport.h"
#include "kelList.h"

namespace walltest {

// Not driven by popBuffer, so every reply request is admitted and queued.
class TestTransport : public ServerTransport {
public:
    explicit TestTransport(int index = 0, bool answering = true);
    ~TestTransport() override;
    int threadBody() override { return 0; }

    struct Request {
        int kind;
        std::vector<unsigned char> data;
    };
    // The requests queued so far, in order; their data is freed.
    std::vector<Request> takeRequests();

private:
    kelList<char*> noHosts_;
};

// Saves the mode flags and `transport` and restores them, and frees every
// tile display, record and format that a test created.
class WallState {
public:
    WallState();
    ~WallState();

private:
    bool flags_[6];
    ServerTransport* transport_;
    int needswap_;
};

}  // namespace walltest
