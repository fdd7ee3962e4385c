// The thread template: start, running flag, failures, and an owner that destroys
// the thread object while (or right after) the thread runs.
#include <gtest/gtest.h>

#include "eventually.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <thread>
#include <type_traits>

#include "child_process.h"
#include "kelSemaphore.h"
#include "kelThread.h"
#include "kelTypes.h"

namespace {

struct Work {
    kelSemaphore go{0};
    kelSemaphore done{0};
    std::atomic<int> calls{0};
    std::atomic<pthread_t> self{};
    int result = 0;
};

int waitForGo(Work* w) {
    w->self = pthread_self();
    w->calls.fetch_add(1);
    w->go.P();
    const int result = w->result;
    w->done.V();  // the owner may drop w from here on
    return result;
}

// A derived thread class as owners write them: the constructor fixes the function
// and starts at once.
class WorkThread : public kelThread<Work> {
public:
    explicit WorkThread(Work* w) { start(w, &waitForGo); }
};

static_assert(!std::is_copy_constructible_v<WorkThread> && !std::is_copy_assignable_v<WorkThread>);

using wlntest::eventually;

TEST(Thread, RunsTheFunctionAndTracksRunning) {
    Work w;
    w.result = 1234;
    WorkThread t(&w);
    ASSERT_TRUE(t.started());
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(t.getObject(), &w);

    ASSERT_TRUE(eventually([&] { return w.calls.load() == 1; }));
    EXPECT_TRUE(t.isRunning()) << "the function is still waiting";
    const pthread_t self = w.self.load();
    EXPECT_TRUE(pthread_equal(self, t.getHandle()));
    EXPECT_EQ(t.getId(), static_cast<int>(static_cast<kelUINT32>(self)));

    w.go.V();
    EXPECT_TRUE(eventually([&] { return !t.isRunning(); }));
    int result = 0;
    ASSERT_TRUE(t.join(&result));
    EXPECT_EQ(result, 1234);
    EXPECT_FALSE(t.join()) << "a thread is joined once";
    EXPECT_EQ(w.calls.load(), 1);
}

TEST(Thread, NullObjectOrFunctionStartsNothing) {
    Work w;
    kelThread<Work> noObject;
    EXPECT_FALSE(noObject.start(nullptr, &waitForGo));
    kelThread<Work> noFunction;
    EXPECT_FALSE(noFunction.start(&w, nullptr));
    kelThread<Work> direct(nullptr, &waitForGo);
    for (kelThread<Work>* t : {&noObject, &noFunction, &direct}) {
        EXPECT_FALSE(t->started());
        EXPECT_FALSE(t->isRunning());
        EXPECT_EQ(t->getId(), 0);
        EXPECT_FALSE(t->join());
    }
    EXPECT_EQ(noObject.getObject(), nullptr);
    EXPECT_EQ(w.calls.load(), 0);
}

// In a child process: every new thread asks for a stack larger than the address
// space, so pthread_create fails. 0 when that is set up.
int makeThreadCreationFail() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const size_t huge = sizeof(size_t) == 8 ? static_cast<size_t>(kelUINT64(1) << 50) : size_t(0xF0000000u);
    if (pthread_attr_setstacksize(&attr, huge) != 0) return 10;
    if (pthread_setattr_default_np(&attr) != 0) return 11;
    return 0;
}

TEST(Thread, FailedCreationIsReported) {
    // In a child process, every new thread asks for a stack larger than the address
    // space, so pthread_create fails.
    auto r = wlntest::runInChild([] {
        if (const int failed = makeThreadCreationFail()) return failed;
        Work w;
        WorkThread t(&w);
        if (t.started()) return 20;
        if (t.isRunning()) return 21;
        if (t.getId() != 0) return 22;
        if (t.join()) return 23;
        if (w.calls.load() != 0) return 24;
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Thread, DestroyingTheObjectDoesNotStopTheThread) {
    Work w;
    w.result = 7;
    auto* t = new WorkThread(&w);
    ASSERT_TRUE(t->started());
    ASSERT_TRUE(eventually([&] { return w.calls.load() == 1; }));
    delete t;
    w.go.V();
    EXPECT_TRUE(w.done.tryP(10000)) << "the thread did not go on after its object was deleted";
}

// The owner's pattern: the function posts the owner's semaphore as its last act and
// the owner deletes the thread object at once. Run many times so that the deletion
// often lands while the thread is still leaving; ASan and TSan see any late touch of
// the object. Every start must succeed, so finished threads are released (a 32-bit
// address space holds a few hundred leaked stacks at most; TSan reports leaked threads).
int postDone(Work* w) {
    w->done.V();
    return 0;
}

TEST(Thread, OwnerDeletesRightAfterTheFunctionEnds) {
    Work w;
    for (int i = 0; i < 1000; ++i) {
        auto* t = new kelThread<Work>(&w, &postDone);
        ASSERT_TRUE(t->started()) << "start " << i << " failed";
        ASSERT_TRUE(w.done.tryP(10000));
        delete t;
    }
}

TEST(Thread, RestartReleasesThePreviousThread) {
    Work w;
    kelThread<Work> t;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(t.start(&w, &postDone)) << "start " << i << " failed";
        ASSERT_TRUE(w.done.tryP(10000));
    }
}

// A self-owned thread: the record it serves belongs to the thread object, and the
// thread deletes the object once its function has returned.
struct OwnedWork {
    std::atomic<int>* calls;
    std::atomic<int>* deleted;
};

class OwnedThread : public kelThread<OwnedWork> {
public:
    OwnedThread(std::atomic<int>* calls, std::atomic<int>* deleted) : work{calls, deleted} {}
    ~OwnedThread() override { work.deleted->fetch_add(1); }
    bool go() { return startDetached(&work, &body); }
    static int body(OwnedWork* w) {
        w->calls->fetch_add(1);
        return 0;
    }
    OwnedWork work;
};

TEST(Thread, SelfOwnedThreadDeletesItsObjectAfterTheFunction) {
    // Many at once, so that some threads end before start returns; the address
    // sanitizer build sees any use of a deleted object and any object left behind.
    constexpr int kThreads = 300;
    std::atomic<int> calls{0}, deleted{0};
    for (int i = 0; i < kThreads; ++i) {
        auto* t = new OwnedThread(&calls, &deleted);
        ASSERT_TRUE(t->go());
    }
    EXPECT_TRUE(eventually([&] { return deleted.load() == kThreads; }));
    EXPECT_EQ(calls.load(), kThreads);
}

TEST(Thread, SelfOwnedStartThatFailsLeavesTheObjectToTheCaller) {
    std::atomic<int> calls{0}, deleted{0};
    {
        OwnedThread t(&calls, &deleted);
        EXPECT_FALSE(t.startDetached(nullptr, &OwnedThread::body));
        EXPECT_FALSE(t.started());
    }
    EXPECT_EQ(deleted.load(), 1) << "deleted once, by its owner";

    auto r = wlntest::runInChild([] {
        if (const int failed = makeThreadCreationFail()) return failed;
        std::atomic<int> c{0}, d{0};
        auto* t = new OwnedThread(&c, &d);
        if (t->go()) return 20;
        if (t->started()) return 21;
        delete t;
        return c.load() == 0 && d.load() == 1 ? 0 : 22;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
