// First-in first-out queue on a kelList. Unbounded (maximum size -1) unless a
// bound is set; users that need a bound usually count with semaphores instead.
// A null item is a legal element, and pop() on an empty queue also returns a
// null (value-initialised) item: users count items and never pop an empty queue.
#pragma once

#include "kelList.h"

template <class T>
class kelQueue {
public:
    kelQueue() = default;
    virtual ~kelQueue() = default;

    kelQueue(const kelQueue&) = delete;
    kelQueue& operator=(const kelQueue&) = delete;

    // Appends the item; false without change when there is no space (or no node).
    bool push(const T& item) {
        if (!hasSpace()) return false;
        return _items.append(item) != nullptr;
    }

    // Removes and returns the first item; T() when the queue is empty.
    T pop() {
        T item = T();
        _items.removeFirst(&item);
        return item;
    }

    // Counted by walking.
    int length() const { return _items.length(); }
    // The maximum size; -1 means unbounded.
    int size() const { return _maxSize; }
    bool hasSpace() const { return _maxSize < 0 || length() < _maxSize; }

private:
    kelList<T> _items;
    int _maxSize = -1;
};
