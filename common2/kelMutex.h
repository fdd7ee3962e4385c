// Mutex made of a semaphore of count 1: not recursive (a second lock by the same
// thread waits for itself), and any thread may unlock it.
#pragma once

#include "kelSemaphore.h"
#include "kelWhereInfo.h"

class kelMutex {
public:
    kelMutex();
    ~kelMutex();

    kelMutex(const kelMutex&) = delete;
    kelMutex& operator=(const kelMutex&) = delete;

    bool lock(kelWhereInfo w = kelWhereInfo());
    bool unlock(kelWhereInfo w = kelWhereInfo());
    // Waits at most ms milliseconds; 0 tries once.
    bool trylock(int ms, kelWhereInfo w = kelWhereInfo());

private:
    kelSemaphore _sem;
};

// Holds a kelMutex from construction to the end of the scope.
class kelMutexLock {
public:
    explicit kelMutexLock(kelMutex& m) : _m(m) { _m.lock(); }
    ~kelMutexLock() { _m.unlock(); }
    kelMutexLock(const kelMutexLock&) = delete;
    kelMutexLock& operator=(const kelMutexLock&) = delete;

private:
    kelMutex& _m;
};
