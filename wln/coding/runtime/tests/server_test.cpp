// The render server program, run as a separate process with the scripted
// transport plug-in and Mesa's GL library. The server under test is a build
// whose fixed files (host GL library, built-in plug-ins) lie under "wlnroot"
// in its working directory: each test gives it a temporary directory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "child_process.h"
#include "eventually.h"
#include "recorded_stream.h"
#include "temp_dir.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using wlntest::ChildOptions;
using wlntest::ChildResult;
using wlntest::StreamEncoder;

// Opcodes by their published numbers.
constexpr int kFinish = 89, kFlush = 90, kClearColor = 12, kWglSwapBuffers = 1396;

const std::string kLibDir = sizeof(void*) == 8 ? "lib64" : "lib";
const std::chrono::milliseconds kBound{15000};  // liveness guard only

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// Sanitizer builds report into the server's standard error and may keep its
// status (a signal ends it with _exit), so every run is checked for reports.
void expectNoSanitizerReport(const ChildResult& r) {
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

std::vector<uint8_t> bytesOf(StreamEncoder& e) {
    return std::vector<uint8_t>(e.buffer().begin(), e.buffer().end());
}

// A buffer of n calls of glFlush, in this host's byte order or the other one.
std::vector<uint8_t> flushes(int n, bool reversed = false) {
    StreamEncoder e(reversed);
    for (int i = 0; i < n; ++i)
        e.op(kFlush);
    return bytesOf(e);
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        fs::create_directories(dir_ + "/wlnroot/overload");
        wall_ = dir_ + "/wall.cfg";
        writeFile(wall_, "localhost:0.0 1024 768 0 0 1024 768 plain\n");
        stream_ = dir_ + "/stream.bin";
        log_ = dir_ + "/transport.log";
        list_ = dir_ + "/overloads";
        writeFile(list_, std::string(WLN_TEST_OVERLOAD_A) + "\n" + WLN_TEST_OVERLOAD_B + "\n");
        setStream({});
        env_ = {
            {"WLN_DISPLAY", wall_},   {"WLN_TRANSPORT", WLN_TEST_SRV_SCRIPT}, {"WLN_SCRIPT_STREAM", stream_},
            {"WLN_SCRIPT_LOG", log_}, {"WLN_OVERLOAD_FILE", list_},
        };
        for (const char* name :
             {"WLN_ROOT", "KEL_ROOT", "WLN_LOCAL_ADDRESS", "WLN_RENDER_ON_CLIENT", "WLN_RENDER_POINTER",
              "WLN_SWAP_ON_RETRACE", "WLN_DMX_ENABLE", "WLN_WLNPXS_ENABLE", "WLN_WLNPXS_OPTIMIZE",
              "WLN_GOOGLEEARTH_MODE", "WLN_STEREO_MODE", "WLN_FLICKER_REDUCTION", "WLN_UNSCALED_BITMAPS", "WLN_VSYNC",
              "WLN_GECONFIG_FILE", "WLN_STEREO_FILE", "WLN_SCRIPT_SERVER_INDEX"})
            env_[name] = std::nullopt;
    }
    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    void setStream(std::vector<wlntest::RecordedBuffer> buffers) {
        wlntest::RecordedStream s;
        s.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        s.buffers = std::move(buffers);
        ASSERT_TRUE(wlntest::writeRecordedStream(stream_, s));
    }
    // The host GL library of the server under test is Mesa's.
    void provideGL() { fs::create_symlink(WLN_TEST_MESA_GL, dir_ + "/wlnroot/libGL.so"); }
    std::vector<std::string> argv() const {
        std::vector<std::string> a;
        if (std::string(WLN_TEST_EMULATOR) != "") a.push_back(WLN_TEST_EMULATOR);
        a.push_back(WLN_TEST_SERVER);
        return a;
    }
    ChildOptions options() const {
        ChildOptions o;
        o.env = env_;
        o.workDir = dir_;
        o.timeout = kBound;
        return o;
    }
    ChildResult run() { return run(options()); }
    ChildResult run(const ChildOptions& o) {
        ChildResult r = wlntest::runChild(argv(), o);
        expectNoSanitizerReport(r);
        return r;
    }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    wlntest::TempDir tmp_{"wln_server_"};
    std::string dir_, wall_, stream_, log_, list_;
    std::map<std::string, std::optional<std::string>> env_;
};

// Each start-up failure in a process of its own: its message and status, and
// no hang even when the transport thread is already waiting.
TEST_F(Server, StartUpFailures) {
    const std::string init = "WLN ERROR: cannot init rendering server.\n";
    const std::string noWall = "KEL WLN ERROR: WLN_DISPLAY not set. Cannot find wall configuration file, Exiting\n";
    const std::string dlopenFailed = "KEL WLN ERROR: unable to dlopen ";
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        bool gl;
        int status;
        std::vector<std::string> messages;
    };
    const std::string missingList = dir_ + "/no-such-list";
    const std::string badList = dir_ + "/bad-list";
    writeFile(badList, "# comment\n" + dir_ + "/no-such-plugin.so\n");
    const Case cases[] = {
        {"WLN_DISPLAY unset", {{"WLN_DISPLAY", std::nullopt}}, true, 20, {noWall}},
        {"WLN_DISPLAY <null>", {{"WLN_DISPLAY", "<null>"}}, true, 20, {noWall}},
        {"wall file missing",
         {{"WLN_DISPLAY", dir_ + "/no-wall"}},
         true,
         20,
         {"KEL WLN ERROR: cannot open wall configuration file: " + dir_ + "/no-wall\n"}},
        {"transport path missing",
         {{"WLN_TRANSPORT", dir_ + "/none.so"}},
         true,
         20,
         {dlopenFailed + dir_ + "/none.so, Error is ", init}},
        {"default transport under WLN_ROOT",
         {{"WLN_TRANSPORT", std::nullopt}, {"WLN_ROOT", dir_}},
         true,
         20,
         {dlopenFailed + dir_ + "/" + kLibDir + "/libwlntrn_srv_mpi.so.1, Error is ", init}},
        {"OPENMPI transport",
         {{"WLN_TRANSPORT", "OPENMPI"}, {"WLN_ROOT", dir_}},
         true,
         20,
         {dlopenFailed + dir_ + "/" + kLibDir + "/libwlntrn_srv_openmpi.so.1, Error is ", init}},
        {"lower-case name is a path",
         {{"WLN_TRANSPORT", "socket"}},
         true,
         20,
         {dlopenFailed + "socket, Error is ", init}},
        {"no factory",
         {{"WLN_TRANSPORT", WLN_TEST_OVERLOAD_NOENTRY}},
         true,
         20,
         {std::string("KEL WLN ERROR: unable to dlsym dl_create_server_transport from ") + WLN_TEST_OVERLOAD_NOENTRY +
              ", Error is ",
          init}},
        {"no release function",
         {{"WLN_TRANSPORT", WLN_TEST_HALF_TRANSPORT}},
         true,
         20,
         {std::string("KEL WLN ERROR: unable to dlsym dl_release_server_transport from ") + WLN_TEST_HALF_TRANSPORT +
              ", Error is ",
          init}},
        {"factory returns no transport",
         {{"WLN_SCRIPT_CREATE_FAILS", "1"}},
         true,
         20,
         {std::string("KEL WLN ERROR: unable to dl_create_server_transport from ") + WLN_TEST_SRV_SCRIPT + ".\n",
          init}},
        {"transport does not start",
         {{"WLN_SCRIPT_STREAM", dir_ + "/no-stream"}},
         true,
         20,
         {"ERROR KEL WLN - createServerTransport failed.\n" + init}},
        {"host GL library missing while the transport waits",
         {{"WLN_SCRIPT_HOLD", "1"}},
         false,
         1,
         {"WLN: unable to load library file wlnroot/libGL_SYS.so.1.0.0: ",
          "WLN: unable to load library file wlnroot/libGL.so: ",
          "Error WLN: could not open OpenGL shared lib in wlnroot/libGL_SYS.so.1.0.0 or "
          "wlnroot/libGL.so\n"}},
        {"overload list missing",
         {{"WLN_OVERLOAD_FILE", missingList}},
         true,
         1,
         {"Error WLN: unable to open overlay list file (" + missingList + ")\n"}},
        {"overload plug-in missing",
         {{"WLN_OVERLOAD_FILE", badList}},
         true,
         1,
         {"WLN: unable to load overlay file " + dir_ + "/no-such-plugin.so: "}},
    };
    bool glLinked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.gl && !glLinked) provideGL();
        if (!c.gl && glLinked) fs::remove(dir_ + "/wlnroot/libGL.so");
        glLinked = c.gl;
        ChildOptions o = options();
        for (const auto& [k, v] : c.env)
            o.env[k] = v;
        ChildResult r = run(o);
        ASSERT_TRUE(r.started);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timedOut ? " (timed out)" : "") << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        size_t at = 0;
        for (const std::string& m : c.messages) {
            size_t p = r.err.find(m, at);
            EXPECT_NE(p, std::string::npos) << "missing in order: " << m << "\n" << r.err;
            if (p != std::string::npos) at = p + m.size();
        }
    }
}

// A recorded stream is decoded to its end through the stacked plug-ins, a
// buffer announcing answers gets its missing release, and the server ends with
// status 0; the transport comes from WLN_ROOT by its short name.
TEST_F(Server, DecodesTheStreamToItsEndAndExitsZero) {
    provideGL();
    fs::create_directories(dir_ + "/" + kLibDir);
    fs::create_symlink(WLN_TEST_SRV_SCRIPT, dir_ + "/" + kLibDir + "/libwlntrn_srv_socket.so.1");
    env_["WLN_TRANSPORT"] = "SOCKET";
    env_["WLN_ROOT"] = dir_;
    StreamEncoder first;
    first.op(kFlush).op(kClearColor).f32(0.25f).f32(0.5f).f32(0.75f).f32(1.0f).op(kFlush);
    setStream({{0, bytesOf(first)}, {DATA_FLAG_REPLIES, flushes(1)}, {0, flushes(2)}});
    ChildResult r = run();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "B\nA\n"), 5) << r.err;
    EXPECT_EQ(count(r.err, "A\n"), 5) << r.err;
    EXPECT_NE(r.err.find("WLN: a buffer expecting answers ended without its release"), std::string::npos);
    EXPECT_NE(r.out.find(sizeof(void*) == 8 ? "64-bit" : "32-bit"), std::string::npos) << r.out;
    std::string l = log();
    EXPECT_EQ(count(l, "release\n"), 1) << l;
    EXPECT_EQ(l.substr(l.size() - 4), "end\n") << l;
}

// Streams of a hostile application side, each replayed through one server on a
// tile of an X server of the test's own: each ends with status 0, what would
// have reached past a buffer or drawn unconverted data is skipped with its
// message, every fixed answer has the size the application side waits for,
// and a stream of the other byte order answers what its twin in ours does.
TEST_F(Server, HostileStreamsReplayToTheirEnd) {
    if (sizeof(void*) == 4) GTEST_SKIP() << "the streams were recorded with 8-byte pointer fields";
    wlntest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    writeFile(wall_, xvfb.screen(0) + " 640 480 0 0 640 480 plain\n");
    provideGL();
    env_["WLN_OVERLOAD_FILE"] = std::nullopt;
    env_["WLN_BANNER_TIME"] = "0";
    struct Case {
        const char* stream;
        std::vector<std::string> messages;
        std::string fixedAnswers;  // sizes, in order
        // "size:bytes in hex", in order; unset: not compared.
        std::optional<std::string> variableAnswers = std::nullopt;
    };
    // glGetError, then the texture: 2 RGBA pixels of GL_UNSIGNED_SHORT, read
    // from the second row of the unpack buffer.
    const std::string unpackedTexture = "4:00000000 16:01010101010101010101010101010101";
    const Case cases[] = {
        {"arrayelement-vbo-attrib0.bin",
         {"Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the enabled arrays; "
          "call skipped\n"},
         "16"},
        {"arrayelement-vbo-vertexpointer.bin",
         {"Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the enabled arrays; "
          "call skipped\n"},
         "16"},
        {"arrayelement-past-buffer-mutated.bin",
         // Attribute 1 reads buffer 2, which the stream never gave a store.
         {"Attention WLN: glDrawArrays reads vertices 0 to 21515, past the 0 of the enabled arrays; call skipped\n",
          "Attention WLN: glArrayElement reads vertices 335937536 to 335937536, past the 21516 of the enabled "
          "arrays; call skipped\n"},
         "16 4 4 4 4 4 4 4 4 4"},
        {"draw-not-converted-mutated.bin",
         {"Attention WLN: glDrawArrays reads vertices 3144167 to 845879164, past the 21516 of the enabled arrays; "
          "call skipped\n"},
         "4 4 4 4 4 4 4 4 4 4"},
        {"getbuffersubdata-ranges.bin",
         {"Attention WLN: glGetBufferSubData of 16 bytes at offset 60 refused",
          "Attention WLN: glGetBufferSubData of 16 bytes at offset -8 refused"},
         "16 16 4 16"},
        {"begin-in-list-arrayelement.bin",
         {"Attention WLN: glEnableClientState between glBegin and glEnd; call skipped\n",
          "Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the enabled arrays; "
          "call skipped\n"},
         "16"},
        {"begin-other-context-arrayelement.bin",
         {"Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the enabled arrays; "
          "call skipped\n"},
         "16"},
        {"list-enable-vertex-array-arrayelement.bin",
         {"Attention WLN: glArrayElement reads vertices 268435456 to 268435456, past the 3 of the enabled arrays; "
          "call skipped\n"},
         "16"},
        {"list-enable-vertex-array-drawarrays.bin",
         {"Attention WLN: glDrawArrays reads vertices 0 to 999, past the 3 of the enabled arrays; call skipped\n"},
         "16"},
        {"attrib-stride-truncated-arrayelement.bin",
         {"Attention WLN: GL does not report the array glVertexAttribPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped\n"},
         "16"},
        {"stride-cut-like-the-last.bin",
         {"Attention WLN: GL does not report the array glVertexAttribPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped\n"},
         ""},
        // A make-current GL refuses, then a feedback buffer, the context the
        // stream named destroyed and feedback written: GL writes into a buffer
        // of the context it kept (the address sanitizer sees a freed one).
        {"feedback-buffer-freed.bin", {"WLN Error: drawable 0x4444 has no tile window; it is not made current\n"}, ""},
        {"vertexpointer-stride-truncated-arrayelement.bin",
         {"Attention WLN: GL does not report the array glVertexPointer set as it was given",
          "Attention WLN: glArrayElement reads vertices 1 to 1, past the 0 of the enabled arrays; call skipped\n"},
         "16"},
        // The same stream in either byte order answers the same.
        {"swapped-unpack-skiprows-not-converted.bin", {}, "16", unpackedTexture},
        {"unpack-skiprows-our-order.bin", {}, "16", unpackedTexture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        fs::remove(log_);
        ChildOptions o = options();
        o.env["WLN_SCRIPT_STREAM"] = std::string(WLN_TEST_STREAMS) + "/" + c.stream;
        o.timeout = std::chrono::seconds(60);
        ChildResult r = run(o);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timedOut ? " (timed out)" : "") << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        std::string fixed;
        std::string variable;
        for (const std::string& line : wlntest::readLogLines(log_)) {
            if (line.rfind("send_fixed ", 0) == 0) {
                const std::string size = line.substr(11, line.find(' ', 11) - 11);
                fixed += (fixed.empty() ? "" : " ") + size;
            } else if (line.rfind("send_variable ", 0) == 0) {
                std::string answer = line.substr(14);
                if (const size_t space = answer.find(' '); space != std::string::npos) answer[space] = ':';
                variable += (variable.empty() ? "" : " ") + answer;
            }
        }
        EXPECT_EQ(fixed, c.fixedAnswers);
        if (c.variableAnswers) {
            EXPECT_EQ(variable, *c.variableAnswers);
        }
        const std::string l = log();
        EXPECT_EQ(l.substr(l.size() - 4), "end\n") << l;
    }
}

// Once a buffer is marked for swapping, every later buffer is decoded swapped,
// also one whose own mark is clear. Without the mark the swapped opcode of the
// second buffer reads as a bad one, which shows that the mark is what counts.
TEST_F(Server, SwapMarkHoldsForLaterBuffers) {
    provideGL();
    writeFile(list_, std::string(WLN_TEST_OVERLOAD_A) + "\n");
    setStream({{0, flushes(1)}, {0, flushes(1, true)}, {0, flushes(1, true)}});
    for (bool mark : {true, false}) {
        SCOPED_TRACE(mark ? "second buffer marked" : "no mark");
        env_["WLN_SCRIPT_MARK_SWAP"] = mark ? "1" : "-1";
        ChildResult r = run();
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "A\n"), mark ? 3 : 1) << r.err;
        EXPECT_EQ(count(r.err, "BAD OPCODE (23040), NUM_GL_FUNCTIONS = 1466!!\n"), mark ? 0 : 2) << r.err;
    }
}

// Only the value 1 switches a mode on; WLN_SWAP_ON_RETRACE is a boolean that
// defaults to on. The plug-in reads the flags among the program's exports.
TEST_F(Server, ModeFlags) {
    provideGL();
    writeFile(list_, std::string(WLN_TEST_OVERLOAD_A) + "\n");
    env_["WLN_TEST_REPORT_FLAGS"] = "1";
    const char* const vars[] = {"WLN_RENDER_ON_CLIENT", "WLN_RENDER_POINTER",
                                "WLN_SWAP_ON_RETRACE",  "WLN_DMX_ENABLE",
                                "WLN_WLNPXS_OPTIMIZE",  "WLN_GOOGLEEARTH_MODE",
                                "WLN_STEREO_MODE",      "WLN_FLICKER_REDUCTION",
                                "WLN_UNSCALED_BITMAPS", "WLN_VSYNC",
                                "WLN_WLNPXS_ENABLE"};
    // Flags in the order the plug-in prints them: wall, DMX, pixel streaming,
    // pixel node present, optimize, vertex-program fix, stereo, flicker,
    // unscaled bitmaps, vsync, swap on retrace, render on client, pointer.
    struct Case {
        std::optional<std::string> value;
        std::string flags;
        std::string env;
    };
    const Case cases[] = {
        {std::nullopt, "1000000000110", "1 0 0 0 0"},
        {"1", "0100111111111", "1 1 1 1 1"},
        {"2", "1000000000100", "2 2 2 2 2"},
        {"word", "1000000000000", "word word word word word"},
        {"<null>", "1000000000100", "<null> <null> <null> <null> <null>"},
    };
    const char* const names[] = {"WLN_WLN_ENABLE_VAR",       "WLN_DMX_ENABLE_VAR",
                                 "WLN_WLNPXS_ENABLE_VAR",    "WLN_WLNPXS_HAS_VAR",
                                 "WLN_WLNPXS_OPTIMIZE_VAR",  "WLN_GOOGLEEARTH_MODE_VAR",
                                 "WLN_STEREO_MODE_VAR",      "WLN_FLICKER_REDUCTION_VAR",
                                 "WLN_UNSCALED_BITMAPS_VAR", "WLN_VSYNC_VAR",
                                 "gSwapOnRetrace",           "kel_wln_render_on_client",
                                 "kel_wln_render_pointer"};
    const char* const defaults[] = {"WLN_RENDER_ON_CLIENT", "WLN_RENDER_POINTER", "WLN_DMX_ENABLE", "WLN_WLNPXS_ENABLE",
                                    "WLN_WLNPXS_OPTIMIZE"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? *c.value : "unset");
        for (const char* v : vars)
            env_[v] = c.value;
        ChildResult r = run();
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expectFlags = "flags";
        for (int i = 0; i < 13; ++i)
            expectFlags += std::string(" ") + names[i] + "=" + c.flags[i];
        EXPECT_NE(r.err.find(expectFlags + "\n"), std::string::npos) << expectFlags << "\n" << r.err;
        std::string expectEnv = "env";
        size_t from = 0;
        for (const char* d : defaults) {
            size_t sp = c.env.find(' ', from);
            expectEnv += std::string(" ") + d + "=" + c.env.substr(from, sp - from);
            from = sp == std::string::npos ? sp : sp + 1;
        }
        EXPECT_NE(r.err.find(expectEnv + "\n"), std::string::npos) << expectEnv << "\n" << r.err;
        const bool on = c.value && *c.value == "1";
        for (const char* m : {"WLN: WLNPXS Enabled on ", "WLN: WLNPXS Optimize on ",
                              "WLN: WLN_GOOGLEEARTH_MODE enabled\n", "WLN: WLN_STEREO_MODE enabled\n",
                              "WLN: WLN_FLICKER_REDUCTION enabled\n", "WLN: Server VSync Enabled\n"}) {
            EXPECT_EQ(count(r.err, m), on ? 1 : 0) << m << "\n" << r.err;
        }
        // The built-in plug-ins are missing here: their messages, and the run goes on.
        EXPECT_EQ(count(r.err, "WLN: unable to load overlay file wlnroot/overload/"), on ? 2 : 0) << r.err;
    }
}

// The host list handed to the transport: the host part of every entry, without
// surrounding blanks; and first the pixel node's entry when pixel streaming is
// on, where the first server becomes the pixel node and the others tile.
TEST_F(Server, HostListAndPixelNode) {
    provideGL();
    writeFile(list_, std::string(WLN_TEST_OVERLOAD_A) + "\n");
    const std::string pxsDir = dir_ + "/kel/pxs/" + kLibDir;
    fs::create_directories(pxsDir);
    fs::create_symlink(WLN_TEST_PXS_LIBRARY, pxsDir + "/libGL_PXS.so.1.0.0");
    writeFile(wall_,
              "# first: a comment\n"
              "\n"
              "  node1:0.0 2048 768 0 0 1024 768 plain\n"
              "node2 :0 2048 768 1024 0 1024 768 plain\n"
              "\tnode3\t:1.0\n"
              "   # indented: comment\n");
    env_["WLN_SCRIPT_LOG_HOSTS"] = "1";
    env_["WLN_TEST_REPORT_FLAGS"] = "1";
    env_["KEL_ROOT"] = dir_ + "/kel";
    struct Case {
        std::optional<std::string> pixel, local, index;
        std::string hosts;
        std::string flags;  // wall, pixel streaming, pixel node present
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "node1 node2 node3",
         "WLN_WLN_ENABLE_VAR=1 "
         "WLN_DMX_ENABLE_VAR=0 WLN_WLNPXS_ENABLE_VAR=0 WLN_WLNPXS_HAS_VAR=0"},
        {"1", std::nullopt, "0", "the_libGL.so node1 node2 node3",
         "WLN_WLN_ENABLE_VAR=0 "
         "WLN_DMX_ENABLE_VAR=0 WLN_WLNPXS_ENABLE_VAR=1 WLN_WLNPXS_HAS_VAR=1"},
        {"1", "pixelhost", "1", "pixelhost node1 node2 node3",
         "WLN_WLN_ENABLE_VAR=1 "
         "WLN_DMX_ENABLE_VAR=0 WLN_WLNPXS_ENABLE_VAR=0 WLN_WLNPXS_HAS_VAR=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        env_["WLN_WLNPXS_ENABLE"] = c.pixel;
        env_["WLN_LOCAL_ADDRESS"] = c.local;
        env_["WLN_SCRIPT_SERVER_INDEX"] = c.index;
        ChildResult r = run();
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("flags " + c.flags + " "), std::string::npos) << r.err;
        std::string hosts;
        for (const std::string& line : wlntest::readLogLines(log_)) {
            if (line.rfind("host [", 0) == 0) hosts += (hosts.empty() ? "" : " ") + line.substr(6, line.size() - 7);
        }
        EXPECT_EQ(hosts, c.hosts);
    }
}

// An interrupt or quit signal stops the transport wherever its thread waits,
// runs the handler installed before the server's own, and ends the process
// with status 20, also while the decode thread is stuck in a call.
TEST_F(Server, SignalsEndTheServerWithStatus20) {
    provideGL();
    writeFile(list_, std::string(WLN_TEST_OVERLOAD_A) + "\n");
    const std::string ready = dir_ + "/ready";
    env_["WLN_TEST_READY_FILE"] = ready;
    // Queue-space case: the first buffer blocks the decode thread, the others
    // fill the queue behind it.
    StreamEncoder finish;
    finish.op(kFinish);
    std::vector<wlntest::RecordedBuffer> buffers = {{0, bytesOf(finish)}};
    for (int i = 0; i < 6; ++i)
        buffers.push_back({0, flushes(1)});
    setStream(buffers);

    struct Case {
        const char* what;
        int sig;
        bool hold;             // the transport waits before its first buffer
        bool previousHandler;  // the transport installed handlers of its own
    };
    const Case cases[] = {
        {"interrupt before the first buffer", SIGINT, true, true},
        {"interrupt while the queue is full", SIGINT, false, true},
        {"quit before the first buffer, no previous handler", SIGQUIT, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ready);
        fs::remove(log_);
        ChildOptions o = options();
        o.env["WLN_SCRIPT_HOLD"] = c.hold ? "1" : "0";
        o.env["WLN_TEST_BLOCK_FINISH"] = c.hold ? "0" : "1";
        o.env["WLN_SCRIPT_OWN_HANDLERS"] = c.previousHandler ? "1" : "0";
        wlntest::RunningChild child = wlntest::startChild(argv(), o);
        ASSERT_GT(child.pid, 0);
        bool waiting = wlntest::eventually([&] {
            if (!fs::exists(ready)) return false;
            std::string l = log();
            return c.hold ? l.find("hold\n") != std::string::npos : count(l, "buffer ") >= 6;
        });
        if (waiting) kill(child.pid, c.sig);
        ChildResult r = wlntest::waitChild(child, kBound);
        expectNoSanitizerReport(r);
        ASSERT_TRUE(waiting) << log() << r.err;
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timedOut ? " (timed out)" : "") << "\n" << r.err;
        EXPECT_EQ(r.status, 20) << r.err;
        EXPECT_EQ(count(r.err, "previous handler " + std::to_string(c.sig) + "\n"), c.previousHandler ? 1 : 0) << r.err;
        EXPECT_EQ(count(r.err, "finish blocks\n"), c.hold ? 0 : 1) << r.err;
        // The transport's thread was woken and ended.
        std::string l = log();
        EXPECT_EQ(l.substr(l.size() - 4), "end\n") << l;
    }
}

// An exit on the decode thread while the transport thread serves a buffer's
// reply phase stops the transport through the exit handler.
TEST_F(Server, ExitInAReplyPhaseStopsTheTransport) {
    provideGL();
    StreamEncoder fatal;
    fatal.op(kFlush).op(kWglSwapBuffers);
    setStream({{DATA_FLAG_REPLIES, bytesOf(fatal)}, {0, flushes(1)}, {0, flushes(1)}});
    ChildResult r = run();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("B\nA\nError WLN: call made to unresolved OpenGL function\n"
                         "_undefinedFunction() exiting\n"),
              std::string::npos)
        << r.err;
    std::string l = log();
    EXPECT_NE(l.find("stopped\n"), std::string::npos) << l;
    EXPECT_EQ(l.substr(l.size() - 4), "end\n") << l;
}

}  // namespace
