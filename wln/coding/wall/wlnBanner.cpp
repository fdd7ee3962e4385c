/*
 * Computes the layout of the start-up banner and shows it on the tile's screen. wlnBannerGeometry
 * is pure arithmetic without an X connection, so it can be checked on its own; ShowWallBanner
 * feeds it the screen size, draws the result with plain Xlib calls, sleeps, and releases what it
 * made. A process-wide flag lets only the first call get that far.
 */
#include "wlnBanner.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kelEnv.h"
#include "kelVersion.h"
#include "wlnModeFlags.h"

#if defined(__LP64__)
// An installation's own text is written over this array in place, so it must fit in 127 characters
// and a terminating zero; the drawing code measures it with strlen.
char banner1[128] = "WLN render server " KEL_BUILD_NUMBER ", 64-bit build";
#else
char banner1[128] = "WLN render server " KEL_BUILD_NUMBER ", 32-bit build";
#endif
char banner2[128] = "This screen shows the filled tile of the wall below.";
char banner3[128] = "Use and distribution are subject to the licence of this installation.";
char banner4[128] = "";

namespace {

bool bannerPending = true;

int trunc(double v) {
    return static_cast<int>(v);
}

// The foreground pixel of the text and the tile: the named colour, white when
// the name is unknown, black when no cell can be had.
unsigned long textPixel(Display* display, Colormap cmap, const char* name, unsigned long black) {
    // XLookupColor returns both the exact colour and the closest one the screen can show; the
    // second is the one allocated.
    XColor exact;
    XColor screenColor;
    if (!XLookupColor(display, cmap, name, &exact, &screenColor)) {
        fprintf(stderr, "Attention WLN: X Color %s not found.  Using white\n", name);
        XLookupColor(display, cmap, "white", &exact, &screenColor);
    }
    if (!XAllocColor(display, cmap, &screenColor)) {
        fprintf(stderr, "Attention WLN: Unable to allocate cell for color %s\n", name);
        return black;
    }
    return screenColor.pixel;
}

}  // namespace

// On a 1920 x 1080 screen the window sits at 38,21 and measures 1843 x 1036. The text starts at x
// 76, with its first baseline at 47 (21.6 + 25.9) and its last at 125 (21.6 + 103.6).
BannerGeometry wlnBannerGeometry(int W, int H, int wallWidth, int wallHeight, int tileX, int tileY, int tileWidth,
                                 int tileHeight) {
    BannerGeometry g{};
    g.x = trunc(0.02 * W);
    g.y = trunc(0.02 * H);
    g.width = trunc(0.96 * W);
    g.height = trunc(0.96 * H);
    g.textX = trunc(0.04 * W);
    const double lines[4] = {0.025, 0.05, 0.075, 0.1};
    for (int i = 0; i < 4; ++i)
        g.textY[i] = trunc(0.02 * H + lines[i] * g.height);

    // The pixel node reads no wall entry: without a wall size there is no map.
    g.hasMap = wallWidth > 0 && wallHeight > 0;
    // The zeroes from the initialiser stay in the scale, outline and tile fields, so callers must
    // test hasMap before using them.
    if (!g.hasMap) return g;
    const double bw = g.width;
    const double bh = g.height;
    // Compares the screen's aspect ratio with 0.95 of the wall's, cross-multiplied in double so
    // that large sizes cannot overflow an int. A relatively wide screen lets the height set the
    // scale, otherwise the width does. For a 3840 x 2160 wall on a 1920 x 1080 screen, 4147200
    // exceeds 3939840, so the scale is 0.95 * 1036 / 2160, about 0.456, and the outline becomes
    // 1749 x 984 at 47,73.
    if (static_cast<double>(W) * wallHeight > 0.95 * H * wallWidth) {
        g.scale = 0.95 * bh / wallHeight;
    } else {
        g.scale = bw / wallWidth;
    }
    const double s = g.scale;
    g.outlineWidth = trunc(wallWidth * s);
    g.outlineHeight = trunc(wallHeight * s);
    g.outlineX = trunc((bw - g.outlineWidth) * 0.5);
    g.outlineY = trunc(0.524 * H - 0.5 * g.outlineHeight);
    // The wall's y axis points up, the window's down.
    g.tileX = trunc(tileX * s + g.outlineX);
    // With that same wall, a 1920 x 1080 tile at wall y 1080 is in the top row and lands at window
    // y 73; one at wall y 0 lands at 565.
    g.tileY = trunc(s * (static_cast<double>(wallHeight) - tileY - tileHeight) + g.outlineY);
    g.tileWidth = trunc(tileWidth * s);
    g.tileHeight = trunc(tileHeight * s);
    return g;
}

void ShowWallBanner(Display* display, int screen, int wallWidth, int wallHeight, int tileX, int tileY, int tileWidth,
                    int tileHeight) {
    if (!bannerPending) return;
    // Cleared before the checks below, so a first call that shows nothing, for instance in DMX
    // mode, also uses up the one showing.
    bannerPending = false;

    const int seconds = kelEnv::getInt("WLN_BANNER_TIME", 4);
    char font[256];
    kelEnv::getString("WLN_BANNER_FONT", font, sizeof font, "variable");
    char color[256];
    kelEnv::getString("WLN_BANNER_COLOR", color, sizeof color, "SkyBlue");
    if (WLN_DMX_ENABLE_VAR || seconds < 1 || display == nullptr) return;

    const BannerGeometry g = wlnBannerGeometry(DisplayWidth(display, screen), DisplayHeight(display, screen), wallWidth,
                                               wallHeight, tileX, tileY, tileWidth, tileHeight);
    XSetWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof attrs);
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    // Keeps the window manager from moving or decorating the window, which would spoil the
    // computed position.
    attrs.override_redirect = True;
    Window window = XCreateWindow(display, RootWindow(display, screen), g.x, g.y, static_cast<unsigned>(g.width),
                                  static_cast<unsigned>(g.height), 2, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWBorderPixel | CWOverrideRedirect, &attrs);
    XSizeHints hints;
    std::memset(&hints, 0, sizeof hints);
    hints.flags = PPosition | PSize;
    hints.x = g.x;
    hints.y = g.y;
    hints.width = g.width;
    hints.height = g.height;
    XSetWMNormalHints(display, window, &hints);

    XGCValues values;
    std::memset(&values, 0, sizeof values);
    values.foreground = 0;
    values.background = 0;
    GC outline = XCreateGC(display, window, GCForeground | GCBackground, &values);
    if (outline == nullptr) {
        XDestroyWindow(display, window);
        XFlush(display);
        return;
    }
    XMapWindow(display, window);
    XFlush(display);

    const Colormap cmap = DefaultColormap(display, screen);
    XColor black;
    XColor exact;
    // Zeroed so that pixel 0 stands in if black cannot be allocated.
    std::memset(&black, 0, sizeof black);
    XAllocNamedColor(display, cmap, "black", &black, &exact);
    values.background = black.pixel;
    values.foreground = textPixel(display, cmap, color, black.pixel);
    GC text = XCreateGC(display, window, GCForeground | GCBackground, &values);
    XFontStruct* loaded = nullptr;
    if (text != nullptr) {
        if (g.hasMap) {
            XDrawRectangle(display, window, outline, g.outlineX, g.outlineY, static_cast<unsigned>(g.outlineWidth),
                           static_cast<unsigned>(g.outlineHeight));
        }
        // A very small tile can truncate to zero, and a negative size would become huge in the
        // unsigned casts.
        if (g.hasMap && g.tileWidth > 0 && g.tileHeight > 0) {
            XFillRectangle(display, window, text, g.tileX, g.tileY, static_cast<unsigned>(g.tileWidth),
                           static_cast<unsigned>(g.tileHeight));
        }
        loaded = XLoadQueryFont(display, font);
        // If the font cannot be loaded, the text is drawn in the GC's default font.
        if (loaded != nullptr) XSetFont(display, text, loaded->fid);
        const char* lines[4] = {banner1, banner2, banner3, banner4};
        for (int i = 0; i < 4; ++i) {
            XDrawImageString(display, window, text, g.textX, g.textY[i], lines[i],
                             static_cast<int>(std::strlen(lines[i])));
        }
    }
    // Without this flush the drawing requests could sit in Xlib's buffer during the whole sleep,
    // leaving the window empty.
    XFlush(display);
    sleep(static_cast<unsigned>(seconds));
    if (loaded != nullptr) XFreeFont(display, loaded);
    if (text != nullptr) XFreeGC(display, text);
    XFreeGC(display, outline);
    XDestroyWindow(display, window);
    XFlush(display);
}
