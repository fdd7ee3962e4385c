// The pixel-data decoders against fakes: for every member, the bytes it
// consumes with the image in the stream, with its null flag and with a pixel
// buffer bound, in both byte orders and at both pointer widths of the stream;
// whether GL is called; images shorter than GL reads refused; offsets into a
// bound buffer (0 included) reaching GL; and the pack queries' answers and
// releases on an answering server, another server and during a replay.
#include "pixel_decoder_fixture.h"

#include <functional>
#include <map>
#include <tuple>

#include "wlnSizes.h"
#include "wlnSlots.h"

namespace {

using namespace pixelstest;

// GL state the fakes answer from.
std::map<GLenum, GLint> gState;
// A name missing from gState reads as 0, which is GL's default for row length, image height and
// the skips. Alignment has no such default, so the tests always put it in the map.
void fakeGetIntegerv(GLenum pname, GLint* out) {
    auto it = gState.find(pname);
    *out = it != gState.end() ? it->second : 0;
}
// Describes a 4 x 4 x 1 level. Any other parameter reads as 32, the answer size the
// glGetCompressedTexImage case expects.
void fakeTexLevel(GLenum, GLint, GLenum pname, GLint* out) {
    *out = pname == GL_TEXTURE_WIDTH ? 4 : pname == GL_TEXTURE_HEIGHT ? 4 : pname == GL_TEXTURE_DEPTH ? 1 : 32;
}
// Eight entries of one unsigned short make the 16 bytes expected of the glGetHistogram case.
void fakeHistogramWidth(GLenum, GLenum, GLint* out) {
    *out = 8;
}
// A filter 3 wide and 2 high: as RGBA bytes that is 3 * 2 * 4 = 24, the size expected of
// glGetConvolutionFilter.
void fakeConvolution(GLenum, GLenum pname, GLint* out) {
    *out = pname == GL_CONVOLUTION_WIDTH ? 3 : 2;
}
// This fake takes the place of the table's recording entry, so it has to add its own record or
// called() would miss it.
void fakeGetPixelMapusv(GLenum, GLushort* v) {
    wlntest::RecordedCall call;
    call.op = wlnOp_glGetPixelMapusv;
    wlntest::recordedCalls().push_back(call);
    if (reinterpret_cast<uintptr_t>(v) < 4096) return;  // an offset into the pack buffer
    // Writes 0x0102, 0x0204 and 0x0306. The two bytes of each value differ, so a missing or
    // doubled byte swap shows in the answer. Three entries match the GL_PIXEL_MAP_I_TO_I_SIZE
    // given in SetUp.
    for (int i = 0; i < 3; ++i)
        v[i] = static_cast<GLushort>(0x0102 * (i + 1));
}

// The data pointers GL got.
std::vector<const void*> gPointers;
// Keeps the pointer without reading through it, since the tests pass buffer offsets here. It adds
// no record, so called() cannot be used for an opcode while this fake or one of the next two is
// installed.
void fakeTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void* d) {
    gPointers.push_back(d);
}
void fakeDrawPixels(GLsizei, GLsizei, GLenum, GLenum, const void* d) {
    gPointers.push_back(d);
}
void fakeCompressed2D(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void* d) {
    gPointers.push_back(d);
}

// Looks through everything recorded since the last clear, so callers empty recordedCalls() before
// each decode they want to judge.
bool called(int op) {
    for (const auto& c : wlntest::recordedCalls()) {
        if (c.op == op) return true;
    }
    return false;
}

// The three ways a command can carry its pixels: the bytes themselves, a null marker, or a 32-bit
// offset into the bound pixel buffer.
enum class Data { InStream, Null, Bound };
const char* dataName(Data d) {
    return d == Data::InStream ? "in stream" : d == Data::Null ? "null" : "bound";
}

// Writes a member's arguments and block for one way of carrying its data.
using Writer = std::function<void(StreamEncoder&, Data)>;

// [size][isNull] + bytes, or the bound form of two words.
void textureBlock(StreamEncoder& e, Data d, int size) {
    // The bound form keeps the two-word length of the header, with the offset in the place of the
    // size. The second word carries nothing.
    if (d == Data::Bound) {
        e.u32(16).u32(0);
    } else {
        // A null image still states its size; the flag alone tells the decoder that no bytes
        // follow.
        e.i32(size).u32(d == Data::Null ? 1 : 0);
        if (d == Data::InStream) e.raw(std::string(size, '\x5a').data(), size);
    }
}
// Differs from the texture form only when a buffer is bound: the offset is then a single word,
// with no second word after it.
void tableBlock(StreamEncoder& e, Data d, int size) {
    if (d == Data::Bound) {
        e.u32(16);
    } else {
        textureBlock(e, d, size);
    }
}
// There is no null flag in this layout, so a count of zero stands for a null pointer.
void countedBlock(StreamEncoder& e, Data d, int size) {
    if (d == Data::Bound) {
        e.u32(16);
    } else if (d == Data::Null) {
        e.i32(0);
    } else {
        e.i32(size).raw(std::string(size, '\x5a').data(), size);
    }
}
// The size stays in front of the offset when a buffer is bound, because the compressed calls take
// an image size argument that cannot be worked out from the offset.
void compressedBlock(StreamEncoder& e, Data d, int size) {
    if (d == Data::Bound) {
        e.i32(size).u32(16);
    } else {
        textureBlock(e, d, size);
    }
}

// One row per unpack call. The writer emits everything after the opcode, so one test body can run
// each member through the three data forms.
struct Member {
    const char* name;
    int op;
    Writer write;
    bool callsWhenNull;  // pixel maps call nothing for a null block
};

// RGBA bytes, 2 x 2: 16 bytes at alignment 4; a 4-entry pixel map.
const Member kUnpack[] = {
    {"glBitmap", wlnOp_glBitmap,
     [](StreamEncoder& e, Data d) {
         // Sixteen one-bit pixels make rows of 2 bytes, and two rows make 4. The rows are not
         // padded to the alignment of 4 that the fake GL reports; with padding, 4 bytes would be
         // too short.
         e.i32(16).i32(2).f32(0).f32(0).f32(16).f32(0);
         countedBlock(e, d, 4);
     },
     true},
    {"glDrawPixels", wlnOp_glDrawPixels,
     [](StreamEncoder& e, Data d) {
         // The last word before the block is the unpack alignment, which this command carries
         // itself instead of leaving it to GL state.
         e.i32(2).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(4);
         countedBlock(e, d, 16);
     },
     true},
    {"glPolygonStipple", wlnOp_glPolygonStipple,
     [](StreamEncoder& e, Data d) {
         // The null form writes the same 1024 bytes as the in-stream form, which is why this
         // member is expected to call GL in all three cases.
         if (d == Data::Bound) {
             e.u32(16);
         } else {
             e.raw(std::string(1024, '\x33').data(), 1024);  // no null form: always the bytes
         }
     },
     true},
    {"glPixelMapfv", wlnOp_glPixelMapfv,
     [](StreamEncoder& e, Data d) {
         // The entry count precedes the data in all forms and stays 4 even when the map is null.
         // With a buffer bound, the offset takes the place of the null flag.
         e.u32(GL_PIXEL_MAP_R_TO_R).i32(4);
         if (d == Data::Bound) {
             e.u32(16);
         } else {
             e.u32(d == Data::Null ? 1 : 0);
             if (d == Data::InStream) {
                 const float v[4] = {0, 0.25f, 0.5f, 1};
                 e.array(v, 4);
             }
         }
     },
     false},
    {"glPixelMapusv", wlnOp_glPixelMapusv,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_PIXEL_MAP_I_TO_I).i32(4);
         if (d == Data::Bound) {
             e.u32(16);
         } else {
             e.u32(d == Data::Null ? 1 : 0);
             if (d == Data::InStream) {
                 const uint16_t v[4] = {0, 1, 2, 3};
                 e.array(v, 4);
             }
         }
     },
     false},
    {"glPixelMapuiv", wlnOp_glPixelMapuiv,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_PIXEL_MAP_S_TO_S).i32(4);
         if (d == Data::Bound) {
             e.u32(16);
         } else {
             e.u32(d == Data::Null ? 1 : 0);
             if (d == Data::InStream) {
                 const uint32_t v[4] = {0, 1, 2, 3};
                 e.array(v, 4);
             }
         }
     },
     false},
    {"glTexImage1D", wlnOp_glTexImage1D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_1D).i32(0).i32(GL_RGBA).i32(4).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         textureBlock(e, d, 16);
     },
     true},
    {"glTexImage2D", wlnOp_glTexImage2D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGBA).i32(2).i32(2).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         textureBlock(e, d, 16);
     },
     true},
    {"glTexImage3D", wlnOp_glTexImage3D,
     [](StreamEncoder& e, Data d) {
         // 2 x 1 x 2 texels of 4 bytes make the 16 bytes of the block.
         e.u32(GL_TEXTURE_3D).i32(0).i32(GL_RGBA).i32(2).i32(1).i32(2).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         textureBlock(e, d, 16);
     },
     true},
    {"glTexSubImage1D", wlnOp_glTexSubImage1D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_1D).i32(0).i32(1).i32(4).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         textureBlock(e, d, 16);
     },
     true},
    {"glTexSubImage2D", wlnOp_glTexSubImage2D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_2D).i32(0).i32(1).i32(1).i32(2).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         textureBlock(e, d, 16);
     },
     true},
    {"glTexSubImage3D", wlnOp_glTexSubImage3D,
     [](StreamEncoder& e, Data d) {
         // Four 16-bit components make 8 bytes a texel, so 2 x 1 x 2 texels take 32 bytes where
         // the neighbouring cases take 16.
         e.u32(GL_TEXTURE_3D).i32(0).i32(1).i32(1).i32(1).i32(2).i32(1).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_SHORT);
         textureBlock(e, d, 32);
     },
     true},
    {"glColorTable", wlnOp_glColorTable,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_COLOR_TABLE).u32(GL_RGBA).i32(4).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         tableBlock(e, d, 16);
     },
     true},
    {"glColorSubTable", wlnOp_glColorSubTable,
     [](StreamEncoder& e, Data d) {
         // The 2 is the first entry to replace and the 4 the number of entries, so the block holds
         // 4 * 4 bytes whatever the start is.
         e.u32(GL_COLOR_TABLE).u32(2).i32(4).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         tableBlock(e, d, 16);
     },
     true},
    {"glConvolutionFilter1D", wlnOp_glConvolutionFilter1D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_CONVOLUTION_1D).u32(GL_RGBA).i32(4).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         tableBlock(e, d, 16);
     },
     true},
    {"glConvolutionFilter2D", wlnOp_glConvolutionFilter2D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_CONVOLUTION_2D).u32(GL_RGBA).i32(2).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         tableBlock(e, d, 16);
     },
     true},
    {"glSeparableFilter2D", wlnOp_glSeparableFilter2D,
     [](StreamEncoder& e, Data d) {
         // A row of 2 and a column of 3 RGBA texels: 8 and 12 bytes.
         e.u32(GL_SEPARABLE_2D).u32(GL_RGBA).i32(2).i32(3).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
         if (d == Data::Bound) {
             // Row and column have an offset each, so the bound form is two words.
             e.u32(16).u32(64);
         } else {
             const uint32_t flag = d == Data::Null ? 1 : 0;
             // Both sizes come first, then both null flags, then the row's 8 bytes directly
             // followed by the column's 12, 20 in all.
             e.i32(8).i32(12).u32(flag).u32(flag);
             if (d == Data::InStream) e.raw(std::string(20, '\x11').data(), 20);
         }
     },
     true},
    {"glCompressedTexImage1D", wlnOp_glCompressedTexImage1D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_1D).i32(0).u32(GL_COMPRESSED_RGBA).i32(4).i32(0);
         compressedBlock(e, d, 8);
     },
     true},
    {"glCompressedTexImage2D", wlnOp_glCompressedTexImage2D,
     [](StreamEncoder& e, Data d) {
         // A 4 x 4 DXT1 image is one block of 8 bytes.
         e.u32(GL_TEXTURE_2D).i32(0).u32(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT).i32(4).i32(4).i32(0);
         compressedBlock(e, d, 8);
     },
     true},
    {"glCompressedTexImage3D", wlnOp_glCompressedTexImage3D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_3D).i32(0).u32(GL_COMPRESSED_RGBA).i32(4).i32(4).i32(1).i32(0);
         compressedBlock(e, d, 8);
     },
     true},
    {"glCompressedTexSubImage1D", wlnOp_glCompressedTexSubImage1D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_1D).i32(0).i32(0).i32(4).u32(GL_COMPRESSED_RGBA);
         compressedBlock(e, d, 8);
     },
     true},
    {"glCompressedTexSubImage2D", wlnOp_glCompressedTexSubImage2D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_2D).i32(0).i32(0).i32(0).i32(4).i32(4).u32(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
         compressedBlock(e, d, 8);
     },
     true},
    {"glCompressedTexSubImage3D", wlnOp_glCompressedTexSubImage3D,
     [](StreamEncoder& e, Data d) {
         e.u32(GL_TEXTURE_3D).i32(0).i32(0).i32(0).i32(0).i32(4).i32(4).i32(1).u32(GL_COMPRESSED_RGBA);
         compressedBlock(e, d, 8);
     },
     true},
};

// The parameter is a pair: whether the stream's byte order is the opposite of the host's, and the
// pointer width in bytes that the stream was written with.
class PixelDecoders : public PixelDecoderTest<std::tuple<bool, int>> {
protected:
    void SetUp() override {
        gState = {{GL_UNPACK_ALIGNMENT, 4}, {GL_PACK_ALIGNMENT, 4}, {GL_PIXEL_MAP_I_TO_I_SIZE, 3}};
        gPointers.clear();
        // GL_UNPACK and pixel map state is faked in the system table, while the texture, histogram
        // and convolution queries are faked in glOpTable. A fake put in the other table would not
        // stand in for the same entry.
        system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeGetIntegerv);
        glOpTable[wlnOp_glGetTexLevelParameteriv] = reinterpret_cast<wlnProc>(&fakeTexLevel);
        glOpTable[wlnOp_glGetHistogramParameteriv] = reinterpret_cast<wlnProc>(&fakeHistogramWidth);
        glOpTable[wlnOp_glGetConvolutionParameteriv] = reinterpret_cast<wlnProc>(&fakeConvolution);
        setNeedSwap(swapped() ? 1 : 0);
    }
    bool swapped() const { return std::get<0>(GetParam()); }
    // Starts a stream in the byte order and pointer width under test with the opcode already
    // written. Further commands can be appended with op().
    StreamEncoder enc(int op) const {
        StreamEncoder e(swapped(), std::get<1>(GetParam()));
        e.op(op);
        return e;
    }
    // Sets both sides of a binding: what the stream believes (curBuffer and the buffer name 7) and
    // what the host GL holds. The decoders act on an offset only while the two agree, so a test of
    // a mismatch changes the host side afterwards.
    void bindUnpack(bool bound) {
        curBuffer = bound;
        currPixelUnpackBuffer = bound ? 7 : 0;
        host_.bind(GL_PIXEL_UNPACK_BUFFER, currPixelUnpackBuffer);
    }
};

// Each member is decoded in each data form, first complete and then one byte short; the bound form
// is decoded once more with the host's binding removed.
TEST_P(PixelDecoders, UnpackMembersConsumeTheirBlocks) {
    for (const Member& m : kUnpack) {
        for (Data d : {Data::InStream, Data::Null, Data::Bound}) {
            SCOPED_TRACE(std::string(m.name) + ", " + dataName(d));
            bindUnpack(d == Data::Bound);
            StreamEncoder e = enc(m.op);
            m.write(e, d);
            wlntest::recordedCalls().clear();
            Decoded r = fixture_.decode(e.buffer(), false);
            EXPECT_TRUE(r.ok) << r.err;
            // A call is expected for in-stream and bound data always, and for null data only where
            // the member says so; the pixel maps skip it.
            EXPECT_EQ(called(m.op), d != Data::Null || m.callsWhenNull) << r.err;
            EXPECT_TRUE(r.requests.empty());
            EXPECT_EQ(r.err.find("Attention"), std::string::npos) << r.err;

            // One byte short: the buffer is dropped and GL not called.
            StreamEncoder cut = enc(m.op);
            m.write(cut, d);
            // In the in-stream form the lost byte belongs to the image, in the null and bound
            // forms to a header word, so the decoders must check the length of both parts.
            cut.buffer().pop_back();
            wlntest::recordedCalls().clear();
            r = fixture_.decode(cut.buffer(), false);
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(called(m.op));

            // The mismatch below needs a stream that carries an offset, so the other two forms
            // stop here.
            if (d != Data::Bound) continue;
            // GL did not take the bind (no context yet, or another context): the
            // offset is stepped over and never reaches GL as an address; the next
            // command still runs.
            host_.bind(GL_PIXEL_UNPACK_BUFFER, 0);
            StreamEncoder untaken = enc(m.op);
            m.write(untaken, d);
            // The flush runs only if the decoder stepped over exactly the refused command's bytes;
            // a wrong length would make it read the next opcode from the wrong place.
            untaken.op(wlnOp_glFlush);
            wlntest::recordedCalls().clear();
            r = fixture_.decode(untaken.buffer(), false);
            EXPECT_TRUE(r.ok) << r.err;
            EXPECT_FALSE(called(m.op));
            EXPECT_TRUE(called(wlnOp_glFlush));
            // 0x88EC is GL_PIXEL_UNPACK_BUFFER, and 7 is the name that bindUnpack gave the
            // stream's side.
            EXPECT_NE(r.err.find("Attention WLN: buffer 7 of target 0x88EC is not bound in GL"), std::string::npos)
                << r.err;
        }
    }
}

// GL works out how much to read from size, format, type and unpack state, not from the size in the
// stream. Each case states a block size and whether it falls short of that amount.
TEST_P(PixelDecoders, ImagesShorterThanGLReadsAreRefused) {
    struct Case {
        const char* name;
        int op;
        std::map<GLenum, GLint> state;
        std::function<void(StreamEncoder&)> write;
        bool refused;
    };
    const Case cases[] = {
        // RGB bytes 3 x 2 at alignment 4: rows of 9 padded to 12; GL reads 21.
        {"padded rows, exact",
         wlnOp_glTexImage2D,
         {},
         [](StreamEncoder& e) {
             // The last row is not padded, so GL reads 12 + 9 = 21 bytes and not 24.
             e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGB).i32(3).i32(2).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_BYTE);
             textureBlock(e, Data::InStream, 21);
         },
         false},
        {"padded rows, unpadded size",
         wlnOp_glTexImage2D,
         {},
         [](StreamEncoder& e) {
             // 18 bytes are two rows of 9 without padding, 3 fewer than the 21 that GL reads.
             e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGB).i32(3).i32(2).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_BYTE);
             textureBlock(e, Data::InStream, 18);
         },
         true},
        {"row length and skips",
         wlnOp_glTexSubImage2D,
         {{GL_UNPACK_ROW_LENGTH, 8}, {GL_UNPACK_SKIP_ROWS, 1}, {GL_UNPACK_SKIP_PIXELS, 2}},
         [](StreamEncoder& e) {
             // A row length of 8 gives a stride of 32 bytes. The skipped row and the first row
             // take 64, and the last row ends after 2 skipped and 2 used pixels, 16 more: 80 bytes
             // against the 16 supplied.
             e.u32(GL_TEXTURE_2D).i32(0).i32(0).i32(0).i32(2).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
             textureBlock(e, Data::InStream, 16);  // GL reads 2 * 32 + 4 * 4
         },
         true},
        {"image height of a 3D image",
         wlnOp_glTexImage3D,
         {{GL_UNPACK_IMAGE_HEIGHT, 4}},
         [](StreamEncoder& e) {
             // An image height of 4 puts the second image 4 rows of 4 bytes further on, at byte
             // 16, and its one texel ends at 20.
             e.u32(GL_TEXTURE_3D).i32(0).i32(GL_RGBA).i32(1).i32(1).i32(2).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
             textureBlock(e, Data::InStream, 8);  // images of 4 rows: GL reads 20
         },
         true},
        {"packed type",
         wlnOp_glTexImage2D,
         {},
         [](StreamEncoder& e) {
             // A packed type holds the whole pixel in 2 bytes, so a row is 4 bytes and the image
             // 8. Counting three components of 2 bytes would ask for 24 and wrongly refuse it.
             e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGB).i32(2).i32(2).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_SHORT_5_6_5);
             textureBlock(e, Data::InStream, 8);
         },
         false},
        {"draw pixels at the stream's alignment",
         wlnOp_glDrawPixels,
         {{GL_UNPACK_ALIGNMENT, 1}},
         [](StreamEncoder& e) {
             // At the command's alignment of 8, GL reads 16 + 9 = 25 bytes. At the alignment of 1
             // in gState, 18 would be enough, so the refusal shows which of the two is used.
             e.i32(3).i32(2).u32(GL_RGB).u32(GL_UNSIGNED_BYTE).i32(8);  // rows of 9 padded to 16
             countedBlock(e, Data::InStream, 18);
         },
         true},
        {"bitmap rows",
         wlnOp_glBitmap,
         {{GL_UNPACK_ALIGNMENT, 8}},
         [](StreamEncoder& e) {
             // Nine bits need 2 bytes a row, so three rows need 6 and the block is one byte short.
             e.i32(9).i32(3).f32(0).f32(0).f32(0).f32(0);  // the overload reads rows of 2 bytes
             countedBlock(e, Data::InStream, 5);
         },
         true},
        {"stipple under a row length",
         wlnOp_glPolygonStipple,
         {{GL_UNPACK_ROW_LENGTH, 512}},
         [](StreamEncoder& e) { e.raw(std::string(1024, '\x33').data(), 1024); },
         true},
        {"separable column short",
         wlnOp_glSeparableFilter2D,
         {},
         [](StreamEncoder& e) {
             e.u32(GL_SEPARABLE_2D).u32(GL_RGBA).i32(2).i32(3).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
             // The column of 3 RGBA texels needs 12 bytes but states 8. The stated sizes agree
             // with the 16 bytes present, so only the comparison with what GL reads can refuse it.
             e.i32(8).i32(8).u32(0).u32(0).raw(std::string(16, '\x11').data(), 16);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the default alignment alone, so a row length or skip set by one
        // case does not carry over to the next.
        gState = {{GL_UNPACK_ALIGNMENT, 4}};
        for (const auto& [k, v] : c.state)
            gState[k] = v;
        StreamEncoder e = enc(c.op);
        c.write(e);
        wlntest::recordedCalls().clear();
        Decoded r = fixture_.decode(e.buffer(), false);
        // A refusal is not a decoding error: the command's bytes are consumed and only the GL call
        // is left out, unlike the truncated streams above, which fail the decode.
        EXPECT_TRUE(r.ok) << r.err;
        EXPECT_EQ(called(c.op), !c.refused) << r.err;
        // For a refused image the message must be the very first output, at position 0; an
        // accepted one must not produce it at all.
        EXPECT_EQ(r.err.find("Attention WLN: "), c.refused ? 0 : std::string::npos) << r.err;
    }
}

TEST_P(PixelDecoders, BoundBufferOffsetsReachGL) {
    glOpTable[wlnOp_glTexImage2D] = reinterpret_cast<wlnProc>(&fakeTexImage2D);
    glOpTable[wlnOp_glDrawPixels] = reinterpret_cast<wlnProc>(&fakeDrawPixels);
    glOpTable[wlnOp_glCompressedTexImage2D] = reinterpret_cast<wlnProc>(&fakeCompressed2D);
    bindUnpack(true);
    // Offset 0 must not be taken for a null image, and 0xFFFFFFF0 must be widened without sign
    // extension, or a 64-bit host would pass a different pointer.
    for (uint32_t offset : {0u, 36u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(offset);
        gPointers.clear();
        StreamEncoder e = enc(wlnOp_glTexImage2D);
        e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGBA).i32(2).i32(2).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE);
        e.u32(offset).u32(1);  // the second word is not a null flag here
        // Here the 4 is the alignment, followed by the single offset word of the counted layout.
        e.op(wlnOp_glDrawPixels).i32(2).i32(2).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).i32(4).u32(offset);
        e.op(wlnOp_glCompressedTexImage2D).u32(GL_TEXTURE_2D).i32(0).u32(GL_COMPRESSED_RGBA).i32(4).i32(4).i32(0);
        // The compressed layout puts the image size before the offset; reading them the other way
        // round would hand GL the pointer 8.
        e.i32(8).u32(offset);
        Decoded r = fixture_.decode(e.buffer(), false);
        EXPECT_TRUE(r.ok) << r.err;
        const void* want = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
        // The three commands share one buffer, so a wrong length in one would also spoil the
        // pointers of those after it.
        EXPECT_EQ(gPointers, (std::vector<const void*>{want, want, want}));
    }
}

// Pack queries: answer bytes by member; the pack buffer decides the rest.
TEST_P(PixelDecoders, PackQueriesAnswerAndRelease) {
    struct Case {
        const char* name;
        int op;
        std::function<void(StreamEncoder&)> write;
        size_t answer;
    };
    // The sizes follow from the fakes. The 4 x 4 texture gives 4 * 4 * 4 = 64 bytes as RGBA; as
    // RGB its rows are 12 bytes, already a multiple of the alignment, so 48. The minimum and
    // maximum are two RGBA float values, 2 * 4 * 4 = 32, and the pixel map is three shorts, 6.
    const Case cases[] = {
        {"glGetTexImage RGBA 4 x 4", wlnOp_glGetTexImage,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_2D).i32(0).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).u32(0); }, 64},
        {"glGetTexImage RGB 4 x 4 padded", wlnOp_glGetTexImage,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_2D).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_BYTE).u32(0); }, 48},
        {"glGetPolygonStipple", wlnOp_glGetPolygonStipple, [](StreamEncoder& e) { e.u32(0); }, 128},
        {"glGetMinmax", wlnOp_glGetMinmax,
         [](StreamEncoder& e) { e.u32(GL_MINMAX).u8(0).u32(GL_RGBA).u32(GL_FLOAT).u32(0); }, 32},
        {"glGetHistogram", wlnOp_glGetHistogram,
         [](StreamEncoder& e) { e.u32(GL_HISTOGRAM).u8(1).u32(GL_LUMINANCE).u32(GL_UNSIGNED_SHORT).u32(0); }, 16},
        {"glGetPixelMapusv", wlnOp_glGetPixelMapusv, [](StreamEncoder& e) { e.u32(GL_PIXEL_MAP_I_TO_I).u32(0); }, 6},
        {"glGetConvolutionFilter", wlnOp_glGetConvolutionFilter,
         [](StreamEncoder& e) { e.u32(GL_CONVOLUTION_2D).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).u32(0); }, 24},
        {"glGetSeparableFilter", wlnOp_glGetSeparableFilter,
         [](StreamEncoder& e) { e.u32(GL_SEPARABLE_2D).u32(GL_RGBA).u32(GL_UNSIGNED_BYTE).u32(0).u32(0).u32(0); },
         12 + 8 + 12 + 13 - 12},
        {"glGetCompressedTexImage", wlnOp_glGetCompressedTexImage,
         [](StreamEncoder& e) { e.u32(GL_TEXTURE_2D).i32(0).u32(0); }, 32},
    };
    glOpTable[wlnOp_glGetPixelMapusv] = reinterpret_cast<wlnProc>(&fakeGetPixelMapusv);
    for (const Case& c : cases) {
        for (Role role : {Role::Answering, Role::NotAnswering, Role::Replay}) {
            for (bool packBuffer : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + answertest::roleName(role) +
                             (packBuffer ? ", pack buffer" : ""));
                // The stream's view and the host's binding change together, so the decoder finds
                // them in agreement in both passes.
                curBuffer = packBuffer;
                currPixelPackBuffer = packBuffer ? 5 : 0;
                host_.bind(GL_PIXEL_PACK_BUFFER, currPixelPackBuffer);
                fixture_.setRole(role);
                StreamEncoder e = enc(c.op);
                c.write(e);
                wlntest::recordedCalls().clear();
                Decoded r = fixture_.decode(e.buffer());
                EXPECT_TRUE(r.ok) << r.err;
                EXPECT_EQ(r.addedReleases, 0);
                // The one query in this list that still reaches GL during a replay, and only with
                // a pack buffer bound.
                const bool stippleInReplay = c.op == wlnOp_glGetPolygonStipple && packBuffer;
                if (role == Role::Replay) {
                    EXPECT_TRUE(r.requests.empty());
                    EXPECT_EQ(called(c.op), stippleInReplay);
                    continue;
                }
                // With a pack buffer bound the result goes into that buffer, so there is nothing
                // to send even on the answering server.
                const bool answers = role == Role::Answering && !packBuffer;
                // The release is queued after the answer, or alone when there is no answer. The
                // check of back() below relies on that order.
                ASSERT_EQ(r.requests.size(), answers ? 2u : 1u);
                EXPECT_EQ(r.requests.back().kind, ServerTransport::SMPI_RELEASE);
                // Both kinds of server run the query when a pack buffer is bound, so that the
                // buffer is filled on each; without one, only the answering server needs the
                // result.
                EXPECT_EQ(called(c.op), packBuffer || answers);
                if (answers) {
                    EXPECT_EQ(r.requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
                    EXPECT_EQ(r.requests[0].data.size(), c.answer);
                }
            }
        }
    }
    // The loops end in the replay role with a pack buffer bound, and either of these would
    // suppress the answer examined next.
    fixture_.setRole(Role::Answering);
    curBuffer = false;
    currPixelPackBuffer = 0;

    // Answers are in the application's byte order.
    StreamEncoder e = enc(wlnOp_glGetPixelMapusv);
    e.u32(GL_PIXEL_MAP_I_TO_I).u32(0);
    Decoded r = fixture_.decode(e.buffer());
    ASSERT_EQ(r.requests.size(), 2u);
    StreamEncoder want(swapped());
    const uint16_t v[3] = {0x0102, 0x0204, 0x0306};
    // Encodes the fake's three values in the stream's byte order, so the comparison covers the
    // answer's bytes and not just its length.
    want.array(v, 3);
    EXPECT_EQ(r.requests[0].data, std::vector<unsigned char>(want.buffer().begin(), want.buffer().end()));
}

INSTANTIATE_TEST_SUITE_P(Streams, PixelDecoders,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(4, 8)),
                         [](const auto& info) {
                             // The suffix becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores; an example is swapped_ptr8.
                             return std::string(std::get<0>(info.param) ? "swapped" : "native") + "_ptr" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
