// The start-up banner: when a render server first opens its tile display it
// shows, for a few seconds, four lines of text and a map of the wall with its
// own tile filled in, so that whoever looks at the wall sees which screen is
// which tile. Once per process; it blocks the main thread while it is up.
//
// Settings: WLN_BANNER_TIME (seconds, default 4; 0 or less: no banner),
// WLN_BANNER_FONT (default "variable"), WLN_BANNER_COLOR (default "SkyBlue").
#pragma once

#include <X11/Xlib.h>

// The text lines, drawn in this order; writable so that an installation can
// brand them.
extern char banner1[];
extern char banner2[];
extern char banner3[];
extern char banner4[];

// Where everything goes on a screen of W x H pixels; all values truncated
// toward zero. A wall without a size has no map.
struct BannerGeometry {
    int x, y, width, height;  // the banner window
    bool hasMap;
    double scale;  // window pixels per wall pixel
    int outlineX, outlineY, outlineWidth, outlineHeight;
    int tileX, tileY, tileWidth, tileHeight;  // the filled tile, window coordinates
    int textX;
    int textY[4];
};

BannerGeometry wlnBannerGeometry(int screenWidth, int screenHeight, int wallWidth, int wallHeight, int tileX, int tileY,
                                 int tileWidth, int tileHeight);

// Shows the banner and returns once it is gone; returns at once on every call
// after the first, in DMX mode and when the banner time is below 1.
void ShowWallBanner(Display* display, int screen, int wallWidth, int wallHeight, int tileX, int tileY, int tileWidth,
                    int tileHeight);
