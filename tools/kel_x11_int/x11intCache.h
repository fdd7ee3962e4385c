// The window-geometry cache of kel_x11_int and the answers built from it.
//
// The record thread fills the cache (seeding walks and intercepted requests);
// the serving thread answers from it. A lookup of a window that is not cached
// yet waits, outside the lock, until the record thread adds or destroys that
// window, so that a client may ask about a window it has only just created.
// Walks up the parent chain are bounded: a chain that loops ends the walk.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>

#include "kelMutex.h"
#include "kelSemaphore.h"

namespace x11int {

// Cache entry and reply: seven 32-bit words in host byte order.
struct WindowInfo {
    uint32_t window = 0;
    uint32_t parent = 0;
    int32_t x = 0;  // relative to the parent
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t visual = 0;  // 0: the parent's
};
static_assert(sizeof(WindowInfo) == 28);

// Request: operation 0 (cached record) or 1 (absolute geometry), window id.
struct WindowInfoRequest {
    uint32_t operation = 0;
    uint32_t window = 0;
};
static_assert(sizeof(WindowInfoRequest) == 8);

// Field values of an update that leave the cached field as it is.
constexpr uint32_t kKeepParent = 0xFFFFFFF;
constexpr int32_t kKeepPosition = 0xFFFFF;
constexpr int32_t kKeepSize = -1;
constexpr uint32_t kKeepVisual = 0;

// Longest parent chain followed; deeper (or looping) chains end there.
constexpr int kMaxChain = 4096;

class WindowCache {
public:
    // waitMs: how long a lookup waits for a window that is not cached yet.
    explicit WindowCache(unsigned waitMs) : _waitMs(waitMs) {}

    // Adds or updates a window (fields at their keep value stay as cached; an
    // absent window is added only with a real parent).
    void update(const WindowInfo& info);
    // Changes parent and position of a cached window.
    void reparent(uint32_t window, uint32_t parent, int32_t x, int32_t y);
    // Removes the window and every cached window below it.
    void destroy(uint32_t window);
    // Forgets which windows were destroyed: their ids may come back.
    void clearDestroyed();

    // The answer to a request (28 zero bytes for an unknown operation or window).
    WindowInfo answer(const WindowInfoRequest& request);

    // Ends a lookup's wait early (the window is then looked up once more).
    // Only posts a semaphore: safe in a signal handler.
    void interruptWait() { _waiter.V(); }

    // The cached entry without waiting.
    bool cached(uint32_t window, WindowInfo& out);
    size_t size();

private:
    bool lookup(uint32_t window, WindowInfo& out);
    uint32_t inheritedVisual(const WindowInfo& info);
    void removeLocked(uint32_t window);

    const unsigned _waitMs;
    kelMutex _mutex;
    std::unordered_map<uint32_t, WindowInfo> _windows;
    std::set<uint32_t> _destroyed;
    uint32_t _waiterId = 0;
    bool _waiting = false;
    kelSemaphore _waiter{0};
};

}  // namespace x11int
