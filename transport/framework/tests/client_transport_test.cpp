// The client framework in one process, with a transport thread of the test's
// own that can be held at a gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientTransport.h"
#include "eventually.h"
#include "transport_test_support.h"

namespace {

using transporttest::ScopedEnv;
using wlntest::eventually;

kelList<const char*>& threeHosts() {
    static kelList<const char*> hosts;
    if (hosts.empty())
        for (const char* h : {"h1", "h2", "h3"})
            hosts.append(h);
    return hosts;
}

// Serves requests in order, recording kinds; a waiting request is held at the
// gate until the test opens it. Answers: get_one_fixed gets bytes 1..size.
class GatedClientTransport : public ClientTransport {
public:
    GatedClientTransport() : ClientTransport(threeHosts(), 7) {}
    ~GatedClientTransport() override { join(); }

    void start() {
        _thread = std::thread([this] { threadBody(); });
    }
    void join() {
        if (_thread.joinable()) _thread.join();
    }

    int threadBody() override {
        for (;;) {
            cmpi_op* op = cmpiDequeue();
            {
                std::lock_guard<std::mutex> l(_m);
                _served.push_back(op->kind);
            }
            freeDataBuffer(op->buffer);
            op->buffer = nullptr;
            if (op->kind == CMPI_TERMINATE) {
                op->done.V();
                break;
            }
            if (!requestWaits(op->kind)) {
                free_cmpi_op(op);
                continue;
            }
            if (holdWaiting) {
                atGate.V();
                gate.P();
            }
            if (op->kind == CMPI_GET_ONE_FIXED)
                for (int i = 0; i < op->size; ++i)
                    static_cast<unsigned char*>(op->answer)[i] = static_cast<unsigned char>(i + 1);
            op->done.V();
        }
        stop();
        return 0;
    }

    std::vector<int> served() {
        std::lock_guard<std::mutex> l(_m);
        return _served;
    }

    bool holdWaiting = false;
    kelSemaphore atGate{0};
    kelSemaphore gate{0};

private:
    std::mutex _m;
    std::vector<int> _served;
    std::thread _thread;
};

}  // namespace

TEST(ClientTransport, BufferCountFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        int buffers;
        bool warning;
    };
    const Case cases[] = {{std::nullopt, 8, false}, {"3", 3, false}, {"0", 1, true}, {"-2", 1, true}};
    for (const Case& c : cases) {
        ScopedEnv env("WLN_NUM_DATA_BUFFERS", c.value);
        testing::internal::CaptureStderr();
        GatedClientTransport t;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.buffersToCreate, c.buffers);
        EXPECT_NE(err.find("I'm using " + std::to_string(c.buffers) + " buffers.\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("WLN_NUM_DATA_BUFFERS is") != std::string::npos, c.warning) << err;
    }
}

// With one buffer the second allocation waits until the first comes back, and
// then gets that very buffer.
TEST(ClientTransport, OneBufferMakesTheSecondAllocationWait) {
    ScopedEnv env("WLN_NUM_DATA_BUFFERS", "1");
    testing::internal::CaptureStderr();
    GatedClientTransport t;
    testing::internal::GetCapturedStderr();
    DataBuffer* first = t.allocDataBuffer(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->capacity, t.getWLNDefaultBuffer());
    EXPECT_EQ(first->length, first->capacity);  // set up for filling

    std::atomic<DataBuffer*> second{nullptr};
    std::thread waiter([&] { second = t.allocDataBuffer(100); });
    // The waiter has taken the pool signal's initial count once it is empty;
    // from then on only a returned buffer lets it go on.
    ASSERT_TRUE(eventually([&] { return transporttest::semaphoreEmpty(t.poolSignal); }));
    EXPECT_EQ(second.load(), nullptr);
    first->cursor += 10;
    t.freeDataBuffer(first);
    waiter.join();
    EXPECT_EQ(second.load(), first);
    EXPECT_EQ(first->cursor, first->data);
    t.freeDataBuffer(first);
}

TEST(ClientTransport, PrivateBuffersAboveTheDefault) {
    testing::internal::CaptureStderr();
    GatedClientTransport t;
    const int big = 3 * 1024 * 1024;
    DataBuffer* b = t.allocDataBuffer(big);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, big);
    t.freeDataBuffer(b);  // deleted, not pooled
    EXPECT_EQ(t.pool.length(), 0);
    EXPECT_EQ(t.allocDataBuffer(DataBuffer::MAX_CAPACITY + 1), nullptr);
    t.freeDataBuffer(nullptr);
    testing::internal::GetCapturedStderr();
}

// Requests are served in the order made; a waiting request returns only once
// the transport thread has finished it; flushes return at once.
TEST(ClientTransport, RequestsInOrderAndWaitingUntilDone) {
    testing::internal::CaptureStderr();
    GatedClientTransport t;
    testing::internal::GetCapturedStderr();
    t.holdWaiting = true;
    t.start();
    t.wln_flush(t.allocDataBuffer(10));
    t.wln_flush_2(t.allocDataBuffer(10));
    unsigned char answer[4] = {};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        t.get_one_fixed(t.allocDataBuffer(10), 0, 4, answer);
        returned = true;
    });
    ASSERT_TRUE(t.atGate.tryP(10000));
    EXPECT_FALSE(returned.load());
    t.gate.V();
    caller.join();
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[3], 4);

    t.holdWaiting = false;
    t.wln_sync(t.allocDataBuffer(10));
    t.wln_swap(t.allocDataBuffer(10), 3);
    t.terminate();
    t.join();
    EXPECT_EQ(t.served(), (std::vector<int>{ClientTransport::CMPI_FLUSH, ClientTransport::CMPI_FLUSH_2,
                                            ClientTransport::CMPI_GET_ONE_FIXED, ClientTransport::CMPI_SYNC,
                                            ClientTransport::CMPI_SWAP_SYNC, ClientTransport::CMPI_TERMINATE}));
}

TEST(ClientTransport, RequestKindsAndHeaderFlags) {
    struct Row {
        int kind;
        int socketFlags;
        int mpiFlags;
        bool waits;
    };
    const int R = DATA_FLAG_REPLIES, S = DATA_FLAG_SYNC, A = DATA_FLAG_REPLIES | DATA_FLAG_ALL_GATHER;
    const Row table[] = {
        {ClientTransport::CMPI_GET_ONE_FIXED, R, R, true},    {ClientTransport::CMPI_GET_ONE_VARIABLE, R, R, true},
        {ClientTransport::CMPI_GATHER_FIXED, R, R, true},     {ClientTransport::CMPI_GATHER_VARIABLE, R, R, true},
        {ClientTransport::CMPI_GATHER_ALL_FIXED, A, A, true}, {ClientTransport::CMPI_GATHER_ALL_VARIABLE, A, A, true},
        {ClientTransport::CMPI_SWAP_SYNC, S | R, R, true},    {ClientTransport::CMPI_SYNC, S, S, true},
        {ClientTransport::CMPI_FLUSH, 0, 0, false},           {ClientTransport::CMPI_FLUSH_2, R, R, false},
        {ClientTransport::CMPI_TERMINATE, -1, -1, true},
    };
    for (const Row& r : table) {
        EXPECT_EQ(ClientTransport::requestFlags(r.kind, false), r.socketFlags) << r.kind;
        EXPECT_EQ(ClientTransport::requestFlags(r.kind, true), r.mpiFlags) << r.kind;
        EXPECT_EQ(ClientTransport::requestWaits(r.kind), r.waits) << r.kind;
    }
    EXPECT_EQ(ClientTransport::requestFlags(11, false), -1);
}

// When the transport thread has ended, a request, a terminate and an
// allocation with every buffer out all return at once.
TEST(ClientTransport, StopReleasesCallersAndBufferWaiters) {
    ScopedEnv env("WLN_NUM_DATA_BUFFERS", "1");
    testing::internal::CaptureStderr();
    GatedClientTransport t;
    testing::internal::GetCapturedStderr();
    t.holdWaiting = true;
    t.start();
    DataBuffer* only = t.allocDataBuffer(10);
    unsigned char answer[2];
    std::thread held([&] { t.get_one_fixed(nullptr, 0, 2, answer); });
    ASSERT_TRUE(t.atGate.tryP(10000));
    std::atomic<bool> returned{false};
    void* results = reinterpret_cast<void*>(1);
    int count = -1;
    std::thread caller([&] {
        // Queued behind the held request and never served by the thread.
        t.gather_fixed(only, 4, nullptr, &results, &count);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return !transporttest::fifoEmpty(t); }));
    t.stop();
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    DataBuffer* again = t.allocDataBuffer(10);  // the dropped request gave it back
    EXPECT_EQ(again, only);
    DataBuffer* extra = t.allocDataBuffer(10);  // none left: stopped, so no wait
    ASSERT_NE(extra, nullptr);
    t.gate.V();
    held.join();
    t.join();
    t.terminate();  // the thread has ended: returns at once
    t.wln_sync(again);
    t.freeDataBuffer(extra);
}

TEST(ClientTransport, UnknownSwapModeFlushes) {
    testing::internal::CaptureStderr();
    GatedClientTransport t;
    t.start();
    t.wln_swap(t.allocDataBuffer(10), 5);
    t.wln_swap(t.allocDataBuffer(10), -1);
    t.wln_swap(t.allocDataBuffer(10), 0);
    t.wln_swap(t.allocDataBuffer(10), 2);
    t.terminate();
    t.join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown swap mode 5; flushing"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown swap mode -1; flushing"), std::string::npos) << err;
    EXPECT_EQ(t.served(),
              (std::vector<int>{ClientTransport::CMPI_FLUSH, ClientTransport::CMPI_FLUSH, ClientTransport::CMPI_FLUSH,
                                ClientTransport::CMPI_SYNC, ClientTransport::CMPI_TERMINATE}));
}

namespace {

// Runs the framework's request loop with send and carry steps of the test's
// own: every step is recorded, and the outcome of each can be set per kind.
class LoopClientTransport : public ClientTransport {
public:
    explicit LoopClientTransport(bool mpi) : ClientTransport(threeHosts(), 7), overMPI(mpi) {}
    ~LoopClientTransport() override { join(); }

    void start() {
        _thread = std::thread([this] { threadBody(); });
    }
    void join() {
        if (_thread.joinable()) _thread.join();
    }

    int threadBody() override {
        ended = serveRequests(
            overMPI,
            [this](cmpi_op*, DataBuffer* buffer, int flags) {
                const int kind = kindOf(buffer);
                record("send " + std::to_string(kind) + " " + std::to_string(flags));
                freeDataBuffer(buffer);
                auto it = sendResult.find(kind);
                return it == sendResult.end() ? Sent::Done : it->second;
            },
            [this](int kind, cmpi_op* op) {
                record("carry " + std::to_string(kind) + (op ? "" : " released"));
                complete(kind, op);
                auto it = carryResult.find(kind);
                return it == carryResult.end() || it->second;
            });
        stop();
        return 0;
    }

    // A buffer names its request kind in its first byte, so that the send
    // step can tell the kinds apart without looking at the request.
    DataBuffer* buffer(int kind) {
        DataBuffer* b = allocDataBuffer(10);
        b->data[0] = static_cast<char>(kind);
        b->cursor = b->data + 1;
        return b;
    }

    std::vector<std::string> log() {
        std::lock_guard<std::mutex> l(_m);
        return _log;
    }

    const bool overMPI;
    std::map<int, Sent> sendResult;
    std::map<int, bool> carryResult;
    std::atomic<LoopEnd> ended{LoopEnd::Stopped};

private:
    static int kindOf(DataBuffer* b) { return b ? static_cast<unsigned char>(b->data[0]) : -1; }

    void record(const std::string& line) {
        std::lock_guard<std::mutex> l(_m);
        _log.push_back(line);
    }

    // What a transport delivers for the kinds whose carry completes them.
    void complete(int kind, cmpi_op* op) {
        switch (kind) {
        case CMPI_GET_ONE_FIXED:
            std::memset(op->answer, 0x5a, static_cast<size_t>(op->size));
            break;
        case CMPI_GET_ONE_VARIABLE:
            deliverAnswer(op, true, 3, allocReply(3));
            break;
        case CMPI_GATHER_FIXED:
        case CMPI_GATHER_ALL_FIXED:
            deliverParts(op, true, allocReply(4 * op->partLength), nullptr);
            break;
        case CMPI_GATHER_VARIABLE:
        case CMPI_GATHER_ALL_VARIABLE:
            deliverParts(op, true, allocReply(4), static_cast<int*>(allocReply(16)));
            break;
        default:
            break;
        }
    }

    std::mutex _m;
    std::vector<std::string> _log;
    std::thread _thread;
};

}  // namespace

// Every kind over both transports: the buffer goes out with the kind's flags,
// the kind's own work follows, and the caller gets what that work delivered.
// A swap or sync over sockets releases its caller before the work, which then
// no longer sees the request.
TEST(ClientTransportRequestLoop, CompletesEveryKind) {
    for (bool mpi : {false, true}) {
        SCOPED_TRACE(mpi ? "over MPI" : "over sockets");
        testing::internal::CaptureStderr();
        LoopClientTransport t(mpi);
        testing::internal::GetCapturedStderr();
        t.start();
        unsigned char fixed[2] = {};
        t.get_one_fixed(t.buffer(ClientTransport::CMPI_GET_ONE_FIXED), 0, 2, fixed);
        EXPECT_EQ(fixed[1], 0x5a);
        int length = 0;
        void* answer = nullptr;
        t.get_one_variable(t.buffer(ClientTransport::CMPI_GET_ONE_VARIABLE), 0, &length, &answer);
        EXPECT_EQ(length, 3);
        EXPECT_NE(answer, nullptr);
        std::free(answer);
        int own = 0;
        for (int kind : {ClientTransport::CMPI_GATHER_FIXED, ClientTransport::CMPI_GATHER_VARIABLE,
                         ClientTransport::CMPI_GATHER_ALL_FIXED, ClientTransport::CMPI_GATHER_ALL_VARIABLE}) {
            void* results = nullptr;
            int* lengths = nullptr;
            int count = 0;
            DataBuffer* b = t.buffer(kind);
            switch (kind) {
            case ClientTransport::CMPI_GATHER_FIXED:
                t.gather_fixed(b, 1, &own, &results, &count);
                break;
            case ClientTransport::CMPI_GATHER_VARIABLE:
                t.gather_variable(b, &lengths, &own, 1, &results, &count);
                break;
            case ClientTransport::CMPI_GATHER_ALL_FIXED:
                t.gather_all_fixed(b, 1, &own, &results, &count);
                break;
            default:
                t.gather_all_variable(b, &lengths, &own, 1, &results, &count);
                break;
            }
            EXPECT_NE(results, nullptr) << kind;
            EXPECT_GT(count, 0) << kind;
            std::free(results);
            std::free(lengths);
        }
        t.wln_swap(t.buffer(ClientTransport::CMPI_SWAP_SYNC), 3);
        t.wln_sync(t.buffer(ClientTransport::CMPI_SYNC));
        t.wln_flush(t.buffer(ClientTransport::CMPI_FLUSH));
        t.wln_flush_2(t.buffer(ClientTransport::CMPI_FLUSH_2));
        t.terminate();
        t.join();

        std::vector<std::string> want;
        for (int kind = ClientTransport::CMPI_GET_ONE_FIXED; kind <= ClientTransport::CMPI_FLUSH_2; ++kind) {
            want.push_back("send " + std::to_string(kind) + " " +
                           std::to_string(ClientTransport::requestFlags(kind, mpi)));
            const bool released =
                !mpi && (kind == ClientTransport::CMPI_SWAP_SYNC || kind == ClientTransport::CMPI_SYNC);
            want.push_back("carry " + std::to_string(kind) + (released ? " released" : ""));
        }
        want.push_back("carry " + std::to_string(ClientTransport::CMPI_TERMINATE));
        EXPECT_EQ(t.log(), want);
        EXPECT_EQ(t.ended.load(), ClientTransport::LoopEnd::Terminated);
    }
}

// How the loop ends or goes on when a step fails, and what the callers get.
TEST(ClientTransportRequestLoop, RefusedLostAndStopped) {
    using Sent = ClientTransport::Sent;
    using LoopEnd = ClientTransport::LoopEnd;
    struct Case {
        const char* name;
        std::optional<Sent> gatherSent;  // how the gather's buffer goes out
        bool gatherCarried;              // what the gather's own work says
        LoopEnd end;
        bool syncServed;  // the sync made after the gather
    };
    const Case cases[] = {
        {"refused: nothing delivered, the stream goes on", Sent::Refused, true, LoopEnd::Terminated, true},
        {"lost when sending", Sent::Lost, true, LoopEnd::Lost, false},
        {"lost in the gather itself", std::nullopt, false, LoopEnd::Lost, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        LoopClientTransport t(true);
        testing::internal::GetCapturedStderr();
        if (c.gatherSent) t.sendResult[ClientTransport::CMPI_GATHER_FIXED] = *c.gatherSent;
        t.carryResult[ClientTransport::CMPI_GATHER_FIXED] = c.gatherCarried;
        t.start();
        void* results = nullptr;
        int count = -1;
        int own = 0;
        t.gather_fixed(t.buffer(ClientTransport::CMPI_GATHER_FIXED), 1, &own, &results, &count);
        EXPECT_EQ(results != nullptr, !c.gatherSent) << "results";
        std::free(results);
        t.wln_sync(t.buffer(ClientTransport::CMPI_SYNC));
        t.terminate();
        t.join();
        const std::vector<std::string> log = t.log();
        const bool synced = std::find(log.begin(), log.end(), "carry 7") != log.end();
        EXPECT_EQ(synced, c.syncServed);
        EXPECT_EQ(t.ended.load(), c.end);
        // Every buffer is back: the pool holds all that were made.
        EXPECT_EQ(t.pool.length() + t.buffersToCreate, 8);
    }
}

// A kind that sends nothing is dropped without asking the steps; a stop ends
// the loop.
TEST(ClientTransportRequestLoop, UnknownKindAndStop) {
    testing::internal::CaptureStderr();
    LoopClientTransport t(false);
    testing::internal::GetCapturedStderr();
    t.start();
    ClientTransport::cmpi_op* op = t.get_free_cmpi_op();
    op->kind = 11;
    op->buffer = t.allocDataBuffer(10);
    t.cmpiEnqueue(op);
    ASSERT_TRUE(op->done.tryP(10000));
    t.free_cmpi_op(op);
    t.stop();
    t.join();
    EXPECT_TRUE(t.log().empty());
    EXPECT_EQ(t.ended.load(), ClientTransport::LoopEnd::Stopped);
    EXPECT_EQ(t.pool.length(), 1);
}
