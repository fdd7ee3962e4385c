// The pixel decoders against Mesa on an X server of the test's own, on one
// tile of a wall driven in-process through the live table (the tiling
// overloads and the QV entries in place).
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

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

}  // namespace
