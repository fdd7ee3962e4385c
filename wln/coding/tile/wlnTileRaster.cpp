// Places raster positions, images, bitmaps and points on one tile of the wall. The raster-position
// overloads store the application's coordinates in the shadow attributes, and setTileRP turns them
// into a window position that it gives to GL and keeps in the context's windowPos.
// server_glDrawPixels starts from that kept position, and server_glBitmapScaled moves it on; a
// windowPos[3] of 0 means that no valid position exists. Bitmaps pass through BitmapSource, which
// finds the bits, and UnpackState, which sets tight packing around the call.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnTileRaster.h"

#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnSlots.h"

namespace {

// A scaled bitmap larger than this is not built: its size comes from the
// stream and the scale.
constexpr kelINT64 kMaxScaledBitmapBytes = 64ll << 20;

bool haveContext() {
    return currDrawableInfo != nullptr && currDrawableInfo->contextInfo != nullptr;
}

void rasterPos(double x, double y, double z, double w) {
    if (!haveContext()) return;
    setAttribRasterPos(currDrawableInfo->contextInfo, x, y, z, w);
    setTileRP();
}

// r = m * v, column-major.
void transform(const double* m, const long double* v, long double* r) {
    // Elements 12 to 14 hold the translation: with an identity matrix but m[12] = 5, v = (1, 0, 0,
    // 1) gives r[0] = 6. r is written while v is still being read, so they must be different
    // arrays.
    for (int i = 0; i < 4; ++i) {
        r[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
    }
}

// Makes GL's raster position invalid: a point beyond the far plane under
// identity matrices; the matrices and the mode are restored.
void invalidateRasterPos() {
    GLint mode = GL_MODELVIEW;
    GLdouble projection[16];
    GLdouble modelview[16];
    WLN_SYSTEM(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    WLN_SYSTEM(glGetDoublev)(GL_PROJECTION_MATRIX, projection);
    WLN_SYSTEM(glGetDoublev)(GL_MODELVIEW_MATRIX, modelview);
    WLN_SYSTEM(glMatrixMode)(GL_PROJECTION);
    WLN_SYSTEM(glLoadIdentity)();
    WLN_SYSTEM(glMatrixMode)(GL_MODELVIEW);
    WLN_SYSTEM(glLoadIdentity)();
    // Under identity the clip coordinates are (0, 0, 2, 1); z = 2 exceeds w = 1, so GL clips the
    // point and marks the raster position invalid.
    WLN_SYSTEM(glRasterPos4d)(0.0, 0.0, 2.0, 1.0);
    // The modelview mode is still current here, so its matrix goes back before the switch to
    // projection; the saved mode comes last because both loads depend on the mode.
    WLN_SYSTEM(glLoadMatrixd)(modelview);
    WLN_SYSTEM(glMatrixMode)(GL_PROJECTION);
    WLN_SYSTEM(glLoadMatrixd)(projection);
    WLN_SYSTEM(glMatrixMode)(static_cast<GLenum>(mode));
}

// The unpack state the bitmap overloads work with, saved and restored.
struct UnpackState {
    static constexpr GLenum kNames[5] = {GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                                         GL_UNPACK_SKIP_ROWS, GL_UNPACK_ALIGNMENT};
    GLint saved[5] = {0, 0, 0, 0, 4};
    void set() {
        for (int i = 0; i < 5; ++i) {
            WLN_SYSTEM(glGetIntegerv)(kNames[i], &saved[i]);
            // Alignment 1 and no row length or skips mean that a row takes (width + 7) / 8 bytes,
            // the size that BitmapSource checks and wlnScaleBitmap writes.
            WLN_SYSTEM(glPixelStorei)(kNames[i], kNames[i] == GL_UNPACK_ALIGNMENT ? 1 : 0);
        }
    }
    // Not done by a destructor, so each path that ran set() must reach this call before it
    // returns.
    void restore() {
        for (int i = 0; i < 5; ++i)
            WLN_SYSTEM(glPixelStorei)(kNames[i], saved[i]);
    }
};

// Where a bitmap's bits are. With a pixel-unpack buffer bound the argument is
// an offset into the server's copy of that buffer; the bits are then handed
// to GL from that copy with the host's unpack buffer unbound, so that GL does
// not take the copy's address for an offset. Null when the bits are not all
// within the copy.
struct BitmapSource {
    const GLubyte* data = nullptr;
    bool fromBuffer = false;

    BitmapSource(const GLubyte* bitmap, GLsizei width, GLsizei height) {
        fromBuffer = curBuffer && currPixelUnpackBuffer != 0;
        if (!fromBuffer) {
            data = bitmap;
            return;
        }
        auto& table = LocalBufferTable();
        auto it = table.find(currPixelUnpackBuffer);
        const LocalBufferRecord* r = it == table.end() ? nullptr : it->value;
        const kelINT64 offset = static_cast<kelINT64>(reinterpret_cast<uintptr_t>(bitmap));
        const kelINT64 bytes = width > 0 && height > 0 ? static_cast<kelINT64>((width + 7) / 8) * height : 0;
        // The offset is compared with the size first, so that the subtraction does not go below
        // zero; subtracting instead of adding keeps offset + bytes from overflowing.
        if (r == nullptr || r->data == nullptr || offset > r->size || bytes > r->size - offset) {
            fprintf(stderr, "Attention WLN: glBitmap from unpack buffer %u outside its data\n", currPixelUnpackBuffer);
            return;
        }
        data = static_cast<const GLubyte*>(r->data) + offset;
    }
    void bitmap(GLsizei w, GLsizei h, GLfloat xo, GLfloat yo, GLfloat xm, GLfloat ym, const GLubyte* bits) {
        if (fromBuffer) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_UNPACK_BUFFER, 0);
        WLN_SYSTEM(glBitmap)(w, h, xo, yo, xm, ym, bits);
        if (fromBuffer) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_UNPACK_BUFFER, currPixelUnpackBuffer);
    }
};

}  // namespace

// Does the work of glRasterPos by hand and ends in glWindowPos, which is not clipped: a position
// left of the tile would make glRasterPos invalid and lose the part of an image that reaches into
// the tile.
void setTileRP() {
    LocalDrawableInfo* d = currDrawableInfo;
    if (currLocalDisplay == nullptr || d == nullptr || d->contextInfo == nullptr) {
        printf("WLN ERROR: No display / drawable / context in setTileRP()\n");
        return;
    }
    LocalContextInfo* c = d->contextInfo;
    GLdouble m[16];
    GLdouble p[16];
    GLint v[4];
    WLN_SYSTEM(glGetDoublev)(GL_MODELVIEW_MATRIX, m);
    WLN_SYSTEM(glGetDoublev)(GL_PROJECTION_MATRIX, p);
    WLN_SYSTEM(glGetIntegerv)(GL_VIEWPORT, v);
    const double* rp = c->attrStack->rasterPos;
    const long double pos[4] = {rp[0], rp[1], rp[2], rp[3]};
    long double eye[4];
    long double clip[4];
    transform(m, pos, eye);
    transform(p, eye, clip);
    // The division by w below has no result here. windowPos[3] = 0 makes server_glDrawPixels skip
    // the image.
    if (clip[3] == 0) {
        // No window position: nothing may be drawn from this raster position.
        for (double& w : c->windowPos)
            w = 0.0;
        invalidateRasterPos();
        markOpenDisplayList();
        return;
    }
    if (clip[3] != 1.0L) {
        const long double inv = 1.0L / clip[3];
        for (int i = 0; i < 3; ++i)
            clip[i] *= inv;
    }
    // Maps -1..1 onto the viewport: with x origin 0 and width 2048, clip x 0.5 gives 1.5 * 1024 =
    // 1536, and -1.5 gives -512, which is kept although it lies outside the viewport.
    const long double wx = v[0] + (clip[0] + 1) * (v[2] * 0.5L);
    const long double wy = v[1] + (0.5L * v[3]) * (clip[1] + 1);
    // The window depth, which GL keeps within the depth range.
    const long double wz = (clip[2] + 1) * 0.5L;
    c->windowPos[0] = static_cast<double>(wx);
    c->windowPos[1] = static_cast<double>(wy);
    c->windowPos[2] = static_cast<double>(wz);
    c->windowPos[3] = 1.0;
    WLN_SYSTEM(glWindowPos3d)(c->windowPos[0], c->windowPos[1], c->windowPos[2]);
    markOpenDisplayList();
}

namespace {

// Element i of an array that lies unaligned in the stream.
template <class T>
T element(const T* v, int i) {
    T x;
    std::memcpy(&x, v + i, sizeof x);
    return x;
}

}  // namespace

// One use defines six functions, for 2, 3 and 4 coordinates by value and by pointer. Missing
// coordinates are filled as GL does, z with 0 and w with 1.
#define WLN_RASTER_POS_OVERLOADS(T, t)                                         \
    void server_glRasterPos2##t(T x, T y) {                                    \
        rasterPos(x, y, 0.0, 1.0);                                             \
    }                                                                          \
    void server_glRasterPos3##t(T x, T y, T z) {                               \
        rasterPos(x, y, z, 1.0);                                               \
    }                                                                          \
    void server_glRasterPos4##t(T x, T y, T z, T w) {                          \
        rasterPos(x, y, z, w);                                                 \
    }                                                                          \
    void server_glRasterPos2##t##v(const T* v) {                               \
        rasterPos(element(v, 0), element(v, 1), 0.0, 1.0);                     \
    }                                                                          \
    void server_glRasterPos3##t##v(const T* v) {                               \
        rasterPos(element(v, 0), element(v, 1), element(v, 2), 1.0);           \
    }                                                                          \
    void server_glRasterPos4##t##v(const T* v) {                               \
        rasterPos(element(v, 0), element(v, 1), element(v, 2), element(v, 3)); \
    }
WLN_RASTER_POS_OVERLOADS(GLdouble, d)
WLN_RASTER_POS_OVERLOADS(GLfloat, f)
WLN_RASTER_POS_OVERLOADS(GLint, i)
WLN_RASTER_POS_OVERLOADS(GLshort, s)
#undef WLN_RASTER_POS_OVERLOADS

void server_glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
    LocalDisplay* l = currLocalDisplay;
    // With an unpack buffer bound the pointer is an offset, and 0 is its start.
    const bool fromBuffer = curBuffer && currPixelUnpackBuffer != 0;
    if (l == nullptr || !haveContext() || (pixels == nullptr && !fromBuffer) || width <= 0 || height <= 0) return;
    LocalDrawableInfo* d = currDrawableInfo;
    const double* pos = d->contextInfo->windowPos;
    if (pos[3] == 0) return;  // the raster position is invalid
    // The application's own zoom is read from GL, multiplied by the scale for this image and put
    // back afterwards, so the scale does not build up from call to call.
    GLfloat zx0 = 1.0f;
    GLfloat zy0 = 1.0f;
    WLN_SYSTEM(glGetFloatv)(GL_ZOOM_X, &zx0);
    WLN_SYSTEM(glGetFloatv)(GL_ZOOM_Y, &zy0);
    const float wx = static_cast<float>(pos[0]);
    const float wy = static_cast<float>(pos[1]);
    const float zx = zx0 * d->scaleX;
    const float zy = zy0 * d->scaleY;
    const float W = std::floor(static_cast<float>(width) * zx);
    const float H = std::floor(static_cast<float>(height) * zy);
    // A negative zoom makes W or H negative and the image grows to the left or down: wx = 300 with
    // W = -200 covers 100 to 300.
    const float left = std::min(wx, wx + W);
    const float right = std::max(wx, wx + W);
    const float bottom = std::min(wy, wy + H);
    const float top = std::max(wy, wy + H);
    // Window coordinates start at the tile's corner, so an image wholly beyond 0..tile_width or
    // 0..tile_height is not sent to GL at all.
    if (left > l->tile_width || right < 0 || bottom > l->tile_height || top < 0) return;
    WLN_SYSTEM(glPixelZoom)(zx, zy);
    // The raster position's own depth: a fixed depth would hide the image
    // behind whatever was drawn nearer.
    WLN_SYSTEM(glWindowPos3d)(wx, wy, pos[2]);
    WLN_SYSTEM(glDrawPixels)(width, height, format, type, pixels);
    WLN_SYSTEM(glPixelZoom)(zx0, zy0);
}

void server_glPointSize(GLfloat size) {
    // A point has one size, so the x scale serves for both directions: 3 at scale 2 becomes 6.
    // Results below 0.01, with 0 and negatives among them, become 1, since glPointSize rejects
    // values that are not positive.
    float s = currDrawableInfo != nullptr ? size * currDrawableInfo->scaleX : size;
    if (s < 0.01f) s = 1.0f;
    WLN_SYSTEM(glPointSize)(s);
}

void server_glBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                     const GLubyte* bitmap) {
    BitmapSource source(bitmap, width, height);
    UnpackState unpack;
    unpack.set();
    source.bitmap(width, height, xorig, yorig, xmove, ymove, source.data);
    unpack.restore();
    markOpenDisplayList();
}

// Each target pixel takes the source pixel under it. On false neither the sizes nor out have been
// touched.
bool wlnScaleBitmap(const GLubyte* src, int width, int height, float sx, float sy, int* dwOut, int* dhOut,
                    std::vector<GLubyte>* out) {
    const float sw = static_cast<float>(width) * sx;
    const float sh = static_cast<float>(height) * sy;
    // Written as a negation so that NaN is refused too; the upper bound keeps the casts to int
    // within range.
    if (!(sw >= 0 && sh >= 0 && sw < 1e9f && sh < 1e9f)) return false;
    const int dw = static_cast<int>(sw);
    const int dh = static_cast<int>(sh);
    const kelINT64 srcRow = (width + 7) / 8;
    const kelINT64 dstRow = (static_cast<kelINT64>(dw) + 7) / 8;
    if (dstRow * dh > kMaxScaledBitmapBytes) return false;
    out->assign(static_cast<size_t>(dstRow * dh), 0);
    // Source pixels per target pixel: scale 4 gives a step of 0.25, so four targets share one
    // source. A scale of 0 gives an infinite step, but then dh or dw is 0 and its loop does not
    // run.
    const float incY = static_cast<float>(1.0 / sy);
    const float incX = static_cast<float>(1.0 / sx);
    float ty = 0.0f;
    for (int r = 0; r < dh; ++r, ty += incY) {
        // Rounding of the sums must not step past the source.
        const int row = std::min(static_cast<int>(ty), height - 1);
        const GLubyte* s = src + srcRow * row;
        GLubyte* d = out->data() + dstRow * r;
        float tx = 0.0f;
        for (int k = 0; k < dw; ++k, tx += incX) {
            const int j = std::min(static_cast<int>(tx), width - 1);
            // Column 10 is byte 1 with mask 0x20. out starts as zeros, so clear bits need no
            // write.
            if (s[j / 8] & (0x80 >> (j % 8))) d[k / 8] |= static_cast<GLubyte>(0x80 >> (k % 8));
        }
    }
    *dwOut = dw;
    *dhOut = dh;
    return true;
}

void server_glBitmapScaled(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                           const GLubyte* bitmap) {
    BitmapSource source(bitmap, width, height);
    if (currLocalDisplay == nullptr) {
        printf("ERROR: no local display.\n");
        return;
    }
    if (!haveContext()) {
        printf("WLN ERROR: no current drawable / local context for glBitmap\n");
        return;
    }
    LocalDrawableInfo* d = currDrawableInfo;
    LocalContextInfo* c = d->contextInfo;
    UnpackState unpack;
    unpack.set();
    // The move is scaled and made even if no bits can be drawn, so that what follows keeps its
    // place.
    const float mx = d->scaleX * xmove;
    const float my = d->scaleY * ymove;
    std::vector<GLubyte> scaled;
    int dw = 0;
    int dh = 0;
    bool drawn = false;
    if (source.data != nullptr && width >= 1 && height >= 1) {
        if (wlnScaleBitmap(source.data, width, height, d->scaleX, d->scaleY, &dw, &dh, &scaled)) {
            source.bitmap(dw, dh, xorig * d->scaleX, yorig * d->scaleY, mx, my, scaled.data());
            drawn = true;
        } else {
            fprintf(stderr, "Attention WLN: glBitmap of %d x %d too large at this scale, only moved\n",
                    static_cast<int>(width), static_cast<int>(height));
        }
    }
    // Without bits GL only moves the raster position.
    if (!drawn) source.bitmap(0, 0, 0.0f, 0.0f, mx, my, nullptr);
    // glBitmap has moved GL's raster position; the kept copy must follow, or the next
    // server_glDrawPixels would start at the old place. An invalid position stays invalid.
    if (c->windowPos[3] != 0) {
        c->windowPos[0] += mx;
        c->windowPos[1] += my;
    }
    unpack.restore();
    markOpenDisplayList();
}
