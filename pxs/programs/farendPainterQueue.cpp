/*
 * Receivers hand requests in through post(), where enqueue() files them on the master list or in a
 * window's slot; the painter pulls them out through next(), where take() picks one and
 * farendKeepRequest() may discard it. One mutex, m_lock, guards the lists, the slots and the
 * windows' pending counts, and the private helpers rely on their caller holding it. m_classEnds
 * mirrors the sum of the slots' ends for each droppable class, so code that empties a slot list
 * must correct it too.
 */
#include "farendPainterQueue.h"

#include <chrono>
#include <cmath>

#include "kelUtil.h"

void FarendSkipSettings::clamp() {
    if (skipThreshold < 2) skipThreshold = 2;
    // A negative threshold would make post() wait for a pending count that is never reached. Zero
    // is valid: each class-0 end then waits until its window has nothing pending.
    if (blockThreshold < 0) blockThreshold = 0;
    if (!std::isfinite(skipFraction) || skipFraction < 0.0) skipFraction = 0.0;
    if (skipFraction > 1000.0) skipFraction = 1000.0;
    if (!std::isfinite(skipIntercept)) skipIntercept = 0.0;
    if (skipIntercept < -1.0e6) skipIntercept = -1.0e6;
    if (skipIntercept > 1.0e6) skipIntercept = 1.0e6;
}

int farendFramesToSkip(int pending, double fraction, double intercept) {
    // In double first: the product of clamped settings and a count always fits.
    double n = std::trunc(pending * fraction + intercept);
    // The negated test also catches NaN. With 5 pending and intercept 0, fraction 0.5 gives 2.5,
    // truncated to 2, while fraction 1.0 gives all 5.
    if (!(n < static_cast<double>(pending))) n = pending;
    if (n < 1.0) n = 1.0;
    return static_cast<int>(n);
}

// State 0 keeps everything and watches for lag, state 1 drops, and state 2 keeps one request
// before returning to 0. Requests that may not be skipped return first and leave the state alone.
bool farendKeepRequest(FarendWindow& w, const FarendRequest& r, const FarendSkipSettings& settings) {
    if (r.kind == FAREND_STOP || r.kind == FAREND_ACK || r.cls == 0 || settings.disableSkip) return true;
    switch (w.skipState) {
    case 0:
        // The end that starts a run is itself kept, so the frame it closes is completed and
        // dropping begins with the next request. With threshold 2, a count of 3 starts a run.
        if (r.isEnd() && w.pendingEnds > settings.skipThreshold) {
            w.skipState = 1;
            w.framesToSkip = farendFramesToSkip(w.pendingEnds, settings.skipFraction, settings.skipIntercept);
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: skipping %d frames\n", w.framesToSkip);
        }
        return true;
    case 2:
        w.skipState = 0;
        return true;
    default:
        // Only ends count down, so a run stops on a frame boundary; the last end is dropped as
        // well.
        if (r.isEnd() && --w.framesToSkip <= 0) w.skipState = 2;
        return false;
    }
}

FarendPainterQueue::FarendPainterQueue(const FarendSkipSettings& settings) : m_settings(settings) {
    m_settings.clamp();
    // Distinct starting ages make claim() hand out the free slots in index order.
    for (int i = 0; i < kSlots; ++i)
        m_slots[i].age = static_cast<unsigned>(i);
}

FarendPainterQueue::~FarendPainterQueue() {
    stop();
    for (FarendRequest* r : m_master.requests)
        delete r;
    for (Slot& s : m_slots)
        for (FarendRequestList& l : s.lists)
            for (FarendRequest* r : l.requests)
                delete r;
}

void FarendPainterQueue::drop(FarendRequest* r) {
    if (r->isEnd() && r->window) --r->window->pendingEnds;
    delete r;
}

void FarendPainterQueue::dropList(FarendRequestList& list) {
    for (FarendRequest* r : list.requests)
        drop(r);
    list.requests.clear();
    list.ends = 0;
    list.tilesTaken = 0;
}

void FarendPainterQueue::recountClassEnds() {
    m_classEnds[0] = m_classEnds[1] = 0;
    for (Slot& s : m_slots) {
        m_classEnds[0] += s.lists[0].ends;
        m_classEnds[1] += s.lists[1].ends;
        s.lists[0].tilesTaken = s.lists[1].tilesTaken = 0;
    }
}

// Finds the window's slot or evicts the one with the lowest age. Adding kSlots makes the evicted
// slot the youngest (0 becomes 32, above 31). A hit does not change the age, so eviction follows
// the order of claims, not of use.
FarendPainterQueue::Slot& FarendPainterQueue::claim(const FarendWindow& window) {
    Slot* oldest = &m_slots[0];
    for (Slot& s : m_slots) {
        if (s.window == window.serial) return s;
        if (s.age < oldest->age) oldest = &s;
    }
    oldest->age += kSlots;
    oldest->window = window.serial;
    oldest->newestFrame = 0;
    dropList(oldest->lists[0]);
    dropList(oldest->lists[1]);
    recountClassEnds();
    return *oldest;
}

bool FarendPainterQueue::enqueue(FarendRequest* r) {
    if (r->cls == 0 || !r->window) {
        if (r->isTile() && r->window) {
            Slot& s = claim(*r->window);
            // Only class-0 tiles set this mark; droppable requests of an earlier frame are then
            // refused below.
            s.newestFrame = r->frame;
            for (int c = 0; c < 2; ++c) {
                FarendRequestList& l = s.lists[c];
                if (!l.requests.empty() && l.requests.front()->frame < r->frame) {
                    // Must come before dropList(), which zeroes l.ends.
                    m_classEnds[c] -= l.ends;
                    dropList(l);
                }
            }
        }
        m_master.requests.push_back(r);
        if (r->isEnd()) ++m_master.ends;
        return true;
    }
    const int c = r->cls == 1 ? 0 : 1;
    Slot& s = claim(*r->window);
    FarendRequestList& l = s.lists[c];
    if (r->frame < s.newestFrame) {
        drop(r);
        m_classEnds[c] -= l.ends;
        dropList(l);
        return false;
    }
    if (!l.requests.empty() && l.requests.front()->frame < r->frame) {
        m_classEnds[c] -= l.ends;
        dropList(l);
    }
    l.requests.push_back(r);
    if (r->isEnd()) {
        ++l.ends;
        ++m_classEnds[c];
    }
    return true;
}

bool FarendPainterQueue::post(FarendRequest* request) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_stopped) {
        // Nobody takes requests any more.
        drop(request);
        return false;
    }
    // These are read first because enqueue() may delete the request, and the painter may delete it
    // during the wait below.
    FarendWindowPtr window = request->window;
    const bool end = request->isEnd();
    const int cls = request->cls;
    const bool queued = enqueue(request);
    bool block = false;
    if (queued && end && window) {
        // Raised under the same lock as the queueing, so the painter cannot take this end before
        // it is counted.
        ++window->pendingEnds;
        block = cls == 0 && !m_settings.disableBlock && window->pendingEnds > m_settings.blockThreshold;
    }
    m_wake.notify_one();
    if (!block) return false;
    if (m_settings.logBlocking) kellprintf(1, "PXS_VERBOSE", "KEL PXS: receive blocking\n");
    // The wait gives up m_lock, which lets the painter go on taking. With the default threshold of
    // 30, the 31st pending end blocks until the count is back to 30.
    m_release.wait(guard, [&] { return m_stopped || window->pendingEnds <= m_settings.blockThreshold; });
    if (m_settings.logBlocking) kellprintf(1, "PXS_VERBOSE", "KEL PXS: receive unblocking\n");
    return true;
}

// Droppable work is offered only when one of its frames has its end queued and no class-0 frame is
// partly taken, so the two are not interleaved.
bool FarendPainterQueue::canTake() const {
    if (!m_master.requests.empty()) return true;
    return (m_classEnds[0] > 0 || m_classEnds[1] > 0) && m_master.tilesTaken == 0;
}

void FarendPainterQueue::dropStaleFrame() {
    // A class-0 frame whose end has not come within the wait while a droppable
    // frame is complete: give up the rest of it, so the complete frame can go.
    for (FarendRequest* r : m_master.requests)
        drop(r);
    m_master.requests.clear();
    m_master.ends = 0;
    // This reset is what lets canTake() accept the complete droppable frame.
    m_master.tilesTaken = 0;
    const int c = m_classEnds[0] > 0 ? 0 : 1;
    for (Slot& s : m_slots) {
        FarendRequestList& l = s.lists[c];
        if (l.requests.empty()) continue;
        if (FarendWindow* w = l.requests.front()->window.get()) {
            w->udpInProgress.store(false);
            // The window's lock is taken while m_lock is held. A thread that called into the queue
            // while holding a window's lock could deadlock.
            std::lock_guard<std::mutex> windowGuard(w->lock);
            w->paintedTiles = 0;
        }
        break;
    }
}

FarendRequest* FarendPainterQueue::take() {
    FarendRequestList* from = nullptr;
    int c = -1;
    if (!m_master.requests.empty()) {
        from = &m_master;
    } else {
        c = m_classEnds[0] > 0 ? 0 : 1;
        // A list whose frame is partly taken goes first, so that frame is finished before another
        // window's begins.
        for (Slot& s : m_slots)
            if (s.lists[c].tilesTaken > 0 && !s.lists[c].requests.empty()) {
                from = &s.lists[c];
                break;
            }
        if (!from)
            for (Slot& s : m_slots)
                if (s.lists[c].ends > 0) {
                    from = &s.lists[c];
                    break;
                }
        if (!from) return nullptr;
    }
    FarendRequest* r = from->requests.front();
    from->requests.pop_front();
    if (r->isEnd()) {
        --from->ends;
        if (c >= 0) --m_classEnds[c];
        from->tilesTaken = 0;
    } else if (r->isTile()) {
        ++from->tilesTaken;
    }
    return r;
}

FarendRequest* FarendPainterQueue::next(int waitMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_stopped) return nullptr;
        if (!canTake()) {
            const bool woken =
                m_wake.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return m_stopped || canTake(); });
            if (m_stopped) return nullptr;
            if (!woken) {
                // A time-out with no complete droppable frame has nothing to make way for, so the
                // painter simply waits again.
                if (m_classEnds[0] == 0 && m_classEnds[1] == 0) continue;
                dropStaleFrame();
            }
            if (!canTake()) continue;
        }
        FarendRequest* r = take();
        if (!r) continue;
        FarendWindow* w = r->window.get();
        if (r->isEnd() && w) {
            // Lowered before farendKeepRequest(), so the skip threshold is compared with the ends
            // still queued behind this one.
            --w->pendingEnds;
            m_release.notify_all();
        }
        if (!w || farendKeepRequest(*w, *r, m_settings)) return r;
        delete r;  // its end, if it was one, is already off the pending count
    }
}

void FarendPainterQueue::stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock, so a waiter cannot check the flag and then miss the notification.
    m_stopped = true;
    m_wake.notify_all();
    m_release.notify_all();
}

bool FarendPainterQueue::stopped() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

int FarendPainterQueue::pending(const FarendWindow& window) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return window.pendingEnds;
}

int FarendPainterQueue::queued() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = m_master.requests.size();
    for (const Slot& s : m_slots)
        n += s.lists[0].requests.size() + s.lists[1].requests.size();
    return static_cast<int>(n);
}
