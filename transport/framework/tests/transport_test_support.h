// Fixtures shared by the transport framework tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "kelSemaphore.h"

namespace transporttest {

// Sets or removes an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = getenv(name)) _old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (_old)
            setenv(_name.c_str(), _old->c_str(), 1);
        else
            unsetenv(_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

// True when the semaphore's count is 0; restores what it takes.
inline bool semaphoreEmpty(kelSemaphore& s) {
    if (s.tryP(0)) {
        s.V();
        return false;
    }
    return true;
}

// Whether a transport's request FIFO holds nothing (either framework).
template <class Transport>
bool fifoEmpty(Transport& t) {
    t.opMutex.lock();
    bool empty = t.opHead == nullptr;
    t.opMutex.unlock();
    return empty;
}

}  // namespace transporttest
