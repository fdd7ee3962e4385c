// The pixel decoders against Mesa on an X server of the test's own, on one
// tile of a wall driven in-process through the live table (the tiling
// overloads and the QV entries in place).
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tile_gl_support.h"
#include "wlnBufferObjects.h"
#include "wlnByteOrder.h"
#include "wlnOpcodes.h"
#include "wlnQVEntryPoints.h"
#include "wlnRecordingTable.h"
#include "wlnSlots.h"
#include "wlnStreamEncoder.h"
#include "wlnTileOverloads.h"
#include "wlnPixelDecoders.h"
#include "wlnReadback.h"
#include "wlnServerOverloads.h"
#include "wlnWindowPosition.h"

using wlntest::StreamEncoder;

namespace {

class PixelsOnMesa : public tiletest::TileSuite<320, 240> {
protected:
    // A tile (tx, ty, tw, th) of a wall; the application window appW x appH.
    void makeTile(int wallW, int wallH, int tx, int ty, int tw, int th, int appW, int appH) {
        tiletest::writeWallFile(dir_.file("wall.cfg"), xvfb_->screen(0) + " " + std::to_string(wallW) + " " +
                                                           std::to_string(wallH) + " " + std::to_string(tx) + " " +
                                                           std::to_string(ty) + " " + std::to_string(tw) + " " +
                                                           std::to_string(th) + " plain\n");
        ASSERT_TRUE(tile_.open(0, 0x100, tw, th));
        wlnInstallTileOverloads(glOpTable);
        wlnInstallQVEntryPoints(glOpTable);
        tile_.makeCurrent(appW, appH);
    }

    long decode(char* (*decoder)(char*, char*), StreamEncoder& e) {
        char* next = decoder(e.data(), e.data() + e.size());
        return next == nullptr ? -1 : next - e.data();
    }

    // The application's pixel buffer 41 bound to target through the stream,
    // of `bytes` bytes: element k of `elementSize` bytes holds value(k), in
    // the stream's byte order. Unbound and deleted at the end of the scope.
    class StreamBuffer {
    public:
        StreamBuffer(PixelsOnMesa& t, bool swapped, GLenum target, int bytes, int elementSize, uint32_t (*value)(int))
            : t_(t), swapped_(swapped), target_(target) {
            bind(41);
            StreamEncoder e(swapped, kPointer);
            e.u32(target).ptr(bytes).u32(GL_STREAM_DRAW).u8(0);
            for (int k = 0; k < bytes / elementSize; ++k) {
                if (elementSize == 2) e.u16(static_cast<uint16_t>(value(k)));
                if (elementSize == 4) e.u32(value(k));
            }
            EXPECT_EQ(t_.decode(_glBufferData<kPointer>, e), e.size());
        }
        ~StreamBuffer() {
            bind(0);
            const GLuint name = 41;
            server_glDeleteBuffers(1, &name);
        }
        StreamBuffer(const StreamBuffer&) = delete;
        StreamBuffer& operator=(const StreamBuffer&) = delete;

    private:
        void bind(uint32_t name) {
            StreamEncoder e(swapped_, kPointer);
            e.u32(target_).u32(name);
            EXPECT_EQ(t_.decode(_glBindBuffer, e), e.size());
        }
        PixelsOnMesa& t_;
        bool swapped_;
        GLenum target_;
    };

    // Sets the store state of `names` (every other one at its default) for
    // the life of the scope.
    class Store {
    public:
        Store(const std::map<GLenum, GLint>& values) {
            for (GLenum name : kNames)
                WLN_SYSTEM(glPixelStorei)(name, values.count(name) != 0 ? values.at(name) : defaultOf(name));
        }
        ~Store() {
            for (GLenum name : kNames)
                WLN_SYSTEM(glPixelStorei)(name, defaultOf(name));
        }
        Store(const Store&) = delete;
        Store& operator=(const Store&) = delete;

    private:
        static GLint defaultOf(GLenum name) { return name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0; }
        static constexpr GLenum kNames[12] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_PIXELS,
                                              GL_UNPACK_SKIP_ROWS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES,
                                              GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,     GL_PACK_SKIP_PIXELS,
                                              GL_PACK_SKIP_ROWS,   GL_PACK_IMAGE_HEIGHT,   GL_PACK_SKIP_IMAGES};
    };

    static constexpr int kPointer = static_cast<int>(sizeof(void*));

    tiletest::GLTile tile_;
};

TEST_F(PixelsOnMesa, WindowPositionAtScaleTwoLeftOfTheTile) {
    // Wall 512 x 256, window 256 x 128: scale 2; the tile starts at x 100.
    makeTile(512, 256, 100, 0, 256, 256, 256, 128);
    ASSERT_FLOAT_EQ(tile_.drawable->scaleX, 2.0f);
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        setNeedSwap(swapped ? 1 : 0);
        StreamEncoder e(swapped);
        e.f64(10.7).f64(20.2);
        EXPECT_EQ(decode(_glWindowPos2d, e), 16);
        GLdouble pos[4] = {0, 0, 0, 0};
        GLint valid = 0;
        WLN_SYSTEM(glGetDoublev)(GL_CURRENT_RASTER_POSITION, pos);
        WLN_SYSTEM(glGetIntegerv)(GL_CURRENT_RASTER_POSITION_VALID, &valid);
        EXPECT_EQ(pos[0], -80.0);
        EXPECT_EQ(pos[1], 40.0);
        EXPECT_EQ(valid, GL_TRUE);
        EXPECT_EQ(tile_.context.windowPos[0], -80.0);
        EXPECT_EQ(tile_.context.windowPos[1], 40.0);
        EXPECT_EQ(tile_.context.windowPos[2], 0.0);
        EXPECT_EQ(tile_.context.windowPos[3], 1.0);
    }
    setNeedSwap(0);
}

// A texture of the other byte order in, read back out: RGB shorts 3 x 2,
// whose rows GL pads to 20 bytes at alignment 4 both ways. The answer holds
// what GL writes, padding included, in the application's byte order.
TEST_F(PixelsOnMesa, SwappedShortTextureReadsBackUnchanged) {
    makeTile(256, 256, 0, 0, 256, 256, 256, 256);
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        setNeedSwap(swapped ? 1 : 0);
        GLuint tex = 0;
        WLN_SYSTEM(glGenTextures)(1, &tex);
        WLN_SYSTEM(glBindTexture)(GL_TEXTURE_2D, tex);
        WLN_SYSTEM(glPixelStorei)(GL_UNPACK_ALIGNMENT, 4);
        WLN_SYSTEM(glPixelStorei)(GL_PACK_ALIGNMENT, 4);

        StreamEncoder image(swapped);
        for (int row = 0; row < 2; ++row) {
            for (int i = 0; i < 9; ++i)
                image.u16(static_cast<uint16_t>(0x1000 * row + 0x0101 * i + 0x10));
            if (row == 0) image.u16(0);  // padding
        }
        ASSERT_EQ(image.size(), 38);
        StreamEncoder e(swapped);
        e.u32(GL_TEXTURE_2D).i32(0).i32(GL_RGB16).i32(3).i32(2).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_SHORT);
        e.i32(38).u32(0).raw(image.data(), 38);
        EXPECT_EQ(decode(_glTexImage2D, e), e.size());
        EXPECT_EQ(WLN_SYSTEM(glGetError)(), static_cast<GLenum>(GL_NO_ERROR));

        StreamEncoder get(swapped);
        get.u32(GL_TEXTURE_2D).i32(0).u32(GL_RGB).u32(GL_UNSIGNED_SHORT).u32(0);
        transport_.takeRequests();
        EXPECT_EQ(decode(_glGetTexImage, get), 20);
        auto requests = transport_.takeRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
        EXPECT_EQ(requests[0].data, std::vector<unsigned char>(image.buffer().begin(), image.buffer().end()));
        EXPECT_EQ(requests[1].kind, ServerTransport::SMPI_RELEASE);
        WLN_SYSTEM(glDeleteTextures)(1, &tex);
    }
    setNeedSwap(0);
}

// The image of a texture of width x height x depth as GL holds it, packed
// tightly as elements of format and type.
std::vector<uint8_t> textureImage(GLenum target, int bytes, GLenum format, GLenum type) {
    std::vector<uint8_t> image(static_cast<size_t>(bytes));
    WLN_SYSTEM(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
    WLN_SYSTEM(glGetTexImage)(target, 0, format, type, image.data());
    WLN_SYSTEM(glPixelStorei)(GL_PACK_ALIGNMENT, 4);
    return image;
}

// Values whose two or four bytes all differ, so that a byte order shows.
uint32_t distinctValue(int k) {
    return 0x1001u + 0x0101u * static_cast<uint32_t>(k);
}
uint32_t distinctWord(int k) {
    return 0x01020304u * static_cast<uint32_t>(k + 1);
}

// A texture of the other byte order unpacked from a pixel buffer under the
// unpack store holds what the same stream in our byte order gives: the bytes
// GL reads (skipped rows, pixels and images, row length, alignment, image
// height) are the ones converted, also where rows and images overlap.
TEST_F(PixelsOnMesa, UnpackBufferOfTheOtherByteOrderReadsAsOurs) {
    makeTile(256, 256, 0, 0, 256, 256, 256, 256);
    struct Case {
        const char* name;
        GLenum target, internalFormat, format, type;
        int width, height, depth;
        std::map<GLenum, GLint> store;
    };
    const Case cases[] = {
        {"skip rows", GL_TEXTURE_2D, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 2, 1, 1, {{GL_UNPACK_SKIP_ROWS, 1}}},
        {"skip pixels", GL_TEXTURE_2D, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 2, 2, 1, {{GL_UNPACK_SKIP_PIXELS, 1}}},
        {"row length", GL_TEXTURE_2D, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 2, 2, 1, {{GL_UNPACK_ROW_LENGTH, 3}}},
        // Rows of 18 bytes, 24 apart.
        {"alignment", GL_TEXTURE_2D, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 3, 2, 1, {{GL_UNPACK_ALIGNMENT, 8}}},
        {"packed type, skips and row length",
         GL_TEXTURE_2D,
         GL_RGBA8,
         GL_RGBA,
         GL_UNSIGNED_INT_8_8_8_8,
         2,
         2,
         1,
         {{GL_UNPACK_SKIP_ROWS, 1}, {GL_UNPACK_SKIP_PIXELS, 1}, {GL_UNPACK_ROW_LENGTH, 3}}},
        {"image height", GL_TEXTURE_3D, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 2, 1, 2, {{GL_UNPACK_IMAGE_HEIGHT, 2}}},
        {"skip images", GL_TEXTURE_3D, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 1, 1, 2, {{GL_UNPACK_SKIP_IMAGES, 1}}},
        {"rows and images overlapping",
         GL_TEXTURE_3D,
         GL_RGBA16,
         GL_RGBA,
         GL_UNSIGNED_SHORT,
         2,
         2,
         2,
         {{GL_UNPACK_ROW_LENGTH, 1}, {GL_UNPACK_IMAGE_HEIGHT, 1}, {GL_UNPACK_SKIP_ROWS, 1}}},
    };
    constexpr int kOffset = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool word = c.type == GL_UNSIGNED_INT_8_8_8_8;
        const int image = c.width * c.height * c.depth * (word ? 4 : c.format == GL_RGB ? 6 : 8);
        std::vector<uint8_t> images[2];
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(swapped ? "swapped" : "native");
            setNeedSwap(swapped ? 1 : 0);
            GLuint tex = 0;
            WLN_SYSTEM(glGenTextures)(1, &tex);
            WLN_SYSTEM(glBindTexture)(c.target, tex);
            if (c.target == GL_TEXTURE_3D) {
                WLN_SYSTEM(glTexImage3D)
                (c.target, 0, c.internalFormat, c.width, c.height, c.depth, 0, c.format, c.type, nullptr);
            } else {
                WLN_SYSTEM(glTexImage2D)
                (c.target, 0, c.internalFormat, c.width, c.height, 0, c.format, c.type, nullptr);
            }
            {
                StreamBuffer buffer(*this, swapped, GL_PIXEL_UNPACK_BUFFER, 128, word ? 4 : 2,
                                    word ? &distinctWord : &distinctValue);
                Store store(c.store);
                StreamEncoder e(swapped);
                e.u32(c.target).i32(0).i32(0).i32(0);
                if (c.target == GL_TEXTURE_3D) e.i32(0);
                e.i32(c.width).i32(c.height);
                if (c.target == GL_TEXTURE_3D) e.i32(c.depth);
                e.u32(c.format).u32(c.type).u32(kOffset).u32(0);
                EXPECT_EQ(decode(c.target == GL_TEXTURE_3D ? _glTexSubImage3D : _glTexSubImage2D, e), e.size());
                EXPECT_EQ(WLN_SYSTEM(glGetError)(), static_cast<GLenum>(GL_NO_ERROR));
            }
            images[swapped] = textureImage(c.target, image, c.format, c.type);
            WLN_SYSTEM(glDeleteTextures)(1, &tex);
        }
        EXPECT_EQ(images[1], images[0]);
    }
    setNeedSwap(0);
}

// A texture of the other byte order whose pixels in the unpack buffer could
// not be converted (the server keeps no copy of the buffer, or they lie past
// it) is not unpacked: GL would read the application's byte order.
TEST_F(PixelsOnMesa, UnpackBufferPixelsNotConvertedAreNotRead) {
    makeTile(256, 256, 0, 0, 256, 256, 256, 256);
    struct Case {
        const char* name;
        long long copyLimit;
        uint32_t offset;
    };
    const Case cases[] = {
        {"no copy kept", 16, 0},
        {"past the buffer", kWlnBufferCopyLimit, 120},
    };
    setNeedSwap(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> zeros(8, 0);
        GLuint tex = 0;
        WLN_SYSTEM(glGenTextures)(1, &tex);
        WLN_SYSTEM(glBindTexture)(GL_TEXTURE_2D, tex);
        WLN_SYSTEM(glTexImage2D)(GL_TEXTURE_2D, 0, GL_RGBA16, 2, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, zeros.data());
        wlnSetBufferCopyLimit(c.copyLimit);
        testing::internal::CaptureStderr();
        {
            StreamBuffer buffer(*this, true, GL_PIXEL_UNPACK_BUFFER, 128, 2, &distinctValue);
            StreamEncoder e(true);
            e.u32(GL_TEXTURE_2D).i32(0).i32(0).i32(0).i32(2).i32(1).u32(GL_RGBA).u32(GL_UNSIGNED_SHORT);
            e.u32(c.offset).u32(0);
            EXPECT_EQ(decode(_glTexSubImage2D, e), e.size());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        wlnSetBufferCopyLimit(kWlnBufferCopyLimit);
        EXPECT_NE(err.find("Attention WLN: glTexSubImage2D would read pixels of its unpack buffer that were not "
                           "converted: call skipped\n"),
                  std::string::npos)
            << err;
        const std::vector<uint8_t> image = textureImage(GL_TEXTURE_2D, 16, GL_RGBA, GL_UNSIGNED_SHORT);
        EXPECT_EQ(image, std::vector<uint8_t>(16, 0));
        WLN_SYSTEM(glDeleteTextures)(1, &tex);
    }
    setNeedSwap(0);
}

// GL packs into a pixel buffer of a stream of the other byte order under the
// pack store: the buffer's copy takes, in the application's byte order,
// exactly the elements GL wrote, and keeps every other one as it was.
TEST_F(PixelsOnMesa, PackBufferOfTheOtherByteOrderTakesWhatGLWrote) {
    makeTile(256, 256, 0, 0, 256, 256, 256, 256);
    struct Case {
        const char* name;
        GLenum target, internalFormat, format;  // no target: glReadPixels of the cleared window
        int width, height, depth;
        std::map<GLenum, GLint> store;
    };
    const Case cases[] = {
        {"skip rows", GL_TEXTURE_2D, GL_RGBA16, GL_RGBA, 2, 1, 1, {{GL_PACK_SKIP_ROWS, 2}}},
        {"skip pixels and row length",
         GL_TEXTURE_2D,
         GL_RGBA16,
         GL_RGBA,
         2,
         2,
         1,
         {{GL_PACK_SKIP_PIXELS, 1}, {GL_PACK_ROW_LENGTH, 4}}},
        {"alignment", GL_TEXTURE_2D, GL_RGB16, GL_RGB, 3, 2, 1, {{GL_PACK_ALIGNMENT, 8}}},
        {"image height and skip images",
         GL_TEXTURE_3D,
         GL_RGBA16,
         GL_RGBA,
         1,
         1,
         2,
         {{GL_PACK_IMAGE_HEIGHT, 2}, {GL_PACK_SKIP_IMAGES, 1}}},
        {"read pixels", 0, 0, GL_RGBA, 2, 2, 1, {{GL_PACK_SKIP_ROWS, 1}, {GL_PACK_ROW_LENGTH, 3}}},
    };
    constexpr int kOffset = 8;
    constexpr int kBytes = 160;
    constexpr uint16_t kUnwritten = 0xA55A;  // in the application's byte order
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNeedSwap(1);
        const int components = c.format == GL_RGB ? 3 : 4;
        const int elements = c.width * c.height * c.depth * components;
        GLuint tex = 0;
        if (c.target != 0) {
            std::vector<uint16_t> texels(static_cast<size_t>(elements));
            for (int k = 0; k < elements; ++k)
                texels[static_cast<size_t>(k)] = static_cast<uint16_t>(distinctValue(k));
            WLN_SYSTEM(glGenTextures)(1, &tex);
            WLN_SYSTEM(glBindTexture)(c.target, tex);
            WLN_SYSTEM(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
            if (c.target == GL_TEXTURE_3D) {
                WLN_SYSTEM(glTexImage3D)
                (c.target, 0, c.internalFormat, c.width, c.height, c.depth, 0, c.format, GL_UNSIGNED_SHORT,
                 texels.data());
            } else {
                WLN_SYSTEM(glTexImage2D)
                (c.target, 0, c.internalFormat, c.width, c.height, 0, c.format, GL_UNSIGNED_SHORT, texels.data());
            }
            WLN_SYSTEM(glPixelStorei)(GL_UNPACK_ALIGNMENT, 4);
        } else {
            WLN_SYSTEM(glClearColor)(0.25f, 0.5f, 0.75f, 1.0f);
            WLN_SYSTEM(glClear)(GL_COLOR_BUFFER_BIT);
        }
        {
            StreamBuffer buffer(*this, true, GL_PIXEL_PACK_BUFFER, kBytes, 2, [](int) { return uint32_t{kUnwritten}; });
            {
                Store store(c.store);
                StreamEncoder e(true);
                if (c.target != 0) {
                    e.u32(c.target).i32(0).u32(c.format).u32(GL_UNSIGNED_SHORT).u32(kOffset);
                    EXPECT_EQ(decode(_glGetTexImage, e), e.size());
                } else {
                    e.i32(0).i32(0).i32(c.width).i32(c.height).u32(c.format).u32(GL_UNSIGNED_SHORT).i32(2).u32(kOffset);
                    EXPECT_EQ(decode(_glReadPixels, e), e.size());
                }
                transport_.takeRequests();
                EXPECT_EQ(WLN_SYSTEM(glGetError)(), static_cast<GLenum>(GL_NO_ERROR));
            }
            std::vector<uint16_t> gl(kBytes / 2);
            WLN_SYSTEM(glGetBufferSubData)(GL_PIXEL_PACK_BUFFER, 0, kBytes, gl.data());
            const LocalBufferRecord* r = findBufferRecord(41);
            ASSERT_NE(r, nullptr);
            ASSERT_NE(r->data, nullptr);
            std::vector<uint16_t> copy(kBytes / 2);
            std::memcpy(copy.data(), r->data, kBytes);
            // What GL wrote in the application's byte order, the rest unchanged.
            const uint16_t unwritten = __builtin_bswap16(kUnwritten);  // as GL holds it
            std::vector<uint16_t> want(gl.size());
            int written = 0;
            for (size_t k = 0; k < gl.size(); ++k) {
                const bool wrote = gl[k] != unwritten;
                written += wrote;
                want[k] = wrote ? __builtin_bswap16(gl[k]) : unwritten;
            }
            EXPECT_EQ(written, elements);
            EXPECT_EQ(copy, want);
        }
        if (tex != 0) WLN_SYSTEM(glDeleteTextures)(1, &tex);
    }
    setNeedSwap(0);
}

}  // namespace
