// The swap's pointer cross and glXUseXFont against Mesa's GL on an X server of
// the test's own: the cross lands where the tile shows the application's
// pointer, and the font's glyphs become display lists.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <memory>
#include <string>

#include "answer_fixture.h"
#include "mesa_decoder_test.h"
#include "wlnDisplayListHooks.h"
#include "wlnGLLibrary.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpcodes.h"
#include "wlnSlots.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

using wlntest::StreamEncoder;

namespace {

constexpr int kSize = 128;
constexpr unsigned long kAppDisplay = 0x21, kDrawable = 0x61;

#define GL(name) WLN_SYSTEM(name)

class GlxCallsOnMesa : public answertest::MesaDecoderTest<kSize> {
protected:
    void SetUp() override {
        MesaDecoderTest::SetUp();
        if (HasFatalFailure()) return;
        // The tile of this server and the application's drawable on it.
        tile_.display = display_;
        tile_.app_display_id = kAppDisplay;
        tile_.tile_width = kSize;
        tile_.tile_height = kSize;
        localDisplayList.append(&tile_);
        currLocalDisplay = &tile_;
        drawable_ = getLocalDrawableInfo(kDrawable);
        currDrawableInfo = drawable_;
        savedWall_ = WLN_WLN_ENABLE_VAR;
        WLN_WLN_ENABLE_VAR = true;
    }

    void TearDown() override {
        WLN_WLN_ENABLE_VAR = savedWall_;
        kel_wln_render_pointer = false;
        currDrawableInfo = nullptr;
        currLocalDisplay = nullptr;
        LocalDisplay* ld = nullptr;
        localDisplayList.removeFirst(&ld);
        MesaDecoderTest::TearDown();
    }

    LocalDisplay tile_{};
    LocalDrawableInfo* drawable_ = nullptr;
    bool savedWall_ = false;
};

// The pointer at (20, 30) of an application window 64 pixels high, on tiles
// that scale the window and lie at different places of the wall.
TEST_F(GlxCallsOnMesa, PointerCrossAtTheTilePosition) {
    struct Case {
        const char* name;
        float scale;
        float tileX, tileY;
        int size;              // the cross drawn
        int centreX, centreY;  // in the tile window, from the bottom
        int lit;               // pixels of the cross
    };
    const Case cases[] = {
        {"unscaled tile at the origin", 1.0f, 0, 0, 10, 20, 34, 36},
        {"unscaled tile further right and up", 1.0f, 8, 4, 10, 12, 30, 36},
        {"tile scaling by 2", 2.0f, 0, 0, 25, 40, 68, 40},
    };
    kel_wln_render_pointer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawable_->scaleX = drawable_->scaleY = c.scale;
        drawable_->appWindow[3] = 64;
        tile_.tile_x = c.tileX;
        tile_.tile_y = c.tileY;
        GL(glClearColor)(0, 0, 0, 1);
        GL(glClear)(GL_COLOR_BUFFER_BIT);
        StreamEncoder e;
        e.op(wlnOp_glXSwapBuffers).ptr(kAppDisplay).ptr(kDrawable).u32(0).u32(0).u32(1).i32(20).i32(30);
        fixture_->decode(e.buffer(), false);
        std::vector<unsigned char> px(kSize * kSize * 4);
        GL(glReadBuffer)(GL_BACK);
        GL(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        GL(glReadPixels)(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        int lit = 0, minX = kSize, maxX = -1, minY = kSize, maxY = -1;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                if (px[(y * kSize + x) * 4] < 128) continue;
                ++lit;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        const int half = (c.size + 1) / 2;
        EXPECT_EQ(lit, c.lit);
        EXPECT_EQ(minX, c.centreX - half);
        EXPECT_EQ(maxX, c.centreX - half + c.size - 1);
        EXPECT_EQ(minY, c.centreY - half);
        EXPECT_EQ(maxY, c.centreY - half + c.size - 1);
        // The state the application had is back.
        GLint alignment = 0;
        GL(glGetIntegerv)(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
        EXPECT_FALSE(GL(glIsEnabled)(GL_BLEND));
    }
}

TEST_F(GlxCallsOnMesa, FontGlyphsBecomeDisplayLists) {
    XFontStruct* probe = XLoadQueryFont(display_, "fixed");
    if (probe == nullptr) GTEST_SKIP() << "the X server has no font \"fixed\"";
    XFreeFont(display_, probe);
    struct Case {
        const char* name;
        const char* font;
        bool fallback;  // the scaled name finds nothing and the default font is used
    };
    const Case cases[] = {
        {"an XLFD name at scale 1", "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1", false},
        {"a name no font has", "-nobody-nothing-medium-r-normal--12-120-75-75-p-67-iso8859-1", true},
    };
    drawable_->scaleX = drawable_->scaleY = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GLuint base = GL(glGenLists)(256);
        StreamEncoder e;
        const std::string name = c.font;
        e.op(wlnOp_glXUseXFont).i32(0).i32(256).i32(static_cast<int32_t>(base));
        e.i32(static_cast<int32_t>(name.size() + 1)).raw(name.c_str(), name.size() + 1);
        answertest::Decoded d = fixture_->decode(e.buffer(), false);
        EXPECT_TRUE(d.ok) << d.err;
        EXPECT_EQ(d.err.find("Attention WLN: Scaled Font") != std::string::npos, c.fallback) << d.err;
        EXPECT_TRUE(GL(glIsList)(base + 'A'));
        // The glyphs' lists are lists a glDeleteLists reaches.
        EXPECT_GE(highest_display_list_name(), base + 255);
        GL(glDeleteLists)(base, 256);
    }

    // GL makes a list of every glyph of the range: more than a glGenLists may
    // make is refused, and the next command is decoded.
    StreamEncoder e;
    const std::string name = "fixed";
    e.op(wlnOp_glXUseXFont).i32(0).i32(1 << 21).i32(1);
    e.i32(static_cast<int32_t>(name.size() + 1)).raw(name.c_str(), name.size() + 1);
    e.op(wlnOp_glEnable).u32(GL_BLEND);
    answertest::Decoded d = fixture_->decode(e.buffer(), false);
    EXPECT_TRUE(d.ok) << d.err;
    EXPECT_NE(d.err.find("Attention WLN: glXUseXFont of 2097152 lists refused"), std::string::npos) << d.err;
    EXPECT_FALSE(GL(glIsList)(1 + 'A'));
    EXPECT_TRUE(GL(glIsEnabled)(GL_BLEND));
    GL(glDisable)(GL_BLEND);
}

}  // namespace
