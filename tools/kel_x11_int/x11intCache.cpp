/*
 * Keeps one entry per window under a mutex and answers geometry requests from those entries.
 * update, reparent and destroy change the map; answer reads it through lookup, which registers one
 * awaited id and sleeps on a semaphore until update adds that id or removeLocked drops it. There
 * is room for one registered wait, so answer must not run in two threads at once. Destroyed ids
 * are remembered so that asking for one fails at once instead of waiting.
 */
#include "x11intCache.h"

#include <vector>

namespace x11int {

using Lock = kelMutexLock;

void WindowCache::update(const WindowInfo& info) {
    Lock lock(_mutex);
    auto it = _windows.find(info.window);
    if (it == _windows.end()) {
        // A partial change to an unknown window: storing it would leave keep values in the entry
        // as if they were geometry.
        if (info.parent == kKeepParent) return;
        _windows[info.window] = info;
        // The id is in use again, so lookup must not refuse it any longer.
        _destroyed.erase(info.window);
        if (_waiting && _waiterId == info.window) {
            // Cleared under the lock together with the post: lookup learns from it that a post was
            // made, and a destroy that follows does not post again.
            _waiting = false;
            _waiter.V();
        }
        return;
    }
    WindowInfo& w = it->second;
    if (info.parent != kKeepParent) w.parent = info.parent;
    if (info.x != kKeepPosition) w.x = info.x;
    if (info.y != kKeepPosition) w.y = info.y;
    if (info.width != kKeepSize) w.width = info.width;
    if (info.height != kKeepSize) w.height = info.height;
    if (info.visual != kKeepVisual) w.visual = info.visual;
}

void WindowCache::reparent(uint32_t window, uint32_t parent, int32_t x, int32_t y) {
    Lock lock(_mutex);
    auto it = _windows.find(window);
    if (it == _windows.end()) return;
    it->second.parent = parent;
    it->second.x = x;
    it->second.y = y;
}

void WindowCache::removeLocked(uint32_t window) {
    // Breadth first over the cached descendants; each id is removed once, so a
    // parent loop among cached entries cannot keep this going.
    std::vector<uint32_t> pending{window};
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        // The starting window goes on even when it is not cached: its id is still recorded, a
        // waiter for it is released and its cached children are removed.
        if (_windows.erase(id) == 0 && id != window) continue;
        _destroyed.insert(id);
        if (_waiting && _waiterId == id) {
            _waiting = false;
            _waiter.V();
        }
        for (const auto& [child, info] : _windows) {
            if (info.parent == id) pending.push_back(child);
        }
    }
}

void WindowCache::destroy(uint32_t window) {
    Lock lock(_mutex);
    removeLocked(window);
}

void WindowCache::clearDestroyed() {
    Lock lock(_mutex);
    _destroyed.clear();
}

bool WindowCache::cached(uint32_t window, WindowInfo& out) {
    Lock lock(_mutex);
    auto it = _windows.find(window);
    if (it == _windows.end()) return false;
    out = it->second;
    return true;
}

size_t WindowCache::size() {
    Lock lock(_mutex);
    return _windows.size();
}

bool WindowCache::lookup(uint32_t window, WindowInfo& out) {
    {
        Lock lock(_mutex);
        auto it = _windows.find(window);
        if (it != _windows.end()) {
            out = it->second;
            return true;
        }
        if (_destroyed.count(window)) return false;
        _waiterId = window;
        _waiting = true;
    }
    _waiter.tryP(_waitMs);
    Lock lock(_mutex);
    // A post that came after the time-out must not satisfy the next wait.
    if (!_waiting) {
        while (_waiter.tryP(0)) {
        }
    }
    // Still set after a time-out or interruptWait; left on, a later update would post with nobody
    // waiting.
    _waiting = false;
    auto it = _windows.find(window);
    if (it == _windows.end()) return false;
    out = it->second;
    return true;
}

uint32_t WindowCache::inheritedVisual(const WindowInfo& info) {
    WindowInfo current = info;
    for (int depth = 0; current.visual == 0 && depth < kMaxChain; ++depth) {
        // Uses cached, not lookup, so a missing ancestor gives visual 0 without a wait.
        if (current.parent == 0 || !cached(current.parent, current)) return 0;
    }
    return current.visual;
}

WindowInfo WindowCache::answer(const WindowInfoRequest& request) {
    WindowInfo found;
    if (request.operation == 0) {
        if (!lookup(request.window, found)) return WindowInfo{};
        found.visual = inheritedVisual(found);
        return found;
    }
    if (request.operation != 1) return WindowInfo{};

    WindowInfo result;
    result.window = request.window;
    if (!lookup(request.window, found)) {
        result.window = 0;
        return result;
    }
    result.width = found.width;
    result.height = found.height;
    result.visual = inheritedVisual(found);
    WindowInfo current = found;
    // Adds positions up to the window whose parent is 0: 10,5 inside 100,50 inside a root at 0,0
    // gives 110,55.
    for (int depth = 0;; ++depth) {
        result.x += current.x;
        result.y += current.y;
        if (current.parent == 0) break;
        if (depth >= kMaxChain || !lookup(current.parent, current)) {
            // Tells the client that the sum is incomplete; the other fields keep what was
            // gathered.
            result.window = 0;
            break;
        }
    }
    return result;
}

}  // namespace x11int
