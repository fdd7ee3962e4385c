// The start-up banner: its geometry, and its pixels read back from an X server
// of the test's own while it is up. The banner shows once per process, so
// every case that shows one runs in a child of its own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "picture.h"
#include "wlnBanner.h"
#include "wlnModeFlags.h"
#include "wall_xvfb.h"

namespace {

// Checks wlnBannerGeometry as plain arithmetic, without an X server. Each case gives the screen
// size, the wall size and the tile rectangle, with the tile's y counted from the bottom of the
// wall.
TEST(BannerGeometry, AgainstWorkedExamples) {
    struct Case {
        const char* name;
        int W, H, wallW, wallH, tx, ty, tw, th;
        BannerGeometry want;
    };
    // In the wide cases s = 1228 / 4096 turns the 4096 x 3072 wall into 1228 x 921 and the 1024 x
    // 768 tile into 307 x 230, where 230.25 loses its fraction. The tall case shows that sizes are
    // cut, not rounded: 0.95 x 983 = 933.85 is expected as 933.
    const Case cases[] = {
        // 1280 x 3072 is not above 0.95 x 1024 x 4096: the width decides, s = 1228 / 4096.
        {"wide wall on a 1280 x 1024 screen",
         1280,
         1024,
         4096,
         3072,
         1024,
         0,
         1024,
         768,
         {25, 20, 1228, 983, true, 1228.0 / 4096, 0, 76, 1228, 921, 307, 766, 307, 230, 51, {45, 69, 94, 118}}},
        // Tile y 0 lies at the bottom of the outline (window y grows downwards).
        {"bottom-left tile",
         1280,
         1024,
         4096,
         3072,
         0,
         0,
         1024,
         768,
         {25, 20, 1228, 983, true, 1228.0 / 4096, 0, 76, 1228, 921, 0, 766, 307, 230, 51, {45, 69, 94, 118}}},
        {"top-left tile",
         1280,
         1024,
         4096,
         3072,
         0,
         2304,
         1024,
         768,
         {25, 20, 1228, 983, true, 1228.0 / 4096, 0, 76, 1228, 921, 0, 76, 307, 230, 51, {45, 69, 94, 118}}},
        // A tall wall: the height decides, s = 0.95 x 983 / 4096.
        {"tall wall",
         1280,
         1024,
         1024,
         4096,
         0,
         0,
         1024,
         4096,
         {25, 20, 1228, 983, true, 0.95 * 983 / 4096, 497, 70, 233, 933, 497, 70, 233, 933, 51, {45, 69, 94, 118}}},
        // The pixel node has no wall size: text only, no division by zero.
        {"no wall size",
         1280,
         1024,
         0,
         0,
         0,
         0,
         0,
         0,
         {25, 20, 1228, 983, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 51, {45, 69, 94, 118}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BannerGeometry g = wlnBannerGeometry(c.W, c.H, c.wallW, c.wallH, c.tx, c.ty, c.tw, c.th);
        const BannerGeometry& w = c.want;
        // Compared field by field so that a failure names the value that is off. Pixel values must
        // match exactly; the scale is a double and may differ by the few last-place units
        // EXPECT_DOUBLE_EQ allows.
        EXPECT_EQ(g.x, w.x);
        EXPECT_EQ(g.y, w.y);
        EXPECT_EQ(g.width, w.width);
        EXPECT_EQ(g.height, w.height);
        EXPECT_EQ(g.hasMap, w.hasMap);
        EXPECT_DOUBLE_EQ(g.scale, w.scale);
        EXPECT_EQ(g.outlineX, w.outlineX);
        EXPECT_EQ(g.outlineY, w.outlineY);
        EXPECT_EQ(g.outlineWidth, w.outlineWidth);
        EXPECT_EQ(g.outlineHeight, w.outlineHeight);
        EXPECT_EQ(g.tileX, w.tileX);
        EXPECT_EQ(g.tileY, w.tileY);
        EXPECT_EQ(g.tileWidth, w.tileWidth);
        EXPECT_EQ(g.tileHeight, w.tileHeight);
        EXPECT_EQ(g.textX, w.textX);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g.textY[i], w.textY[i]) << i;
    }
}

// Both the size of the test server's screen and the screen size given to wlnBannerGeometry below,
// so the expected positions match what is grabbed.
constexpr int kW = 640, kH = 480;

using Banner = walltest::XvfbSuite<1, kW, kH>;

// Windows created and destroyed on the root window while fn runs.
struct WindowEvents {
    // Counts direct children of the root window made by any client, not just the one under test.
    int created = 0;
    int destroyed = 0;
};

// Runs fn while a second connection listens on the root window, then counts what it heard. fn must
// have its own requests processed by the server before it returns, or their events may come too
// late to be counted. If the display cannot be opened, fn is not run and both counts stay 0.
template <class Fn>
WindowEvents watchWindows(const std::string& display, Fn fn) {
    Display* watcher = XOpenDisplay(display.c_str());
    WindowEvents e;
    if (watcher == nullptr) return e;
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    // Makes sure the server has handled the event selection before fn creates anything; otherwise
    // the first window could go unnoticed.
    XSync(watcher, False);
    fn();
    // Brings every event the server has sent so far into the local queue.
    XSync(watcher, False);
    // Checked before each XNextEvent, which would block on an empty queue.
    while (XPending(watcher) > 0) {
        XEvent ev;
        XNextEvent(watcher, &ev);
        if (ev.type == CreateNotify) ++e.created;
        if (ev.type == DestroyNotify) ++e.destroyed;
    }
    XCloseDisplay(watcher);
    return e;
}

// Shows the banner for a wall of two tiles, grabs the screen while it is up and compares the map
// with one built from the computed geometry. The second case checks that an unknown colour name
// falls back to white with a message.
TEST_F(Banner, PixelsOfTheWallMapWhileItIsUp) {
    struct Case {
        const char* name;
        const char* color;  // WLN_BANNER_COLOR; null: the default
        unsigned char rgb[3];
        const char* message;
    };
    const Case cases[] = {
        {"default colour", nullptr, {135, 206, 235}, nullptr},
        {"unknown colour name",
         "NoSuchColour",
         {255, 255, 255},
         "Attention WLN: X Color NoSuchColour not found.  Using white\n"},
    };
    const std::string name = xvfb_->display();
    // A wall of 2048 x 768 with this tile on its right half.
    const BannerGeometry g = wlnBannerGeometry(kW, kH, 2048, 768, 1024, 0, 1024, 768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child reports by exit status: 0 for a match, 2 when the display does not open, 3
        // when the text was not seen in time, 4 when the map differs.
        auto r = wlntest::runInChild(
            [&] {
                // Set inside the child, before the banner is shown, so the settings do not carry
                // over to the next case.
                setenv("WLN_BANNER_TIME", "1", 1);
                if (c.color != nullptr) setenv("WLN_BANNER_COLOR", c.color, 1);
                Display* d = XOpenDisplay(name.c_str());
                if (d == nullptr) return 2;
                // The banner runs on its own thread so that this one can grab the screen
                // meanwhile. Until the join, d is left to that thread; the grabs go by display
                // name instead.
                std::thread banner([&] { ShowWallBanner(d, 0, 2048, 768, 1024, 0, 1024, 768); });
                // The window's inside starts after its border of 2.
                const int ox = g.x + 2 + g.outlineX;
                const int oy = g.y + 2 + g.outlineY;
                // The first text line is drawn in the colour, after the map.
                auto textDrawn = [&](const wlntest::Image& screen) {
                    // Searches the row textY[0] and the 12 rows above it, over 200 columns from
                    // textX. One pixel of exactly the expected colour is enough, so the test does
                    // not depend on the shapes of the letters.
                    for (int y = g.y + 2 + g.textY[0] - 12; y <= g.y + 2 + g.textY[0]; ++y) {
                        for (int x = g.x + 2 + g.textX; x < g.x + 2 + g.textX + 200; ++x) {
                            const unsigned char* p = screen.px(x, y);
                            if (p[0] == c.rgb[0] && p[1] == c.rgb[1] && p[2] == c.rgb[2]) return true;
                        }
                    }
                    return false;
                };
                // Declared outside the polling lambda so that the last grab survives for the map
                // comparison, which runs after the banner thread has ended.
                wlntest::Image screen;
                bool seen = wlntest::eventually(
                    [&] {
                        screen = wlntest::grabScreen(name, 0);
                        return !screen.empty() && textDrawn(screen);
                    },
                    std::chrono::seconds(5));
                // Joined before any further return: destroying a thread that is still joinable
                // would terminate the child and hide the real status.
                banner.join();
                XCloseDisplay(d);
                if (!seen) return 3;
                // The map: black, with exactly the tile filled.
                wlntest::Image want(g.outlineWidth + 1, g.outlineHeight + 1);
                // The tile position is relative to the banner window while the image starts at the
                // outline's corner, hence the subtraction of outlineX and outlineY.
                for (int y = g.tileY; y < g.tileY + g.tileHeight; ++y) {
                    for (int x = g.tileX; x < g.tileX + g.tileWidth; ++x) {
                        unsigned char* p = want.px(x - g.outlineX, y - g.outlineY);
                        p[0] = c.rgb[0];
                        p[1] = c.rgb[1];
                        p[2] = c.rgb[2];
                    }
                }
                // Here the position is in screen pixels, so ox and oy include the window's place
                // and its border. The cut has the size of the expected image.
                wlntest::Image got = wlntest::crop(screen, ox, oy, want.width, want.height);
                return wlntest::compareImages(got, want, 0, 0.0, "/tmp/wln_banner_diff.png").same ? 0 : 4;
            },
            std::chrono::seconds(20));
        // Checked first, because the status only has meaning if the child exited by itself.
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.message != nullptr) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// Counts windows on the root instead of looking at pixels. Wall and tile sizes are nonzero in each
// case, so a missing banner comes from the time, the DMX flag or an earlier call, not from a
// missing map.
TEST_F(Banner, WhenNoBannerIsShown) {
    struct Case {
        const char* name;
        const char* time;  // WLN_BANNER_TIME
        bool dmx;
        int calls;
        int windows;  // banner windows created
    };
    // The last two cases differ only in the first call's time. With 1 the first call creates the
    // single window; with 0 it creates none, yet it still uses up the one showing, so the second
    // call stays silent as well.
    const Case cases[] = {
        {"banner time 0", "0", false, 1, 0},
        {"negative banner time", "-3", false, 1, 0},
        {"DMX mode", "1", true, 1, 0},
        {"a second display shows none", "1", false, 2, 1},
        {"after a first call with time 0 none either", "0", false, 2, 0},
    };
    const std::string name = xvfb_->display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = wlntest::runInChild(
            [&] {
                setenv("WLN_BANNER_TIME", c.time, 1);
                // The flag is a global of the process, so setting it in the child leaves the other
                // cases unaffected.
                WLN_DMX_ENABLE_VAR = c.dmx;
                Display* d = XOpenDisplay(name.c_str());
                if (d == nullptr) return 2;
                WindowEvents e = watchWindows(name, [&] {
                    ShowWallBanner(d, 0, 100, 100, 0, 0, 50, 50);
                    if (c.calls == 2) {
                        // The second call gets a positive time, so a banner that does not appear
                        // cannot be put down to a time of 0.
                        setenv("WLN_BANNER_TIME", "1", 1);
                        ShowWallBanner(d, 0, 100, 100, 0, 0, 50, 50);
                    }
                    // Has the server process the create and destroy requests sent on d before
                    // watchWindows collects its events.
                    XSync(d, False);
                });
                XCloseDisplay(d);
                // The count is part of the status, so a failure shows what happened: 11 means one
                // window was created where another number was expected, and 20 means a window was
                // created as expected but not destroyed.
                if (e.created != c.windows) return 10 + e.created;
                return e.destroyed == c.windows ? 0 : 20 + e.destroyed;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
