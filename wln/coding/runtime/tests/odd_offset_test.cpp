// Every hand-written decoder and every server overload that an ordinary
// decoder calls, run on arguments that start at an odd address, as the stream
// puts them: a command follows others of any length, so no array in a buffer
// is aligned. Under the sanitizers a typed load of such an array aborts the
// test; elsewhere it shows that no decoder answers a buffer that asks for none.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "answer_fixture.h"
#include "temp_dir.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnDisplayLists.h"
#include "wlnOpcodes.h"
#include "wlnRecordingTable.h"
#include "wlnServerOverloads.h"
#include "wlnStreamEncoder.h"

namespace {

// The opcodes whose decoder is hand-written or whose live entry point is one
// of the server's overloads.
std::vector<int> handWrittenOpcodes(const wlnProc* recording) {
    std::vector<bool> chosen(NUM_GL_FUNCTIONS, false);
    for (std::size_t t = 0; t < wlnAllClaimTablesCount; ++t) {
        const wlnClaimTable* table = wlnAllClaimTables[t];
        for (std::size_t i = 0; i < table->count; ++i) {
            if (table->claims[i].decode != nullptr) chosen[table->claims[i].op] = true;
        }
    }
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (glOpTable[op] != recording[op]) chosen[op] = true;
    }
    std::vector<int> out;
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (chosen[op]) out.push_back(op);
    }
    return out;
}

class OddOffset : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A wall whose tile display does not exist: decoders that open one fail
        // as on a server whose X server went away.
        ASSERT_TRUE(dir_.ok());
        std::ofstream(dir_.file("wall.cfg")) << ":65000 1024 768 0 0 1024 768 plain\n";
        setenv("WLN_DISPLAY", dir_.file("wall.cfg").c_str(), 1);
        wlntest::fillRecordingTable(system_glOpTable, 1);
        std::vector<wlnProc> recording(glOpTable, glOpTable + NUM_GL_FUNCTIONS);
        installServerOverloads(glOpTable);
        opcodes_ = handWrittenOpcodes(recording.data());
        setNeedSwap(GetParam() ? 1 : 0);
    }
    void TearDown() override {
        wlnResetDisplayLists();
        unsetenv("WLN_DISPLAY");
    }

    wlntest::TempDir dir_;
    answertest::AnswerFixture fixture_;
    answertest::CurrentContext context_;
    std::vector<int> opcodes_;
};

// Each decoder sees its arguments at an odd address (a one-byte glEdgeFlag
// comes first), filled with 32-bit words of a small value: counts, sizes and
// names of 0, 1 or 3 reach the arrays without passing the buffer. What
// follows the decoder's arguments is decoded as the commands it spells.
TEST_P(OddOffset, EveryHandWrittenDecoderReadsUnalignedArguments) {
    ASSERT_GT(opcodes_.size(), 200u);
    for (int op : {wlnOp_glDeleteBuffers, wlnOp_glRasterPos2dv, wlnOp_glGenTextures}) {
        EXPECT_NE(std::find(opcodes_.begin(), opcodes_.end(), op), opcodes_.end()) << opNames[op];
    }
    for (int op : opcodes_) {
        for (uint32_t value : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::string(opNames[op]) + " with words of " + std::to_string(value));
            wlntest::StreamEncoder e(GetParam());
            e.op(wlnOp_glEdgeFlag).u8(1).op(op);
            for (int i = 0; i < 64; ++i)
                e.u32(value);
            // A buffer that asks for no answers: no decoder waits for a transport
            // thread (the test has none) to take part in a barrier or gather.
            const answertest::Decoded d = fixture_.decode(e.buffer(), false);
            EXPECT_TRUE(d.requests.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, OddOffset, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "swapped" : "native"; });

}  // namespace
