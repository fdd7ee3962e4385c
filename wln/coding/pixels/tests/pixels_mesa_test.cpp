// The pixel decoders against Mesa on an X server of the test's own, on one
// tile of a wall driven in-process through the live table (the tiling
// overloads and the QV entries in place).
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tile_gl_support.h"
#include "wlnByteOrder.h"
#include "wlnOpcodes.h"
#include "wlnQVEntryPoints.h"
#include "wlnRecordingTable.h"
#include "wlnSlots.h"
#include "wlnStreamEncoder.h"
#include "wlnTileOverloads.h"
#include "wlnPixelDecoders.h"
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

}  // namespace
