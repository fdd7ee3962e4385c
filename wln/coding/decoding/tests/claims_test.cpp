// Claim tables of hand-written decoders: the exactly-once check, the list of
// the unclaimed and the installation into the decoder table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnClaims.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"

namespace {

// Returns p unmoved, so it consumes no argument bytes. The tables mostly need it as a non-null
// decoder to tell apart from countingDecoder.
char* decodeNothing(char* p, char*) {
    return p;
}

// Every claimed-family opcode, once, without a decoder.
std::vector<wlnClaim> allUnclaimed() {
    std::vector<wlnClaim> rows;
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (wlnKindOf(opFamilies[op]) == WLN_KIND_CLAIMED) rows.push_back({op, nullptr});
    }
    return rows;
}

// Takes the rows by value, so the caller's list keeps its entry and only the returned copy lacks
// op.
std::vector<wlnClaim> without(std::vector<wlnClaim> rows, int op) {
    std::erase_if(rows, [op](const wlnClaim& c) { return c.op == op; });
    return rows;
}

// One input for wlnCheckClaims: the rows of two tables and the exact messages expected, in order.
// An empty faults list means that the claims must pass.
struct ClaimCase {
    const char* name;
    std::vector<wlnClaim> first;   // owner "first"
    std::vector<wlnClaim> second;  // owner "second"
    std::vector<std::string> faults;
};

class ClaimCheck : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimCheck, Faults) {
    const ClaimCase& c = GetParam();
    // The tables point into the vectors of the parameter and own nothing, which holds because the
    // parameter outlives the test body.
    const wlnClaimTable a{"first", c.first.data(), c.first.size()};
    const wlnClaimTable b{"second", c.second.data(), c.second.size()};
    const wlnClaimTable* tables[] = {&a, &b};
    EXPECT_EQ(wlnCheckClaims(tables, 2), c.faults);
}

// EachOnce is the sound baseline, and the other cases change one opcode of it. ClaimedTwice shows
// that a row with a null decoder still counts as a claim: glBitmap stands in the full first table
// without a decoder and again in the second, so both owners are named. NoSuchOpcode uses
// NUM_GL_FUNCTIONS itself, 1466, the first number past the valid range of 0 to 1465.
INSTANTIATE_TEST_SUITE_P(Tables, ClaimCheck,
                         ::testing::Values(ClaimCase{"EachOnce", allUnclaimed(), {}, {}},
                                           ClaimCase{"SplitOverTwoTables",
                                                     without(allUnclaimed(), wlnOp_glBitmap),
                                                     {WLN_CLAIM(glBitmap, &decodeNothing)},
                                                     {}},
                                           ClaimCase{"ClaimedTwice",
                                                     allUnclaimed(),
                                                     {WLN_CLAIM(glBitmap, &decodeNothing)},
                                                     {"glBitmap is claimed more than once: first, second"}},
                                           ClaimCase{"ClaimedByNone",
                                                     without(allUnclaimed(), wlnOp_glXMakeCurrent),
                                                     {},
                                                     {"glXMakeCurrent is claimed by no table"}},
                                           ClaimCase{"GeneratedDecoderClaimed",
                                                     allUnclaimed(),
                                                     {WLN_CLAIM(glAccum, &decodeNothing)},
                                                     {"second claims glAccum, whose decoder is not hand-written"}},
                                           ClaimCase{
                                               "ForwarderClaimed",
                                               allUnclaimed(),
                                               {WLN_CLAIM(glBindBufferARB, &decodeNothing)},
                                               {"second claims glBindBufferARB, whose decoder is not hand-written"}},
                                           ClaimCase{"NoSuchOpcode",
                                                     allUnclaimed(),
                                                     {wlnClaim{NUM_GL_FUNCTIONS, &decodeNothing}},
                                                     {"second claims opcode 1466, which does not exist"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ClaimInstall : public ::testing::Test {
protected:
    void SetUp() override { setNeedSwap(0); }
    wlntest::ScopedRecordingTable recording_;  // restores glWrappers and the byte order
};

// Shared by the tests of this program, so a test that counts has to reset it just before decoding.
int calls = 0;
char* countingDecoder(char* p, char*) {
    ++calls;
    return p;
}

// A claimed decoder replaces the unclaimed decoder, forwarders to its opcode
// follow it, and rows without a decoder keep the unclaimed one.
TEST_F(ClaimInstall, DecodersReplaceTheUnclaimedDecoder) {
    // The row is taken out of the first table so that the second is its only owner; left in, the
    // opcode would be claimed twice and its decoder would not be installed.
    std::vector<wlnClaim> rows = without(allUnclaimed(), wlnOp_glGetProgramivARB);
    const wlnClaim mine[] = {WLN_CLAIM(glGetProgramivARB, &countingDecoder)};
    const wlnClaimTable a{"unclaimed", rows.data(), rows.size()};
    const wlnClaimTable b{"programs", mine, 1};
    const wlnClaimTable* tables[] = {&a, &b};
    // Stops the test here on a fault, since installation leaves faulted claims out and the checks
    // below would then fail for a misleading reason.
    ASSERT_TRUE(wlnCheckClaims(tables, 2).empty());
    // Read before the installation. glBitmap's row has a null decoder, so the slot must hold this
    // same pointer afterwards.
    glWrapper unclaimedDecoder = glWrappers[wlnOp_glBitmap];
    wlnInstallClaims(tables, 2);
    EXPECT_EQ(glWrappers[wlnOp_glGetProgramivARB], &countingDecoder);
    EXPECT_EQ(glWrappers[wlnOp_glBitmap], unclaimedDecoder);

    calls = 0;
    wlntest::StreamEncoder e;
    // No arguments are written because countingDecoder consumes none; two bare opcodes make a
    // complete stream. One call arrives through the forwarder and one directly, which gives the
    // count of 2.
    e.op(wlnOp_glGetProgramivNV).op(wlnOp_glGetProgramivARB);  // a forwarder, then the call
    EXPECT_TRUE(decodeBuffer(e.data(), e.size()));
    EXPECT_EQ(calls, 2);

    std::vector<int> unclaimed = wlnUnclaimedOpcodes(tables, 2);
    // Rows with a null decoder are still reported as unclaimed, so the list is shorter by exactly
    // the one opcode that got a decoder.
    EXPECT_EQ(unclaimed.size(), allUnclaimed().size() - 1);
    EXPECT_EQ(std::count(unclaimed.begin(), unclaimed.end(), wlnOp_glGetProgramivARB), 0);
}

// A claim the check faults is not installed: of two tables claiming one
// opcode, neither wins by order.
TEST_F(ClaimInstall, FaultedClaimsStayOut) {
    const wlnClaim one[] = {WLN_CLAIM(glBitmap, &countingDecoder)};
    // Covers two kinds of fault at once: glBitmap collides with the first table, and glAccum may
    // not be claimed at all, as its decoder is not hand-written.
    const wlnClaim two[] = {WLN_CLAIM(glBitmap, &decodeNothing), WLN_CLAIM(glAccum, &decodeNothing)};
    const wlnClaimTable a{"one", one, 1};
    const wlnClaimTable b{"two", two, 2};
    const wlnClaimTable* tables[] = {&a, &b};
    // Both slots are saved before the installation, so the test compares with whatever the table
    // held and needs no knowledge of the default decoders.
    glWrapper bitmap = glWrappers[wlnOp_glBitmap];
    glWrapper accum = glWrappers[wlnOp_glAccum];
    wlnInstallClaims(tables, 2);
    EXPECT_EQ(glWrappers[wlnOp_glBitmap], bitmap);
    EXPECT_EQ(glWrappers[wlnOp_glAccum], accum);
}

}  // namespace
