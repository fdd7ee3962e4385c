// The coordinator's table of live callers by peer token. Tokens are opaque (a
// counter passed through a fixed permutation of 32-bit values with a per-process
// mask), never 0 and never issued twice in a process. Whoever acts on a caller
// named by a token from a message holds a CallerRef while it does: the caller's
// destructor takes its token out of the table and waits until no reference is left.
#pragma once

#include "Messages.h"

class Caller;

namespace pxs {

class CallerRef {
public:
    CallerRef() = default;
    ~CallerRef();
    CallerRef(CallerRef&& other) noexcept;
    CallerRef& operator=(CallerRef&& other) noexcept;
    CallerRef(const CallerRef&) = delete;
    CallerRef& operator=(const CallerRef&) = delete;

    Caller* get() const { return m_caller; }
    Caller* operator->() const { return m_caller; }
    explicit operator bool() const { return m_caller != nullptr; }

private:
    friend CallerRef findCaller(CallerToken token);
    explicit CallerRef(Caller* caller, CallerToken token) : m_caller(caller), m_token(token) {}
    void reset();

    Caller* m_caller = nullptr;
    CallerToken m_token = 0;
};

// Enters the caller and returns its new token.
CallerToken registerCaller(Caller* caller);
// Takes the token out of the table; waits until every reference is given back.
void unregisterCaller(CallerToken token);
// The live caller of the token, held; empty when the token names none.
CallerRef findCaller(CallerToken token);
// Number of live callers (for tests).
int registeredCallerCount();

}  // namespace pxs
