/*
 * Turns the wall size and the application window size into a scale for each drawable, and carries
 * rectangles from application pixels to wall, tile and X window coordinates. setTileTransform has
 * to run first, because scaleAndClipRect and tileWindowRect read the scale it leaves in the
 * drawable. A rectangle is then scaled, clipped and offset in that order: the tile bounds are wall
 * coordinates, so the cut must come before the tile origin is subtracted.
 */
#include "wlnTileTransform.h"

#include <cstdio>

#include "kelEnv.h"
#include "wlnAppWindow.h"
#include "wlnIntRange.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"

int keepAspectRatio = 1;
int initialScaledWindow = 1;

namespace {

// Truncates v into [lo, lo + extent].
int clampTo(int v, float lo, float extent) {
    const double hi = static_cast<double>(lo) + extent;
    if (v < lo) return wlnTruncatedInt(lo);
    if (v > hi) return wlnTruncatedInt(hi);
    return v;
}

void put(float* out, double x, double y, double w, double h) {
    out[0] = static_cast<float>(x);
    out[1] = static_cast<float>(y);
    out[2] = static_cast<float>(w);
    out[3] = static_cast<float>(h);
}

}  // namespace

void readScalingSettings() {
    keepAspectRatio = kelEnv::getInt("WLN_KEEP_ASPECT_RATIO", 1);
    initialScaledWindow = kelEnv::getInt("WLN_INITIAL_SCALED_WINDOW", 1);
    if (initialScaledWindow < 1) initialScaledWindow = 1;
}

void setTileTransform(LocalDrawableInfo* info) {
    LocalDisplay* d = currLocalDisplay;
    if (d == nullptr || info == nullptr) {
        fprintf(stderr, "WLN Error: No LocalDisplay in setTileTransform\n");
        return;
    }
    // The root's scale is copied, not computed, so the root must have been through this function
    // before its children.
    if (info->rootInfo != nullptr) {
        // A child window is scaled exactly like its top-level window.
        info->scaleX = info->rootInfo->scaleX;
        info->scaleY = info->rootInfo->scaleY;
    } else if (!WLN_WLN_ENABLE_VAR) {
        info->scaleX = info->scaleY = 1.0f;
    } else {
        info->appWindow[0] = 0;
        info->appWindow[1] = 0;
        const long double W = d->wall_width;
        const long double H = d->wall_height;
        const long double w = static_cast<kelUINT32>(currAppWidth);
        const long double h = static_cast<kelUINT32>(currAppHeight);
        // Returning here leaves scaleX and scaleY as they were, and the open display list is not
        // marked because the scale has not changed.
        if (w == 0 || h == 0) {
            fprintf(stderr, "WLN Error: application window of size %u x %u, scale kept\n",
                    static_cast<kelUINT32>(currAppWidth), static_cast<kelUINT32>(currAppHeight));
            return;
        }
        long double usedW = W;
        long double usedH = H;
        // The side that would overflow the wall decides. For a 4096 x 3072 wall and a 1280 x 1024
        // window, a is 0.8 and 4096 * 0.8 = 3276.8 exceeds 3072, so usedW becomes 3072 / 0.8 =
        // 3840 and both scales are 3. Without the setting they would be 3.2 and 3.
        if (keepAspectRatio != 0) {
            const long double a = h / w;
            if (W * a > H) {
                usedW = H / a;
            } else {
                usedH = W * a;
            }
        }
        info->scaleX = static_cast<float>(usedW / w);
        info->scaleY = static_cast<float>(usedH / h);
    }
    markOpenDisplayList();
}

// Exact comparison works because clipRectToTile writes these same constants. Test before
// offsetRect: subtracting a nonzero tile origin moves the marker and it no longer matches.
bool isEmptyRect(const float* r) {
    return r[0] == kEmptyRect[0] && r[1] == kEmptyRect[1] && r[2] == kEmptyRect[2] && r[3] == kEmptyRect[3];
}

void scaleRect(float x, float y, float w, float h, float sx, float sy, float* out) {
    if (out == nullptr) return;
    const long double lx = x, ly = y, lw = w, lh = h;
    put(out, static_cast<double>(lx * sx), static_cast<double>(ly * sy), static_cast<double>(lw * sx),
        static_cast<double>(lh * sy));
}

void clipRectToTile(float x, float y, float w, float h, float tx, float ty, float tw, float th, float* out) {
    if (out == nullptr) return;
    // The far edge is computed from the truncated origin, not the original one: x = 10.7 with w =
    // 5.6 gives 10 and trunc(15.6) = 15, so the width is 5.
    int x0 = wlnTruncatedInt(x);
    int y0 = wlnTruncatedInt(y);
    int x1 = wlnTruncatedInt(static_cast<double>(x0) + w);
    int y1 = wlnTruncatedInt(static_cast<double>(y0) + h);
    x0 = clampTo(x0, tx, tw);
    x1 = clampTo(x1, tx, tw);
    y0 = clampTo(y0, ty, th);
    y1 = clampTo(y1, ty, th);
    // A rectangle beside the tile has both edges clamped to the same border. With a tile from 1024
    // to 2048, the span 0 to 500 becomes 1024 to 1024, which is reported as kEmptyRect.
    if (x1 - x0 == 0 || y1 - y0 == 0) {
        put(out, kEmptyRect[0], kEmptyRect[1], kEmptyRect[2], kEmptyRect[3]);
        return;
    }
    put(out, x0, y0, x1 - x0, y1 - y0);
}

void offsetRect(float x, float y, float w, float h, float dx, float dy, float* out) {
    if (out == nullptr) return;
    put(out, static_cast<double>(x) + dx, static_cast<double>(y) + dy, w, h);
}

void scaleAndClipRect(float x, float y, float w, float h, float* scaled, float* clipped) {
    LocalDisplay* d = currLocalDisplay;
    // On this return neither output is written, so a caller that reads them afterwards must fill
    // them beforehand, as server_glScissor does with c.
    if (currDrawableInfo == nullptr || scaled == nullptr || d == nullptr) return;
    if (WLN_WLN_ENABLE_VAR) {
        scaleRect(x, y, w, h, currDrawableInfo->scaleX, currDrawableInfo->scaleY, scaled);
    } else {
        put(scaled, x, y, w, h);
    }
    if (clipped != nullptr) {
        clipRectToTile(scaled[0], scaled[1], scaled[2], scaled[3], d->tile_x, d->tile_y, d->tile_width, d->tile_height,
                       clipped);
    }
}

void rectToTileOrigin(float x, float y, float w, float h, float* out) {
    if (currDrawableInfo == nullptr || out == nullptr || currLocalDisplay == nullptr) return;
    offsetRect(x, y, w, h, -currLocalDisplay->tile_x, -currLocalDisplay->tile_y, out);
}

void tileWindowRect(const LocalDrawableInfo* d, const LocalDisplay* l, float* out) {
    // out serves as input and output of each step; this works because the helpers take their
    // coordinates by value. A drawable off the tile ends as (-1 - tile_x, -1 - tile_y, 1, 1),
    // since the empty marker is offset too.
    scaleRect(d->appWindow[0], d->appWindow[1], d->appWindow[2], d->appWindow[3], d->scaleX, d->scaleY, out);
    clipRectToTile(out[0], out[1], out[2], out[3], l->tile_x, l->tile_y, l->tile_width, l->tile_height, out);
    offsetRect(out[0], out[1], out[2], out[3], -l->tile_x, -l->tile_y, out);
}

TileWindowGeometry tileWindowGeometry(const LocalDisplay* l, const float* r) {
    TileWindowGeometry g;
    g.x = wlnTruncatedInt(r[0]) + l->window_x_offset;
    // The top edge of the rectangle, measured from the top of the tile: with a tile height of 768,
    // y = 100 and height 200 give 768 - 300 = 468.
    g.y = wlnTruncatedInt(static_cast<double>(l->tile_height) - (r[3] + r[1])) + l->window_y_offset;
    const int w = wlnTruncatedInt(r[2]);
    const int h = wlnTruncatedInt(r[3]);
    g.width = static_cast<unsigned>(w > 0 ? w : 1);
    g.height = static_cast<unsigned>(h > 0 ? h : 1);
    return g;
}
