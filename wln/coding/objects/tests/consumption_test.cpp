// Every object decoder consumes exactly its own arguments and data, at both
// pointer widths of the stream and in both byte orders, and drops a command
// that its buffer cuts short.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "wlnBufferObjects.h"
#include "wlnClientArrays.h"
#include "wlnObjectNames.h"
#include "wlnOpcodes.h"

namespace {

using wlntest::StreamEncoder;

// One command to be decoded. The write function runs twice for each of the four variants, so it
// must produce the same bytes every time and keep no state between runs.
struct Row {
    const char* name;
    glWrapper decode4, decode8;  // the decoder at stream pointer widths 4 and 8
    std::function<void(StreamEncoder&)> write;
    std::function<void()> setup;  // state the case needs, or empty
    // -1 stands for commands that reach no GL entry point, or whose call the test does not look
    // for. Only their length is then checked; a call that is made nevertheless does not fail the
    // row.
    int glOp;                     // the entry point the call reaches, -1: none
};

// For commands without a pointer-sized field: their layout is the same at both stream widths, so
// one decoder fills both places.
Row row(const char* name, glWrapper d, std::function<void(StreamEncoder&)> w, int glOp,
        std::function<void()> setup = {}) {
    return {name, d, d, std::move(w), std::move(setup), glOp};
}

// For decoders that are templates on the stream's pointer width. glBufferData, for example, has a
// size field of 4 or 8 bytes, and its arguments before the data take 13 or 17 bytes.
template <char* (*D4)(char*, char*), char* (*D8)(char*, char*)>
Row rowW(const char* name, std::function<void(StreamEncoder&)> w, int glOp, std::function<void()> setup = {}) {
    return {name, D4, D8, std::move(w), std::move(setup), glOp};
}

void names(StreamEncoder& e) {
    // A count of 3 followed by the three names, the form shared by the commands that make, delete
    // or request names.
    e.counted(std::vector<uint32_t>{3, 4, 5});
}
void floats(StreamEncoder& e, int n) {
    // Multiples of one half are exact in a float. The callers give n as elements times components:
    // glVertexPointer with 3 components and 4 elements passes 12.
    for (int i = 0; i < n; ++i)
        e.f32(0.5f * i);
}

// Binds as the decoder would after GL took the bind.
void bindArrayBuffer() {
    // The binding is set in the decoder's variable and in the fake GL. The first makes the decoder
    // read an offset instead of elements; without the second the offset would be stepped over and
    // the expected GL call would not come. Buffer 9 gets no record, as the rows that use it only
    // need the binding.
    currArrayBuffer = 9;
    updateCurBuffer();
    wlntest::FakeBufferHost::current->bind(GL_ARRAY_BUFFER, 9);
}
void bindElementBuffer() {
    currElementArrayBuffer = 10;
    updateCurBuffer();
    wlntest::FakeBufferHost::current->bind(GL_ELEMENT_ARRAY_BUFFER, 10);
    // Room for the indices the rows draw from it.
    wlntest::FakeBufferHost::current->buffers[10] = {64, GL_STATIC_DRAW};
}
void bindBufferWithRecord() {
    // calloc leaves every field not set here at zero, so the record starts without a copy of its
    // data. The table refers to the record from the insert on, and reset() must have dropped the
    // previous buffer 7 before this runs again.
    auto* r = static_cast<LocalBufferRecord*>(calloc(1, sizeof(LocalBufferRecord)));
    r->name = 7;
    // The rows write at most up to byte 12 (offset 8, size 4), well inside these 64 bytes, so none
    // of them is turned away for its range.
    r->size = 64;
    resetBufferConversion(&r->conversion);
    LocalBufferTable().insert(7, r);
    currArrayBuffer = 7;
    updateCurBuffer();
    wlntest::FakeBufferHost::current->bind(GL_ARRAY_BUFFER, 7);
}
void selectUnit0() {
    char enumBytes[4];
    GLenum t = GL_TEXTURE0;
    std::memcpy(enumBytes, &t, 4);
    // The enum is copied in the machine's own byte order, but the variant run before may have left
    // swapping on. GL_TEXTURE0, 0x000084C0, would then be read as 0xC0840000 and select no unit.
    setNeedSwap(0);
    _glClientActiveTexture(enumBytes, enumBytes + 4);
}

// The rows run in the order given, and reset() does not undo a selected texture unit. The
// glTexCoordPointer row without a unit therefore stands before the row that selects unit 0, as it
// would otherwise follow the same path as that one. A new row whose setup selects a unit belongs
// after it too.
std::vector<Row> rows() {
    return {
        // Buffer and query objects
        row(
            "glBindBuffer", _glBindBuffer, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(3); }, wlnOp_glBindBuffer),
        row("glGenBuffers", _glGenBuffers, names, -1),
        rowW<_glBufferData<4>, _glBufferData<8>>(
            "glBufferData, nothing bound",
            [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(6).u32(GL_STATIC_DRAW).u8(0).bytes("abcdef"); }, -1),
        rowW<_glBufferData<4>, _glBufferData<8>>(
            "glBufferData, bound, with data",
            [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(6).u32(GL_STATIC_DRAW).u8(0).bytes("abcdef"); },
            wlnOp_glBufferData, bindBufferWithRecord),
        rowW<_glBufferData<4>, _glBufferData<8>>(
            "glBufferData, bound, no data",
            [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(100).u32(GL_STATIC_DRAW).u8(1); }, wlnOp_glBufferData,
            bindBufferWithRecord),
        rowW<_glBufferSubData<4>, _glBufferSubData<8>>(
            "glBufferSubData, bound, with data",
            [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(8).ptr(4).u32(0).bytes("wxyz"); }, wlnOp_glBufferSubData,
            bindBufferWithRecord),
        rowW<_glBufferSubData<4>, _glBufferSubData<8>>(
            "glBufferSubData, no data", [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(8).ptr(4).u32(1); },
            wlnOp_glBufferSubData, bindBufferWithRecord),
        row(
            "glMapBuffer", _glMapBuffer, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(GL_READ_ONLY); }, -1,
            bindBufferWithRecord),
        row(
            "glBeginQuery", _glBeginQuery, [](StreamEncoder& e) { e.u32(GL_SAMPLES_PASSED).u32(2); },
            wlnOp_glBeginQuery),
        row(
            "glGetQueryObjectuiv", _glGetQueryObjectuiv, [](StreamEncoder& e) { e.u32(2).u32(GL_QUERY_RESULT); }, -1),
        row(
            "glGetQueryObjectiv", _glGetQueryObjectiv, [](StreamEncoder& e) { e.u32(2).u32(GL_QUERY_RESULT); }, -1),
        row(
            "glGetQueryObjecti64vEXT", _glGetQueryObjecti64vEXT,
            [](StreamEncoder& e) { e.u32(2).u32(GL_QUERY_RESULT); }, -1),
        row(
            "glGetQueryObjectui64vEXT", _glGetQueryObjectui64vEXT,
            [](StreamEncoder& e) { e.u32(2).u32(GL_QUERY_RESULT); }, -1),
        // Object names
        row("glGenQueries", _glGenQueries, names, wlnOp_glGenQueries),
        row("glDeleteQueries", _glDeleteQueries, names, wlnOp_glDeleteQueries),
        row("glGenProgramsARB", _glGenProgramsARB, names, wlnOp_glGenProgramsARB),
        row("glDeleteProgramsARB", _glDeleteProgramsARB, names, wlnOp_glDeleteProgramsARB),
        row("glGenRenderbuffersEXT", _glGenRenderbuffersEXT, names, wlnOp_glGenRenderbuffersEXT),
        row("glDeleteRenderbuffersEXT", _glDeleteRenderbuffersEXT, names, wlnOp_glDeleteRenderbuffersEXT),
        row("glGenFramebuffersEXT", _glGenFramebuffersEXT, names, wlnOp_glGenFramebuffersEXT),
        row("glDeleteFramebuffersEXT", _glDeleteFramebuffersEXT, names, wlnOp_glDeleteFramebuffersEXT),
        row("glRequestResidentProgramsNV", _glRequestResidentProgramsNV, names, wlnOp_glRequestResidentProgramsNV),
        row(
            "glCreateProgram", _glCreateProgram, [](StreamEncoder& e) { e.u32(4); }, wlnOp_glCreateProgram),
        row(
            "glCreateShader", _glCreateShader, [](StreamEncoder& e) { e.u32(GL_VERTEX_SHADER).u32(5); },
            wlnOp_glCreateShader),
        row(
            "glDeleteProgram", _glDeleteProgram, [](StreamEncoder& e) { e.u32(4); }, wlnOp_glDeleteProgram),
        row(
            "glDeleteShader", _glDeleteShader, [](StreamEncoder& e) { e.u32(5); }, wlnOp_glDeleteShader),
        row(
            "glAttachShader", _glAttachShader, [](StreamEncoder& e) { e.u32(4).u32(5); }, wlnOp_glAttachShader),
        row(
            "glDetachShader", _glDetachShader, [](StreamEncoder& e) { e.u32(4).u32(5); }, wlnOp_glDetachShader),
        row(
            "glCompileShader", _glCompileShader, [](StreamEncoder& e) { e.u32(5); }, wlnOp_glCompileShader),
        row(
            "glLinkProgram", _glLinkProgram, [](StreamEncoder& e) { e.u32(4); }, wlnOp_glLinkProgram),
        row(
            "glUseProgram", _glUseProgram, [](StreamEncoder& e) { e.u32(4); }, wlnOp_glUseProgram),
        row(
            "glValidateProgram", _glValidateProgram, [](StreamEncoder& e) { e.u32(4); }, wlnOp_glValidateProgram),
        row(
            "glBindAttribLocation", _glBindAttribLocation,
            [](StreamEncoder& e) { e.u32(4).u32(1).block(std::string("pos\0", 4)); }, wlnOp_glBindAttribLocation),
        row(
            "glBindFragDataLocationEXT, no name", _glBindFragDataLocationEXT,
            [](StreamEncoder& e) { e.u32(4).u32(0).i32(0); }, wlnOp_glBindFragDataLocationEXT),
        row(
            "glShaderSource", _glShaderSource,
            [](StreamEncoder& e) {
                // Shader 5 with two strings: first both lengths, 6 and 4, each counting the
                // closing NUL, then the strings without a gap. The command takes 4 + 4 + 8 + 10 =
                // 26 bytes. The explicit lengths keep the NUL that the std::string constructor
                // would otherwise drop.
                e.u32(5).i32(2).i32(6).i32(4).bytes(std::string("abcde\0", 6)).bytes(std::string("xyz\0", 4));
            },
            wlnOp_glShaderSource),
        row(
            "glBindProgramARB", _glBindProgramARB, [](StreamEncoder& e) { e.u32(GL_VERTEX_PROGRAM_ARB).u32(4); },
            wlnOp_glBindProgramARB),
        row(
            "glLoadProgramNV", _glLoadProgramNV,
            [](StreamEncoder& e) { e.u32(GL_VERTEX_PROGRAM_NV).u32(4).block("!!VP1.0 END"); }, wlnOp_glLoadProgramNV),
        row(
            "glExecuteProgramNV", _glExecuteProgramNV,
            [](StreamEncoder& e) { floats(e.u32(GL_VERTEX_STATE_PROGRAM_NV).u32(4), 4); }, wlnOp_glExecuteProgramNV),
        row(
            "glFramebufferRenderbufferEXT", _glFramebufferRenderbufferEXT,
            [](StreamEncoder& e) {
                e.u32(GL_FRAMEBUFFER_EXT).u32(GL_COLOR_ATTACHMENT0_EXT).u32(GL_RENDERBUFFER_EXT).u32(2);
            },
            wlnOp_glFramebufferRenderbufferEXT),
        // Client arrays: elements follow unless an array buffer is bound
        row(
            "glVertexPointer", _glVertexPointer,
            [](StreamEncoder& e) { floats(e.i32(3).u32(GL_FLOAT).i32(20).i32(4), 12); }, wlnOp_glVertexPointer),
        row(
            "glVertexPointer, array buffer bound", _glVertexPointer,
            [](StreamEncoder& e) { e.i32(3).u32(GL_FLOAT).i32(20).i32(64); }, wlnOp_glVertexPointer, bindArrayBuffer),
        row(
            "glColorPointer", _glColorPointer,
            [](StreamEncoder& e) { e.i32(4).u32(GL_UNSIGNED_BYTE).i32(0).i32(2).bytes("rgbargba"); },
            wlnOp_glColorPointer),
        row(
            "glSecondaryColorPointer", _glSecondaryColorPointer,
            [](StreamEncoder& e) { floats(e.i32(3).u32(GL_FLOAT).i32(0).i32(2), 6); }, wlnOp_glSecondaryColorPointer),
        row(
            "glNormalPointer", _glNormalPointer, [](StreamEncoder& e) { floats(e.u32(GL_FLOAT).i32(0).i32(2), 6); },
            wlnOp_glNormalPointer),
        row(
            "glIndexPointer", _glIndexPointer,
            [](StreamEncoder& e) { e.u32(GL_SHORT).i32(0).i32(3).i16(1).i16(2).i16(3); }, wlnOp_glIndexPointer),
        row(
            "glFogCoordPointer", _glFogCoordPointer, [](StreamEncoder& e) { floats(e.u32(GL_FLOAT).i32(0).i32(2), 2); },
            wlnOp_glFogCoordPointer),
        row(
            "glEdgeFlagPointer", _glEdgeFlagPointer,
            [](StreamEncoder& e) { e.i32(0).i32(3).bytes(std::string("\1\0\1", 3)); }, wlnOp_glEdgeFlagPointer),
        row(
            "glTexCoordPointer, no unit selected", _glTexCoordPointer,
            [](StreamEncoder& e) { floats(e.i32(2).u32(GL_FLOAT).i32(0).i32(2), 4); }, -1),
        row(
            "glTexCoordPointer, unit 0", _glTexCoordPointer,
            [](StreamEncoder& e) { floats(e.i32(2).u32(GL_FLOAT).i32(0).i32(2), 4); }, wlnOp_glTexCoordPointer,
            selectUnit0),
        row(
            "glVertexAttribPointer", _glVertexAttribPointer,
            [](StreamEncoder& e) { floats(e.u32(1).i32(2).u32(GL_FLOAT).u8(0).i32(0).i32(3), 6); },
            wlnOp_glVertexAttribPointer),
        row(
            "glVertexAttribPointerARB", _glVertexAttribPointerARB,
            [](StreamEncoder& e) { e.u32(1).i32(2).u32(GL_SHORT).u8(1).i32(0).i32(1).i16(7).i16(8); },
            wlnOp_glVertexAttribPointerARB),
        row(
            "glVertexAttribPointer, array buffer bound", _glVertexAttribPointer,
            [](StreamEncoder& e) { e.u32(1).i32(2).u32(GL_FLOAT).u8(0).i32(8).i32(16); }, wlnOp_glVertexAttribPointer,
            bindArrayBuffer),
        row(
            "glVertexAttribIPointerEXT", _glVertexAttribIPointerEXT,
            [](StreamEncoder& e) { e.u32(2).i32(1).u32(GL_INT).i32(0).i32(2).i32(5).i32(6); },
            wlnOp_glVertexAttribIPointerEXT),
        row(
            "glWeightPointerARB, array buffer bound", _glWeightPointerARB,
            [](StreamEncoder& e) { floats(e.i32(2).u32(GL_FLOAT).i32(2), 4); }, wlnOp_glWeightPointerARB,
            bindArrayBuffer),
        row(
            "glMatrixIndexPointerARB", _glMatrixIndexPointerARB,
            [](StreamEncoder& e) { e.i32(2).u32(GL_UNSIGNED_BYTE).i32(2).bytes(std::string("\0\1\2\3", 4)); },
            wlnOp_glMatrixIndexPointerARB),
        // Draws
        row(
            "glDrawArrays", _glDrawArrays, [](StreamEncoder& e) { e.u32(GL_TRIANGLES).i32(0).i32(3); },
            wlnOp_glDrawArrays),
        row(
            "glDrawArraysInstancedEXT", _glDrawArraysInstancedEXT,
            [](StreamEncoder& e) { e.u32(GL_TRIANGLES).i32(0).i32(3).i32(2); }, wlnOp_glDrawArraysInstancedEXT),
        row(
            "glDrawElements, short indices", _glDrawElements,
            [](StreamEncoder& e) {
                // The last field is the offset used when an element buffer is bound; here none is,
                // so the indices follow it. 16 bytes of arguments and 6 indices of 2 bytes make
                // 28.
                e.u32(GL_TRIANGLES).i32(6).u32(GL_UNSIGNED_SHORT).i32(0);
                for (int16_t i : {0, 1, 2, 2, 3, 0})
                    e.i16(i);
            },
            wlnOp_glDrawElements),
        row(
            "glDrawElements, byte indices", _glDrawElements,
            [](StreamEncoder& e) {
                // One byte for each index and no padding after them, 22 bytes in all. The length 6
                // has to be given because the data starts with a zero byte, at which a plain C
                // string would end.
                e.u32(GL_TRIANGLES).i32(6).u32(GL_UNSIGNED_BYTE).i32(0).bytes(std::string("\0\1\2\2\3\0", 6));
            },
            wlnOp_glDrawElements),
        row(
            "glDrawElements, int indices", _glDrawElements,
            [](StreamEncoder& e) { e.u32(GL_TRIANGLES).i32(3).u32(GL_UNSIGNED_INT).i32(0).i32(0).i32(1).i32(2); },
            wlnOp_glDrawElements),
        row(
            "glDrawElements, element buffer bound", _glDrawElements,
            [](StreamEncoder& e) { e.u32(GL_TRIANGLES).i32(6).u32(GL_UNSIGNED_SHORT).i32(12); }, wlnOp_glDrawElements,
            bindElementBuffer),
        row(
            "glDrawElementsInstancedEXT", _glDrawElementsInstancedEXT,
            [](StreamEncoder& e) {
                // 3 indices and 2 instances: the indices are sent once, not once for each
                // instance, so 3 bytes follow. Different numbers for the two fields expose a
                // decoder that takes one for the other.
                e.u32(GL_TRIANGLES).i32(3).i32(2).u32(GL_UNSIGNED_BYTE).i32(0).bytes(std::string("\0\1\2", 3));
            },
            wlnOp_glDrawElementsInstancedEXT),
        row(
            "glDrawRangeElements", _glDrawRangeElements,
            [](StreamEncoder& e) {
                // Unlike glDrawElements, this command has no offset field: the indices start right
                // after the type, at byte 20, and three shorts bring the total to 26. The indices
                // stay within the range 0 to 3 that the command announces.
                e.u32(GL_TRIANGLES).u32(0).u32(3).i32(3).u32(GL_UNSIGNED_SHORT).i16(0).i16(1).i16(3);
            },
            wlnOp_glDrawRangeElements),
        row(
            "glClientActiveTexture", _glClientActiveTexture, [](StreamEncoder& e) { e.u32(GL_TEXTURE3); },
            wlnOp_glClientActiveTexture),
        rowW<_glVertexArrayRangeNV<4>, _glVertexArrayRangeNV<8>>(
            "glVertexArrayRangeNV, unknown pointer", [](StreamEncoder& e) { e.i32(64).ptr(0x1000); }, -1),
        rowW<_glPixelDataRangeNV<4>, _glPixelDataRangeNV<8>>(
            "glPixelDataRangeNV, unknown pointer",
            [](StreamEncoder& e) { e.u32(GL_WRITE_PIXEL_DATA_RANGE_NV).i32(64).ptr(0x1000); }, -1),
    };
}

// One way of encoding a row: whether the stream's byte order is reversed, and how many bytes its
// pointers take.
struct Variant {
    bool reversed;
    int width;
};

class Consumption : public objtest::ObjectsTest {
protected:
    // Brings the buffer state to a known start before each decode. The records, the bindings and
    // what the fake GL has bound are cleared together, because a decoder compares them: a binding
    // left on one side only would send the next row down the path for a binding that GL did not
    // take.
    void reset() {
        objtest::dropBufferRecords();
        currArrayBuffer = currElementArrayBuffer = currPixelPackBuffer = currPixelUnpackBuffer = 0;
        currGenericBuffer = 0;
        // curBuffer is derived from the bindings, so it is worked out again only after all of them
        // are zero; done earlier it could stay true and make pointer commands read an offset where
        // elements follow.
        updateCurBuffer();
        host_.bound.clear();
        wlntest::recordedCalls().clear();
        transport_.takeRequests();
    }
};

TEST_F(Consumption, EveryDecoderConsumesExactlyItsArguments) {
    for (const Row& r : rows()) {
        // Rows made by row() use the same decoder at both widths, so for them the width changes
        // nothing in the layout; rows made by rowW() get a different decoder and a different
        // encoding.
        for (Variant v : {Variant{false, 4}, Variant{false, 8}, Variant{true, 4}, Variant{true, 8}}) {
            SCOPED_TRACE(std::string(r.name) + (v.reversed ? ", swapped" : ", native") + ", pointer width " +
                         std::to_string(v.width));
            glWrapper d = v.width == 4 ? r.decode4 : r.decode8;
            reset();
            // The setup runs after reset(), which would otherwise take away the binding and the
            // record it makes.
            if (r.setup) r.setup();
            long written = 0;
            // Messages of the complete command are caught and dropped, as some rows, such as those
            // with an unknown pointer, are not expected to reach GL. Only the shortened command is
            // judged by its message.
            testing::internal::CaptureStderr();
            long got = consumed(d, v.reversed, v.width, r.write, &written);
            testing::internal::GetCapturedStderr();
            // Equality matters in both directions: consuming too little leaves data to be read as
            // opcodes, and consuming too much swallows the start of the next command.
            EXPECT_EQ(got, written);
            // The expected call may be anywhere in the list, since a decoder can make others
            // around it and a setup may leave calls of its own.
            bool called = false;
            for (const auto& c : wlntest::recordedCalls())
                called = called || c.op == r.glOp;
            if (r.glOp >= 0) {
                EXPECT_TRUE(called);
            }

            // Cut short by one byte: dropped, with a message.
            reset();
            // The state is built again so that the shortened command takes the same path as the
            // complete one. Without it a row with a bound buffer would be read in its other
            // layout, and the cut would test something else.
            if (r.setup) r.setup();
            testing::internal::CaptureStderr();
            // The final 1 takes one byte off the end of the buffer. In a row with data this falls
            // into the data, so the decoder must have checked the whole length: the 28 bytes of
            // the short-index draw become 27, with all arguments present but the last index
            // incomplete.
            got = consumed(d, v.reversed, v.width, r.write, nullptr, 1);
            std::string err = testing::internal::GetCapturedStderr();
            // -1 is the result for a dropped command. A decoder that ran on past the end, or
            // returned the shortened length as if it were complete, would give another number.
            EXPECT_EQ(got, -1);
            EXPECT_NE(err.find("Attention WLN"), std::string::npos) << err;
        }
    }
    // The bindings and the record table are global, so the last row's state is cleared before
    // other tests run in the same process.
    reset();
}

}  // namespace
