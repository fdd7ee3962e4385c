// The server framework in one process: the test plays the transport thread
// where one is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "HandOff.h"
#include "ServerTransport.h"
#include "eventually.h"
#include "transport_test_support.h"

namespace {

class TestServerTransport : public ServerTransport {
public:
    explicit TestServerTransport(kelList<char*>& hosts) : ServerTransport(1, nullptr, 3, hosts) {}
    TestServerTransport() : ServerTransport(1, nullptr, 3, noHosts()) {}
    int threadBody() override { return 0; }

private:
    static kelList<char*>& noHosts() {
        static kelList<char*> empty;
        return empty;
    }
};

using transporttest::fifoEmpty;
using transporttest::semaphoreEmpty;
using wlntest::eventually;

DataBuffer* received(ServerTransport& t, int length, uint16_t flags) {
    DataBuffer* b = t.allocDataBuffer(length);
    b->setup_inc(length, flags, false);
    return b;
}

}  // namespace

TEST(ServerTransport, ConstructorCopiesHostsAndClearsState) {
    kelList<char*> hosts;
    char a[] = "tile-a", b[] = "tile-b";
    hosts.append(a);
    hosts.append(b);
    TestServerTransport t(hosts);
    a[0] = 'X';  // the transport keeps its own copies
    std::vector<std::string> copy;
    for (char* h : t.hosts)
        copy.push_back(h);
    EXPECT_EQ(copy, (std::vector<std::string>{"tile-a", "tile-b"}));
    EXPECT_EQ(t.serverKind, 3);
    EXPECT_FALSE(t.replyMember || t.replyRoot || t.swapNeeded || t.needToSwap());
    EXPECT_EQ(t.startParam, 0);
    EXPECT_EQ(t.startConstant, 0);
    EXPECT_EQ(ServerTransport::endian(), 0);
    EXPECT_EQ(t.getWLNDefaultBuffer(), 2097152);
    EXPECT_FALSE(t.waitForStart());
}

// Four buffers wait; a fifth holds the producer until the decode loop takes one.
// A null buffer ends the stream, and buffers come out in order.
TEST(ServerTransport, QueueHoldsFourBuffersAndNullEndsTheStream) {
    TestServerTransport t;
    std::vector<DataBuffer*> bufs;
    for (int i = 0; i < 5; ++i)
        bufs.push_back(received(t, 16 + i, 0));
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (DataBuffer* b : bufs) {
            t.pushBuffer(b);
            ++pushed;
        }
        t.pushBuffer(nullptr);
    });
    ASSERT_TRUE(eventually([&] { return pushed.load() == 4; }));
    // No free slot is left, so the fifth push cannot have passed.
    EXPECT_TRUE(semaphoreEmpty(t.queueSpace));
    EXPECT_EQ(pushed.load(), 4);

    DataBuffer* first = t.popBuffer();
    EXPECT_EQ(first, bufs[0]);
    EXPECT_TRUE(eventually([&] { return pushed.load() == 5; }));
    t.finishBuffer(first);
    for (int i = 1; i < 5; ++i) {
        DataBuffer* b = t.popBuffer();
        EXPECT_EQ(b, bufs[i]);
        t.finishBuffer(b);
    }
    EXPECT_EQ(t.popBuffer(), nullptr);
    producer.join();
}

TEST(ServerTransport, PoolTakesFirstFitAndRotates) {
    TestServerTransport t;
    DataBuffer* small = new DataBuffer(1000);
    DataBuffer* a = new DataBuffer(t.getWLNDefaultBuffer());
    DataBuffer* b = new DataBuffer(t.getWLNDefaultBuffer());
    t.freeDataBuffer(small);
    t.freeDataBuffer(a);
    t.freeDataBuffer(b);

    EXPECT_EQ(t.allocDataBuffer(4000), a);  // the small one does not fit
    EXPECT_EQ(t.allocDataBuffer(500), small);
    t.freeDataBuffer(a);  // back at the end: b, a
    EXPECT_EQ(t.allocDataBuffer(10), b);
    EXPECT_EQ(t.allocDataBuffer(10), a);
    DataBuffer* fresh = t.allocDataBuffer(10);  // pool empty: a new default-size one
    EXPECT_EQ(fresh->capacity, t.getWLNDefaultBuffer());
    for (DataBuffer* d : {small, a, b, fresh})
        t.freeDataBuffer(d);
    EXPECT_EQ(t.bufferPool.length(), 4);
}

// A buffer above the default serves one transfer and is freed after it.
TEST(ServerTransport, OversizedBufferIsExactAndNotPooled) {
    TestServerTransport t;
    const int big = 3 * 1024 * 1024;
    DataBuffer* b = t.allocDataBuffer(big);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, big);
    t.freeDataBuffer(b);
    EXPECT_EQ(t.bufferPool.length(), 0);
}

TEST(ServerTransport, RefusesSizesOutOfRange) {
    TestServerTransport t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.allocDataBuffer(-1), nullptr);
    EXPECT_EQ(t.allocDataBuffer(DataBuffer::MAX_CAPACITY + 1), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused a data buffer of -1 bytes"), std::string::npos) << err;
}

// The request FIFO keeps order and recycles records.
TEST(ServerTransport, RequestsComeOutInOrderAndAreRecycled) {
    TestServerTransport t;
    ServerTransport::smpi_op* ops[3];
    for (int i = 0; i < 3; ++i) {
        ops[i] = t.get_free_smpi_op();
        ops[i]->kind = i;
        t.smpiEnqueue(ops[i]);
    }
    for (int i = 0; i < 3; ++i) {
        ServerTransport::smpi_op* op = t.smpiDequeue();
        EXPECT_EQ(op, ops[i]);
        t.free_smpi_op(op);
    }
    t.free_smpi_op(nullptr);
    // Most recently freed first.
    EXPECT_EQ(t.get_free_smpi_op(), ops[2]);
    t.free_smpi_op(ops[2]);
}

// Without popBuffer the decode side is not tracked and requests pass as they
// are: the transport thread sees them in order with their data.
TEST(ServerTransport, UntrackedRequestsPassThrough) {
    TestServerTransport t;
    t.allGatherSize = 5;
    void* d = std::malloc(4);
    t.server_send_fixed(4, d);
    t.server_release();
    ServerTransport::smpi_op* op = t.smpiDequeue();
    EXPECT_EQ(op->kind, ServerTransport::SMPI_SEND_FIXED);
    EXPECT_EQ(op->data, d);
    std::free(op->data);
    t.free_smpi_op(op);
    op = t.smpiDequeue();
    EXPECT_EQ(op->kind, ServerTransport::SMPI_RELEASE);
    t.free_smpi_op(op);
}

// A reply operation of a buffer without DATA_FLAG_REPLIES would be served by the
// next reply phase and answer the wrong request: it is reported, its data
// freed, and nothing waits.
TEST(ServerTransport, ReplyOutsideAReplyBufferIsDropped) {
    TestServerTransport t;
    t.allGatherSize = 5;
    t.pushBuffer(received(t, 8, DATA_FLAG_SYNC));
    DataBuffer* b = t.popBuffer();
    testing::internal::CaptureStderr();
    t.server_send_fixed(4, std::malloc(4));
    t.server_gather_variable(4, std::malloc(4));
    void* results = reinterpret_cast<void*>(1);
    int count = -1;
    t.server_gather_all_fixed(4, std::malloc(4), &results, count);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    int* lengths = nullptr;
    t.server_gather_all_variable(4, std::malloc(4), &lengths, &results, count);
    EXPECT_EQ(count, 0);
    t.server_sync_display();
    t.server_release();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fifoEmpty(t));
    EXPECT_NE(err.find("server_sync_display while decoding a buffer that expects no answers"), std::string::npos)
        << err;
    t.finishBuffer(b);
}

// A decoder that fails before its release: finishing the buffer adds the
// release; a second release is ignored; requests after the release are dropped.
TEST(ServerTransport, ReleaseAccounting) {
    struct Case {
        const char* name;
        int releases;        // server_release calls while decoding
        bool answerAfter;    // an answer after the releases
        int releasesQueued;  // what the transport thread sees
        const char* warning;
    };
    const Case cases[] = {
        {"one release", 1, false, 1, nullptr},
        {"missing release", 0, false, 1, "ended without its release"},
        {"second release", 2, false, 1, "second release for one buffer ignored"},
        {"answer after release", 1, true, 1, "server_send_fixed after the release of its buffer"},
    };
    for (const Case& c : cases) {
        TestServerTransport t;
        t.pushBuffer(received(t, 8, DATA_FLAG_REPLIES));
        DataBuffer* b = t.popBuffer();
        testing::internal::CaptureStderr();
        t.server_send_fixed(2, std::malloc(2));
        for (int i = 0; i < c.releases; ++i)
            t.server_release();
        if (c.answerAfter) t.server_send_fixed(2, std::malloc(2));
        t.finishBuffer(b);
        std::string err = testing::internal::GetCapturedStderr();

        std::vector<int> kinds;
        while (!fifoEmpty(t)) {
            ServerTransport::smpi_op* op = t.smpiDequeue();
            kinds.push_back(op->kind);
            std::free(op->data);
            t.free_smpi_op(op);
        }
        std::vector<int> want{ServerTransport::SMPI_SEND_FIXED};
        for (int i = 0; i < c.releasesQueued; ++i)
            want.push_back(ServerTransport::SMPI_RELEASE);
        EXPECT_EQ(kinds, want) << c.name;
        if (c.warning)
            EXPECT_NE(err.find(c.warning), std::string::npos) << c.name << ": " << err;
        else
            EXPECT_EQ(err, "") << c.name;
    }
}

// Popping the next buffer closes the previous one, so a decode loop that gives
// buffers back with freeDataBuffer still releases every reply phase.
TEST(ServerTransport, NextPopReleasesTheBufferBefore) {
    TestServerTransport t;
    t.pushBuffer(received(t, 8, DATA_FLAG_REPLIES));
    t.pushBuffer(nullptr);
    DataBuffer* b = t.popBuffer();
    t.freeDataBuffer(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.popBuffer(), nullptr);
    testing::internal::GetCapturedStderr();
    ServerTransport::smpi_op* op = t.smpiDequeue();
    EXPECT_EQ(op->kind, ServerTransport::SMPI_RELEASE);
    t.free_smpi_op(op);
    EXPECT_TRUE(fifoEmpty(t));
}

// Replayed display lists answer nothing: requests made during a replay are
// dropped, and the buffer's own answer and release still pair up.
TEST(ServerTransport, ReplayDropsRequests) {
    TestServerTransport t;
    t.pushBuffer(received(t, 8, DATA_FLAG_REPLIES));
    DataBuffer* b = t.popBuffer();
    testing::internal::CaptureStderr();
    t.replayBegin();
    t.replayBegin();
    t.server_send_fixed(1, std::malloc(1));
    t.replayEnd();
    t.server_release();
    t.replayEnd();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fifoEmpty(t));
    EXPECT_NE(err.find("during a display-list replay"), std::string::npos) << err;
    void* answer = std::malloc(1);
    t.server_send_fixed(1, answer);
    t.server_release();
    t.finishBuffer(b);
    ServerTransport::smpi_op* op = t.smpiDequeue();
    EXPECT_EQ(op->data, answer);
    std::free(op->data);
    t.free_smpi_op(op);
    op = t.smpiDequeue();
    EXPECT_EQ(op->kind, ServerTransport::SMPI_RELEASE);
    t.free_smpi_op(op);
    EXPECT_TRUE(fifoEmpty(t));
}

// Stopping wakes every blocked thread: a decoder waiting for an all-gather, a
// producer waiting for a slot, a transport thread waiting for requests and the
// decode loop waiting for a buffer. Afterwards nothing waits.
TEST(ServerTransport, StopWakesEveryWaiter) {
    TestServerTransport t;
    t.allGatherSize = 3;
    for (int i = 0; i < 4; ++i)
        t.pushBuffer(received(t, 8, i == 0 ? DATA_FLAG_REPLIES : 0));
    DataBuffer* b = t.popBuffer();
    t.pushBuffer(received(t, 8, 0));  // the queue is full again

    kelSemaphore woke(0);
    void* results = nullptr;
    int count = -1;
    std::thread decoder([&] {
        t.server_gather_all_fixed(4, std::malloc(4), &results, count);
        woke.V();
    });
    bool pushResult = true;
    std::thread producer([&] {
        pushResult = t.pushBuffer(received(t, 8, 0));
        woke.V();
    });
    ASSERT_TRUE(eventually([&] { return !fifoEmpty(t); }));

    t.terminate();  // the base terminate stops
    ASSERT_TRUE(woke.tryP(10000));
    ASSERT_TRUE(woke.tryP(10000));
    decoder.join();
    producer.join();
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(pushResult);
    EXPECT_TRUE(t.stopped());

    // A reply phase that waited for its release ends.
    ServerTransport::smpi_op* op = t.smpiDequeue();
    EXPECT_TRUE(ServerTransport::isStopRequest(op));
    EXPECT_EQ(op->kind, ServerTransport::SMPI_RELEASE);
    t.free_smpi_op(op);
    EXPECT_TRUE(ServerTransport::isStopRequest(t.smpiDequeue()));

    // Later requests return at once; the decode loop reaches a null buffer.
    t.server_sync_display();
    t.server_gather_all_fixed(4, std::malloc(4), &results, count);
    EXPECT_EQ(count, 0);
    t.finishBuffer(b);
    DataBuffer* next;
    while ((next = t.popBuffer()) != nullptr)
        t.finishBuffer(next);
    t.terminate();  // twice is harmless
}

// The destructor frees what is still queued: buffers and handed-over data.
TEST(ServerTransport, DestructorFreesQueuedBuffersAndRequests) {
    auto* t = new TestServerTransport;
    t->pushBuffer(received(*t, 8, 0));
    t->pushBuffer(nullptr);
    t->server_send_variable(16, std::malloc(16));
    t->freeDataBuffer(t->allocDataBuffer(10));
    delete t;  // the leak checker of the asan build has the last word
}

// A hand-off wait takes exactly one post, whether it comes at once, while the
// wait still yields, or after it has gone to sleep; posts made earlier are
// taken without waiting.
TEST(HandOff, TakesOnePostWheneverItComes) {
    const std::chrono::microseconds delays[] = {std::chrono::microseconds(0), std::chrono::microseconds(50),
                                                std::chrono::microseconds(20000)};
    for (auto delay : delays) {
        kelSemaphore s(0);
        std::thread poster([&] {
            std::this_thread::sleep_for(delay);
            s.V();
        });
        EXPECT_TRUE(wlnhandoff::wait(s)) << delay.count() << " us";
        poster.join();
        EXPECT_FALSE(s.tryP(0)) << delay.count() << " us";
    }
    kelSemaphore two(2);
    EXPECT_TRUE(wlnhandoff::wait(two, 0));
    EXPECT_TRUE(wlnhandoff::wait(two, 0));
    EXPECT_FALSE(two.tryP(0));
}
