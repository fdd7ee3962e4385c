// The farend painter's queue: class-0 requests in arrival order on one master
// list; the droppable classes 1 and 2 in per-window slots (32 of them, the
// oldest claim evicted), where only the newest frame of each class is kept.
// Posting may block a receiver that runs too far ahead of the painter (receive
// blocking); taking drops whole frames of classes 1 and 2 of a window that
// lags behind (frame skipping).
//
// Hardest part: the pending count of a window, which drives both. It counts the
// window's ends of frame that are queued, of every class: raised when one is
// queued, lowered when one is taken or dropped, so that it never drifts. Only
// class-0 posters block on it; a stop releases every blocked poster.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "farendRequest.h"

struct FarendSkipSettings {
    bool disableBlock = false;
    bool disableSkip = false;
    double skipFraction = 1.0;
    double skipIntercept = 0.0;
    int skipThreshold = 2;
    int blockThreshold = 30;
    bool logBlocking = false;  // verbose or block-verbose

    // Values from the environment can be anything: brings them into ranges where
    // the arithmetic below is defined.
    void clamp();
};

// Frames that a skipping run drops: trunc(pending x fraction + intercept),
// at most the pending count and at least 1.
int farendFramesToSkip(int pending, double fraction, double intercept);

// The skipping step for a request taken for window w, whose pending count has
// already been lowered when the request is an end of frame: true to act on the
// request, false to drop it.
bool farendKeepRequest(FarendWindow& w, const FarendRequest& r, const FarendSkipSettings& settings);

class FarendPainterQueue {
public:
    static constexpr int kSlots = 32;
    static constexpr int kStaleMs = 1000;

    explicit FarendPainterQueue(const FarendSkipSettings& settings);
    ~FarendPainterQueue();

    FarendPainterQueue(const FarendPainterQueue&) = delete;
    FarendPainterQueue& operator=(const FarendPainterQueue&) = delete;

    // Queues the request (the queue takes it over) and wakes the painter; blocks a
    // class-0 end of frame while its window is more than the block threshold ends
    // ahead, until the painter catches up or the queue stops. True when the
    // poster had to wait.
    bool post(FarendRequest* request);

    // The painter's take: the next request to act on (the caller deletes it), or
    // null once the queue has stopped. waitMs bounds each wait (the stale rule
    // applies after each time-out).
    FarendRequest* next(int waitMs = kStaleMs);

    // Releases every blocked poster and makes next() return null from now on.
    void stop();
    bool stopped() const;

    // Inspection for tests and statistics.
    int pending(const FarendWindow& window) const;
    int queued() const;

private:
    struct Slot {
        std::uint64_t window = 0;  // serial of the window served; 0 free
        unsigned age = 0;
        std::int32_t newestFrame = 0;
        FarendRequestList lists[2];
    };

    bool enqueue(FarendRequest* r);
    Slot& claim(const FarendWindow& window);
    void dropList(FarendRequestList& list);
    void drop(FarendRequest* r);
    void recountClassEnds();
    bool canTake() const;
    FarendRequest* take();
    void dropStaleFrame();

    FarendSkipSettings m_settings;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;     // posts for the painter
    std::condition_variable m_release;  // blocked posters
    FarendRequestList m_master;
    Slot m_slots[kSlots];
    int m_classEnds[2] = {0, 0};
    bool m_stopped = false;
};
