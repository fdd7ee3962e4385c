// The GLX tests' tile: one X server per suite, the host GL library (the
// swap-group shim over Mesa) bound into the tables once per process, and per
// test a wall file, a transport, the mode flags and every table as they were.
// GlxCommands writes the application's GLX commands at either pointer width
// and in either byte order and hands them to the decoders of that width.
#pragma once

// The test framework before Xlib, whose macros (None, Bool) it would meet.
#include "wall_xvfb.h"

#include <GL/glx.h>

#include <array>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wall_test_support.h"
#include "wlnDispatch.h"
#include "wlnOpTables.h"
#include "wlnStreamEncoder.h"

#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"

namespace glxtest {

// The application's display identifier and name in every test.
constexpr XID kDisplay = 0x11;
constexpr const char* kDisplayName = ":0";

// Binds the tables to the host GL library once per process.
void bindHostOnce();

// Sets what the swap-group shim answers and reads the calls it saw.
void swapShimSet(int offer, unsigned group, unsigned barrier, unsigned maxGroups, unsigned maxBarriers, int result);
std::string swapShimCalls();

// The application's GLX commands at pointer width W (4 or 8), in this host's
// byte order or the other one; run() decodes them one by one and returns the
// position each decoder returned relative to the command's end (0: exact,
// nullptr: dropped).
class GlxCommands {
public:
    GlxCommands(int width, bool reversed) : e_(reversed, width) {}

    GlxCommands& createContext(XID display, uint32_t visual, XID share, XID context, const std::string& name);
    GlxCommands& createNewContext(XID display, uint32_t config, uint32_t renderType, XID share, XID context,
                                  const std::string& name);
    GlxCommands& makeCurrent(XID display, uint32_t visual, XID drawable, XID context, int width, int height,
                             uint32_t value, int x, int y, XID parent, const std::string& name);
    GlxCommands& makeContextCurrent(XID display, uint32_t readVisual, uint32_t drawVisual, XID draw, XID read,
                                    XID context, int readW, int readH, uint32_t readValue, int drawW, int drawH,
                                    uint32_t drawValue, const std::string& name);
    GlxCommands& createPixmap(XID display, uint32_t config, XID xPixmap, uint32_t w, uint32_t h, uint32_t depth,
                              XID glxPixmap, const std::vector<int32_t>& attributes);
    GlxCommands& createGLXPixmap(XID display, uint32_t visual, XID xPixmap, uint32_t w, uint32_t h, uint32_t depth,
                                 XID glxPixmap);
    GlxCommands& destroyPixmap(XID display, XID glxPixmap);
    GlxCommands& destroyGLXPixmap(XID display, XID glxPixmap);
    GlxCommands& createPbuffer(XID display, uint32_t config, XID pbuffer, uint32_t answer,
                               const std::vector<int32_t>& attributes, const std::string& name);
    GlxCommands& destroyPbuffer(XID display, XID pbuffer);

    // The whole stream, opcodes included.
    std::vector<char>& bytes() { return e_.buffer(); }
    // Decodes every command with the decoders of this width; false when one of
    // them dropped its buffer or ended elsewhere than its command.
    bool run();
    // The arguments of the last command only (without opcode).
    int lastLength() const { return lastLength_; }

private:
    GlxCommands& begin(int op);
    wlntest::StreamEncoder e_;
    std::vector<size_t> starts_;
    int lastLength_ = 0;
};

// The decoder of a GLX opcode at a width (4 or 8).
glWrapper glxDecoder(int op, int width);

template <int Width, int Height>
class GlxSuite : public walltest::XvfbSuite<1, Width, Height> {
protected:
    using Base = walltest::XvfbSuite<1, Width, Height>;
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        bindHostOnce();
    }
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(dir_.ok());
        saveTables();
        prepare(Base::xvfb_->display());
    }
    void TearDown() override {
        release();
        restoreTables();
    }

    // A wall file of one entry for this display; the tile at (tileX, 0).
    void writeWall(const std::string& fields);
    // The tile display of kDisplay, the server's formats listed and matched;
    // null when it cannot be had.
    LocalDisplay* openTile();
    // A double-buffered RGBA window format of the server (the application's
    // format id outside matching mode).
    uint32_t windowFormat() const;

    walltest::WallState state_;
    wlntest::TempDir dir_;
    walltest::TestTransport transport_{0, true};

private:
    void saveTables();
    void restoreTables();
    void prepare(const std::string& display);
    // Frees what the decoders made (contexts, pixmaps, pbuffers) on the host
    // and in memory, before the wall state goes.
    void release();

    std::string display_;
    std::array<wlnProc, NUM_GL_FUNCTIONS> ops_{};
    std::array<glWrapper, NUM_GL_FUNCTIONS> wrappers_{};
};

// Fixture code shared by every instantiation.
void writeWallFile(const std::string& path, const std::string& display, const std::string& fields);
LocalDisplay* openTileDisplay();
uint32_t serverWindowFormat();
void prepareTest(walltest::TestTransport* t);
void releaseGlxObjects();

template <int W, int H>
void GlxSuite<W, H>::writeWall(const std::string& fields) {
    writeWallFile(dir_.file("wall.cfg"), display_, fields);
}
template <int W, int H>
LocalDisplay* GlxSuite<W, H>::openTile() {
    return openTileDisplay();
}
template <int W, int H>
uint32_t GlxSuite<W, H>::windowFormat() const {
    return serverWindowFormat();
}
template <int W, int H>
void GlxSuite<W, H>::saveTables() {
    std::copy(std::begin(glOpTable), std::end(glOpTable), ops_.begin());
    std::copy(std::begin(glWrappers), std::end(glWrappers), wrappers_.begin());
}
template <int W, int H>
void GlxSuite<W, H>::restoreTables() {
    std::copy(ops_.begin(), ops_.end(), std::begin(glOpTable));
    std::copy(wrappers_.begin(), wrappers_.end(), std::begin(glWrappers));
}
template <int W, int H>
void GlxSuite<W, H>::prepare(const std::string& display) {
    display_ = display;
    prepareTest(&transport_);
    writeWall("2048 768 0 0 1024 768 plain");
}
template <int W, int H>
void GlxSuite<W, H>::release() {
    releaseGlxObjects();
}

}  // namespace glxtest
