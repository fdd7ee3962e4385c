// The tile transform: how much a drawable is enlarged on the wall (wall pixels
// per application pixel), and the rectangle operations every tiling overload
// shares: scale a rectangle, cut it to the tile, move it into tile
// coordinates.
//
// Wall and tile coordinates follow GL's window convention (origin lower left,
// y up); tile coordinates are wall coordinates minus the tile origin. Float
// rectangles become integers by truncation toward zero.
//
// Hardest part: the scale divides by the application window's size, which
// comes from the stream; a size of 0 keeps the previous scale (with a
// message) rather than handing infinities to GL and X.
//
// Main thread only.
#pragma once

#include "wlnLocalRecords.h"

// WLN_KEEP_ASPECT_RATIO (default 1) and WLN_INITIAL_SCALED_WINDOW (default 1,
// at least 1), read by readScalingSettings.
extern int keepAspectRatio;
extern int initialScaledWindow;
void readScalingSettings();

// Computes the drawable's scaleX and scaleY from the wall and the application
// window size of the last make-current call.
void setTileTransform(LocalDrawableInfo* info);

// The empty rectangle clipRectToTile produces.
constexpr float kEmptyRect[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
bool isEmptyRect(const float* r);

// Each writes four floats to out; nothing when out is null.
void scaleRect(float x, float y, float w, float h, float sx, float sy, float* out);
void clipRectToTile(float x, float y, float w, float h, float tx, float ty, float tw, float th, float* out);
void offsetRect(float x, float y, float w, float h, float dx, float dy, float* out);

// An application-window rectangle scaled to the wall (unscaled outside wall
// mode) and, when clipped is not null, cut to this tile (wall coordinates).
// Nothing without a current drawable and display.
void scaleAndClipRect(float x, float y, float w, float h, float* scaled, float* clipped);

// The rectangle moved by minus the current tile's origin.
void rectToTileOrigin(float x, float y, float w, float h, float* out);

// The tile window of a drawable: the share of its enlarged application window
// (appWindow scaled by scaleX, scaleY) on the tile, in tile coordinates.
struct LocalDisplay;
void tileWindowRect(const LocalDrawableInfo* d, const LocalDisplay* l, float* out);

// X geometry of a tile window for a rectangle in tile coordinates: X counts y
// from the top, the tile from the bottom; the wall entry's window offsets are
// added. Width and height are at least 1, which X requires.
struct TileWindowGeometry {
    int x, y;
    unsigned width, height;
};
TileWindowGeometry tileWindowGeometry(const LocalDisplay* l, const float* r);
