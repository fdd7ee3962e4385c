// The tiling overloads against Mesa on an X server of the test's own, driven
// in-process through the live entry-point table: the tile projection after the
// matrix calls, the viewport example, state queries, the attribute stack,
// raster positions, images, bitmaps and points.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <array>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gl_matrix.h"
#include "temp_dir.h"
#include "tile_gl_support.h"
#include "wall_test_support.h"
#include "wall_xvfb.h"
#include "wlnGLLibrary.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnSlots.h"
#include "wlnTileOverloads.h"
#include "wlnTileProjection.h"
#include "wlnTileTransform.h"
#include "wlnTileViewport.h"
#include "wlnTransportBinding.h"

namespace {

using glmatrix::frustum;
using glmatrix::identity;
using glmatrix::Matrix;
using glmatrix::multiply;
using glmatrix::ortho;
using glmatrix::transpose;

// What the tile projection must be over an application projection p: scale
// by (projScaleX, projScaleY, 1) after a translation by (-projTransX, -projTransY).
Matrix tileProjection(const LocalDrawableInfo* d, const Matrix& p) {
    Matrix s = identity();
    s[0] = d->projScaleX;
    s[5] = d->projScaleY;
    Matrix t = identity();
    t[12] = -d->projTransX;
    t[13] = -d->projTransY;
    return multiply(multiply(s, t), p);
}

void expectNear(const Matrix& got, const Matrix& want) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6 * std::max(1.0, std::fabs(want[i]))) << "element " << i;
    }
}

// Typed calls through the live table, as the decoders make them.
#define LIVE(name) WLN_LIVE(name)
#define REAL(name) WLN_SYSTEM(name)

Matrix realProjection() {
    Matrix m;
    REAL(glGetDoublev)(GL_PROJECTION_MATRIX, m.data());
    return m;
}

class TileGL : public tiletest::TileSuite<320, 240> {
protected:
    // One tile of a wall, with a window and a context made current as the
    // make-current overloads leave them, and the application window's size.
    void makeTile(int wallW, int wallH, float tx, float ty, float tw, float th, int appW, int appH) {
        tiletest::writeWallFile(dir_.file("wall.cfg"), xvfb_->screen(0) + " " + std::to_string(wallW) + " " +
                                                           std::to_string(wallH) + " " + std::to_string(tx) + " " +
                                                           std::to_string(ty) + " " + std::to_string(tw) + " " +
                                                           std::to_string(th) + " plain\n");
        ASSERT_TRUE(tile_.open(0, 0x100, 1024, 1024));
        wlnInstallTileOverloads(glOpTable);
        tile_.makeCurrent(appW, appH);
        drawable_ = tile_.drawable;
    }

    tiletest::GLTile tile_;
    LocalDrawableInfo* drawable_ = nullptr;
    LocalContextInfo& context_ = tile_.context;
};

TEST_F(TileGL, ViewportExampleAndStateQueries) {
    // Wall 4096 x 2048, window 1024 x 768 (scale 2.6667), tile (2048, 0, 2048, 1024).
    makeTile(4096, 2048, 2048, 0, 2048, 1024, 1024, 768);
    EXPECT_FLOAT_EQ(drawable_->scaleX, 2048.0f / 768);
    // The tile window holds the window's share of the tile.
    EXPECT_EQ(drawable_->localRect[0], 0.0f);
    EXPECT_EQ(drawable_->localRect[2], 682.0f);
    EXPECT_EQ(drawable_->localRect[3], 1024.0f);
    // left 0.5, right 0.9995, bottom -1, top 0.
    const double s = 2730.6666666666667;
    const double left = 2 * 2048 / s - 1;
    const double right = 2 * 2730 / s - 1;
    EXPECT_NEAR(left, 0.5, 1e-4);
    EXPECT_NEAR(right, 0.9995, 1e-4);
    EXPECT_FLOAT_EQ(drawable_->projScaleX, static_cast<float>(2 / (right - left)));
    EXPECT_FLOAT_EQ(drawable_->projTransX, static_cast<float>((right + left) / 2));
    EXPECT_FLOAT_EQ(drawable_->projScaleY, 2.0f);
    EXPECT_FLOAT_EQ(drawable_->projTransY, -0.5f);

    GLint tileViewport[4];
    REAL(glGetIntegerv)(GL_VIEWPORT, tileViewport);
    EXPECT_EQ(std::vector<GLint>(tileViewport, tileViewport + 4), (std::vector<GLint>{0, 0, 682, 1024}));

    // The application sees its own viewport in every type.
    GLint vi[4];
    GLfloat vf[4];
    GLdouble vd[4];
    GLboolean vb[4];
    LIVE(glGetIntegerv)(GL_VIEWPORT, vi);
    LIVE(glGetFloatv)(GL_VIEWPORT, vf);
    LIVE(glGetDoublev)(GL_VIEWPORT, vd);
    LIVE(glGetBooleanv)(GL_VIEWPORT, vb);
    EXPECT_EQ(std::vector<GLint>(vi, vi + 4), (std::vector<GLint>{0, 0, 1024, 768}));
    EXPECT_EQ(vf[2], 1024.0f);
    EXPECT_EQ(vd[3], 768.0);
    EXPECT_EQ(vb[0], GL_FALSE);
    EXPECT_EQ(vb[2], GL_TRUE);
    // Other state: GL's own typed answer, integers with all their bits.
    GLint real = 0;
    GLint live = 0;
    REAL(glGetIntegerv)(GL_MAX_TEXTURE_SIZE, &real);
    LIVE(glGetIntegerv)(GL_MAX_TEXTURE_SIZE, &live);
    EXPECT_EQ(live, real);
    // A mask above the range of an int: GL's own integer answer, not a double cut down.
    LIVE(glStencilMask)(0xFFFFFFFFu);
    GLint realMask = 0;
    GLint liveMask = 0;
    REAL(glGetIntegerv)(GL_STENCIL_WRITEMASK, &realMask);
    LIVE(glGetIntegerv)(GL_STENCIL_WRITEMASK, &liveMask);
    EXPECT_EQ(liveMask, realMask);

    // Without a current drawable: zeros, and a viewport call changes nothing.
    currDrawableInfo = nullptr;
    LIVE(glGetIntegerv)(GL_VIEWPORT, vi);
    EXPECT_EQ(std::vector<GLint>(vi, vi + 4), (std::vector<GLint>{0, 0, 0, 0}));
    testing::internal::CaptureStderr();
    LIVE(glViewport)(1, 2, 3, 4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no current Drawable or Context for glViewport"),
              std::string::npos);
    REAL(glGetIntegerv)(GL_VIEWPORT, tileViewport);
    EXPECT_EQ(tileViewport[2], 682);
}

TEST_F(TileGL, ProjectionAfterMatrixCalls) {
    makeTile(4096, 2048, 2048, 0, 2048, 1024, 1024, 768);
    const Matrix m = [] {
        Matrix r = frustum(-1, 2, -0.5, 1.5, 1, 10);
        r[12] = 0.25;
        return r;
    }();
    const Matrix mt = transpose(m);
    std::array<float, 16> mf;
    for (int i = 0; i < 16; ++i)
        mf[i] = static_cast<float>(m[i]);

    struct Case {
        const char* name;
        std::function<void()> calls;
        Matrix app;  // the application's projection afterwards
    };
    const std::vector<Case> cases = {
        {"glOrtho",
         [] {
             LIVE(glLoadIdentity)();
             LIVE(glOrtho)(-2, 3, -1, 4, -5, 6);
         },
         ortho(-2, 3, -1, 4, -5, 6)},
        {"glFrustum",
         [] {
             LIVE(glLoadIdentity)();
             LIVE(glFrustum)(-1, 2, -0.5, 1.5, 1, 10);
         },
         frustum(-1, 2, -0.5, 1.5, 1, 10)},
        {"glLoadMatrixd",
         [&] {
             LIVE(glLoadMatrixd)
             (m.data());
         },
         m},
        {"glLoadMatrixf",
         [&] {
             LIVE(glLoadMatrixf)
             (mf.data());
         },
         m},
        {"glLoadTransposeMatrixd",
         [&] {
             LIVE(glLoadTransposeMatrixd)
             (mt.data());
         },
         m},
        {"glLoadTransposeMatrixdARB",
         [&] {
             LIVE(glLoadTransposeMatrixdARB)
             (mt.data());
         },
         m},
        {"glMultTransposeMatrixdARB",
         [&] {
             LIVE(glLoadIdentity)();
             LIVE(glScaled)(2, 2, 2);
             LIVE(glMultTransposeMatrixdARB)(mt.data());
         },
         [&] {
             Matrix s = identity();
             s[0] = s[5] = s[10] = 2;
             return multiply(s, m);
         }()},
        {"push, change, pop",
         [&] {
             LIVE(glLoadMatrixd)(m.data());
             LIVE(glPushMatrix)();
             LIVE(glOrtho)(0, 1, 0, 1, -1, 1);
             LIVE(glPopMatrix)();
         },
         m},
        {"push and change",
         [&] {
             LIVE(glLoadIdentity)();
             LIVE(glPushMatrix)();
             LIVE(glTranslated)(1, 2, 3);
         },
         [] {
             Matrix t = identity();
             t[12] = 1;
             t[13] = 2;
             t[14] = 3;
             return t;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIVE(glMatrixMode)(GL_PROJECTION);
        c.calls();
        expectNear(realProjection(), tileProjection(drawable_, c.app));
        // Under the tile projection lies the application's own.
        REAL(glPopMatrix)();
        expectNear(realProjection(), c.app);
        REAL(glPushMatrix)();
        REAL(glLoadMatrixd)(tileProjection(drawable_, c.app).data());
    }

    // In modelview mode the calls reach the modelview matrix only.
    const Matrix before = realProjection();
    LIVE(glMatrixMode)(GL_MODELVIEW);
    LIVE(glLoadIdentity)();
    LIVE(glOrtho)(-2, 3, -1, 4, -5, 6);
    expectNear(realProjection(), before);
    Matrix mv;
    REAL(glGetDoublev)(GL_MODELVIEW_MATRIX, mv.data());
    expectNear(mv, ortho(-2, 3, -1, 4, -5, 6));

    // Without a current drawable every matrix call is dropped.
    currDrawableInfo = nullptr;
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glLoadIdentity)();
    GLint mode = 0;
    REAL(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    REAL(glGetDoublev)(GL_MODELVIEW_MATRIX, mv.data());
    expectNear(mv, ortho(-2, 3, -1, 4, -5, 6));
}

TEST_F(TileGL, AttributeStackRestoresTheTilingState) {
    makeTile(4096, 2048, 2048, 0, 2048, 1024, 1024, 768);
    GLint tile[4];
    const float projScaleX = drawable_->projScaleX;
    struct Case {
        const char* name;
        GLbitfield mask;
        std::vector<GLint> appViewport;   // what the application sees after the pop
        std::vector<GLint> tileViewport;  // what GL has
    };
    const Case cases[] = {
        {"with the viewport bit", GL_VIEWPORT_BIT, {0, 0, 1024, 768}, {0, 0, 682, 1024}},
        // Without it the viewport set since the push stays, as in GL.
        {"without the viewport bit", GL_CURRENT_BIT, {512, 0, 512, 768}, {0, 0, 682, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIVE(glViewport)(0, 0, 1024, 768);
        LIVE(glPushAttrib)(c.mask);
        EXPECT_EQ(context_.attrStack->depth, 1);
        LIVE(glViewport)(512, 0, 512, 768);
        LIVE(glPopAttrib)();
        EXPECT_EQ(context_.attrStack->depth, 0);
        GLint app[4];
        LIVE(glGetIntegerv)(GL_VIEWPORT, app);
        EXPECT_EQ(std::vector<GLint>(app, app + 4), c.appViewport);
        REAL(glGetIntegerv)(GL_VIEWPORT, tile);
        EXPECT_EQ(std::vector<GLint>(tile, tile + 4), c.tileViewport);
        EXPECT_EQ(std::vector<int>(context_.attrStack->viewport, context_.attrStack->viewport + 4),
                  std::vector<int>(app, app + 4));
    }
    // Back at the first viewport the projection is the first one again.
    LIVE(glViewport)(0, 0, 1024, 768);
    EXPECT_EQ(drawable_->projScaleX, projScaleX);
    // A current drawable without its context: the stack calls are dropped.
    drawable_->contextInfo = nullptr;
    LIVE(glPushAttrib)(GL_VIEWPORT_BIT);
    LIVE(glPopAttrib)();
    LIVE(glMatrixMode)(GL_TEXTURE);
    drawable_->contextInfo = &context_;
    EXPECT_EQ(context_.attrStack->previous, nullptr);
    GLint depth = -1;
    REAL(glGetIntegerv)(GL_ATTRIB_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 0);
    // A pop with only the bottom entry pops GL's stack, not the shadow.
    REAL(glPushAttrib)(GL_ALL_ATTRIB_BITS);
    LIVE(glPopAttrib)();
    EXPECT_EQ(context_.attrStack->previous, nullptr);
    // Matrix mode comes back with the transform bit.
    LIVE(glMatrixMode)(GL_MODELVIEW);
    LIVE(glPushAttrib)(GL_TRANSFORM_BIT);
    LIVE(glMatrixMode)(GL_TEXTURE);
    LIVE(glPopAttrib)();
    EXPECT_EQ(context_.attrStack->matrixMode, static_cast<GLenum>(GL_MODELVIEW));
    GLint mode = 0;
    REAL(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(TileGL, ViewportsOffTheTileAndOfSizeZero) {
    makeTile(4096, 2048, 2048, 0, 2048, 1024, 1024, 768);
    const float projScaleX = drawable_->projScaleX;
    // Wholly on the left half of the wall: nothing of it on this tile.
    LIVE(glViewport)(0, 0, 100, 100);
    GLint tile[4];
    REAL(glGetIntegerv)(GL_VIEWPORT, tile);
    EXPECT_EQ(std::vector<GLint>(tile, tile + 4), (std::vector<GLint>{-2049, -1, 1, 1}));
    // Size 0: the previous projection stays, GL's viewport is empty.
    LIVE(glViewport)(0, 0, 1024, 768);
    testing::internal::CaptureStderr();
    LIVE(glViewport)(10, 10, 0, 768);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tile projection kept"), std::string::npos);
    EXPECT_EQ(drawable_->projScaleX, projScaleX);
    EXPECT_TRUE(std::isfinite(drawable_->projTransX));
    REAL(glGetIntegerv)(GL_VIEWPORT, tile);
    EXPECT_EQ(tile[2], 0);
    EXPECT_EQ(tile[3], 0);
}

TEST_F(TileGL, ScissorBoxes) {
    makeTile(4096, 2048, 2048, 0, 2048, 1024, 1024, 768);
    struct Case {
        const char* name;
        GLint box[4];
        std::vector<GLint> want;
    };
    const Case cases[] = {
        // (1866.67, 0, 533.33, 266.67) on the wall; its part from x 2048 on.
        {"across the seam", {700, 0, 200, 100}, {0, 0, 351, 266}},
        {"off the tile", {0, 0, 100, 100}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIVE(glScissor)(c.box[0], c.box[1], c.box[2], c.box[3]);
        GLint got[4];
        REAL(glGetIntegerv)(GL_SCISSOR_BOX, got);
        EXPECT_EQ(std::vector<GLint>(got, got + 4), c.want);
    }
}

TEST_F(TileGL, RasterPositionsImagesAndPoints) {
    // A wall that is one tile of 512 x 512 at scale 1: identity matrices give
    // the tile viewport (0, 0, 512, 512).
    makeTile(512, 512, 0, 0, 512, 512, 512, 512);
    LIVE(glRasterPos2f)(0, 0);
    EXPECT_EQ(context_.attrStack->rasterPos[3], 1.0);
    GLfloat pos[4];
    GLboolean valid = GL_FALSE;
    REAL(glGetFloatv)(GL_CURRENT_RASTER_POSITION, pos);
    REAL(glGetBooleanv)(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(pos[0], 256.0f);
    EXPECT_EQ(pos[1], 256.0f);
    // The window depth of z 0 is 0.5, not the near plane.
    EXPECT_FLOAT_EQ(pos[2], 0.5f);
    EXPECT_EQ(context_.windowPos[0], 256.0);
    EXPECT_EQ(context_.windowPos[2], 0.5);

    // A clip w of 0 has no window position: GL's raster position is invalid,
    // the matrices are as they were, and no image is drawn from it.
    Matrix mvBefore;
    REAL(glGetDoublev)(GL_MODELVIEW_MATRIX, mvBefore.data());
    LIVE(glRasterPos4d)(1, 1, 0, 0);
    REAL(glGetBooleanv)(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(context_.windowPos[3], 0.0);
    Matrix mv;
    REAL(glGetDoublev)(GL_MODELVIEW_MATRIX, mv.data());
    expectNear(mv, mvBefore);
    GLint mode = 0;
    REAL(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);

    // Images keep the zoom GL had and are drawn at the raster depth.
    const unsigned char red[4 * 4 * 3] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0,
                                          255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0,
                                          255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    REAL(glClearColor)(0, 0, 0, 0);
    REAL(glClearDepth)(1.0);
    REAL(glClear)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    REAL(glEnable)(GL_DEPTH_TEST);
    REAL(glPixelZoom)(2, 1);
    LIVE(glRasterPos2f)(-0.5f, -0.5f);  // window (128, 128)
    LIVE(glDrawPixels)(4, 4, GL_RGB, GL_UNSIGNED_BYTE, red);
    GLfloat zoom[2];
    REAL(glGetFloatv)(GL_ZOOM_X, &zoom[0]);
    REAL(glGetFloatv)(GL_ZOOM_Y, &zoom[1]);
    EXPECT_EQ(zoom[0], 2.0f);
    EXPECT_EQ(zoom[1], 1.0f);
    unsigned char px[3] = {0, 0, 0};
    REAL(glReadPixels)(135, 131, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);  // drawn in front of the cleared depth buffer
    REAL(glReadPixels)(136, 131, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 0);  // 4 pixels at zoom 2 end at x = 136
    REAL(glDisable)(GL_DEPTH_TEST);
    REAL(glPixelZoom)(1, 1);

    // An image wholly left of the tile is not drawn.
    context_.windowPos[0] = -100;
    context_.windowPos[1] = 10;
    REAL(glClear)(GL_COLOR_BUFFER_BIT);
    LIVE(glDrawPixels)(4, 4, GL_RGB, GL_UNSIGNED_BYTE, red);
    REAL(glReadPixels)(0, 10, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 0);

    // Points follow the scale, with a floor.
    drawable_->scaleX = 2;
    GLfloat size = 0;
    LIVE(glPointSize)(3);
    REAL(glGetFloatv)(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 6.0f);
    LIVE(glPointSize)(0.001f);
    REAL(glGetFloatv)(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 1.0f);

    // A scaled bitmap without bits only moves the raster position by the scaled
    // move and leaves the unpack state as it was.
    drawable_->scaleY = 3;
    LIVE(glRasterPos2f)(0, 0);
    REAL(glPixelStorei)(GL_UNPACK_ALIGNMENT, 4);
    REAL(glPixelStorei)(GL_UNPACK_ROW_LENGTH, 7);
    LIVE(glBitmap)(0, 0, 0, 0, 5, 2, nullptr);
    REAL(glGetFloatv)(GL_CURRENT_RASTER_POSITION, pos);
    EXPECT_EQ(pos[0], 266.0f);
    EXPECT_EQ(pos[1], 262.0f);
    EXPECT_EQ(context_.windowPos[0], 266.0);
    EXPECT_EQ(context_.windowPos[1], 262.0);
    GLint alignment = 0;
    GLint rowLength = 0;
    REAL(glGetIntegerv)(GL_UNPACK_ALIGNMENT, &alignment);
    REAL(glGetIntegerv)(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(rowLength, 7);
}

TEST_F(TileGL, BitmapFromTheUnpackBufferCopy) {
    makeTile(512, 512, 0, 0, 512, 512, 512, 512);
    // The host's buffer holds nothing useful; the server's copy holds the bits.
    GLuint name = 0;
    REAL(glGenBuffers)(1, &name);
    REAL(glBindBuffer)(GL_PIXEL_UNPACK_BUFFER, name);
    std::vector<unsigned char> zeros(64, 0);
    REAL(glBufferData)(GL_PIXEL_UNPACK_BUFFER, 64, zeros.data(), GL_STATIC_DRAW);
    std::vector<unsigned char> copy(64, 0);
    for (int i = 16; i < 24; ++i)
        copy[i] = 0xFF;  // 8 rows of 8 bits at offset 16
    LocalBufferRecord record{};
    record.name = name;
    record.size = 64;
    record.data = copy.data();
    LocalBufferTable().insert(name, &record);
    curBuffer = true;
    currPixelUnpackBuffer = name;

    REAL(glClearColor)(0, 0, 0, 0);
    REAL(glClear)(GL_COLOR_BUFFER_BIT);
    REAL(glColor3f)(0, 1, 0);
    LIVE(glRasterPos2f)(0, 0);
    drawable_->scaleX = drawable_->scaleY = 2;
    LIVE(glBitmap)(8, 8, 0, 0, 0, 0, reinterpret_cast<const GLubyte*>(16));
    unsigned char px[3] = {0, 0, 0};
    REAL(glReadPixels)(256 + 15, 256 + 15, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[1], 255);
    GLint bound = 0;
    REAL(glGetIntegerv)(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), name);  // bound again afterwards

    // An offset whose bits pass the end of the copy draws nothing.
    REAL(glClear)(GL_COLOR_BUFFER_BIT);
    testing::internal::CaptureStderr();
    LIVE(glBitmap)(8, 8, 0, 0, 0, 0, reinterpret_cast<const GLubyte*>(60));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside its data"), std::string::npos);
    REAL(glReadPixels)(256, 256, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[1], 0);
}

}  // namespace
