// The opcode table: numbering, names, families and forwarders.
#include <gtest/gtest.h>

// glext.h and glxext.h declare function prototypes only when these macros are defined ahead of
// them, and the sizeof(&::name) check below needs a declaration for each listed name.
#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "wlnDispatch.h"
#include "wlnOpTables.h"
#include "wlnOpcodes.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"

// Every GL and GLX name of the table is declared by the system headers: this
// does not compile otherwise.
#define WLN_DECLARED(name) static_assert(sizeof(&::name) > 0, #name);
#include "declared_names.inc"
#undef WLN_DECLARED

namespace {

// The entries mostly come in neighbouring pairs, such as 335 and 336, so a record added or lost
// inside a range shifts the names behind it and shows at the next boundary.
TEST(OpcodeTable, NamesAtEveryRangeBoundary) {
    const std::map<int, const char*> expected = {
        {0, "glAccum"},
        {335, "glViewport"},
        {336, "glBlendColor"},
        {373, "glCopyTexSubImage3D"},
        {374, "glActiveTexture"},
        {419, "glGetCompressedTexImage"},
        {420, "glBlendFuncSeparate"},
        {464, "glWindowPos3sv"},
        {465, "glGenQueries"},
        {483, "glGetBufferPointerv"},
        {484, "glBlendEquationSeparate"},
        {576, "glVertexAttribPointer"},
        {577, "glUniformMatrix2x3fv"},
        {582, "glUniformMatrix4x3fv"},
        {583, "glActiveTextureARB"},
        {786, "glClampColorARB"},
        {787, "glBlendColorEXT"},
        {1330, "glClearColorIuiEXT"},
        {1331, "glXChooseVisual"},
        {1395, "glXReleaseTexImageEXT"},
        {1396, "wglSwapBuffers"},
        {1454, "wglFreeMemoryNV"},
        {1455, "QVRaiseWindow"},
        {1465, "QVCommand"},
    };
    for (const auto& [op, name] : expected) {
        EXPECT_STREQ(opNames[op], name) << "opcode " << op;
    }
}

// insert() reports false in its second member for a name already in the set, so a duplicate is
// named where it occurs. The final size pins the table at 1466 records, opcodes 0 to 1465.
TEST(OpcodeTable, NamesAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
        EXPECT_TRUE(seen.insert(opNames[i]).second) << opNames[i];
    }
    EXPECT_EQ(seen.size(), 1466u);
}

// The expected counts add up to the whole table: 820 + 218 + 10 + 263 + 48 + 45 + 2 + 1 + 59 =
// 1466. LOC1's 2 are already inside the 45, so moving an opcode to another family means changing
// two of these numbers.
TEST(OpcodeTable, FamilyCounts) {
    std::map<wlnFamily, int> n;
    for (int i = 0; i < NUM_GL_FUNCTIONS; ++i)
        n[opFamilies[i]]++;
    // The hand-written ordinary decoders still to come count as ordinary.
    EXPECT_EQ(n[WLN_FAMILY_ORD] + n[WLN_FAMILY_PEND], 820);
    EXPECT_EQ(n[WLN_FAMILY_STA], 218);
    EXPECT_EQ(n[WLN_FAMILY_GLX], 10);
    EXPECT_EQ(n[WLN_FAMILY_FWD], 263);
    EXPECT_EQ(n[WLN_FAMILY_UNS], 48);
    EXPECT_EQ(n[WLN_FAMILY_LOC] + n[WLN_FAMILY_LOC1], 45);
    EXPECT_EQ(n[WLN_FAMILY_LOC1], 2);
    EXPECT_EQ(n[WLN_FAMILY_IGN], 2);
    EXPECT_EQ(n[WLN_FAMILY_DIAG], 1);
    // Opcodes 1396 to 1454 are 59 entries, so this count and the loop below together rule out a
    // fatal opcode outside that range.
    EXPECT_EQ(n[WLN_FAMILY_FATAL], 59);
    for (int i = 1396; i <= 1454; ++i)
        EXPECT_EQ(opFamilies[i], WLN_FAMILY_FATAL) << i;
}

TEST(OpcodeTable, SpotFamilies) {
    struct Case {
        int op;
        wlnFamily family;
        int target;
    };
    // A target is the next opcode in the chain, not its end: 652 points to 455, which is itself a
    // forwarder to 449. Opcodes that do not forward must hold -1.
    const Case cases[] = {
        {98, WLN_FAMILY_UNS, -1},     {115, WLN_FAMILY_LOC, -1},   {744, WLN_FAMILY_LOC, -1},
        {1352, WLN_FAMILY_LOC1, -1},  {1337, WLN_FAMILY_IGN, -1},  {1369, WLN_FAMILY_DIAG, -1},
        {834, WLN_FAMILY_FWD, 98},    {860, WLN_FAMILY_FWD, 343},  {652, WLN_FAMILY_FWD, 455},
        {455, WLN_FAMILY_FWD, 449},   {1002, WLN_FAMILY_FWD, 717}, {1145, WLN_FAMILY_FWD, 471},
        {1392, WLN_FAMILY_FWD, 1368}, {335, WLN_FAMILY_STA, -1},   {1341, WLN_FAMILY_GLX, -1},
        {17, WLN_FAMILY_ORD, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opFamilies[c.op], c.family) << opNames[c.op];
        EXPECT_EQ(opForwardTargets[c.op], c.target) << opNames[c.op];
    }
}

// A forwarder hands the call to its target's decoding: a call carried with the
// target's arguments reaches the target's slot (after any chain), never its own.
class Forwarders : public ::testing::Test {
protected:
    wlntest::ScopedRecordingTable recording_;
};

TEST_F(Forwarders, EveryForwarderReachesItsTargetSlot) {
    const glWrapper* ordinary = wlnOrdinaryDecoders(sizeof(void*));
    int checked = 0;
    ::testing::internal::CaptureStderr();  // zero pnames are reported as unknown
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (opFamilies[op] != WLN_FAMILY_FWD) continue;
        int target = opForwardTargets[op];
        ASSERT_NE(target, op);
        int final = target;
        // Follows a chain to the first opcode that is not a forwarder: 652 goes to 455 and then to
        // 449. The hop limit turns a cycle in the table into a failure instead of an endless loop.
        for (int hops = 0; opFamilies[final] == WLN_FAMILY_FWD; ++hops) {
            ASSERT_LT(hops, 4) << opNames[op];
            final = opForwardTargets[final];
        }
        if (opFamilies[final] != WLN_FAMILY_ORD) continue;  // reached in later issues
        // Zero-filled arguments are a valid command for every ordinary layout:
        // counts of zero carry no elements.
        std::vector<char> buf(512, 0);
        wlntest::recordedCalls().clear();
        char* end = buf.data() + buf.size();
        // The same bytes are decoded twice, through the forwarder and then by the final target's
        // own decoder. Equal return pointers mean that both consumed the same length.
        char* next = glWrappers[op](buf.data(), end);
        ASSERT_NE(next, nullptr) << opNames[op];
        char* direct = ordinary[final](buf.data(), end);
        EXPECT_EQ(next, direct) << opNames[op];
        // One record comes from each decode, the forwarder's first, so entry 0 shows which slot
        // the forwarded call reached.
        ASSERT_EQ(wlntest::recordedCalls().size(), 2u) << opNames[op];
        EXPECT_EQ(wlntest::recordedCalls()[0].op, final) << opNames[op];
        ++checked;
    }
    ::testing::internal::GetCapturedStderr();
    // Forwarders whose chain ends outside the ordinary family are skipped above, so without this
    // floor the test could pass having checked nothing.
    EXPECT_GT(checked, 100);
}

}  // namespace
