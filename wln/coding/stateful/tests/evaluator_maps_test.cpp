// Evaluator maps keep their own copy of the last control points; glUnmapBuffer
// re-specifies the buffer with the bytes it carries.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "answer_fixture.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnFakeBufferHost.h"
#include "wlnLocalRecords.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

using wlntest::StreamEncoder;

namespace {

// One recorded glMap call. The scalars are widened to double, which holds a GLfloat or a 32-bit
// integer exactly, so one record type serves the f and d entry points and compares with ==.
struct MapCall {
    int op;
    std::vector<double> scalars;
    const void* points;
    std::vector<double> values;  // the first values GL reads
};
std::vector<MapCall> gMaps;
// Must not exceed the number of values behind the points pointer, because readPoints checks for
// null and nothing else.
int gRead = 0;  // values the fake reads, as GL would

// Copies the values out during the call, so a record tells what the memory held at that moment
// even when it is overwritten later. A null pointer gives an empty vector.
template <class T>
std::vector<double> readPoints(const T* p) {
    std::vector<double> v;
    for (int i = 0; p != nullptr && i < gRead; ++i)
        v.push_back(p[i]);
    return v;
}

template <class T>
void fakeMap1(GLenum target, T u1, T u2, GLint stride, GLint order, const T* points) {
    gMaps.push_back({sizeof(T) == 8 ? wlnOp_glMap1d : wlnOp_glMap1f,
                     {double(target), u1, u2, double(stride), double(order)},
                     points,
                     readPoints(points)});
}
template <class T>
void fakeMap2(GLenum target, T u1, T u2, GLint us, GLint uo, T v1, T v2, GLint vs, GLint vo, const T* points) {
    gMaps.push_back({sizeof(T) == 8 ? wlnOp_glMap2d : wlnOp_glMap2f,
                     {double(target), u1, u2, double(us), double(uo), v1, v2, double(vs), double(vo)},
                     points,
                     readPoints(points)});
}

struct BufferDataCall {
    GLenum target;
    GLsizeiptr size;
    std::string data;
    GLenum usage;
};
std::vector<BufferDataCall> gBufferData;
void fakeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    gBufferData.push_back({target, size, std::string(static_cast<const char*>(data), size), usage});
}
GLboolean fakeUnmapBuffer(GLenum) {
    ADD_FAILURE() << "the host's glUnmapBuffer must not be called";
    return GL_TRUE;
}

class EvaluatorMaps : public ::testing::Test {
protected:
    void SetUp() override {
        gMaps.clear();
        glOpTable[wlnOp_glMap1f] = reinterpret_cast<wlnProc>(&fakeMap1<GLfloat>);
        glOpTable[wlnOp_glMap1d] = reinterpret_cast<wlnProc>(&fakeMap1<GLdouble>);
        glOpTable[wlnOp_glMap2f] = reinterpret_cast<wlnProc>(&fakeMap2<GLfloat>);
        glOpTable[wlnOp_glMap2d] = reinterpret_cast<wlnProc>(&fakeMap2<GLdouble>);
        glOpTable[wlnOp_glBufferData] = reinterpret_cast<wlnProc>(&fakeBufferData);
        glOpTable[wlnOp_glUnmapBuffer] = reinterpret_cast<wlnProc>(&fakeUnmapBuffer);
        // GL's buffer state in front of the fakes; buffer 9 is bound to
        // GL_ARRAY_BUFFER with a record of the decoders'.
        host_.emplace();
        host_->bind(GL_ARRAY_BUFFER, 9);
        // The decoders' idea of the bound buffer is global state apart from the host's binding, so
        // both are set to 9; updateCurBuffer runs once the new name is in place.
        currArrayBuffer = 9;
        updateCurBuffer();
        record_ = static_cast<LocalBufferRecord*>(calloc(1, sizeof(LocalBufferRecord)));
        record_->name = 9;
        resetBufferConversion(&record_->conversion);
        LocalBufferTable().insert(9, record_);
    }
    // The table entry goes first, so the table does not point at a freed record; data is freed
    // before the record that holds its pointer.
    void TearDown() override {
        auto entry = LocalBufferTable().find(9);
        LocalBufferTable().erase(entry);
        free(record_->data);
        free(record_);
        host_.reset();
    }
    std::string copy() const {
        return record_->data == nullptr ? "" : std::string(static_cast<char*>(record_->data), record_->size);
    }
    // Decodes e's bytes as a command stream; returns what decodeBuffer said.
    bool decode(std::vector<char>& bytes) {
        testing::internal::CaptureStderr();
        bool ok = decodeBuffer(bytes.data(), static_cast<kelINT32>(bytes.size()));
        err_ = testing::internal::GetCapturedStderr();
        return ok;
    }
    answertest::AnswerFixture fixture_;
    std::optional<wlntest::FakeBufferHost> host_;
    LocalBufferRecord* record_ = nullptr;
    std::string err_;
};

// Before any call with points the kept copy is empty: a call that means the
// last points reads none (a null pointer handed to GL would be read), and is
// refused. Runs first, while no glMap2d has carried points.
TEST_F(EvaluatorMaps, WithoutPointsBeforeAnyPointsIsRefused) {
    StreamEncoder e;
    // Order 2 x 2 with strides 3 and 6 and 3 values a point needs (2 - 1) * 3 + (2 - 1) * 6 + 3 =
    // 12 values, the number in the expected message. The final 0 and 1 are the count of values
    // sent and the flag that asks for the kept ones.
    e.op(wlnOp_glMap2d).u32(GL_MAP2_VERTEX_3).f64(0).f64(1).i32(3).i32(2).f64(0).f64(1).i32(6).i32(2).i32(0).u32(1);
    // A refused map is not a decoding error: the command is passed over with a warning and
    // decodeBuffer still returns true.
    EXPECT_TRUE(decode(e.buffer()));
    EXPECT_TRUE(gMaps.empty());
    EXPECT_NE(err_.find("Attention WLN: glMap2d needs 12 control-point values"), std::string::npos) << err_;
}

TEST_F(EvaluatorMaps, PointsOfAReusedBufferStayTheDecodersOwn) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        gMaps.clear();
        setNeedSwap(swapped);
        // The fractions differ between the passes, 0.25 and 0.5, so points left over from the
        // native pass cannot be taken for those of the swapped one.
        std::vector<float> points;
        for (int i = 0; i < 12; ++i)
            points.push_back(float(i) + (swapped ? 0.5f : 0.25f));
        StreamEncoder first(swapped);
        first.op(wlnOp_glMap1f).u32(GL_MAP1_VERTEX_4).f32(0).f32(2).i32(4).i32(3).i32(12).u32(0);
        first.array(points.data(), 12);
        // Two bytes of opcode, then seven 4-byte scalars (28) and twelve floats (48), which makes
        // 76.
        EXPECT_EQ(first.buffer().size(), 2u + 76u);
        gRead = 12;
        ASSERT_TRUE(decode(first.buffer())) << err_;
        // The receive buffer goes back to the pool and is filled anew.
        std::memset(first.buffer().data(), 0x7F, first.buffer().size());

        StreamEncoder second(swapped);
        // No points follow: count 0 with flag 1 means the last ones. The domain ends at 1 rather
        // than 2, so the scalars tell this call from the first.
        second.op(wlnOp_glMap1f).u32(GL_MAP1_VERTEX_4).f32(0).f32(1).i32(4).i32(3).i32(0).u32(1);
        EXPECT_EQ(second.buffer().size(), 2u + 28u);
        ASSERT_TRUE(decode(second.buffer())) << err_;

        ASSERT_EQ(gMaps.size(), 2u);
        std::vector<double> want(points.begin(), points.end());
        EXPECT_EQ(gMaps[0].values, want);
        // These were read after the first stream had been overwritten with 0x7F, so they match if
        // the decoder kept a copy of its own and not a pointer into the stream.
        EXPECT_EQ(gMaps[1].values, want);
        EXPECT_EQ(gMaps[1].scalars, (std::vector<double>{GL_MAP1_VERTEX_4, 0, 1, 4, 3}));
    }
    // The swap setting is global and SetUp does not reset it, so a test that changes it puts it
    // back to native.
    setNeedSwap(0);
}

TEST_F(EvaluatorMaps, CountsTooSmallForOrderAndStrideAreRefused) {
    struct Case {
        const char* name;
        int stride, order, count;
        bool called;
    };
    // GL_MAP1_VERTEX_3: 3 values a point; GL reads (order - 1) * stride + 3.
    const Case cases[] = {
        {"exactly enough", 5, 3, 13, true},
        {"one short", 5, 3, 12, false},
        {"stride below the point size: GL refuses without reading", 2, 3, 0, true},
        {"order 0: GL refuses without reading", 3, 0, 0, true},
        {"a huge order", 3, 0x7FFFFFFF, 3, false},
    };
    // For the first two cases GL reads (3 - 1) * 5 + 3 = 13 values, so 13 pass and 12 are refused.
    // The huge order would need 6442450941, more than 32 bits hold, so the size has to be worked
    // out in a wider type or bounded first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gMaps.clear();
        gRead = 0;
        StreamEncoder e;
        e.op(wlnOp_glMap1d).u32(GL_MAP1_VERTEX_3).f64(0).f64(1).i32(c.stride).i32(c.order).i32(c.count).u32(0);
        for (int i = 0; i < c.count; ++i)
            e.f64(i);
        EXPECT_TRUE(decode(e.buffer())) << err_;
        EXPECT_EQ(gMaps.size(), c.called ? 1u : 0u);
        EXPECT_EQ(err_.find("control-point values") != std::string::npos, !c.called) << err_;
    }
}

TEST_F(EvaluatorMaps, TwoDimensionalMapsInBothByteOrders) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        gMaps.clear();
        setNeedSwap(swapped);
        StreamEncoder e(swapped);
        // GL_MAP2_TEXTURE_COORD_2, order 2 x 2, strides 2 and 4: 8 values.
        e.op(wlnOp_glMap2f).u32(GL_MAP2_TEXTURE_COORD_2).f32(-1).f32(1).i32(2).i32(2).f32(0).f32(3).i32(4).i32(2);
        e.i32(8).u32(0);
        for (int i = 0; i < 8; ++i)
            e.f32(float(i) * 2);
        gRead = 8;
        ASSERT_TRUE(decode(e.buffer())) << err_;
        ASSERT_EQ(gMaps.size(), 1u);
        EXPECT_EQ(gMaps[0].scalars, (std::vector<double>{GL_MAP2_TEXTURE_COORD_2, -1, 1, 2, 2, 0, 3, 4, 2}));
        EXPECT_EQ(gMaps[0].values, (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14}));
    }
    setNeedSwap(0);
}

TEST_F(EvaluatorMaps, UnmapBufferRespecifiesTheBufferWithItsBytes) {
    std::string contents;
    // The values wrap past 255 (i = 37 gives 259, stored as 3) and start with a zero byte, so
    // handling them as a C string would lose them.
    for (int i = 0; i < 100; ++i)
        contents += char(i * 7);
    for (bool swapped : {false, true}) {
        for (size_t size : {size_t(0), size_t(100)}) {
            SCOPED_TRACE(std::string(swapped ? "swapped, " : "native, ") + std::to_string(size) + " bytes");
            gBufferData.clear();
            setNeedSwap(swapped);
            StreamEncoder e(swapped);
            e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(static_cast<uint32_t>(size)).u32(GL_STATIC_DRAW);
            // The contents are written unswapped in both passes, since a buffer has no known
            // element type; the three words before them follow the stream's byte order.
            e.raw(contents.data(), size);
            EXPECT_EQ(e.buffer().size(), 2 + 12 + size);
            ASSERT_TRUE(decode(e.buffer())) << err_;
            ASSERT_EQ(gBufferData.size(), 1u);
            EXPECT_EQ(gBufferData[0].target, static_cast<GLenum>(GL_ARRAY_BUFFER));
            EXPECT_EQ(gBufferData[0].size, static_cast<GLsizeiptr>(size));
            EXPECT_EQ(gBufferData[0].data, contents.substr(0, size));
            EXPECT_EQ(gBufferData[0].usage, static_cast<GLenum>(GL_STATIC_DRAW));
            // The buffer's copy is re-specified with GL's buffer.
            EXPECT_EQ(record_->size, static_cast<kelINT64>(size));
            EXPECT_EQ(copy(), contents.substr(0, size));
        }
    }
    setNeedSwap(0);
    // Contents longer than the buffer: dropped before GL sees them.
    gBufferData.clear();
    StreamEncoder e;
    // The length claims 4294967280 bytes with 3 present; taken as a signed 32-bit value it would
    // be -16 and slip under a plain upper limit. Decoding ends with false here, unlike for a
    // refused map.
    e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(0xFFFFFFF0u).u32(GL_STATIC_DRAW).raw("abc", 3);
    EXPECT_FALSE(decode(e.buffer()));
    EXPECT_TRUE(gBufferData.empty());
    EXPECT_NE(err_.find("Attention WLN: glUnmapBuffer needs"), std::string::npos) << err_;
}

// The copy and GL's buffer keep one size: 256 KiB, then an unmap carrying 16
// bytes leaves both at 16; a usage GL refuses leaves both as they were, and
// the next command is still decoded.
TEST_F(EvaluatorMaps, UnmapBufferKeepsTheCopyTheSizeOfGLsBuffer) {
    setNeedSwap(1);
    StreamEncoder e(true);
    e.op(wlnOp_glUnmapBuffer).u32(GL_PIXEL_UNPACK_BUFFER).u32(1).u32(GL_STATIC_DRAW).raw("x", 1);
    e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(256 * 1024).u32(GL_STATIC_DRAW);
    const std::string big(256 * 1024, 'b');
    e.raw(big.data(), big.size());
    e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(16).u32(GL_STATIC_DRAW).raw("0123456789abcdef", 16);
    // 0x1234 is no buffer usage, so GL raises an error and its buffer keeps the 16 bytes; the copy
    // must not move ahead of it.
    e.op(wlnOp_glUnmapBuffer).u32(GL_ARRAY_BUFFER).u32(4).u32(0x1234).raw("wxyz", 4);
    // A complete map command (order 2, stride 3: 3 + 3 = 6 values) after the refused unmap shows
    // that its 4 bytes were consumed and the stream is still in step.
    e.op(wlnOp_glMap1f).u32(GL_MAP1_VERTEX_3).f32(0).f32(1).i32(3).i32(2).i32(6).u32(0);
    for (int i = 0; i < 6; ++i)
        e.f32(static_cast<float>(i));
    ASSERT_TRUE(decode(e.buffer())) << err_;
    // No unpack buffer is bound: GL is not asked to specify one.
    ASSERT_EQ(gBufferData.size(), 3u);
    EXPECT_EQ(record_->size, 16);
    EXPECT_EQ(copy(), "0123456789abcdef");
    EXPECT_EQ(host_->buffers[9].size, 16);
    EXPECT_NE(err_.find("Attention WLN: GL did not take glUnmapBuffer of 4 bytes (usage 0x1234) for buffer 9"),
              std::string::npos)
        << err_;
    EXPECT_EQ(gMaps.size(), 1u);
    setNeedSwap(0);
}

}  // namespace
