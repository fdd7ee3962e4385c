// The frameworks across the real plug-in boundary: the scripted transports are
// loaded with dlopen like the real ones, and this program drives them through
// its own build of the framework, as the render server and the capture
// library do.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientTransport.h"
#include "ServerTransport.h"
#include "recorded_stream.h"
#include "temp_dir.h"
#include "transport_test_support.h"

namespace {

namespace fs = std::filesystem;

using transporttest::ScopedEnv;

// Owns one dlopen handle, so functions and objects that come from the plug-in must not be used
// once this object is gone. RTLD_NOW resolves the plug-in's undefined symbols at load, so a
// missing function fails the load and not a later call. RTLD_LOCAL keeps its symbols from serving
// libraries loaded afterwards.
class Plugin {
public:
    explicit Plugin(const char* path) : _h(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin() {
        if (_h) dlclose(_h);
    }
    template <class F>
    F sym(const char* name) {
        // A failed load gives null for every name, as dlsym does for a name it can't find, so
        // callers need to check only the pointer they get.
        return _h ? reinterpret_cast<F>(dlsym(_h, name)) : nullptr;
    }
    bool ok() const { return _h != nullptr; }

private:
    void* _h;
};

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The tests hand these blocks to the transport's send and gather calls and do not free them
// afterwards. The bytes must come from malloc to match the C allocation used for results across
// this interface.
void* mallocCopy(std::initializer_list<int> v) {
    std::vector<uint8_t> b = bytes(v);
    void* p = std::malloc(b.size());
    std::memcpy(p, b.data(), b.size());
    return p;
}

// The render server's side: load, create, run the thread, wait for the start.
struct ServerRun {
    // Declared first and therefore destroyed last: the destructor body calls release, whose code
    // lives in the plug-in, before this handle is closed.
    Plugin plugin{WLN_TEST_SRV_SCRIPT};
    dl_create_server_transport_t create = nullptr;
    dl_release_server_transport_t release = nullptr;
    ServerTransport* t = nullptr;
    std::thread thread;

    bool start(kelList<char*>& hosts) {
        create = plugin.sym<dl_create_server_transport_t>("dl_create_server_transport");
        release = plugin.sym<dl_release_server_transport_t>("dl_release_server_transport");
        // Leaves t null, so the destructor has nothing to terminate or release.
        if (!create || !release) return false;
        // Static storage keeps the argument strings alive after start() returns, while the
        // transport thread may still be running. The array ends in a null pointer, like the argv
        // of main.
        static char arg0[] = "wln_server";
        static char* argv[] = {arg0, nullptr};
        t = create(1, argv, 3, hosts);
        thread = std::thread([this] { ServerTransport::svc(t); });
        // Blocks until the thread started above reports how its start went. On false the transport
        // still exists, and the destructor takes it down by the same path as a running one.
        return t->waitForStart();
    }
    // The order matters: terminate lets go of a transport thread that is held by a full queue,
    // join then waits for it to leave the object, and only after that may release take the object
    // away.
    ~ServerRun() {
        if (t) {
            t->terminate();
            if (thread.joinable()) thread.join();
            release(t);
        }
    }
};

}  // namespace

TEST(ScriptedServerTransport, FactoryAndReleaseAcrossTheBoundary) {
    Plugin p(WLN_TEST_SRV_SCRIPT);
    ASSERT_TRUE(p.ok()) << dlerror();
    auto release = p.sym<dl_release_server_transport_t>("dl_release_server_transport");
    ASSERT_NE(release, nullptr);
    release(nullptr);  // ignored
    // Only the factory functions leave the plug-in.
    EXPECT_EQ(p.sym<void*>("_ZN15ServerTransport10popBufferEv"), nullptr);
}

// One recorded stream, played to a server of either role: answers and
// acknowledgements only on the answering first server, all-gathers and the
// barrier everywhere, and every buffer's reply phase released exactly once
// even when its decoding released twice, not at all, or asked for answers it
// had not announced.
TEST(ScriptedServerTransport, ReplyPhasesAndReleaseAccounting) {
    struct Role {
        int index;
        bool bigEndianApp;
    };
    // Index 0 is the answering server and is run in both byte orders; index 1 shows what a server
    // that sends no answers still has to do.
    for (Role role : {Role{0, false}, Role{1, false}, Role{0, true}}) {
        SCOPED_TRACE("index " + std::to_string(role.index) + (role.bigEndianApp ? " big-endian" : ""));
        wlntest::TempDir dir("wln_transport_");
        wlntest::RecordedStream s;
        s.param = 7;
        s.bigEndian = role.bigEndianApp;
        // Each payload is a single tag byte, and the flags choose the phase: buffers 1, 2 and 4
        // announce answers, buffer 3 announces none, and the empty last one asks for an
        // acknowledgement.
        s.buffers = {{DATA_FLAG_REPLIES, bytes({1})},
                     {DATA_FLAG_REPLIES, bytes({2})},
                     {0, bytes({3})},
                     {DATA_FLAG_REPLIES, bytes({4})},
                     {DATA_FLAG_SYNC, {}}};
        ASSERT_TRUE(wlntest::writeRecordedStream(dir.file("stream"), s));
        // These must be set before ServerRun is made, because constructing it already loads the
        // plug-in and start() then creates the transport.
        ScopedEnv e1("WLN_SCRIPT_STREAM", dir.file("stream"));
        ScopedEnv e2("WLN_SCRIPT_LOG", dir.file("log"));
        ScopedEnv e3("WLN_SCRIPT_SERVER_INDEX", std::to_string(role.index));
        ScopedEnv e4("WLN_SCRIPT_NUM_SERVERS", std::string("4"));
        ScopedEnv e5("WLN_SCRIPT_ALLGATHER_SIZE", std::string("5"));
        ScopedEnv e6("WLN_SCRIPT_ANSWERING", std::nullopt);

        kelList<char*> hosts;
        // Held by pointer so that the full teardown can be run at a chosen point, before the log
        // is compared.
        auto run = std::make_unique<ServerRun>();
        ASSERT_TRUE(run->start(hosts));
        ServerTransport* t = run->t;
        EXPECT_EQ(t->serverIndex, role.index);
        EXPECT_EQ(t->replyMember, role.index == 0);
        EXPECT_EQ(t->startParam, 7);
        EXPECT_EQ(t->needToSwap(), role.bigEndianApp);

        testing::internal::CaptureStderr();
        // Answer, release, and a second release.
        DataBuffer* b = t->popBuffer();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->length, 1);
        EXPECT_EQ(b->data[0], 1);
        EXPECT_EQ(b->swapBytes, role.bigEndianApp ? 1 : 0);
        t->server_send_fixed(4, mallocCopy({0xde, 0xad, 0xbe, 0xef}));
        t->server_release();
        // The repeated call only produces a warning: the log below has a single "release" between
        // this buffer and the next.
        t->server_release();
        t->finishBuffer(b);
        // Dropped without a release.
        b = t->popBuffer();
        // finishBuffer makes up for the missing release, so the log still shows one for this
        // buffer, and it reports the omission on stderr.
        t->finishBuffer(b);
        // No answers announced: nothing may reach the transport, nothing waits.
        b = t->popBuffer();
        EXPECT_EQ(b->headerFlags, 0);
        // Neither call leaves a trace in the log, where "buffer 1 0" is followed directly by the
        // next "buffer 1 2", without even a release.
        t->server_send_fixed(1, mallocCopy({9}));
        t->server_sync_display();
        t->finishBuffer(b);
        // All-gathers, barrier, answers.
        b = t->popBuffer();
        void* results = nullptr;
        int count = 0;
        t->server_gather_all_fixed(2, mallocCopy({0xaa, 0xbb}), &results, count);
        EXPECT_EQ(count, 4);
        ASSERT_NE(results, nullptr);
        for (int k = 0; k < 4; ++k) {
            // Parts of two bytes lie back to back in server order. For index 1 the own part starts
            // at offset 2 with 0xaa, and the parts at offsets 0, 4 and 6 start with 1, 3 and 4.
            const uint8_t* part = static_cast<uint8_t*>(results) + 2 * k;
            if (k == role.index)
                EXPECT_EQ(part[0], 0xaa);
            else
                EXPECT_EQ(part[0], k + 1);
        }
        std::free(results);
        // The variable form returns two separate blocks, the lengths and the joined parts, and the
        // caller frees both.
        int* lengths = nullptr;
        t->server_gather_all_variable(3, mallocCopy({0xcc, 0xdd, 0xee}), &lengths, &results, count);
        EXPECT_EQ(count, 4);
        ASSERT_NE(lengths, nullptr);
        EXPECT_EQ(lengths[3], 3);
        std::free(lengths);
        std::free(results);
        t->server_sync_display();
        t->server_send_variable(2, mallocCopy({0x12, 0x34}));
        // Unlike the send before it, this gather is logged for every role, since each server
        // contributes a part.
        t->server_gather_variable(1, mallocCopy({7}));
        t->server_release();
        t->finishBuffer(b);
        // Four of the five buffers reach the decoder. The empty sync buffer appears in the log as
        // "buffer 0 1" but is not handed out, and null marks the end of the stream.
        EXPECT_EQ(t->popBuffer(), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("second release for one buffer ignored"), std::string::npos) << err;
        EXPECT_NE(err.find("ended without its release"), std::string::npos) << err;
        EXPECT_NE(err.find("server_send_fixed while decoding a buffer that expects no answers"), std::string::npos)
            << err;
        run.reset();  // the transport thread has written its log

        // A buffer line holds the length and then the flags, so "buffer 1 2" is one byte sent with
        // DATA_FLAG_REPLIES. Lines added under index 0 are the answers and the acknowledgement.
        std::vector<std::string> want = {std::string("start 7 ") + (role.bigEndianApp ? "1" : "0"), "buffer 1 2"};
        if (role.index == 0) want.push_back("send_fixed 4 deadbeef");
        want.insert(want.end(), {"release", "buffer 1 2", "release", "buffer 1 0", "buffer 1 2",
                                 "gather_all_fixed 2 aabb", "gather_all_variable 3 ccddee", "barrier"});
        if (role.index == 0) want.push_back("send_variable 2 1234");
        want.insert(want.end(), {"gather_variable 1 07", "release", "buffer 0 1"});
        if (role.index == 0) want.push_back("ack");
        want.push_back("end");
        EXPECT_EQ(wlntest::readLogLines(dir.file("log")), want);
    }
}

TEST(ScriptedServerTransport, MissingOrCutStream) {
    wlntest::TempDir dir("wln_transport_");
    {
        // Nothing has written this file, so the start must report failure instead of leaving
        // waitForStart blocked. The inner scope finishes that run before the second one sets the
        // same variables.
        ScopedEnv e1("WLN_SCRIPT_STREAM", dir.file("none"));
        ScopedEnv e2("WLN_SCRIPT_LOG", std::nullopt);
        kelList<char*> hosts;
        ServerRun run;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(run.start(hosts));
        testing::internal::GetCapturedStderr();
    }
    wlntest::RecordedStream s;
    s.buffers = {{0, bytes({1, 2, 3})}, {0, bytes({4, 5, 6, 7})}};
    s.ended = false;
    ASSERT_TRUE(wlntest::writeRecordedStream(dir.file("stream"), s));
    // With no end written, cutting two bytes reaches into the second buffer and leaves the first
    // one whole, which is why a length of 3 still arrives below.
    fs::resize_file(dir.file("stream"), fs::file_size(dir.file("stream")) - 2);
    ScopedEnv e1("WLN_SCRIPT_STREAM", dir.file("stream"));
    ScopedEnv e2("WLN_SCRIPT_LOG", dir.file("log"));
    kelList<char*> hosts;
    ServerRun run;
    ASSERT_TRUE(run.start(hosts));
    DataBuffer* b = run.t->popBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 3);
    run.t->finishBuffer(b);
    EXPECT_EQ(run.t->popBuffer(), nullptr);  // the cut buffer is dropped, the stream ends
}

// Terminating while the decode loop takes nothing: the transport thread, held
// by the full queue, is released; what it queued is freed with the transport.
TEST(ScriptedServerTransport, TerminateWithAFullQueue) {
    wlntest::TempDir dir("wln_transport_");
    wlntest::RecordedStream s;
    for (int i = 0; i < 7; ++i)
        s.buffers.push_back({0, bytes({i})});
    ASSERT_TRUE(wlntest::writeRecordedStream(dir.file("stream"), s));
    ScopedEnv e1("WLN_SCRIPT_STREAM", dir.file("stream"));
    ScopedEnv e2("WLN_SCRIPT_LOG", std::nullopt);
    kelList<char*> hosts;
    char host[] = "tile";
    hosts.append(host);
    auto run = std::make_unique<ServerRun>();
    ASSERT_TRUE(run->start(hosts));
    EXPECT_EQ(run->t->numServers, 1);
    kelSemaphore done(0);
    // The teardown runs on a thread of its own so that the test can put a limit on its wait and
    // record a failure if terminate does not free the transport thread in time.
    std::thread stopper([&] {
        run.reset();  // terminate, join, release
        done.V();
    });
    EXPECT_TRUE(done.tryP(10000));
    stopper.join();
}

// The client side: every request's buffer recorded with its header flags,
// answers from the script, gathers over three hosts.
TEST(ScriptedClientTransport, RequestsFlagsAnswersAndGathers) {
    wlntest::TempDir dir("wln_transport_");
    {
        FILE* f = fopen(dir.file("answers").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Each line is one answer in hex, used in request order. The fixed request takes the first
        // four bytes, 01 to 04, of the first line; the variable one gets all three bytes of the
        // second.
        fputs("0102030405\nabcdef\n", f);
        fclose(f);
    }
    ScopedEnv e1("WLN_SCRIPT_CLIENT_LOG", dir.file("log"));
    ScopedEnv e2("WLN_SCRIPT_CLIENT_STREAM", dir.file("stream"));
    ScopedEnv e3("WLN_SCRIPT_CLIENT_ANSWERS", dir.file("answers"));
    ScopedEnv e4("WLN_NUM_DATA_BUFFERS", std::nullopt);

    Plugin p(WLN_TEST_CLI_SCRIPT);
    ASSERT_TRUE(p.ok()) << dlerror();
    auto create = p.sym<dl_create_client_transport_t>("dl_create_client_transport");
    auto release = p.sym<dl_release_client_transport_t>("dl_release_client_transport");
    ASSERT_TRUE(create && release);
    release(nullptr);
    kelList<const char*> hosts;
    for (const char* h : {"h1", "h2", "h3"})
        hosts.append(h);
    // The buffer count is printed while the transport is being created, so the capture has to
    // surround create.
    testing::internal::CaptureStderr();
    ClientTransport* t = create(hosts, 42);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("I'm using 8 buffers.\n"), std::string::npos) << err;
    std::thread thread([t] { t->threadBody(); });
    ASSERT_TRUE(t->waitForStart());

    // The tag equals the request's kind number, and moving the cursor past it makes the buffer one
    // byte long. That lets the check at the end compare recorded buffer k with the single byte k.
    auto filled = [t](int tag) {
        DataBuffer* b = t->allocDataBuffer(64);
        *b->cursor++ = static_cast<uint8_t>(tag);
        return b;
    };
    unsigned char fixed[4] = {};
    t->get_one_fixed(filled(0), 0, 4, fixed);
    EXPECT_EQ(fixed[3], 4);
    int length = 0;
    void* answer = nullptr;
    t->get_one_variable(filled(1), 0, &length, &answer);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(static_cast<uint8_t*>(answer)[2], 0xef);
    std::free(answer);

    uint8_t own[2] = {0x55, 0x66};
    void* results = nullptr;
    int* lengths = nullptr;
    int count = 0;
    t->gather_fixed(filled(2), 2, own, &results, &count);
    EXPECT_EQ(count, 3);  // one less than the four parts delivered
    ASSERT_NE(results, nullptr);
    // The caller's own part comes first, followed by two bytes from each of the three hosts: four
    // parts in eight bytes, although count says 3.
    EXPECT_EQ(0, memcmp(results, (const uint8_t[]){0x55, 0x66, 1, 1, 2, 2, 3, 3}, 8));
    std::free(results);
    t->gather_variable(filled(3), &lengths, own, 2, &results, &count);
    EXPECT_EQ(count, 4);
    ASSERT_NE(lengths, nullptr);
    EXPECT_EQ(lengths[0], 2);
    // Offset 7 is the second byte of the fourth part, which starts at 6 because every part here is
    // two bytes long.
    EXPECT_EQ(static_cast<uint8_t*>(results)[7], 3);
    std::free(lengths);
    std::free(results);
    t->gather_all_fixed(filled(4), 2, own, &results, &count);
    EXPECT_EQ(count, 4);
    std::free(results);
    t->gather_all_variable(filled(5), &lengths, own, 2, &results, &count);
    EXPECT_EQ(count, 4);
    std::free(lengths);
    std::free(results);
    // Mode 3 is the one that goes out as a swap with sync, kind 6. Mode 2 would be sent as a plain
    // sync and mode 0 as a flush, and the flags expected for this entry would no longer match.
    t->wln_swap(filled(6), 3);
    t->wln_sync(filled(7));
    t->wln_flush(filled(8));
    t->wln_flush_2(filled(9));
    t->terminate();
    // The thread runs inside the object, so it must end before release. The stream and the log are
    // read only after both, when nothing more is written to them.
    thread.join();
    release(t);

    wlntest::RecordedStream s;
    ASSERT_TRUE(wlntest::readRecordedStream(dir.file("stream"), &s));
    EXPECT_EQ(s.param, 42u);
    EXPECT_TRUE(s.ended);
    const int R = DATA_FLAG_REPLIES, S = DATA_FLAG_SYNC, A = DATA_FLAG_REPLIES | DATA_FLAG_ALL_GATHER;
    // Entry k belongs to request k. The swap carries S | R because this is the socket form; over
    // MPI it would be R alone. The last entry, flush_2, announces replies although its caller does
    // not wait.
    const int flags[] = {R, R, R, R, A, A, S | R, S, 0, R};
    ASSERT_EQ(s.buffers.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(s.buffers[k].flags, flags[k]) << "kind " << k;
        EXPECT_EQ(s.buffers[k].data, bytes({k})) << "kind " << k;
    }
    std::vector<std::string> log = wlntest::readLogLines(dir.file("log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "end");
}
