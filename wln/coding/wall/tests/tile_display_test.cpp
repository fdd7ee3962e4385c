// Tile displays on an X server of the test's own: the wall entry opens its
// display and screen, DMX mode with no DMX server falls back to the wall, the
// DMX geometry through a fake of the DMX calls, the X error handler, and the
// visual formats matched against Mesa's configurations.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wall_test_support.h"
#include "wlnDmx.h"
#include "wlnGLLibrary.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnReadModeFlags.h"
#include "wlnSlots.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"
#include "wlnXErrors.h"
#include "wall_xvfb.h"

namespace {

// Creates tile displays on a two-screen X server and checks the resulting records, messages and
// mode flags. A test first supplies the geometry, either as a wall entry through writeWall or as a
// FakeDmx installed with wlnSetDmx, and picks the tile with the transport's serverIndex.
// CreateLocalDisplay comes after that, because it draws on both. Steps that end the process or
// switch the mode flags through the environment run in a child process, which reports by exit
// status. The last test goes further and sends Mesa's own configurations through
// exchangeVisualFormats, then draws with what comes back.
constexpr int kWidth = 320, kHeight = 240;

// Member order matters at the end of a test: members are destroyed in reverse, so the transport
// and the directory go before state_, which was set up first.
class TileDisplay : public walltest::XvfbSuite<2, kWidth, kHeight> {
protected:
    // Prepares the environment but creates no display, so that a test can still choose its wall
    // entry, mode and server index.
    void SetUp() override {
        XvfbSuite::SetUp();
        ASSERT_TRUE(dir_.ok());
        // Sets the path alone. The file comes into being with writeWall, and the two tests that
        // use FakeDmx run without one.
        setenv("WLN_DISPLAY", dir_.file("wall.cfg").c_str(), 1);
        setenv("WLN_BANNER_TIME", "0", 1);
        transport = &transport_;
        const char* display = getenv("DISPLAY");
        // Copied into a string, because the pointer from getenv may go stale once a test calls
        // setenv on DISPLAY.
        if (display != nullptr) savedDisplay_ = display;
    }
    // An empty savedDisplay_ stands for a variable that was not set, so DISPLAY is then removed
    // instead of being set to an empty string.
    void TearDown() override {
        unsetenv("WLN_DISPLAY");
        if (savedDisplay_.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", savedDisplay_.c_str(), 1);
        }
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line of a test runs. Opening truncates, so a second call replaces the
    // earlier entry, which the loop over bad entries relies on.
    void writeWall(const std::string& text) { std::ofstream(dir_.file("wall.cfg")) << text; }

    walltest::WallState state_;
    wlntest::TempDir dir_;
    walltest::TestTransport transport_{0, true};
    std::string savedDisplay_;
};

TEST_F(TileDisplay, TheWallEntryOpensItsScreen) {
    const std::string tile = xvfb_->screen(1);
    // The second entry gives a wall of 640 by 240, a tile at 320, 0 with size 0 by 100, and a
    // window offset of 10, 20. It starts with two blanks on purpose: local_display_string comes
    // back without them, while getTileDisplayName keeps them.
    writeWall("# first tile\n" + xvfb_->screen(0) + " 640 240 0 0 320 240 plain\n  " + tile +
              " 640 240 320 0 0 100 pos 10 20\n");
    // Index 1 selects the second entry, so the comment line at the top of the file does not count
    // as one.
    transport_.serverIndex = 1;
    LocalDisplay* ld = CreateLocalDisplay(0x51, ":0.0");
    ASSERT_NE(ld, nullptr);
    ASSERT_NE(ld->display, nullptr);
    EXPECT_STREQ(ld->local_display_string, tile.c_str());
    EXPECT_STREQ(ld->app_display_string, ":0.0");
    EXPECT_EQ(ld->app_display_id, 0x51u);
    EXPECT_EQ(ld->screen, 1);
    EXPECT_EQ(ld->wall_width, 640);
    EXPECT_EQ(ld->tile_x, 320.0f);
    // Tile width 0: both sizes from the X screen, the given height too.
    EXPECT_EQ(ld->tile_width, static_cast<float>(kWidth));
    EXPECT_EQ(ld->tile_height, static_cast<float>(kHeight));
    EXPECT_EQ(ld->window_x_offset, 10);
    EXPECT_EQ(ld->window_y_offset, 20);
    EXPECT_EQ(ld->dmx_display, nullptr);
    // FindLocalDisplay answers null for an unknown identifier such as 0x52. GetLocalDisplay ends
    // the process instead, which DisplaysThatCannotBeHad checks in a child.
    EXPECT_EQ(FindLocalDisplay(0x51), ld);
    EXPECT_EQ(GetLocalDisplay(0x51), ld);
    EXPECT_EQ(FindLocalDisplay(0x52), nullptr);
    char* name = getTileDisplayName();
    EXPECT_EQ(std::string(name), "  " + tile);
    // The name is returned in allocated memory that belongs to the caller.
    free(name);
}

TEST_F(TileDisplay, DisplaysThatCannotBeHad) {
    struct Case {
        const char* name;
        std::string entry;
        std::string message;
    };
    // The test server has screens 0 and 1, so the display itself can be reached and the screen
    // number alone is at fault.
    const std::string screen5 = xvfb_->display() + ".5";
    const Case cases[] = {
        {"no such display", ":65000.0 640 240 0 0 320 240 plain\n", "WLN: unable to open display: :65000.0\n"},
        // Xlib refuses a screen the display does not have.
        {"no such screen", screen5 + " 640 240 0 0 320 240 plain\n", "WLN: unable to open display: " + screen5 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWall(c.entry);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateLocalDisplay(1, ":0"), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A failed creation must leave no half-made record in the list, or a later lookup could
        // find a display without a connection.
        EXPECT_TRUE(localDisplayList.empty());
    }
    // The call is expected to exit with status 1. If it returned, the child would end with 0, so
    // the status check also proves that it did not come back.
    auto r = wlntest::runInChild([] {
        GetLocalDisplay(0x77);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": No local display\n"), std::string::npos) << r.err;
}

TEST_F(TileDisplay, DmxRequestedButNotFoundKeepsTheWall) {
    writeWall(xvfb_->screen(1) + " 640 240 320 0 320 240 plain\n");
    const std::string app = xvfb_->display();
    // Reading the flags, the fall-back and the restored hook all change state of the whole
    // process, so this runs in a child. The return values 2 to 6 tell which step went wrong.
    auto r = wlntest::runInChild([app] {
        setenv("WLN_DMX_ENABLE", "1", 1);
        wlnReadModeFlags();
        // Asking for DMX must switch wall mode off as well. Without that starting point the later
        // check for the reversed pair would prove nothing.
        if (!WLN_DMX_ENABLE_VAR || WLN_WLN_ENABLE_VAR) return 2;
        // Static, so that the lambda for the hook can count in it without a capture.
        static int restored = 0;
        wlnWallModeRestored = [] { ++restored; };
        LocalDisplay* ld = CreateLocalDisplay(1, app.c_str());
        if (ld == nullptr || ld->display == nullptr) return 3;
        // Wall mode for the rest of the run, with the tile of the wall entry.
        if (WLN_DMX_ENABLE_VAR || !WLN_WLN_ENABLE_VAR || dmxDisplay != nullptr) return 4;
        // The offset 320 and screen 1 can come only from the wall entry, since the application's
        // display name carries neither. The count of 1 shows that the hook ran once.
        if (restored != 1 || ld->tile_x != 320.0f || ld->screen != 1) return 5;
        // A second display is not probed again.
        if (CreateLocalDisplay(2, app.c_str()) == nullptr || restored != 1) return 6;
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // The first and the last occurrence are at the same place, so two displays gave one message.
    // The comparison also holds when both searches find nothing, which is why the check after it
    // asks for the message itself.
    EXPECT_EQ(r.err.find("WLN: Error, DMX not found, defaulting to normal display.\n"),
              r.err.rfind("WLN: Error, DMX not found"))
        << r.err;
    EXPECT_NE(r.err.find("WLN: Error, DMX not found, defaulting to normal display.\n"), std::string::npos);
}

// DMX calls of the test's own: screens named after the test server's screens.
class FakeDmx : public WlnDmx {
public:
    // The strings are lent out through displayName, so the vector must stay unchanged while a
    // caller may still use those pointers.
    std::vector<std::string> screens;
    bool present = true;
    Bool queryExtension(Display*, int*, int*) override { return present; }
    Bool getScreenCount(Display*, int* count) override {
        *count = static_cast<int>(screens.size());
        return True;
    }
    // An index past the list is refused, so a server index of 5 with two screens works only if the
    // caller has first reduced it to 1.
    Bool getScreenAttributes(Display*, int screen, DMXScreenAttributes* attr) override {
        if (screen < 0 || screen >= static_cast<int>(screens.size())) return False;
        // Zeroing leaves the position fields at 0, which is where the expected tile_x of 0 comes
        // from.
        std::memset(attr, 0, sizeof *attr);
        // The cast only fits the C structure; the characters still belong to screens and must be
        // neither freed nor written.
        attr->displayName = const_cast<char*>(screens[screen].c_str());
        // The window is 300 by 230 on a screen of 320 by 240, so a test can tell a size taken from
        // DMX from one taken from the X screen.
        attr->screenWindowWidth = kWidth - 20;
        attr->screenWindowHeight = kHeight - 10;
        return True;
    }
    Bool getDesktopAttributes(Display*, DMXDesktopAttributes* attr) override {
        std::memset(attr, 0, sizeof *attr);
        // The desktop is 640 by 240, two screens side by side, and becomes the wall size.
        attr->width = 2 * kWidth;
        attr->height = kHeight;
        return True;
    }
    Bool getWindowAttributes(Display*, Window, int*, int, DMXWindowAttributes*) override { return False; }
};

TEST_F(TileDisplay, DmxGeometryFromTheScreens) {
    struct Case {
        const char* name;
        int serverIndex;
        int screens;
        std::string display;  // expected tile display
        float tileWidth;
    };
    const Case cases[] = {
        {"first server, first screen", 0, 2, xvfb_->screen(0), kWidth - 20},
        {"second server, second screen", 1, 2, xvfb_->screen(1), kWidth - 20},
        {"surplus servers take the last screen", 5, 2, xvfb_->screen(1), kWidth - 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share display id 1 and the same globals, so each takes its own state inside
        // the fixture's and sets the mode flags again.
        walltest::WallState caseState;
        FakeDmx dmx;
        for (int i = 0; i < c.screens; ++i)
            dmx.screens.push_back(xvfb_->screen(i));
        wlnSetDmx(&dmx);
        WLN_DMX_ENABLE_VAR = true;
        WLN_WLN_ENABLE_VAR = false;
        transport_.serverIndex = c.serverIndex;
        testing::internal::CaptureStderr();
        LocalDisplay* ld = CreateLocalDisplay(1, xvfb_->display().c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // The fake is a local object, so it is taken out before the assertion below, which would
        // leave the test at once and let the global point to a dead object.
        wlnSetDmx(nullptr);
        ASSERT_NE(ld, nullptr) << err;
        EXPECT_STREQ(ld->local_display_string, c.display.c_str());
        EXPECT_NE(ld->dmx_display, nullptr);
        // The record refers to the one shared DMX connection and does not hold a second one.
        EXPECT_EQ(ld->dmx_display, dmxDisplay);
        EXPECT_EQ(ld->wall_width, 2 * kWidth);
        EXPECT_EQ(ld->wall_height, kHeight);
        EXPECT_EQ(ld->tile_x, 0.0f);
        EXPECT_EQ(ld->tile_width, c.tileWidth);
        EXPECT_EQ(ld->tile_height, static_cast<float>(kHeight - 10));
        EXPECT_NE(err.find("WLN: DMX Enabled on " + std::to_string(getpid()) + "\n"), std::string::npos) << err;
        // The probe succeeded, so the mode stays on DMX, unlike the fall-back in the test before.
        EXPECT_TRUE(WLN_DMX_ENABLE_VAR);
    }
}

TEST_F(TileDisplay, DmxServerWithoutScreens) {
    FakeDmx dmx;  // no screens: nothing to index
    wlnSetDmx(&dmx);
    WLN_DMX_ENABLE_VAR = true;
    WLN_WLN_ENABLE_VAR = false;
    // No DMX screen can supply a display name here, so DISPLAY is made to lead to the test server.
    // TearDown puts the old value back.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    testing::internal::CaptureStderr();
    LocalDisplay* ld = CreateLocalDisplay(1, xvfb_->display().c_str());
    std::string err = testing::internal::GetCapturedStderr();
    wlnSetDmx(nullptr);
    ASSERT_NE(ld, nullptr) << err;
    EXPECT_NE(err.find("WLN Error: the DMX server reports no screens\n"), std::string::npos) << err;
    // The fake would offer a desktop width of 640, so 0 shows that the desktop size is not taken
    // over when there are no screens.
    EXPECT_EQ(ld->wall_width, 0);
    EXPECT_EQ(ld->tile_width, static_cast<float>(kWidth));  // the screen's size
}

TEST_F(TileDisplay, XErrorsAreReportedNotFatal) {
    writeWall(xvfb_->screen(0) + " 320 240 0 0 320 240 plain\n");
    LocalDisplay* ld = CreateLocalDisplay(1, ":0");
    ASSERT_NE(ld, nullptr);
    // Taken before the faulty request, so that errors counted earlier in the process do not
    // satisfy the check.
    const unsigned long before = wlnXErrorCount();
    testing::internal::CaptureStderr();
    // Xlib merely queues this request, so the error may come in as late as the next call. The
    // capture therefore ends after wlnXErrorSince and not before it.
    XDestroyWindow(ld->display, 0x7FFFFF);  // no such window
    EXPECT_TRUE(wlnXErrorSince(ld->display, before));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WLN Error: X error in request X_DestroyWindow"), std::string::npos) << err;
    EXPECT_NE(err.find("resource 0x7fffff"), std::string::npos) << err;
    // The connection goes on serving.
    const unsigned long after = wlnXErrorCount();
    // A full round trip without a bad request, which must leave the error count where it was.
    XSync(ld->display, False);
    EXPECT_FALSE(wlnXErrorSince(ld->display, after));
}

// Mesa's GL library in the live table, once per process.
void bindMesa() {
    // Guards the table against a second set-up when another test of the same process calls this.
    static bool bound = false;
    if (bound) return;
    bound = true;
    // The path must be in place before initOpTables, which loads the library.
    wlnSystemGLLibraryPath = WLN_TEST_MESA_GL;
    initOpTables(false, false);
}

TEST_F(TileDisplay, MesaConfigurationsMatchToRealVisualsAndHandles) {
    bindMesa();
    writeWall(xvfb_->screen(0) + " 320 240 0 0 320 240 plain\n");
    // Turns on matching: the application's records are compared with the server's configurations,
    // and the reply lists the ids that found no partner.
    kel_wln_render_on_client = true;
    LocalDisplay* ld = CreateLocalDisplay(0x33, xvfb_->display().c_str());
    ASSERT_NE(ld, nullptr);
    Display* d = ld->display;

    // The application offers the configurations Mesa itself has, as records.
    int n = 0;
    GLXFBConfig* configs = WLN_SYSTEM(glXGetFBConfigs)(d, 0, &n);
    ASSERT_GT(n, 0);
    std::vector<VisualFormat> app(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        getFBConfigFormat(d, configs[i], 0, &app[i]);
        // getFBConfigFormat leaves an XVisualInfo pointer in this integer field. It is released
        // here and zeroed below, since an address has no meaning in a record that is sent.
        if (app[i].visualInfo != 0) XFree(reinterpret_cast<void*>(static_cast<uintptr_t>(app[i].visualInfo)));
        app[i].visualInfo = 0;
    }
    // Frees the array alone; the configurations behind the handles belong to the library.
    XFree(configs);
    // One the server cannot have.
    VisualFormat impossible = app[0];
    // The copy differs from a real record by its id and a red size of 200. It goes in last, so its
    // id must also close the reply's list.
    impossible.fbconfigId = 0xFFFF0;
    impossible.redSize = 200;
    app.push_back(impossible);

    // The header takes the pointer-wide id, two words of 4 bytes and the name ":0" with its
    // terminator. With 8-byte pointers that is 8 + 8 + 3 = 19 bytes, so the records behind it are
    // not aligned and are handled as bytes.
    std::vector<char> payload(sizeof(void*) + 8 + 3);
    const unsigned long id = 0x33;
    const kelUINT32 count = static_cast<kelUINT32>(app.size());
    const kelUINT32 length = 3;
    std::memcpy(payload.data(), &id, sizeof(void*));
    std::memcpy(payload.data() + sizeof(void*), &count, 4);
    std::memcpy(payload.data() + sizeof(void*) + 4, &length, 4);
    std::memcpy(payload.data() + sizeof(void*) + 8, ":0", 3);
    for (const VisualFormat& f : app) {
        const char* b = reinterpret_cast<const char*>(&f);
        payload.insert(payload.end(), b, b + sizeof f);
    }
    char* end = exchangeVisualFormats(payload.data(), payload.data() + payload.size());
    EXPECT_EQ(end, payload.data() + payload.size());
    auto requests = transport_.takeRequests();
    // The first request carries the reply, the second ends the reply phase.
    ASSERT_EQ(requests.size(), 2u);
    kelUINT32 unmatched = 0;
    std::memcpy(&unmatched, requests[0].data.data(), 4);
    ASSERT_GE(unmatched, 1u);
    kelUINT32 last = 0;
    // The reply is a count followed by that many ids, so the last id lies at 4 times the count: at
    // byte 4 for one id, at byte 12 for three.
    std::memcpy(&last, requests[0].data.data() + 4 * unmatched, 4);
    EXPECT_EQ(last, 0xFFFF0u);

    // Every window configuration gives a visual the display has and a handle
    // that makes a context which draws into a window of that visual.
    int windows = 0;
    for (const VisualFormat& f : app) {
        if (!(f.drawableType & GLX_WINDOW_BIT) || f.fbconfigId == 0xFFFF0 || !(f.renderType & GLX_RGBA_BIT)) {
            continue;
        }
        SCOPED_TRACE(f.fbconfigId);
        ++windows;
        XVisualInfo* vi = serverVisualOfFormat(f.fbconfigId);
        ASSERT_NE(vi, nullptr);
        // Looks the visual up again by its id. One hit shows that the display really has it.
        XVisualInfo want{};
        want.visualid = vi->visualid;
        int found = 0;
        XVisualInfo* list = XGetVisualInfo(d, VisualIDMask, &want, &found);
        EXPECT_EQ(found, 1);
        if (list != nullptr) XFree(list);
        GLXFBConfig config = serverConfigOfFormat(f.fbconfigId);
        ASSERT_NE(config, nullptr);
        if (windows > 2) continue;  // drawing with two of them is enough
        XSetWindowAttributes attrs{};
        // A colormap inherited from the root window would be a BadMatch for a visual that differs
        // from the root's.
        attrs.colormap = XCreateColormap(d, RootWindow(d, 0), vi->visual, AllocNone);
        Window w =
            XCreateWindow(d, RootWindow(d, 0), 0, 0, 16, 16, 0, vi->depth, InputOutput, vi->visual, CWColormap, &attrs);
        XMapWindow(d, w);
        XSync(d, False);
        GLXContext ctx = WLN_SYSTEM(glXCreateNewContext)(d, config, GLX_RGBA_TYPE, nullptr, True);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(WLN_SYSTEM(glXMakeCurrent)(d, w, ctx));
        WLN_SYSTEM(glClearColor)(1, 0, 0, 1);
        WLN_SYSTEM(glClear)(GL_COLOR_BUFFER_BIT);
        unsigned char px[4] = {0, 0, 0, 0};
        // Drawing and reading both default to the back buffer of a double-buffered configuration
        // and to the front buffer of a single-buffered one, so the red pixel can be read without a
        // swap.
        WLN_SYSTEM(glReadPixels)(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[1], 0);
        // The context is released first, because GLX puts off destroying one that is still
        // current.
        WLN_SYSTEM(glXMakeCurrent)(d, 0, nullptr);
        WLN_SYSTEM(glXDestroyContext)(d, ctx);
        XDestroyWindow(d, w);
        XFreeColormap(d, attrs.colormap);
    }
    // Without this the loop could skip each record and the test would still pass.
    EXPECT_GT(windows, 0);
}

}  // namespace
