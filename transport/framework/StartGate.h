// Where a transport's owner meets its thread: the thread signals once when it
// has started or failed to, and once more when it ends; waitForStart takes the
// first signal, and after a start that worked, waitForEnd takes the second.
#pragma once

#include <atomic>

#include "kelSemaphore.h"

class StartGate {
public:
    // Transport thread.
    void open() {
        started = true;
        signals.V();
    }
    void signal() { signals.V(); }

    // Owner.
    bool waitForStart() {
        signals.P();
        return started;
    }
    bool isOpen() const { return started; }
    // Once the thread has been told to stop; returns at once when it never started.
    void waitForEnd() {
        if (!started) return;
        signals.P();
        started = false;
    }

private:
    kelSemaphore signals{0};
    std::atomic<bool> started{false};
};
