/*
 * Applies the application's viewport, scissor and attribute stack calls to the tile and answers
 * viewport queries from the saved application values. A viewport call goes through
 * _updateTileScaling, which refits the tile window if asked to, scales and clips the rectangle,
 * replaces the tile projection and then sets GL's viewport. Push and pop keep a linked list of
 * shadow entries beside GL's own stack, and a pop sends the restored viewport through
 * _updateTileScaling again. All of it works on the current drawable and display, and the shadow
 * entry at the top of the list is the one that calls change.
 */
#include "wlnTileViewport.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "wlnAllocation.h"
#include "wlnAppWindow.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnSlots.h"
#include "wlnTileProjection.h"
#include "wlnTileRaster.h"
#include "wlnTileTransform.h"

namespace {

int truncated(double v) {
    return static_cast<int>(v);
}

bool haveContext() {
    return currDrawableInfo != nullptr && currDrawableInfo->contextInfo != nullptr;
}

// Moves and resizes the tile window to the application window's share of
// this tile, when that share changed.
void fitTileWindow(LocalDrawableInfo* d, LocalDisplay* l) {
    int w = 0;
    int h = 0;
    // The new size has to be in appWindow before tileWindowRect reads it, and setTileTransform has
    // to run in between so that the scale matches that size.
    getCurrentAppWindowSize(&w, &h);
    d->appWindow[0] = 0;
    d->appWindow[1] = 0;
    d->appWindow[2] = static_cast<float>(w);
    d->appWindow[3] = static_cast<float>(h);
    setTileTransform(d);
    float r[4];
    tileWindowRect(d, l, r);
    // X is asked to move the window only when the rectangle differs. localRect is updated even in
    // DMX mode, because _updateTileScaling subtracts it from the viewport origin.
    if (r[0] != d->localRect[0] || r[1] != d->localRect[1] || r[2] != d->localRect[2] || r[3] != d->localRect[3]) {
        for (int i = 0; i < 4; ++i)
            d->localRect[i] = r[i];
        if (!WLN_DMX_ENABLE_VAR && l->display != nullptr && d->window != 0) {
            const TileWindowGeometry g = tileWindowGeometry(l, r);
            XMoveResizeWindow(l->display, d->window, g.x, g.y, g.width, g.height);
        }
    }
    if (l->display != nullptr) XFlush(l->display);
    // Later viewport calls skip this function until the flag is set again.
    updateScalingNeeded = 0;
}

// The tile projection that maps the clipped part c of the scaled viewport s
// onto the whole tile viewport. False when s has no area.
bool setTileProjection(LocalDrawableInfo* d, const float* s, const float* c) {
    // Leaves before any projection field is written, so the previous values stay in force.
    if (s[2] == 0 || s[3] == 0) {
        fprintf(stderr, "WLN Error: viewport of size %g x %g on the wall, tile projection kept\n", s[2], s[3]);
        return false;
    }
    const long double sx = s[0], sy = s[1], sw = s[2], sh = s[3];
    // The edges of c in the normalised range -1 to 1 of s. For s = (0, 0, 4096, 3072) and c =
    // (1024, 0, 1024, 768), left is -0.5 and right is 0, so projScaleX is 2 / 0.5 = 4 and
    // projTransX is the middle, -0.25. Vertically the edges are -1 and -0.5, giving 4 and -0.75.
    // An empty c still has width and height 1, so the differences are not 0.
    const long double left = 2 * (c[0] - sx) / sw - 1;
    const long double right = 2 * (c[0] + static_cast<long double>(c[2]) - sx) / sw - 1;
    const long double bottom = 2 * (c[1] - sy) / sh - 1;
    const long double top = 2 * (c[1] + static_cast<long double>(c[3]) - sy) / sh - 1;
    d->projScaleX = static_cast<float>(2 / (right - left));
    d->projScaleY = static_cast<float>(2 / (top - bottom));
    d->projTransX = static_cast<float>((right + left) * 0.5L);
    d->projTransY = static_cast<float>((top + bottom) * 0.5L);
    return true;
}

}  // namespace

void getCurrentAppWindowSize(int* width, int* height) {
    if (width == nullptr || height == nullptr) {
        fprintf(stderr, "Error: %s %d: One or both of getCurrentAppWindowSize parameters have not been set\n", __FILE__,
                __LINE__);
        return;
    }
    *width = glV_currAppWidth;
    *height = glV_currAppHeight;
}

void _updateTileScaling(GLint x, GLint y, GLsizei w, GLsizei h) {
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (d == nullptr || d->contextInfo == nullptr) {
        fprintf(stderr, "WLN Error: %s %d: no current Drawable or Context for glViewport\n", __FILE__, __LINE__);
        return;
    }
    // Saved before the pbuffer branch returns, so GL_VIEWPORT queries answer the application's
    // values for pbuffers as well.
    d->appViewport[0] = static_cast<float>(x);
    d->appViewport[1] = static_cast<float>(y);
    d->appViewport[2] = static_cast<float>(w);
    d->appViewport[3] = static_cast<float>(h);
    // A pbuffer, or a drawable without a display, gets the viewport unchanged, and the shadow
    // entry is not touched.
    if (findLocalPbuffer(d->drawableId) != 0 || l == nullptr) {
        WLN_SYSTEM(glViewport)(x, y, w, h);
        return;
    }
    if (updateScalingNeeded != 0) fitTileWindow(d, l);

    AttribStackEntry* top = d->contextInfo->attrStack;
    top->viewport[0] = x;
    top->viewport[1] = y;
    top->viewport[2] = w;
    top->viewport[3] = h;
    markOpenDisplayList();

    float s[4];
    float c[4];
    scaleAndClipRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), s, c);
    // GL is asked for the matrix mode because the steps below need GL_PROJECTION; the answer is
    // kept in the shadow entry and put back after the push.
    GLint mode = 0;
    WLN_SYSTEM(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    top->matrixMode = static_cast<GLenum>(mode);
    if (top->matrixMode != GL_PROJECTION) WLN_SYSTEM(glMatrixMode)(GL_PROJECTION);
    // The pop must come before setTileProjection changes the projection fields and the push after
    // it, both while GL_PROJECTION is current.
    popTileProjection();

    // From wall to tile coordinates, then to window coordinates by subtracting localRect. With
    // tile_x = 1024, c[0] = 1536 and localRect[0] = 256, vx is 512 and then 256. In the WLNPXS
    // mode the second step is left out.
    int vx = truncated(static_cast<double>(c[0]) - l->tile_x);
    int vy = truncated(static_cast<double>(c[1]) - l->tile_y);
    if (!WLN_WLNPXS_ENABLE_VAR) {
        vx -= truncated(d->localRect[0]);
        vy -= truncated(d->localRect[1]);
    }
    const int vw = truncated(c[2]);
    const int vh = truncated(c[3]);
    const bool mapped = setTileProjection(d, s, c);
    pushTileProjection();
    if (top->matrixMode != GL_PROJECTION) WLN_SYSTEM(glMatrixMode)(top->matrixMode);
    // An empty viewport stays empty on the tile.
    WLN_SYSTEM(glViewport)(vx, vy, mapped ? vw : 0, mapped ? vh : 0);
}

void server_glScissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    LocalDisplay* l = currLocalDisplay;
    float s[4];
    // Preset to empty because scaleAndClipRect writes nothing without a current drawable or
    // display.
    float c[4] = {kEmptyRect[0], kEmptyRect[1], kEmptyRect[2], kEmptyRect[3]};
    scaleAndClipRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), s, c);
    // Without a drawable and display nothing is known of the tile: the box
    // covers nothing, as for a box off this tile.
    if (l == nullptr || c[2] <= 0 || c[3] <= 0 || isEmptyRect(c)) {
        WLN_SYSTEM(glScissor)(x, y, 0, 0);
        return;
    }
    WLN_SYSTEM(glScissor)
    (truncated(static_cast<double>(c[0]) - l->tile_x), truncated(static_cast<double>(c[1]) - l->tile_y),
     truncated(c[2]), truncated(c[3]));
}

void server_glPushAttrib(GLbitfield mask) {
    if (!haveContext()) return;
    LocalContextInfo* ctx = currDrawableInfo->contextInfo;
    AttribStackEntry* top = ctx->attrStack;
    auto* e = static_cast<AttribStackEntry*>(calloc(1, sizeof(AttribStackEntry)));
    if (e == nullptr) allocFailure(__FILE__, __LINE__);
    // The values are copied whatever the mask says; the mask is stored so that the pop can decide
    // which of them to restore.
    for (int i = 0; i < 4; ++i) {
        e->viewport[i] = top->viewport[i];
        e->rasterPos[i] = top->rasterPos[i];
    }
    e->matrixMode = top->matrixMode;
    e->depth = top->depth + 1;
    e->mask = mask;
    e->previous = top;
    ctx->attrStack = e;
    markOpenDisplayList();
    WLN_SYSTEM(glPushAttrib)(mask);
    markOpenDisplayList();
}

void server_glPopAttrib() {
    if (!haveContext()) return;
    LocalContextInfo* ctx = currDrawableInfo->contextInfo;
    // GL pops first. Its restored viewport is then replaced by the tile's, and _updateTileScaling
    // reads the matrix mode that GL has already restored.
    WLN_SYSTEM(glPopAttrib)();
    AttribStackEntry* t = ctx->attrStack;
    if (t == nullptr) {
        fprintf(stderr, "Error: %s %d: LocalContextInfo->attrStack NULL\n", __FILE__, __LINE__);
        markOpenDisplayList();
        return;
    }
    // The bottom entry is never freed. GL has still received the unmatched pop and reports the
    // underflow itself.
    if (t->previous == nullptr) {
        markOpenDisplayList();
        return;
    }
    AttribStackEntry* p = t->previous;
    // p must be the top before the calls below, since _updateTileScaling writes into the top
    // entry.
    ctx->attrStack = p;
    if (t->mask & GL_VIEWPORT_BIT) {
        _updateTileScaling(p->viewport[0], p->viewport[1], p->viewport[2], p->viewport[3]);
    } else {
        // The viewport was not part of the push, so its latest value outlives the pop and is
        // copied down. After a push with only GL_CURRENT_BIT, a viewport set in between stays in
        // effect.
        for (int i = 0; i < 4; ++i)
            p->viewport[i] = t->viewport[i];
    }
    // Done after the viewport, so that the raster position is set again with the restored viewport
    // in place.
    if (t->mask & GL_CURRENT_BIT) {
        server_glRasterPos4dv(p->rasterPos);
    } else {
        for (int i = 0; i < 4; ++i)
            p->rasterPos[i] = t->rasterPos[i];
    }
    if (!(t->mask & GL_TRANSFORM_BIT)) p->matrixMode = t->matrixMode;
    free(t);
    markOpenDisplayList();
    markOpenDisplayList();
}

void server_glGetDoublev(GLenum pname, GLdouble* params) {
    if (pname != GL_VIEWPORT) {
        WLN_SYSTEM(glGetDoublev)(pname, params);
        return;
    }
    for (int i = 0; i < 4; ++i)
        params[i] = currDrawableInfo ? currDrawableInfo->appViewport[i] : 0.0;
}

// GL_VIEWPORT converted from the application's viewport; every other pname is
// GL's own answer of the caller's type, so integer state keeps all its bits.
template <class T, class Convert>
bool viewportAs(GLenum pname, T* params, Convert convert) {
    // False means params is untouched and the caller must ask GL through its own typed function.
    if (pname != GL_VIEWPORT) return false;
    GLdouble v[4];
    server_glGetDoublev(GL_VIEWPORT, v);
    for (int i = 0; i < 4; ++i)
        params[i] = convert(v[i]);
    return true;
}

void server_glGetFloatv(GLenum pname, GLfloat* params) {
    if (!viewportAs(pname, params, [](double v) { return static_cast<GLfloat>(v); })) {
        WLN_SYSTEM(glGetFloatv)(pname, params);
    }
}

void server_glGetIntegerv(GLenum pname, GLint* params) {
    if (!viewportAs(pname, params, [](double v) { return static_cast<GLint>(v); })) {
        WLN_SYSTEM(glGetIntegerv)(pname, params);
    }
}

void server_glGetBooleanv(GLenum pname, GLboolean* params) {
    // Each value becomes a truth value: a viewport of 0, 0, 640, 480 answers false, false, true,
    // true.
    if (!viewportAs(pname, params, [](double v) { return static_cast<GLboolean>(v != 0 ? GL_TRUE : GL_FALSE); })) {
        WLN_SYSTEM(glGetBooleanv)(pname, params);
    }
}
