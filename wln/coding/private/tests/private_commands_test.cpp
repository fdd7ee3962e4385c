// The private QV commands without an X server: what each consumes at either
// pointer width and in either byte order, and which QV entry point it reaches
// with which arguments.
#include <gtest/gtest.h>

#include <X11/X.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnDisplayListHooks.h"
#include "wlnPrivateCommands.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"

using wlntest::StreamEncoder;

namespace {

// Each decoder is run on encoded arguments and judged by three traces: the pointer it returns, the
// text it prints and the calls recorded in this vector. The fixture points four live table slots
// at the recorders below, so a decoder that calls through glOpTable lands here. Every case row is
// encoded, shortened if asked, decoded and compared, at both pointer widths and in both byte
// orders. The vector is global because the recorders are plain functions that cannot reach a
// fixture, so it must be cleared before each run whose calls are compared.
std::vector<std::string> slotCalls;

// Writes no 0x prefix, so 0x10000 becomes "10000", the spelling the expected call lists use.
std::string hex(unsigned long v) {
    char b[32];
    snprintf(b, sizeof b, "%lx", v);
    return b;
}
void raiseWindow(XID d) {
    slotCalls.push_back("raise " + hex(d));
}
// The decoder drops the returned name, so the recorded "name" is the only sign that the entry
// point was reached.
const char* displayName() {
    slotCalls.push_back("name");
    return "host:0.0";
}
void invalidate(XID d) {
    slotCalls.push_back("invalidate " + hex(d));
}
void debugging(unsigned int a, unsigned int b) {
    slotCalls.push_back("debug " + hex(a) + " " + hex(b));
}

// Searches the rows of the requested width, so both widths run in one program. An opcode without a
// row, such as QVGetXState, falls through to whatever glWrappers holds for it.
glWrapper decoderOf(int op, int width) {
    const wlnClaim* rows = width == 4 ? wlnPrivateClaimRows<4>() : wlnPrivateClaimRows<8>();
    for (std::size_t i = 0; i < kPrivateClaimCount; ++i) {
        if (rows[i].op == op) return rows[i].decode;
    }
    return glWrappers[op];  // the opcode table's stub
}

// One command and its expected effects. The out text is compared whole; err is compared whole for
// a complete command but only as the start of the message for one that is cut short.
struct Case {
    const char* name;
    int op;
    std::function<void(StreamEncoder&)> args;
    // Stays 0 where the row is short because args leaves out a field, as in "QVCommand 3 cut
    // short", which encodes no drawable.
    int cut;  // bytes taken off the end of the arguments
    std::vector<std::string> calls;
    const char* out;  // on standard output
    const char* err;  // in standard error
};

class PrivateCommands : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        slotCalls.clear();
        // The decoders cast a slot back to a fixed signature before calling it, so each recorder
        // must have exactly the parameters and result that its decoder names in live<>.
        glOpTable[wlnOp_QVRaiseWindow] = reinterpret_cast<wlnProc>(&raiseWindow);
        glOpTable[wlnOp_QVGetDisplayName] = reinterpret_cast<wlnProc>(&displayName);
        glOpTable[wlnOp_QVInvalidateDrawable] = reinterpret_cast<wlnProc>(&invalidate);
        glOpTable[wlnOp_QVControlDebugging] = reinterpret_cast<wlnProc>(&debugging);
        // Must agree with the byte order given to the StreamEncoder, or the decoders would read
        // every field reversed.
        setNeedSwap(reversed() ? 1 : 0);
    }
    // The flag is global. Left set by the replay test, it would keep the decoders of later tests
    // from calling any entry point.
    void TearDown() override { gCallingDisplayList = false; }
    int width() const { return std::get<0>(GetParam()); }
    bool reversed() const { return std::get<1>(GetParam()); }

    // Constructed before SetUp runs, so the four recorders are stored after it has done its work.
    wlntest::ScopedRecordingTable recording_;
};

TEST_P(PrivateCommands, ConsumptionAndEffect) {
    // The rows with drawable 0x42 rely on there being no record of it: closing and mapping then
    // return before they touch X or print, which is why no X server is needed.
    const std::vector<Case> cases = {
        {"QVRaiseWindow", wlnOp_QVRaiseWindow, [](StreamEncoder& e) { e.ptr(0x5123); }, 0, {"raise 5123"}, "", ""},
        {"QVGetDisplayName", wlnOp_QVGetDisplayName, [](StreamEncoder&) {}, 0, {"name"}, "", ""},
        {"QVInvalidateDrawable",
         wlnOp_QVInvalidateDrawable,
         [](StreamEncoder& e) { e.ptr(0x77); },
         0,
         {"invalidate 77"},
         "",
         ""},
        {"QVControlDebugging",
         wlnOp_QVControlDebugging,
         [](StreamEncoder& e) { e.u32(3).u32(0x10000); },
         0,
         {"debug 3 10000"},
         "",
         ""},
        {"QVCommand 0",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(0).u32(99); },
         0,
         {},
         "_QVCommand: Unrecognized ID passed.",
         ""},
        {"QVCommand 4",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(4).u32(0); },
         0,
         {},
         "_QVCommand: Unrecognized ID passed.",
         ""},
        {"QVCommand 1 of an unknown drawable",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(1).u32(0).ptr(0x42); },
         0,
         {},
         "",
         ""},
        {"QVCommand 3 of an unknown drawable",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(3).u32(0).u32(1).ptr(0x42); },
         0,
         {},
         "",
         ""},
        {"QVGetXState takes no arguments",
         wlnOp_QVGetXState,
         [](StreamEncoder&) {},
         0,
         {},
         "",
         "Attention WLN: Server call to unsupported function: QVGetXState\n"},
        {"QVBandwidthTest takes no arguments",
         wlnOp_QVBandwidthTest,
         [](StreamEncoder&) {},
         0,
         {},
         "",
         "Attention WLN: Server call to unsupported function: QVBandwidthTest\n"},
        {"QVRaiseWindow cut short",
         wlnOp_QVRaiseWindow,
         [](StreamEncoder& e) { e.ptr(0x5123); },
         1,
         {},
         "",
         "Attention WLN: "},
        {"QVControlDebugging cut short",
         wlnOp_QVControlDebugging,
         [](StreamEncoder& e) { e.u32(3).u32(4); },
         4,
         {},
         "",
         "Attention WLN: "},
        {"QVCommand 1 cut short",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(1).u32(0).ptr(0x42); },
         2,
         {},
         "",
         "Attention WLN: "},
        {"QVCommand 3 cut short",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(3).u32(0).u32(1); },
         0,
         {},
         "",
         "Attention WLN: "},
        {"QVCommand header cut short",
         wlnOp_QVCommand,
         [](StreamEncoder& e) { e.u32(1); },
         0,
         {},
         "",
         "Attention WLN: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slotCalls.clear();
        StreamEncoder e(reversed(), width());
        c.args(e);
        std::vector<char> bytes = e.buffer();
        // With cut 1 at width 8, QVRaiseWindow keeps 7 of its 8 bytes and fails its only length
        // check. "QVCommand 1 cut short" still has its 8 header bytes and fails at the second
        // check, the one for the drawable.
        bytes.resize(bytes.size() - static_cast<std::size_t>(c.cut));
        bytes.push_back('\0');  // a byte past the end that must stay unread
        char* begin = bytes.data();
        // Keeps the extra byte outside the range. For a command without arguments begin equals
        // end, and that byte still gives both a real address, distinct from the null that reports
        // a dropped buffer.
        char* end = begin + bytes.size() - 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        char* next = decoderOf(c.op, width())(begin, end);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // A command that does not fit is reported and drops the rest of the buffer.
        const bool dropped = std::string(c.name).find("cut short") != std::string::npos;
        // The row's name picks the branch, so a new row for a truncated command must have "cut
        // short" in its name.
        if (!dropped) {
            EXPECT_EQ(next, end);
            EXPECT_EQ(err, c.err);
        } else {
            EXPECT_EQ(next, nullptr);
            // Finding the text at position 0 means that the message starts with it; the wording
            // after the prefix is left open.
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(slotCalls, c.calls);
    }
}

// Recorded bytes that hold a private command replay nothing of it.
TEST_P(PrivateCommands, ReplayedCommandsReachNoEntryPoint) {
    // Replay suppresses the call but not the reading: the decoder must still step over the 4 or 8
    // bytes of the drawable, or the next command would be read from the wrong place.
    StreamEncoder e(reversed(), width());
    e.ptr(0x5123);
    gCallingDisplayList = true;
    char* next = decoderOf(wlnOp_QVRaiseWindow, width())(e.data(), e.data() + e.size());
    EXPECT_EQ(next, e.data() + e.size());
    EXPECT_TRUE(slotCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrivateCommands,
                         ::testing::Combine(::testing::Values(4, 8), ::testing::Values(false, true)),
                         [](const auto& info) {
                             // Gives names such as native32 for (4, false) and swapped64 for (8,
                             // true), so a failure shows its layout.
                             return std::string(std::get<1>(info.param) ? "swapped" : "native") +
                                    std::to_string(std::get<0>(info.param) * 8);
                         });

}  // namespace
