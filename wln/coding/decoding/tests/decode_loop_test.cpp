// The decode loop, the stubs and the edge cases of the stream encoding.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnOpTables.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"

namespace {

using wlntest::recordedCalls;
using wlntest::StreamEncoder;

// Opcodes by their published numbers, not the decoder's own enumeration.
constexpr int kColor3b = 17, kColor3f = 21, kDeleteTextures = 59, kEnd = 74, kFinish = 89, kFogfv = 92,
              kGenTextures = 98, kLoadIdentity = 157, kRectiv = 243, kTexEnviv = 293, kGetColorTable = 343,
              kUniform3fv = 530, kGenTexturesEXT = 834, kGetColorTableEXT = 860, kXChooseFBConfig = 1352,
              kXGetConfig = 1337, kXGetProcAddress = 1369, kViewport = 335, kWeightbvARB = 631;

// Runs each test with byte swapping off and with recording entries in place of GL, so a decoded
// command shows up in recordedCalls() with its arguments. Tests that need swapping turn it on
// themselves.
class DecodeLoop : public ::testing::Test {
protected:
    void SetUp() override { setNeedSwap(0); }
    // Decodes e's buffer, capturing standard error.
    bool decode(StreamEncoder& e, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        bool ok = decodeBuffer(e.data(), e.size());
        // Fetching the text also ends the capture, so it is done even when the caller passes no
        // err; otherwise the next capture could not start.
        std::string text = ::testing::internal::GetCapturedStderr();
        if (err) *err = text;
        return ok;
    }
    wlntest::ScopedRecordingTable recording_;
};

TEST_F(DecodeLoop, ExactEndIsQuietAndEmptyBufferIsTrue) {
    StreamEncoder e;
    e.op(kColor3f).f32(1).f32(2).f32(3).op(kEnd);
    std::string err;
    EXPECT_TRUE(decode(e, &err));
    EXPECT_EQ(err, "");
    ASSERT_EQ(recordedCalls().size(), 2u);
    EXPECT_EQ(recordedCalls()[1].op, kEnd);
    // A length of 0 is a complete buffer with no commands, so it succeeds although the data behind
    // the pointer is not looked at.
    EXPECT_TRUE(decodeBuffer(e.data(), 0));
}

TEST_F(DecodeLoop, OddOffsetsAndCallsWithoutArguments) {
    // glColor3b takes three bytes, so the next opcode starts at an odd offset.
    StreamEncoder e;
    e.op(kColor3b)
        .i8(-1)
        .i8(2)
        .i8(-3)
        .op(kRectiv)
        .i32(1)
        .i32(2)
        .i32(3)
        .i32(4)
        .op(kFinish)
        .op(kLoadIdentity)
        .op(kColor3b)
        .i8(5)
        .i8(6)
        .i8(7);
    // Opcodes take 2 bytes and nothing is padded: 5 + 18 + 2 + 2 + 5 = 32 bytes for the five
    // commands.
    EXPECT_EQ(e.size(), 2 + 3 + 2 + 16 + 2 + 2 + 2 + 3);
    EXPECT_TRUE(decode(e));
    ASSERT_EQ(recordedCalls().size(), 5u);
    // The recorded bits of a byte argument are not sign-extended: -1 shows as 0xFF and -3 as 0xFD.
    EXPECT_EQ(recordedCalls()[0].args[0].bits, 0xFFu);
    EXPECT_EQ(recordedCalls()[0].args[2].bits, 0xFDu);
    const auto& rect = recordedCalls()[1];
    EXPECT_EQ(rect.op, kRectiv);
    // The first command fills bytes 0 to 4 and the opcode of glRectiv bytes 5 and 6, so its first
    // vector starts at 7 and its second, 8 bytes on, at 15. Equal addresses show that GL gets
    // pointers into the buffer itself, not copies.
    EXPECT_EQ(rect.args[0].address, e.data() + 7);
    EXPECT_EQ(rect.args[1].address, e.data() + 15);
    int v2[2];
    std::memcpy(v2, rect.args[1].data.data(), 8);
    EXPECT_EQ(v2[0], 3);
    EXPECT_EQ(v2[1], 4);
    EXPECT_TRUE(recordedCalls()[2].args.empty());
    EXPECT_EQ(recordedCalls()[4].args[1].bits, 6u);
}

TEST_F(DecodeLoop, NonPositiveCountsCarryNoElements) {
    // The count reaches GL unchanged, even when negative, but takes no names from the stream. The
    // glEnd right after it decodes only if the decoder did not step over or back.
    for (int n : {0, -2}) {
        recordedCalls().clear();
        StreamEncoder e;
        e.op(kDeleteTextures).i32(n).op(kEnd);
        EXPECT_TRUE(decode(e)) << n;
        ASSERT_EQ(recordedCalls().size(), 2u);
        EXPECT_EQ(static_cast<int32_t>(recordedCalls()[0].args[0].bits), n);
        EXPECT_TRUE(recordedCalls()[0].args[1].data.empty());
    }
}

TEST_F(DecodeLoop, UnknownPnameReportsAndPassesZeros) {
    StreamEncoder e;
    // 0x8571 is in no fog table; the float that follows belongs to the next
    // command and must not reach GL.
    e.op(kFogfv).u32(0x8571).op(kColor3f).f32(1.5f).f32(0).f32(0);
    std::string err;
    EXPECT_TRUE(decode(e, &err));
    EXPECT_EQ(err,
              "Attention WLN: unknown enum in glFogfv, pname = 0x00008571\n"
              "Attention WLN: pname = 34161\n");
    ASSERT_EQ(recordedCalls().size(), 2u);
    const void* values = recordedCalls()[0].args[1].address;
    // The values would start at byte 6, after the 2-byte opcode and the 4-byte pname. There lies
    // the next command, so GL must be given another address.
    EXPECT_NE(values, e.data() + 6);
    // Sixteen floats are read back, so the replacement block has to be at least 64 bytes long and
    // all zero.
    float zeros[16];
    std::memcpy(zeros, values, sizeof zeros);
    for (float z : zeros)
        EXPECT_EQ(z, 0.0f);

    recordedCalls().clear();
    StreamEncoder later;
    later.op(kTexEnviv).u32(GL_TEXTURE_ENV).u32(0x8571);
    EXPECT_TRUE(decode(later, &err));
    EXPECT_EQ(err,
              "Attention WLN: unknown enum in glTexEnviv, pname = 0x00008571\n"
              "Attention WLN: pname = 34161\n");
    recordedCalls().clear();
    StreamEncoder arb;
    // Here the message uses the positional name param0. Both lines give the same value, once in
    // hex and once in decimal: 0x8CA0 is 36000.
    arb.op(429).u32(0x8CA0);  // glPointParameterfv names the parameter by position
    EXPECT_TRUE(decode(arb, &err));
    EXPECT_EQ(err,
              "Attention WLN: unknown enum in glPointParameterfv, param0 = 0x00008ca0\n"
              "Attention WLN: param0 = 36000\n");
}

TEST_F(DecodeLoop, StubsReportAndConsumeNothing) {
    struct Case {
        int op;
        std::string text;
    };
    const std::string unsupported = "Attention WLN: Server call to unsupported function: ";
    // The EXT opcodes report the core name, as the two pairs show. An empty text means that the
    // stub must stay silent but still let decoding go on.
    const Case cases[] = {
        {kGenTextures, unsupported + "glGenTextures\n"},
        {kGenTexturesEXT, unsupported + "glGenTextures\n"},
        {kGetColorTable,
         "Attention WLN: local op glGetColorTable should not be found on wire\n" + unsupported + "glGetColorTable\n"},
        {kGetColorTableEXT,
         "Attention WLN: local op glGetColorTable should not be found on wire\n" + unsupported + "glGetColorTable\n"},
        {kXChooseFBConfig, "Attention WLN: local op glXChooseFBConfig should not be found on wire\n"},
        {kXGetConfig, ""},
        {1351, ""},
    };
    for (const Case& c : cases) {
        recordedCalls().clear();
        StreamEncoder e;
        // The glEnd is the probe: it is recorded as the one call only if the stub left the read
        // position right behind its own opcode.
        e.op(c.op).op(kEnd);
        std::string err;
        EXPECT_TRUE(decode(e, &err)) << c.op;
        EXPECT_EQ(err, c.text) << c.op;
        ASSERT_EQ(recordedCalls().size(), 1u) << c.op;
        EXPECT_EQ(recordedCalls()[0].op, kEnd);
    }
    StreamEncoder diag;
    diag.op(kXGetProcAddress);
    std::string err;
    EXPECT_TRUE(decode(diag, &err));
    // Finding the text at position 0 is a test for a prefix; what follows it in the message is
    // left open.
    EXPECT_EQ(err.rfind("SHOULD NEVER GET HERE!!! glXGetProcAddress_decode:", 0), 0u) << err;
}

TEST_F(DecodeLoop, BadOpcodeDropsTheRest) {
    StreamEncoder e;
    // 1466 equals the number of functions, so it is the smallest opcode out of range. The glEnd
    // after it is not decoded, as its start cannot be known, yet the buffer still counts as
    // decoded.
    e.op(1466).op(kEnd);
    std::string err;
    EXPECT_TRUE(decode(e, &err));
    EXPECT_EQ(err, "BAD OPCODE (1466), NUM_GL_FUNCTIONS = 1466!!\nLikely cause is an incorrect encoder/decoder\n");
    EXPECT_TRUE(recordedCalls().empty());
}

TEST_F(DecodeLoop, OpcodeByteOrder) {
    // On this little-endian host the bytes 00 05 are opcode 5 (glBindTexture)
    // when swapping and 1280 (glVertexAttribI4usvEXT) when not.
    const char bytes[2] = {0x00, 0x05};
    StreamEncoder swapped(true);
    // raw writes the two bytes as they stand, while the encoder built with true writes the later
    // words in swapped order. Seeing 7 in the second argument proves that arguments are swapped
    // back as well as the opcode.
    swapped.raw(bytes, 2).u32(GL_TEXTURE_2D).u32(7);
    setNeedSwap(1);
    EXPECT_TRUE(decode(swapped));
    ASSERT_EQ(recordedCalls().size(), 1u);
    EXPECT_EQ(recordedCalls()[0].op, 5);
    EXPECT_EQ(recordedCalls()[0].args[1].bits, 7u);

    recordedCalls().clear();
    setNeedSwap(0);
    StreamEncoder native;
    native.raw(bytes, 2).u32(3).u16(1).u16(2).u16(3).u16(4);
    EXPECT_TRUE(decode(native));
    EXPECT_EQ(lastOps[0], 1280u);
    ASSERT_EQ(recordedCalls().size(), 1u);
    EXPECT_EQ(recordedCalls()[0].op, 1280);
}

TEST_F(DecodeLoop, RingOfLastOpcodes) {
    StreamEncoder e;
    // Only the last of the 250 opcodes differs, so finding it identifies the newest entry.
    // lastOpsKnt ends at 249, the zero-based index of that opcode, and the entry sits in slot 49
    // after wrapping, as it would with 50, 100 or 200 slots.
    for (int i = 0; i < 250; ++i)
        e.op(i == 249 ? kFinish : kEnd);
    EXPECT_TRUE(decode(e));
    EXPECT_EQ(lastOpsKnt, 249);
    EXPECT_EQ(lastOps[49], static_cast<kelUINT32>(kFinish));
}

// Claims to have consumed 3 bytes more than the buffer holds. It only returns the pointer and
// reads nothing there.
char* overshoot(char*, char* end) {
    return end + 3;
}
// Returns a position before its own arguments; a loop that accepted it could decode the same bytes
// again.
char* backwards(char* p, char*) {
    return p - 1;
}

TEST_F(DecodeLoop, EndMismatchAndBackwardDecoders) {
    glWrappers[kViewport] = &overshoot;  // the fixture restores the table
    StreamEncoder e;
    e.op(kEnd).op(kViewport);
    std::string err;
    EXPECT_FALSE(decode(e, &err));
    char expected[200];
    // The message holds the position the decoder returned, the true end and the last opcode, so
    // the expected text is built from the buffer's addresses at run time.
    snprintf(expected, sizeof expected, "something bad happened in decoder (%p, %p) (%d)\n",
             static_cast<void*>(e.data() + e.size() + 3), static_cast<void*>(e.data() + e.size()), kViewport);
    EXPECT_EQ(err, expected);
    glWrappers[kViewport] = &backwards;
    EXPECT_FALSE(decode(e, &err));
    // A backward step must be caught by a check of its own, with another message than the mismatch
    // at the end.
    EXPECT_NE(err.find("Attention WLN: "), std::string::npos) << err;
    EXPECT_EQ(err.find("something bad"), std::string::npos) << err;
}

// Commands whose counts or fixed arguments pass the end of the buffer are
// reported and the rest dropped; nothing past the end is read or swapped (the
// asan build checks the reads: the buffers here end exactly at the command).
TEST_F(DecodeLoop, TruncatedAndOversizedCommandsAreDropped) {
    struct Case {
        const char* what;
        std::function<void(StreamEncoder&)> write;
    };
    // The huge counts are chosen to break 32-bit size arithmetic: 0x7fffffff names of 4 bytes wrap
    // to -4, and 0x40000000 vectors of 12 bytes wrap to 0, which would look like an empty array.
    // The sizes must be compared without such wrapping.
    const Case cases[] = {
        {"truncated scalar", [](StreamEncoder& e) { e.op(kColor3f).f32(1).f32(2); }},
        {"count past end", [](StreamEncoder& e) { e.op(kDeleteTextures).i32(3).u32(1).u32(2); }},
        {"huge count", [](StreamEncoder& e) { e.op(kDeleteTextures).i32(0x7fffffff).u32(1); }},
        {"huge uniform count", [](StreamEncoder& e) { e.op(kUniform3fv).i32(0).i32(0x40000000).f32(1); }},
        {"byte count past end", [](StreamEncoder& e) { e.op(kWeightbvARB).i32(9).u8(1); }},
        {"pname values past end", [](StreamEncoder& e) { e.op(kFogfv).u32(GL_FOG_COLOR).f32(1); }},
        {"half an opcode", [](StreamEncoder& e) { e.op(kEnd).u8(0); }},
    };
    for (bool swap : {false, true}) {
        for (const Case& c : cases) {
            recordedCalls().clear();
            StreamEncoder e(swap);
            c.write(e);
            // Drops spare capacity so that the heap block ends where the command does; a read one
            // byte further then falls outside it.
            e.buffer().shrink_to_fit();
            // Copied before decoding, because swapping works in place and would change the buffer
            // the comparison needs.
            std::vector<char> copy = e.buffer();
            setNeedSwap(swap);
            std::string err;
            EXPECT_FALSE(decode(e, &err)) << c.what;
            EXPECT_EQ(err.rfind("Attention WLN: ", 0), 0u) << c.what << ": " << err;
            // Only the half opcode case has a whole command ahead of the damage, and that glEnd
            // may run; the damaged commands must not reach GL.
            for (const auto& call : recordedCalls())
                EXPECT_EQ(call.op, kEnd) << c.what;
            if (std::string(c.what) != "count past end" && std::string(c.what) != "pname values past end") {
                EXPECT_EQ(copy, e.buffer()) << c.what << ": nothing may be swapped";
            }
        }
    }
}

TEST(FatalStub, WglOpcodeEndsTheProcessWithStatus1) {
    for (int op : {1396, 1454}) {
        // Decoded in a child process because the stub exits. The lambda returns 0 if decodeBuffer
        // comes back, so status 1 shows that the process ended inside the call.
        auto r = wlntest::runInChild([op] {
            setNeedSwap(0);
            StreamEncoder e;
            e.op(op).op(kEnd);
            decodeBuffer(e.data(), e.size());
            return 0;
        });
        ASSERT_TRUE(r.exited) << op;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error WLN: call made to unresolved OpenGL function\n_undefinedFunction() exiting\n");
    }
}

TEST(FatalStub, UnboundSlotEndsTheProcess) {
    auto r = wlntest::runInChild([] {
        setNeedSwap(0);
        StreamEncoder e;
        e.op(kEnd);  // glOpTable still holds the fatal stub everywhere
        decodeBuffer(e.data(), e.size());
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("_undefinedFunction() exiting"), std::string::npos);
}

TEST(PendingDecoders, ReportUnsupportedAndDropTheRest) {
    setNeedSwap(0);
    StreamEncoder e;
    // Without the recording fixture a decoded glEnd would hit the fatal stub and end this process,
    // so reaching the checks below also shows that the rest was dropped.
    e.op(kViewport).i32(0).i32(0).i32(1).i32(1).i32(1).i32(1).op(kEnd);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decodeBuffer(e.data(), e.size()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Attention WLN: Server call to unsupported function: glViewport\n");
}

class ByteOrderServices : public ::testing::Test {
protected:
    void TearDown() override { needswap = saved_; }
    // Initialized when the fixture is built, before the test body changes the global, so TearDown
    // can put the old value back for later tests.
    int saved_ = needswap;
};

TEST_F(ByteOrderServices, ReadAndSwapInPlace) {
    // A nonzero argument is stored as 1, not as given.
    setNeedSwap(5);
    EXPECT_EQ(needswap, 1);
    char buf[12] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    char* p = buf;
    kelUINT32 v = 0;
    EXPECT_TRUE(wln_read_uint32(p, buf + 12, &v));
    EXPECT_EQ(v, 0x01020304u);  // the stream is big-endian relative to us here
    EXPECT_EQ(p, buf + 4);
    EXPECT_TRUE(_DecodeSizedInPlace(p, buf + 12, 1, 8));
    EXPECT_EQ(p, buf + 12);
    EXPECT_EQ(buf[4], 0x18);  // one 8-byte value, reversed as a whole
    EXPECT_EQ(buf[11], 0x11);
    p = buf;
    // Four elements of 4 bytes need 16 bytes and only 12 are there, so the call fails and leaves p
    // where it was. A negative count, tried next, succeeds and moves nothing.
    EXPECT_FALSE(_DecodeSizedInPlace(p, buf + 12, 4, 4));
    EXPECT_EQ(p, buf);
    EXPECT_TRUE(_DecodeSizedInPlace(p, buf + 12, -1, 4));
    EXPECT_EQ(p, buf);
    p = buf;
    EXPECT_TRUE(__DecodeGLTypeInPlace(p, buf + 12, 4, GL_3_BYTES));
    EXPECT_EQ(buf[0], 0x01);  // byte triples are never reversed
    EXPECT_EQ(p, buf + 12);
    p = buf;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(__DecodeGLTypeInPlace(p, buf + 12, 1, 0x1234));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Attention WLN: **** UNKNOWN TYPE IN _DecodeGLTypeInPlace: 0x1234 **** \n");
    // An unknown type is reported but not refused: the call returns true, and one element moves p
    // by 4 bytes.
    EXPECT_EQ(p, buf + 4);
    setNeedSwap(0);
    EXPECT_EQ(needswap, 0);
}

}  // namespace
