// Pictures of a 2 x 2 wall: each scene is drawn on four tiles through the
// live table (the tiling overloads in place) and once by Mesa directly at the
// wall's size; every tile must equal its part of the wall picture. Flat,
// axis-aligned geometry, bitmaps and images exactly; smooth shading within one
// level. A failing comparison saves the difference (kept with WLN_TEST_KEEP).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <string>
#include <vector>

#include "picture.h"
#include "temp_dir.h"
#include "tile_gl_support.h"
#include "wall_test_support.h"
#include "wall_xvfb.h"
#include "wlnModeFlags.h"
#include "wlnSlots.h"
#include "wlnTileOverloads.h"
#include "wlnTransportBinding.h"

namespace {

// Wall and tile sizes: powers of two keep the projections exact.
constexpr int kTile = 128;
constexpr int kWall = 2 * kTile;

// A scene draws with the table it is given: the live one on the tiles, the
// real one for the wall picture. The application's window is the wall shrunk
// by `div` (its viewport and scissor boxes shrink with it); the wall picture
// is drawn at the wall's size with what the tiles enlarge (point sizes, pixel
// zoom, bitmaps) enlarged by `scale` by hand.
struct Calls {
    wlnProc* table;
    int div;
    int scale;
    template <class Fn>
    Fn get(int op) const {
        return reinterpret_cast<Fn>(table[op]);
    }
    // A length of the application's window for a length of the wall.
    int app(int wall) const { return wall / div; }
};
#define CALL(name) calls.get<decltype(&::name)>(wlnOp_##name)

using Scene = void (*)(const Calls& calls);

// Clears the wall and sets a viewport (wall pixels) and an orthographic
// projection in wall units, which stay the same whatever the window's size.
void clearAndOrtho(const Calls& calls, int x, int y, int w, int h) {
    CALL(glViewport)(calls.app(x), calls.app(y), calls.app(w), calls.app(h));
    CALL(glClearColor)(0, 0, 0, 1);
    CALL(glClear)(GL_COLOR_BUFFER_BIT);
    CALL(glMatrixMode)(GL_PROJECTION);
    CALL(glLoadIdentity)();
    CALL(glOrtho)(0, w, 0, h, -1, 1);
    CALL(glMatrixMode)(GL_MODELVIEW);
    CALL(glLoadIdentity)();
}

void viewport(const Calls& calls, int x, int y, int w, int h) {
    CALL(glViewport)(calls.app(x), calls.app(y), calls.app(w), calls.app(h));
}

void quad(const Calls& calls, float r, float g, float b, float x0, float y0, float x1, float y1) {
    CALL(glColor3f)(r, g, b);
    CALL(glBegin)(GL_QUADS);
    CALL(glVertex2f)(x0, y0);
    CALL(glVertex2f)(x1, y0);
    CALL(glVertex2f)(x1, y1);
    CALL(glVertex2f)(x0, y1);
    CALL(glEnd)();
}

// Quads in a viewport that crosses both seams.
void quadsAcrossSeams(const Calls& calls) {
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    viewport(calls, 64, 32, 128, 192);
    CALL(glMatrixMode)(GL_PROJECTION);
    CALL(glLoadIdentity)();
    CALL(glOrtho)(0, 1, 0, 1, -1, 1);
    CALL(glMatrixMode)(GL_MODELVIEW);
    quad(calls, 1, 0, 0, 0, 0, 0.5f, 0.5f);
    quad(calls, 0, 1, 0, 0.5f, 0, 1, 0.5f);
    quad(calls, 0, 0, 1, 0.25f, 0.5f, 0.75f, 1);
    quad(calls, 1, 1, 0, 0.125f, 0.125f, 0.875f, 0.25f);
}

// A viewport wholly on the lower left tile: the others show only the clear colour.
void viewportOnOneTile(const Calls& calls) {
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    viewport(calls, 16, 8, 96, 64);
    CALL(glMatrixMode)(GL_PROJECTION);
    CALL(glLoadIdentity)();
    CALL(glOrtho)(-1, 1, -1, 1, -1, 1);
    CALL(glMatrixMode)(GL_MODELVIEW);
    quad(calls, 1, 0, 1, -1, -1, 1, 1);
    quad(calls, 0, 1, 1, -0.5f, -0.5f, 0.5f, 0.5f);
}

// A scissor box across the vertical seam.
void scissorAcrossSeam(const Calls& calls) {
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    CALL(glEnable)(GL_SCISSOR_TEST);
    CALL(glScissor)(calls.app(100), calls.app(20), calls.app(60), calls.app(40));
    CALL(glClearColor)(1, 1, 1, 1);
    CALL(glClear)(GL_COLOR_BUFFER_BIT);
    quad(calls, 1, 0, 0, 0, 0, kWall, 30);
    CALL(glDisable)(GL_SCISSOR_TEST);
}

// An 8 x 13 glyph enlarged by hand: every bit becomes a block of scale x scale.
std::vector<GLubyte> enlargedGlyph(const GLubyte* glyph, int scale) {
    const int width = 8 * scale;
    const int rowBytes = (width + 7) / 8;
    std::vector<GLubyte> out(static_cast<size_t>(rowBytes) * 13 * scale, 0);
    for (int y = 0; y < 13 * scale; ++y) {
        for (int x = 0; x < width; ++x) {
            if (glyph[y / scale] & (0x80 >> (x / scale))) out[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
        }
    }
    return out;
}

// 8 x 13 glyphs chained by their moves, across both seams.
void bitmapString(const Calls& calls) {
    static const GLubyte glyphs[3][13] = {
        {0x00, 0xC3, 0xC3, 0xC3, 0xC3, 0xFF, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x00},
        {0x00, 0xFE, 0xC7, 0xC3, 0xC3, 0xC7, 0xFE, 0xC7, 0xC3, 0xC3, 0xC7, 0xFE, 0x00},
        {0x00, 0x7E, 0xE7, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xE7, 0x7E, 0x00},
    };
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    CALL(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
    CALL(glColor3f)(1, 1, 0);
    CALL(glRasterPos2f)(100.25f, 120.25f);
    const int s = calls.scale;
    for (int i = 0; i < 6; ++i) {
        std::vector<GLubyte> glyph = enlargedGlyph(glyphs[i % 3], s);
        CALL(glBitmap)(8 * s, 13 * s, 0, 0, 10.0f * s, 2.0f * s, glyph.data());
    }
}

// Images across a seam, at zoom (1, 1) and (2, -1).
void imagesAcrossSeam(const Calls& calls) {
    static std::vector<GLubyte> image = [] {
        std::vector<GLubyte> v(20 * 10 * 3);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                GLubyte* p = &v[(y * 20 + x) * 3];
                p[0] = static_cast<GLubyte>(x * 12);
                p[1] = static_cast<GLubyte>(y * 25);
                p[2] = static_cast<GLubyte>(255 - x * 12);
            }
        }
        return v;
    }();
    const float s = static_cast<float>(calls.scale);
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    CALL(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
    CALL(glPixelZoom)(s, s);
    CALL(glRasterPos2f)(118.25f, 90.25f);
    CALL(glDrawPixels)(20, 10, GL_RGB, GL_UNSIGNED_BYTE, image.data());
    CALL(glPixelZoom)(2 * s, -s);
    CALL(glRasterPos2f)(100.25f, 140.25f);
    CALL(glDrawPixels)(20, 10, GL_RGB, GL_UNSIGNED_BYTE, image.data());
    CALL(glPixelZoom)(1, 1);
}

// Points of a few sizes away from the seams.
void points(const Calls& calls) {
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    CALL(glPointSize)(3.0f * calls.scale);
    CALL(glBegin)(GL_POINTS);
    CALL(glColor3f)(1, 0, 0);
    CALL(glVertex2f)(30.5f, 30.5f);
    CALL(glColor3f)(0, 1, 0);
    CALL(glVertex2f)(200, 40);
    CALL(glColor3f)(0, 0, 1);
    CALL(glVertex2f)(60.5f, 220.5f);
    CALL(glEnd)();
    CALL(glPointSize)(1);
}

// Smooth-shaded triangles across both seams.
void smoothTriangles(const Calls& calls) {
    clearAndOrtho(calls, 0, 0, kWall, kWall);
    CALL(glShadeModel)(GL_SMOOTH);
    CALL(glBegin)(GL_TRIANGLES);
    CALL(glColor3f)(1, 0, 0);
    CALL(glVertex2f)(20, 30);
    CALL(glColor3f)(0, 1, 0);
    CALL(glVertex2f)(230, 90);
    CALL(glColor3f)(0, 0, 1);
    CALL(glVertex2f)(100, 240);
    CALL(glEnd)();
}

struct Case {
    const char* name;
    Scene scene;
    int tolerance;
    double share;
};

class WallPictures : public tiletest::TileSuite<kWall, kWall> {
protected:
    void SetUp() override {
        TileSuite::SetUp();
        std::string lines;
        for (int i = 0; i < 4; ++i) {
            lines += xvfb_->screen(0) + " " + std::to_string(kWall) + " " + std::to_string(kWall) + " " +
                     std::to_string((i % 2) * kTile) + " " + std::to_string((i / 2) * kTile) + " " +
                     std::to_string(kTile) + " " + std::to_string(kTile) + " plain\n";
        }
        tiletest::writeWallFile(dir_.file("wall.cfg"), lines);
        wlnInstallTileOverloads(glOpTable);
        for (int i = 0; i < 4; ++i) {
            tiles_[i] = std::make_unique<tiletest::GLTile>();
            ASSERT_TRUE(tiles_[i]->open(i, 0x200 + i, kTile, kTile));
        }
        reference_ = XOpenDisplay(xvfb_->display().c_str());
        ASSERT_NE(reference_, nullptr);
        int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, 0};
        XVisualInfo* vi = WLN_SYSTEM(glXChooseVisual)(reference_, 0, attrs);
        ASSERT_NE(vi, nullptr);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(reference_, RootWindow(reference_, 0), vi->visual, AllocNone);
        referenceWindow_ = XCreateWindow(reference_, RootWindow(reference_, 0), 0, 0, kWall, kWall, 0, vi->depth,
                                         InputOutput, vi->visual, CWColormap, &wa);
        referenceContext_ = WLN_SYSTEM(glXCreateContext)(reference_, vi, nullptr, True);
        XFree(vi);
        ASSERT_NE(referenceContext_, nullptr);
    }
    void TearDown() override {
        for (auto& t : tiles_)
            t.reset();
        if (reference_ != nullptr) {
            WLN_SYSTEM(glXMakeCurrent)(reference_, 0, nullptr);
            if (referenceContext_ != nullptr) WLN_SYSTEM(glXDestroyContext)(reference_, referenceContext_);
            XDestroyWindow(reference_, referenceWindow_);
            XCloseDisplay(reference_);
        }
        TileSuite::TearDown();
    }

    static wlntest::Image readBack(int w, int h) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
        WLN_SYSTEM(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        WLN_SYSTEM(glReadPixels)(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return wlntest::fromGLReadPixels(w, h, px.data());
    }

    // The wall picture, with what the tiles enlarge by `scale` enlarged by hand.
    wlntest::Image drawWall(Scene scene, int scale) {
        WLN_SYSTEM(glXMakeCurrent)(reference_, referenceWindow_, referenceContext_);
        scene(Calls{system_glOpTable, 1, scale});
        return readBack(kWall, kWall);
    }

    // Tile i of an application window of the wall's size divided by `div`.
    wlntest::Image drawTile(int i, Scene scene, int div) {
        tiles_[i]->makeCurrent(kWall / div, kWall / div);
        scene(Calls{glOpTable, div, 1});
        return readBack(kTile, kTile);
    }

    // Every tile equals its part of the wall picture.
    void compareTiles(const Case& c, int scale) {
        const wlntest::Image wall = drawWall(c.scene, scale);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("tile " + std::to_string(i));
            const wlntest::Image got = drawTile(i, c.scene, scale);
            // Tile i lies at ((i % 2) * 128, (i / 2) * 128) from the wall's lower left.
            const wlntest::Image want = wlntest::crop(wall, (i % 2) * kTile, kWall - (i / 2 + 1) * kTile, kTile, kTile);
            const std::string diff = dir_.file(std::to_string(scale) + "_tile" + std::to_string(i) + "_diff.png");
            auto r = wlntest::compareImages(got, want, c.tolerance, c.share, diff);
            EXPECT_TRUE(r.same) << r.differing << " pixels differ, " << r.beyondTolerance
                                << " beyond the tolerance, largest " << r.largest << "; difference in " << r.diffPng;
        }
    }

    std::unique_ptr<tiletest::GLTile> tiles_[4];
    Display* reference_ = nullptr;
    Window referenceWindow_ = 0;
    GLXContext referenceContext_ = nullptr;
};

const Case kScenes[] = {
    {"quads in a viewport across the seams", quadsAcrossSeams, 0, 0.0},
    {"a viewport wholly on one tile", viewportOnOneTile, 0, 0.0},
    {"a scissor box across a seam", scissorAcrossSeam, 0, 0.0},
    {"a bitmap string across the seams", bitmapString, 0, 0.0},
    {"images across a seam, zoom (1, 1) and (2, -1)", imagesAcrossSeam, 0, 0.0},
    {"points away from the seams", points, 0, 0.0},
    // Colours are interpolated over each tile's own part of the triangle:
    // rounding may differ by one level anywhere on the face, never more.
    {"smooth-shaded triangles", smoothTriangles, 1, 0.25},
};

TEST_F(WallPictures, ApplicationWindowOfTheWallsSize) {
    for (const Case& c : kScenes) {
        SCOPED_TRACE(c.name);
        compareTiles(c, 1);
    }
}

TEST_F(WallPictures, ApplicationWindowEnlargedTwice) {
    for (const Case& c : kScenes) {
        SCOPED_TRACE(c.name);
        compareTiles(c, 2);
    }
}

}  // namespace
