// The tile transform as pure arithmetic: the drawable scale, the rectangle
// operations, the vertex-array-range table and bitmap enlargement.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "wall_test_support.h"
#include "wlnAppWindow.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnTileRaster.h"
#include "wlnTileTransform.h"
#include "wlnVertexArrayRanges.h"

namespace {

// Holds one wall for each test: 4096 x 2048 pixels, with the local tile covering x from 2048 to
// 4096 and 1024 rows in height. The transform reads its inputs from globals, so the tests steer it
// by changing display_ and those globals before a call.
class TileTransform : public ::testing::Test {
protected:
    void SetUp() override {
        display_.wall_width = 4096;
        display_.wall_height = 2048;
        display_.tile_x = 2048;
        display_.tile_width = 2048;
        display_.tile_height = 1024;
        currLocalDisplay = &display_;
        WLN_WLN_ENABLE_VAR = true;
    }
    // The aspect flag and the application size are globals of the process; left as they are, one
    // test's values would enter the next test's scale.
    void TearDown() override {
        keepAspectRatio = 1;
        currAppWidth = currAppHeight = 0;
    }
    walltest::WallState state_;
    LocalDisplay display_{};
};

// With the aspect kept, one factor serves both axes: 1024 x 768 on 4096 x 2048 allows 4 across but
// 2.6667 up, and the smaller wins. Without it each axis gets its own quotient.
TEST_F(TileTransform, ScaleOfADrawable) {
    struct Case {
        const char* name;
        int wallW, wallH, appW, appH;
        int keepAspect;
        bool wallMode;
        double scaleX, scaleY;  // computed by hand from the wall's use
    };
    const Case cases[] = {
        // a = 0.75, W a = 3072 > 2048: the height decides, 2048 / 768.
        {"aspect kept, wall too low", 4096, 2048, 1024, 768, 1, true, 2048.0 / 768, 2048.0 / 768},
        // a = 1, W a = 1024 < 4096: the width decides.
        {"aspect kept, wall too narrow", 1024, 4096, 512, 512, 1, true, 2.0, 2.0},
        // W h / w = H exactly: both ways agree on W / w.
        {"the tie", 4096, 3072, 1024, 768, 1, true, 4.0, 4.0},
        {"aspect not kept", 4096, 2048, 1024, 768, 0, true, 4.0, 2048.0 / 768},
        {"wall mode off", 4096, 2048, 1024, 768, 1, false, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display_.wall_width = c.wallW;
        display_.wall_height = c.wallH;
        currAppWidth = c.appW;
        currAppHeight = c.appH;
        keepAspectRatio = c.keepAspect;
        WLN_WLN_ENABLE_VAR = c.wallMode;
        LocalDrawableInfo* d = getLocalDrawableInfo(1);
        // 5 is a marker: in wall mode the transform must overwrite it with 0, and with wall mode
        // off it must leave it alone.
        d->appWindow[0] = 5;
        setTileTransform(d);
        EXPECT_FLOAT_EQ(d->scaleX, static_cast<float>(c.scaleX));
        EXPECT_FLOAT_EQ(d->scaleY, static_cast<float>(c.scaleY));
        EXPECT_EQ(d->appWindow[0], c.wallMode ? 0.0f : 5.0f);
    }
}

TEST_F(TileTransform, ChildrenCopyTheirRootAndSizeZeroKeepsTheScale) {
    currAppWidth = 1024;
    currAppHeight = 768;
    LocalDrawableInfo* root = getLocalDrawableInfo(1);
    // From the globals the scale would be 2.6667 on both axes, so 3 and 5 in the child can come
    // only from the root; being unequal, they also show that x and y are not swapped.
    root->scaleX = 3.0f;
    root->scaleY = 5.0f;
    LocalDrawableInfo* child = getLocalDrawableInfo(2);
    child->rootInfo = root;
    child->appWindow[0] = 7;
    setTileTransform(child);
    EXPECT_EQ(child->scaleX, 3.0f);
    EXPECT_EQ(child->scaleY, 5.0f);
    EXPECT_EQ(child->appWindow[0], 7.0f);  // untouched

    // A window of size 0 from the stream: no infinities, the scale stays.
    for (auto [w, h] : {std::pair{0, 768}, std::pair{1024, 0}}) {
        currAppWidth = w;
        currAppHeight = h;
        testing::internal::CaptureStderr();
        setTileTransform(root);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("WLN Error: application window of size"),
                  std::string::npos);
        EXPECT_EQ(root->scaleX, 3.0f);
        EXPECT_EQ(root->scaleY, 5.0f);
    }

    currLocalDisplay = nullptr;
    testing::internal::CaptureStderr();
    setTileTransform(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WLN Error: No LocalDisplay in setTileTransform\n");
}

// Rectangles are x, y, width, height. Clipping keeps the common part: 0..100 against a tile of
// 50..150 leaves 50..100, so x 50 and width 50. An empty result is given as {-1, -1, 1, 1}.
TEST(Rectangles, ClipToTile) {
    struct Case {
        const char* name;
        float rect[4];
        float tile[4];
        float want[4];
    };
    // A rectangle's origin and size are truncated separately: 10.7 and 5.6 become 10 and 5,
    // whereas the end 16.3 would give width 6. For the tile the end is truncated as a sum: 1365.5
    // + 682.5 = 2048, less 1365, gives 683, not 682. An end that meets the tile's edge, as 0 + 50
    // does at 50, counts as outside.
    const Case cases[] = {
        {"overlapping corner", {0, 0, 100, 100}, {50, 50, 100, 100}, {50, 50, 50, 50}},
        {"entirely left of the tile", {0, 0, 40, 100}, {50, 50, 100, 100}, {-1, -1, 1, 1}},
        {"touching the left edge only", {0, 60, 50, 10}, {50, 50, 100, 100}, {-1, -1, 1, 1}},
        {"truncated before clipping", {10.7f, 0, 5.6f, 10}, {0, 0, 100, 100}, {10, 0, 5, 10}},
        {"inside", {60, 60, 10, 20}, {50, 50, 100, 100}, {60, 60, 10, 20}},
        {"covering the tile", {-10, -10, 500, 500}, {50, 50, 100, 100}, {50, 50, 100, 100}},
        // A negative width keeps its sign; an end beyond the tile is clamped.
        {"negative width", {120, 60, -50, 10}, {50, 50, 100, 100}, {120, 60, -50, 10}},
        {"negative width across the edge", {60, 60, -50, 10}, {50, 50, 100, 100}, {60, 60, -10, 10}},
        // Bounds of a fractional tile are truncated too.
        {"fractional tile origin", {0, 0, 3000, 10}, {1365.5f, 0, 682.5f, 10}, {1365, 0, 683, 10}},
        // Ends beyond int's range (a copy of 2^31 pixels from the stream) are
        // held at its bounds before clipping.
        {"end past int's range", {2e9f, 0, 2e9f, 10}, {50, 50, 100, 100}, {-1, -1, 1, 1}},
        {"both ends past int's range", {-3e9f, 60, 1e10f, 10}, {50, 50, 100, 100}, {50, 60, 100, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[4];
        clipRectToTile(c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.tile[0], c.tile[1], c.tile[2], c.tile[3], out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.want[i]) << i;
    }
    clipRectToTile(0, 0, 1, 1, 0, 0, 1, 1, nullptr);  // nothing to write to
}

TEST_F(TileTransform, ScaleClipAndMoveToTheTile) {
    float out[4];
    scaleRect(1, 2, 3, 4, 2.5f, 0.5f, out);
    EXPECT_EQ(out[0], 2.5f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 7.5f);
    EXPECT_EQ(out[3], 2.0f);
    offsetRect(1, 2, 3, 4, -10, 20, out);
    EXPECT_EQ(out[0], -9.0f);
    EXPECT_EQ(out[1], 22.0f);
    EXPECT_EQ(out[2], 3.0f);

    // Window 1024 x 768 at scale 2.6667 on the tile (2048, 0, 2048, 1024).
    currAppWidth = 1024;
    currAppHeight = 768;
    currDrawableInfo = getLocalDrawableInfo(1);
    setTileTransform(currDrawableInfo);
    float s[4];
    float c[4];
    // s receives the scaled rectangle, c its part on the tile: 1024 x 2.6667 = 2730.67 is cut to
    // 2730, and 2730 - 2048 leaves 682 columns; the height 2048 is held to the tile's 1024.
    scaleAndClipRect(0, 0, 1024, 768, s, c);
    EXPECT_FLOAT_EQ(s[2], 2730.6667f);
    EXPECT_FLOAT_EQ(s[3], 2048.0f);
    EXPECT_EQ(c[0], 2048.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], 682.0f);
    EXPECT_EQ(c[3], 1024.0f);
    rectToTileOrigin(c[0], c[1], c[2], c[3], out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 682.0f);

    WLN_WLN_ENABLE_VAR = false;  // unscaled
    scaleAndClipRect(2100, 0, 10, 10, s, c);
    EXPECT_EQ(s[0], 2100.0f);
    EXPECT_EQ(c[0], 2100.0f);
    EXPECT_EQ(c[2], 10.0f);
}

// addVertexArrayRange answers 1 for a new start, 0 for a start already held, which keeps its first
// end, and -1 when the table is full.
TEST(VertexArrayRanges, PairsAndTheLimit) {
    char memory[200];
    EXPECT_EQ(findVertexArrayRange(&memory[0]), nullptr);
    EXPECT_EQ(addVertexArrayRange(&memory[0], &memory[100]), 1);
    EXPECT_EQ(addVertexArrayRange(&memory[0], &memory[101]), 0);
    EXPECT_EQ(findVertexArrayRange(&memory[0]), &memory[100]);
    // One pair is in the table already, and this adds MAX_VERTEXARRAYRANGES - 2 more, which makes
    // the 127 checked below.
    for (int i = 1; i < MAX_VERTEXARRAYRANGES - 1; ++i) {
        ASSERT_EQ(addVertexArrayRange(&memory[i], &memory[i]), 1) << i;
    }
    EXPECT_EQ(nVertexArrayRanges, 127);
    // The 128th pair fails that call only; the server goes on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(addVertexArrayRange(&memory[150], &memory[150]), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MAX_VERTEXARRAYRANGES exceeded"), std::string::npos);
    EXPECT_EQ(findVertexArrayRange(&memory[150]), nullptr);
    EXPECT_EQ(findVertexArrayRange(&memory[126]), &memory[126]);
    // The table is shared by the process; a count of 0 empties it for later tests.
    nVertexArrayRanges = 0;
}

TEST(BitmapScaling, NearestNeighbourMostSignificantBitFirst) {
    struct Case {
        const char* name;
        std::vector<GLubyte> src;
        int width, height;
        float sx, sy;
        int dw, dh;
        std::vector<GLubyte> want;
    };
    // Rows are packed from the high bit down and padded to whole bytes. 0x81 is 10000001; doubled
    // it is 11000000 00000011, hence 0xC0, 0x03, and the row appears twice. 0xA8 gives the five
    // columns 10101, doubled 1100110011, hence 0xCC, 0xC0.
    const Case cases[] = {
        {"0x81 at scale 2", {0x81}, 8, 1, 2, 2, 16, 2, {0xC0, 0x03, 0xC0, 0x03}},
        {"scale 1 keeps the bits", {0xA5, 0x3C}, 8, 2, 1, 1, 8, 2, {0xA5, 0x3C}},
        // Odd width: rows of (5 + 7) / 8 = 1 byte; at scale 2 ten columns in two bytes.
        {"odd width", {0xA8}, 5, 1, 2, 1, 10, 1, {0xCC, 0xC0}},
        // Scale 1.5: 4 columns become 6, source columns 0 0 1 2 2 3 (steps of 2/3).
        {"scale 1.5", {0x90}, 4, 1, 1.5f, 1, 6, 1, {0xC4}},
        {"rows sampled by the y scale", {0x80, 0x00}, 1, 2, 1, 2, 1, 4, {0x80, 0x80, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GLubyte> out;
        int dw = 0;
        int dh = 0;
        ASSERT_TRUE(wlnScaleBitmap(c.src.data(), c.width, c.height, c.sx, c.sy, &dw, &dh, &out));
        EXPECT_EQ(dw, c.dw);
        EXPECT_EQ(dh, c.dh);
        EXPECT_EQ(out, c.want);
    }
    // Sizes from the stream are bounded before anything is allocated.
    std::vector<GLubyte> out;
    int dw = 0;
    int dh = 0;
    const GLubyte one = 0x80;
    // A million by a million pixels would need 125000 bytes a row, far past the limit; NaN
    // compares false with the bounds. In both cases out must stay empty, which shows that the
    // refusal comes before the allocation.
    EXPECT_FALSE(wlnScaleBitmap(&one, 1, 1, 1e6f, 1e6f, &dw, &dh, &out));
    EXPECT_FALSE(wlnScaleBitmap(&one, 1, 1, NAN, 1, &dw, &dh, &out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
