// A tile of a wall in the test's own process: the tile display of one
// wall-file entry, a window and a GL context on it, and the records that the
// make-current overloads leave behind, so that the tiling overloads can be
// driven through the live table.
#pragma once

// The test framework before Xlib, whose macros (None, Bool) it would meet.
#include "wall_xvfb.h"

#include <GL/glx.h>

#include <array>
#include <cstdlib>
#include <string>

#include "temp_dir.h"
#include "wall_test_support.h"
#include "wlnAppWindow.h"
#include "wlnOpTables.h"
#include "wlnTileViewport.h"
#include "wlnTransportBinding.h"

#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"

namespace tiletest {

class GLTile {
public:
    GLTile() = default;
    ~GLTile();
    GLTile(const GLTile&) = delete;
    GLTile& operator=(const GLTile&) = delete;

    // Opens the tile display of wall entry `index` (as the render server of
    // that transport index), a double-buffered window of w x h and a context.
    // The wall file is the one WLN_DISPLAY names. False on any failure.
    bool open(int index, XID drawableId, int w, int h);

    // Makes the tile current for an application window of appW x appH, as the
    // make-current overloads do; the first time the tile projection and the
    // viewport are set up too.
    void makeCurrent(int appW, int appH);

    Display* display = nullptr;
    Window window = 0;
    GLXContext glx = nullptr;
    LocalDisplay* local = nullptr;
    LocalDrawableInfo* drawable = nullptr;
    LocalContextInfo context{};

private:
    bool first_ = true;
};

// Binds the tables to Mesa's GL library once per process.
void bindMesaOnce();

// Writes a wall file of one line per entry and points WLN_DISPLAY at it.
void writeWallFile(const std::string& path, const std::string& lines);

// The fixture of the GL tests: one X server of width x height for the suite,
// Mesa in the tables, and per test a scratch folder, a transport, wall mode,
// no banner, and the live table as it was.
template <int Width, int Height>
class TileSuite : public walltest::XvfbSuite<1, Width, Height> {
protected:
    using Base = walltest::XvfbSuite<1, Width, Height>;
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        bindMesaOnce();
    }
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(dir_.ok());
        std::copy(std::begin(glOpTable), std::end(glOpTable), saved_.begin());
        setenv("WLN_BANNER_TIME", "0", 1);
        transport = &transport_;
        WLN_WLN_ENABLE_VAR = true;
    }
    void TearDown() override {
        std::copy(saved_.begin(), saved_.end(), std::begin(glOpTable));
        unsetenv("WLN_DISPLAY");
        updateScalingNeeded = 0;
    }

    walltest::WallState state_;
    wlntest::TempDir dir_;
    walltest::TestTransport transport_{0, true};
    std::array<wlnProc, NUM_GL_FUNCTIONS> saved_{};
};

}  // namespace tiletest
