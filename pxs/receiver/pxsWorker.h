// The thread of a pipeline stage (painter, decoder): an inbox lock, a wake-up
// semaphore posted once per message handed in, an exit flag written before the
// wake-up that the thread reads after it, and the thread object. `T` supplies
// svc(), the thread's body.
#pragma once

#include <atomic>

#include "kelList.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelThread.h"

template <class T>
class pxsWorker {
public:
    // Starts svc() on a thread of its own.
    void start() { thread = new kelThread<T>(static_cast<T*>(this), &pxsWorker::callback); }
    // Asks the thread to end, wakes it and waits for it.
    void exitThread() {
        mustExit.store(true);
        wakeup.V();
        if (thread) thread->join();
    }
    // The thread's wait: false once it is to end.
    bool waitForWork() {
        if (mustExit.load()) return false;
        wakeup.P();
        return !mustExit.load();
    }
    // Hands a message in: into `queue` under queueLock, then one wake-up.
    template <class Msg>
    void handIn(kelList<Msg*>& queue, Msg* msg, bool atFront) {
        queueLock.lock();
        if (atFront)
            queue.insertHead(msg);
        else
            queue.append(msg);
        queueLock.unlock();
        wakeup.V();
    }
    static int callback(T* worker) {
        worker->svc();
        return 1;
    }

    kelMutex queueLock;
    kelSemaphore wakeup{0};
    std::atomic<bool> mustExit{false};
    kelThread<T>* thread = nullptr;  // its destructor neither stops nor joins

protected:
    pxsWorker() = default;
    ~pxsWorker() { delete thread; }
};
