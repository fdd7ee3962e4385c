// The farend painter's queue without X: frame skipping, slot eviction, the
// stale class-0 frame, receive blocking, and the pending count that drives them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "eventually.h"
#include "farendPainterQueue.h"

namespace {

using wlntest::eventually;

std::atomic<int> g_released{0};
void countRelease(void* p) {
    g_released.fetch_add(1);
    delete[] static_cast<std::uint8_t*>(p);
}

FarendRequest* frameRequest(int kind, const FarendWindowPtr& w, int frame, int cls) {
    auto* r = new FarendRequest;
    r->kind = kind;
    r->cls = cls;
    r->window = w;
    r->frame = frame;
    if (kind == FAREND_TILE) {
        r->payload = new std::uint8_t[4];
        r->release = countRelease;
    }
    return r;
}

FarendRequest* tile(const FarendWindowPtr& w, int frame, int cls) {
    return frameRequest(FAREND_TILE, w, frame, cls);
}
FarendRequest* endOfFrame(const FarendWindowPtr& w, int frame, int cls) {
    return frameRequest(FAREND_END_OF_FRAME, w, frame, cls);
}

FarendRequest* plain(int kind) {
    auto* r = new FarendRequest;
    r->kind = kind;
    return r;
}

TEST(FarendSkipping, FramesDroppedByARun) {
    struct Case {
        const char* name;
        double fraction, intercept;
        int threshold, pending, cls;
        bool disabled;
        int dropped;
    };
    const Case cases[] = {
        {"half of nine", 0.5, 0.0, 2, 9, 1, false, 4},
        {"nothing computed drops one", 0.0, 0.0, 2, 9, 1, false, 1},
        {"limited to the pending count", 2.0, 0.0, 2, 5, 2, false, 5},
        {"at the threshold no run", 1.0, 0.0, 5, 5, 1, false, 0},
        {"skipping disabled", 1.0, 0.0, 2, 9, 1, true, 0},
        {"class 0 never", 1.0, 0.0, 2, 9, 0, false, 0},
        {"a huge fraction is clamped", 1e300, 0.0, 2, 6, 1, false, 6},
        {"a fraction that is no number is 0", std::nan(""), 0.0, 2, 6, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FarendSkipSettings s;
        s.skipFraction = c.fraction;
        s.skipIntercept = c.intercept;
        s.skipThreshold = c.threshold;
        s.disableSkip = c.disabled;
        s.clamp();
        auto w = std::make_shared<FarendWindow>(7);
        // The end of frame that the painter takes with `pending` still queued.
        w->pendingEnds = c.pending;
        auto trigger = std::unique_ptr<FarendRequest>(endOfFrame(w, 1, c.cls));
        EXPECT_TRUE(farendKeepRequest(*w, *trigger, s));
        int dropped = 0;
        for (int f = 2; f < 2 + 12; ++f) {
            std::unique_ptr<FarendRequest> t(tile(w, f, c.cls));
            const bool tileKept = farendKeepRequest(*w, *t, s);
            // Requests that a run never drops, in the middle of it.
            for (int kind : {FAREND_ACK, FAREND_STOP}) {
                std::unique_ptr<FarendRequest> r(plain(kind));
                r->cls = c.cls;
                r->window = w;
                EXPECT_TRUE(farendKeepRequest(*w, *r, s));
            }
            std::unique_ptr<FarendRequest> classZero(tile(w, f, 0));
            EXPECT_TRUE(farendKeepRequest(*w, *classZero, s));
            w->pendingEnds = std::max(0, w->pendingEnds - 1);
            std::unique_ptr<FarendRequest> e(endOfFrame(w, f, c.cls));
            const bool endKept = farendKeepRequest(*w, *e, s);
            EXPECT_EQ(tileKept, endKept) << "frame " << f << " is kept or dropped whole";
            if (endKept) break;  // the run is over
            ++dropped;
        }
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(FarendQueue, ThirtyThirdWindowEvictsTheOldestSlot) {
    FarendPainterQueue q({});
    std::vector<FarendWindowPtr> windows;
    g_released = 0;
    for (int i = 0; i < 33; ++i) {
        windows.push_back(std::make_shared<FarendWindow>(100 + i));
        q.post(tile(windows.back(), 1, 1));
    }
    EXPECT_EQ(g_released.load(), 1) << "the first window's slot went to the 33rd";
    EXPECT_EQ(q.queued(), 32);
    // The first window claims a slot again: the second window's, the oldest now.
    q.post(tile(windows[0], 2, 2));
    EXPECT_EQ(g_released.load(), 2);
}

TEST(FarendQueue, DroppedEndsLeaveThePendingCount) {
    FarendPainterQueue q({});
    auto w = std::make_shared<FarendWindow>(1);
    g_released = 0;
    q.post(tile(w, 3, 1));
    q.post(endOfFrame(w, 3, 1));
    EXPECT_EQ(q.pending(*w), 1);
    // A newer frame replaces the whole older one of its class.
    q.post(tile(w, 4, 1));
    EXPECT_EQ(q.pending(*w), 0);
    EXPECT_EQ(g_released.load(), 1);
    // A class-0 tile of a newer frame makes the class-1 frame stale.
    q.post(tile(w, 9, 0));
    EXPECT_EQ(g_released.load(), 2);
    q.post(tile(w, 8, 1));  // older than the newest frame started
    EXPECT_EQ(g_released.load(), 3);
    q.post(endOfFrame(w, 9, 0));
    EXPECT_EQ(q.pending(*w), 1);
    std::unique_ptr<FarendRequest> a(q.next(50)), b(q.next(50));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, FAREND_TILE);
    EXPECT_EQ(b->kind, FAREND_END_OF_FRAME);
    EXPECT_EQ(q.pending(*w), 0);
}

TEST(FarendQueue, StaleClassZeroFrameGivesWayToACompleteFrame) {
    FarendPainterQueue q({});
    auto a = std::make_shared<FarendWindow>(1);
    auto b = std::make_shared<FarendWindow>(2);
    q.post(tile(a, 1, 0));
    std::unique_ptr<FarendRequest> first(q.next(200));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->window, a);
    // Frame 1 of a never ends; a class-1 frame of b is complete meanwhile.
    q.post(tile(b, 5, 1));
    q.post(endOfFrame(b, 5, 1));
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<FarendRequest> second(q.next(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(second);
    EXPECT_EQ(second->window, b);
    EXPECT_EQ(second->kind, FAREND_TILE);
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "only after the wait";
    std::unique_ptr<FarendRequest> third(q.next(200));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, FAREND_END_OF_FRAME);
}

TEST(FarendQueue, ReceiveBlocking) {
    struct Case {
        const char* name;
        bool disabled;
        int cls;
        bool blocks;
    };
    const Case cases[] = {
        {"class 0 beyond the threshold", false, 0, true},
        {"blocking disabled", true, 0, false},
        {"droppable classes never block", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FarendSkipSettings s;
        s.blockThreshold = 2;
        s.disableBlock = c.disabled;
        FarendPainterQueue q(s);
        auto w = std::make_shared<FarendWindow>(1);
        EXPECT_FALSE(q.post(endOfFrame(w, 1, c.cls)));
        EXPECT_FALSE(q.post(endOfFrame(w, c.cls ? 1 : 2, c.cls)));
        std::atomic<bool> done{false}, waited{false};
        std::thread poster([&] {
            waited = q.post(endOfFrame(w, c.cls ? 1 : 3, c.cls));
            done = true;
        });
        if (c.blocks) {
            // Its end counted, the poster waits (it counts and waits under the queue's lock).
            ASSERT_TRUE(eventually([&] { return q.pending(*w) == 3; }));
            EXPECT_FALSE(done.load()) << "a third end is beyond a threshold of 2";
            std::unique_ptr<FarendRequest> r(q.next(50));
            ASSERT_TRUE(r);
            EXPECT_TRUE(eventually([&] { return done.load(); })) << "resumes once one end was taken";
            EXPECT_TRUE(waited.load());
        } else {
            EXPECT_TRUE(eventually([&] { return done.load(); }));
            EXPECT_FALSE(waited.load());
        }
        poster.join();
    }
}

TEST(FarendQueue, StopReleasesEveryBlockedPoster) {
    FarendSkipSettings s;
    s.blockThreshold = 0;
    FarendPainterQueue q(s);
    std::vector<FarendWindowPtr> windows;
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i)
        windows.push_back(std::make_shared<FarendWindow>(i + 1));
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&, i] {
            q.post(endOfFrame(windows[i], 1, 0));
            done.fetch_add(1);
        });
    }
    // Every poster waits once its end is counted.
    EXPECT_TRUE(eventually([&] {
        for (const auto& w : windows)
            if (q.pending(*w) != 1) return false;
        return true;
    }));
    EXPECT_EQ(done.load(), 0);
    q.stop();
    EXPECT_TRUE(eventually([&] { return done.load() == 3; }));
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(q.next(10), nullptr);
    EXPECT_FALSE(q.post(plain(FAREND_ACK))) << "a stopped queue takes nothing";
}

}  // namespace
