// The render server program itself, on an X server of the test's own, fed by
// the scripted transport plug-in through a pipe that stays open while the
// picture is read back: an application session (visual formats, a context, a
// make-current on an application window, a clear, a quad and a swap) must show
// on the tile window, which lies where the tile's share of the enlarged
// application window falls; a make-context-current makes the draw and the
// read window.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "child_process.h"
#include "eventually.h"
#include "picture.h"
#include "recorded_stream.h"
#include "temp_dir.h"
#include "wlnAllClaimTables.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using wlntest::StreamEncoder;

constexpr uint64_t kDisplay = 0x11, kContext = 0x71, kDrawable = 0x51;
const std::string kName = ":0";
const std::chrono::milliseconds kBound{20000};  // liveness guard only

void name(StreamEncoder& e) {
  e.u32(static_cast<uint32_t>(kName.size() + 1));
  e.raw(kName.c_str(), kName.size() + 1);
}

// The application's format: a double-buffered RGBA window configuration of
// this X server, as the server lists its own (outside matching mode the
// application uses the server's ids).
uint32_t windowFormat(Display* d) {
  int n = 0;
  GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &n);
  uint32_t id = 0;
  for (int i = 0; i < n && id == 0; ++i) {
    auto attr = [&](int a) {
      int v = 0;
      glXGetFBConfigAttrib(d, configs[i], a, &v);
      return v;
    };
    XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
    const int all = GLX_WINDOW_BIT | GLX_PBUFFER_BIT | GLX_PIXMAP_BIT;
    if (vi != nullptr && vi->depth == 24 && attr(GLX_DOUBLEBUFFER) == 1 && (attr(GLX_RENDER_TYPE) & GLX_RGBA_BIT) &&
        (attr(GLX_DRAWABLE_TYPE) & all) == all && attr(GLX_RED_SIZE) == 8 && attr(GLX_ALPHA_SIZE) == 0) {
      id = static_cast<uint32_t>(attr(GLX_FBCONFIG_ID));
    }
    if (vi != nullptr) XFree(vi);
  }
  if (configs != nullptr) XFree(configs);
  return id;
}

// The session: formats exchanged (an answered buffer), then a context made
// current twice on a 1600 x 600 window, cleared to blue, a green quad over
// the right half of the window, and a swap.
std::vector<wlntest::RecordedBuffer> session(uint32_t format) {
  StreamEncoder formats;
  formats.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
  name(formats);

  StreamEncoder e;
  e.op(wlnOp_glXCreateContext).ptr(kDisplay).u32(format).ptr(0).ptr(kContext).u32(1);
  name(e);
  for (int i = 0; i < 2; ++i) {
    e.op(wlnOp_glXMakeCurrent).ptr(kDisplay).u32(format).ptr(kDrawable).ptr(kContext);
    e.i32(1600).i32(600).u32(0).i32(0).i32(0).ptr(0).ptr(0);
    name(e);
  }
  e.op(wlnOp_glClearColor).f32(0).f32(0).f32(1).f32(1);
  e.op(wlnOp_glClear).u32(GL_COLOR_BUFFER_BIT);
  e.op(wlnOp_glColor3f).f32(0).f32(1).f32(0);
  e.op(wlnOp_glBegin).u32(GL_QUADS);
  const float corners[4][2] = {{0, -1}, {1, -1}, {1, 1}, {0, 1}};
  for (const auto& v : corners) e.op(wlnOp_glVertex2f).f32(v[0]).f32(v[1]);
  e.op(wlnOp_glEnd);
  e.op(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(0).u32(0);
  e.op(wlnOp_glFinish);
  // A second context on a draw and a read drawable of their own: both get
  // their tile windows, unmapped while the first one is shown.
  e.op(wlnOp_glXCreateContext).ptr(kDisplay).u32(format).ptr(0).ptr(kContext + 1).u32(1);
  name(e);
  e.op(wlnOp_glXMakeContextCurrent).ptr(kDisplay).u32(format).u32(format).ptr(kDrawable + 1).ptr(kDrawable + 2);
  e.ptr(kContext + 1).i32(100).i32(100).u32(0).i32(100).i32(100).u32(0);
  name(e);

  auto bytes = [](StreamEncoder& s) { return std::vector<uint8_t>(s.buffer().begin(), s.buffer().end()); };
  return {{DATA_FLAG_REPLIES, bytes(formats)}, {0, bytes(e)}};
}

struct Tile {
  int x = 0, y = 0, width = 0, height = 0;
  Window window = 0;
};

// The override-redirect windows the server made, mapped or not.
int tileWindowCount(Display* d) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect) ++count;
  }
  if (children != nullptr) XFree(children);
  return count;
}

// The server's tile window: its only mapped override-redirect window.
std::optional<Tile> tileWindow(Display* d) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  std::optional<Tile> found;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable) {
      found = Tile{a.x, a.y, a.width, a.height, children[i]};
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool colourAt(Display* d, Window w, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  wlntest::Image img = wlntest::grabDrawable(d, w, x, y, 1, 1);
  return !img.empty() && img.px(0, 0)[0] == r && img.px(0, 0)[1] == g && img.px(0, 0)[2] == b;
}

class GlxServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wlntest::Xvfb::Options o;
    o.width = 1920;
    o.height = 1080;
    xvfb_ = new wlntest::Xvfb(o);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
    ASSERT_TRUE(tmp_.ok());
    for (int u : wlnUnclaimedOpcodes(wlnAllClaimTables, wlnAllClaimTablesCount)) {
      if (u == wlnOp_glXSwapBuffers) GTEST_SKIP() << "no decoder for glXSwapBuffers yet";
    }
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    format_ = windowFormat(display_);
    ASSERT_NE(format_, 0u);
    dir_ = tmp_.path();
    fs::create_directories(dir_ + "/wlnroot");
    fs::create_symlink(WLN_TEST_MESA_GL, dir_ + "/wlnroot/libGL.so");
    // The visual-format exchange through a stand-in plug-in while the server
    // has no decoder of its own for it.
    std::ofstream(dir_ + "/overloads") << WLN_TEST_VISUAL_EXCHANGE << "\n";
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  static inline wlntest::Xvfb* xvfb_ = nullptr;
  wlntest::TempDir tmp_{"wln_glx_server_"};
  std::string dir_;
  Display* display_ = nullptr;
  uint32_t format_ = 0;
};

// A 1600 x 600 window on a 3840 x 1080 wall of two 1920 x 1080 tiles is
// enlarged 1.8 times to 2880 x 1080: the first tile shows its left 1920
// columns, the second the remaining 960, each at its tile's geometry; the
// quad over the window's right half starts at wall column 1440.
TEST_F(GlxServer, SessionShowsOnTheTileWindow) {
  struct Case {
    const char* name;
    int index;
    Tile want;
    std::vector<std::pair<int, bool>> columns;  // window column, green (else blue)
  };
  const Case cases[] = {
      {"tile at the origin", 0, {0, 0, 1920, 1080, 0}, {{100, false}, {1430, false}, {1450, true}, {1900, true}}},
      {"tile at 1920 with window offsets", 1, {10, 20, 960, 1080, 0}, {{5, true}, {900, true}}},
  };
  const std::string wall = dir_ + "/wall.cfg";
  std::ofstream(wall) << xvfb_->display() << ".0 3840 1080 0 0 1920 1080 plain\n"
                      << xvfb_->display() << ".0 3840 1080 1920 0 1920 1080 pos 10 20\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string fifo = dir_ + "/stream." + std::to_string(k.index);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    wlntest::RecordedStream s;
    s.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    s.buffers = session(format_);
    s.ended = false;  // the pipe's end ends the stream
    const std::string recorded = dir_ + "/recorded.bin";
    ASSERT_TRUE(wlntest::writeRecordedStream(recorded, s));
    std::ifstream in(recorded, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    wlntest::ChildOptions o;
    o.workDir = dir_;
    o.timeout = kBound;
    o.env = {{"WLN_DISPLAY", wall},
             {"WLN_TRANSPORT", WLN_TEST_SRV_SCRIPT},
             {"WLN_SCRIPT_STREAM", fifo},
             {"WLN_SCRIPT_LOG", dir_ + "/transport.log"},
             {"WLN_SCRIPT_SERVER_INDEX", std::to_string(k.index)},
             {"WLN_RENDER_ON_CLIENT", "0"},
             {"WLN_BANNER_TIME", "0"},
             {"WLN_OVERLOAD_FILE", dir_ + "/overloads"},
             {"WLN_RENDER_POINTER", std::nullopt},
             {"WLN_DMX_ENABLE", std::nullopt},
             {"WLN_WLNPXS_ENABLE", std::nullopt},
             {"WLN_INITIAL_SCALED_WINDOW", std::nullopt}};
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_SERVER);
    wlntest::RunningChild child = wlntest::startChild(argv, o);

    int fd = -1;
    EXPECT_TRUE(wlntest::eventually([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kBound));
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      std::optional<Tile> t;
      const bool shown = wlntest::eventually(
          [&] {
            t = tileWindow(display_);
            return t && colourAt(display_, t->window, k.columns.back().first, 540, k.columns.back().second ? 0 : 0,
                                 k.columns.back().second ? 255 : 0, k.columns.back().second ? 0 : 255);
          },
          kBound);
      EXPECT_TRUE(shown);
      if (shown) {
        EXPECT_EQ(t->x, k.want.x);
        EXPECT_EQ(t->y, k.want.y);
        EXPECT_EQ(t->width, k.want.width);
        EXPECT_EQ(t->height, k.want.height);
        for (const auto& [column, green] : k.columns) {
          EXPECT_TRUE(colourAt(display_, t->window, column, 540, 0, green ? 255 : 0, green ? 0 : 255)) << column;
        }
      }
      EXPECT_TRUE(wlntest::eventually([&] { return tileWindowCount(display_) == 3; }, kBound))
          << tileWindowCount(display_) << " tile windows";
      close(fd);  // the end of the stream: the server shuts down
    }
    wlntest::ChildResult r = wlntest::waitChild(child, kBound);
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    // Only the answering server sends the format list; both end the reply
    // phase of the exchange once.
    std::ifstream log(dir_ + "/transport.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(text.find("send_variable") != std::string::npos, k.index == 0) << text;
    EXPECT_NE(text.find("release"), std::string::npos) << text;
    EXPECT_EQ(text.find("release"), text.rfind("release")) << text;
    fs::remove(fifo);
  }
}

}  // namespace
