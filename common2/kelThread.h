// Runs a plain function on an object of type T in a POSIX thread of its own.
// Derived classes fix the function and call start() in their constructors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <pthread.h>

#include "kelTypes.h"

template <class T>
class kelThread {
public:
    typedef int (*Function)(T*);

    kelThread() = default;
    kelThread(T* object, Function f) { start(object, f); }

    // The destructor does not stop the thread. The flag the thread writes after its
    // function returns lives in a record shared with the thread, never in this
    // object: owners commonly wait on a semaphore posted at the end of the function
    // and delete the thread object at once, so the thread must not touch the object
    // after its function. A thread that is no longer in its function is joined (it
    // is only returning); one that still runs is detached and releases itself.
    virtual ~kelThread() { release(); }

    kelThread(const kelThread&) = delete;
    kelThread& operator=(const kelThread&) = delete;

    // Starts f(object) on a new thread with default attributes. A null object (or
    // function) starts nothing. True only when a thread was created; on failure
    // nothing runs and the running flag stays false. A thread of an earlier start()
    // is let go as the destructor would.
    bool start(T* object, Function f) {
        release();
        _handle = pthread_t();
        _id = 0;
        _created = false;
        _shared.reset();
        if (object == nullptr || f == nullptr) {
            _object = nullptr;
            _function = nullptr;
            return false;
        }
        _object = object;
        _function = f;

        std::shared_ptr<Shared>* arg = nullptr;
        std::shared_ptr<Shared> shared;
        try {
            shared = std::make_shared<Shared>(object, f);
            arg = new std::shared_ptr<Shared>(shared);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Running from here on, so that an owner looking right after start() does
        // not take a thread that has not been scheduled yet for a finished one.
        shared->running.store(true, std::memory_order_release);
        pthread_t handle;
        if (pthread_create(&handle, nullptr, &kelThread::svc, arg) != 0) {
            delete arg;
            return false;
        }
        _handle = handle;
        _id = static_cast<int>(static_cast<kelUINT32>(handle));
        _created = true;
        _joinable = true;
        _shared = std::move(shared);
        return true;
    }

    // Self-owned start: the thread runs detached and, once f has returned, deletes
    // this object (which must come from new, through a virtual destructor where a
    // derived class is deleted). Call it only after construction is complete, and
    // touch the object no more once it returned true: the thread may already have
    // deleted it. On false no thread runs and the caller still owns the object.
    bool startDetached(T* object, Function f) {
        release();
        _handle = pthread_t();
        _id = 0;
        _created = false;
        _shared.reset();
        _object = object;
        _function = f;
        if (object == nullptr || f == nullptr) return false;

        std::shared_ptr<Shared>* arg = nullptr;
        try {
            auto shared = std::make_shared<Shared>(object, f);
            shared->owner = this;
            shared->running.store(true, std::memory_order_release);
            arg = new std::shared_ptr<Shared>(shared);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Everything this object records is written before the thread exists; the
        // thread keeps the only reference to the shared record.
        _created = true;
        pthread_attr_t attr;
        pthread_t handle;
        bool ok = pthread_attr_init(&attr) == 0;
        if (ok) {
            ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                 pthread_create(&handle, &attr, &kelThread::svc, arg) == 0;
            pthread_attr_destroy(&attr);
        }
        if (!ok) {
            _created = false;
            delete arg;
            return false;
        }
        return true;
    }

    // Start routine. Its argument is the shared record made by start(), which it
    // takes over; it returns the function's result as the thread's exit value.
    static void* svc(void* arg) {
        auto* holder = static_cast<std::shared_ptr<Shared>*>(arg);
        std::shared_ptr<Shared> shared = std::move(*holder);
        delete holder;
        int result = shared->function(shared->object);
        shared->running.store(false, std::memory_order_release);
        if (kelThread* owner = shared->owner) {
            shared.reset();
            delete owner;
        }
        return reinterpret_cast<void*>(static_cast<intptr_t>(result));
    }

    // Waits for the thread's end; result takes the function's result. False when no
    // thread is left to join (none started, or already joined).
    bool join(int* result = nullptr) {
        if (!_joinable) return false;
        void* ret = nullptr;
        if (pthread_join(_handle, &ret) != 0) return false;
        _joinable = false;
        if (result) *result = static_cast<int>(reinterpret_cast<intptr_t>(ret));
        return true;
    }

    // True from a successful start() until the function has returned; safe to read
    // from any thread.
    bool isRunning() const { return _shared && _shared->running.load(std::memory_order_acquire); }
    // True when the last start() created a thread. After startDetached() the
    // object may be gone: read nothing of it.
    bool started() const { return _created; }
    // Low 32 bits of the thread handle; 0 when no thread was created.
    int getId() const { return _id; }
    pthread_t getHandle() const { return _handle; }
    T* getObject() const { return _object; }

private:
    struct Shared {
        Shared(T* o, Function f) : object(o), function(f) {}
        std::atomic<bool> running{false};
        kelThread* owner = nullptr;  // set by startDetached: deleted after the function
        T* object;
        Function function;
    };

    // Gives up this object's claim on its thread without stopping it.
    void release() {
        if (!_joinable) return;
        if (isRunning())
            pthread_detach(_handle);
        else
            pthread_join(_handle, nullptr);
        _joinable = false;
    }

    pthread_t _handle = pthread_t();
    int _id = 0;
    std::shared_ptr<Shared> _shared;  // the running flag, shared with the thread
    T* _object = nullptr;
    Function _function = nullptr;
    bool _created = false;   // the last start() created a thread
    bool _joinable = false;  // that thread is neither joined nor detached yet
};
