// The request FIFO that both transport frameworks keep in their fixed fields
// (opHead, opTail, opMutex, opCount, freeOpMutex, freeOps), for their own
// request records (cmpi_op, smpi_op: `next`, `kind` and a `done` semaphore).
// Private to the frameworks' sources; plug-ins only see the classes.
//
// Once stopped, the FIFO holds a single mark whose `next` points to itself:
// every dequeue hands that mark out, every enqueue is refused, and the mark is
// never recycled.
#pragma once

#include <type_traits>

#include "HandOff.h"

namespace wlnfifo {

template <class Op>
bool isStopMark(const Op* op) {
    return op && op->next == op;
}

// Appends a request; false (nothing queued) once the FIFO is stopped.
template <class T, class Op>
bool append(T& t, Op* op) {
    t.opMutex.lock();
    if (isStopMark(t.opHead)) {
        t.opMutex.unlock();
        return false;
    }
    op->next = nullptr;
    if (t.opTail)
        t.opTail->next = op;
    else
        t.opHead = op;
    t.opTail = op;
    t.opMutex.unlock();
    t.opCount.V();
    return true;
}

// Waits for the next request; after a stop, the stop mark at once.
template <class T>
auto take(T& t) -> decltype(t.opHead) {
    wlnhandoff::wait(t.opCount);
    t.opMutex.lock();
    auto* op = t.opHead;
    if (isStopMark(op)) {
        t.opMutex.unlock();
        t.opCount.V();  // every later call returns at once as well
        return op;
    }
    if (op) {
        t.opHead = op->next;
        if (!t.opHead) t.opTail = nullptr;
        op->next = nullptr;
    }
    t.opMutex.unlock();
    return op;
}

// A recycled record, or a new one; the caller resets its fields.
template <class T>
auto newRecord(T& t) -> decltype(t.freeOps) {
    t.freeOpMutex.lock();
    auto* op = t.freeOps;
    if (op) t.freeOps = op->next;
    t.freeOpMutex.unlock();
    if (!op) op = new std::remove_pointer_t<decltype(t.freeOps)>;
    return op;
}

template <class T, class Op>
void recycle(T& t, Op* op) {
    // The stop mark stays in the FIFO until the transport is destroyed.
    if (!op || isStopMark(op)) return;
    t.freeOpMutex.lock();
    op->next = t.freeOps;
    t.freeOps = op;
    t.freeOpMutex.unlock();
}

// Puts the stop mark (of kind markKind, so that a serving loop reads it as its
// end) in place of whatever is queued, wakes a waiting dequeue, and hands every
// request that was still queued to drop(op), in order. False when the FIFO was
// stopped already.
template <class T, class Drop>
bool stop(T& t, int markKind, Drop drop) {
    using Op = std::remove_pointer_t<decltype(t.opHead)>;
    t.opMutex.lock();
    if (isStopMark(t.opHead)) {
        t.opMutex.unlock();
        return false;
    }
    Op* pending = t.opHead;
    Op* mark = new Op;
    mark->kind = markKind;
    mark->next = mark;
    t.opHead = t.opTail = mark;
    t.opMutex.unlock();
    t.opCount.V();

    while (pending) {
        Op* next = pending->next;
        pending->next = nullptr;
        drop(pending);
        pending = next;
    }
    return true;
}

template <class T>
bool stopped(T& t) {
    t.opMutex.lock();
    bool s = isStopMark(t.opHead);
    t.opMutex.unlock();
    return s;
}

// At destruction: every queued request (given to release(op) first, for what
// it owns) and every recycled record is deleted, the stop mark included.
template <class T, class Release>
void destroy(T& t, Release release) {
    using Op = std::remove_pointer_t<decltype(t.opHead)>;
    t.opMutex.lock();
    Op* op = t.opHead;
    t.opHead = t.opTail = nullptr;
    t.opMutex.unlock();
    while (op) {
        Op* next = isStopMark(op) ? nullptr : op->next;
        release(op);
        delete op;
        op = next;
    }
    t.freeOpMutex.lock();
    while (t.freeOps) {
        Op* next = t.freeOps->next;
        delete t.freeOps;
        t.freeOps = next;
    }
    t.freeOpMutex.unlock();
}

}  // namespace wlnfifo
