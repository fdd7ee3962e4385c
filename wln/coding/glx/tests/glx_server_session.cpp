/*
 * Encodes the commands of an application's GLX session and plays them to one render server child
 * through a named pipe. prepareServerDir() comes first, because the server's settings name the
 * overload list it writes. Constructing a PipedServer makes the pipe and starts the child, feed()
 * opens the pipe and leaves it open, and finish() closes it and collects the result. In between,
 * the tile helpers find the server's windows through the test's own X connection.
 */
#include "glx_server_session.h"

#include <GL/glx.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DataBuffer.h"
#include "eventually.h"
#include "wlnOpcodes.h"

namespace glxsession {

namespace fs = std::filesystem;
using wlntest::StreamEncoder;

uint32_t windowFormat(Display* d) {
    int n = 0;
    GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &n);
    uint32_t id = 0;
    // Takes the first match in the X server's order: a non-zero id ends the loop, after that
    // config's visual has been freed like the others.
    for (int i = 0; i < n && id == 0; ++i) {
        auto attr = [&](int a) {
            int v = 0;
            glXGetFBConfigAttrib(d, configs[i], a, &v);
            return v;
        };
        XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
        // The test below compares with the whole mask, since a bare AND would also accept a config
        // that only offers pbuffers.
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

void displayName(StreamEncoder& e) {
    // The length counts the closing NUL: ":0" goes out as 3, followed by three bytes.
    e.u32(static_cast<uint32_t>(kDisplayName.size() + 1));
    e.raw(kDisplayName.c_str(), kDisplayName.size() + 1);
}

wlntest::RecordedBuffer toBuffer(StreamEncoder& e, uint16_t flags) {
    return {flags, std::vector<uint8_t>(e.buffer().begin(), e.buffer().end())};
}

wlntest::RecordedBuffer formatExchange() {
    StreamEncoder e;
    e.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
    displayName(e);
    return toBuffer(e, DATA_FLAG_REPLIES);
}

void createContext(StreamEncoder& e, uint32_t format, uint64_t context) {
    // The null pointer before the context is the share context, so contexts made here share
    // nothing.
    e.op(wlnOp_glXCreateContext).ptr(kDisplay).u32(format).ptr(0).ptr(static_cast<int64_t>(context)).u32(1);
    displayName(e);
}

void makeCurrent(StreamEncoder& e, uint32_t format, uint64_t context, uint64_t drawable, int w, int h) {
    e.op(wlnOp_glXMakeCurrent).ptr(kDisplay).u32(format).ptr(static_cast<int64_t>(drawable));
    e.ptr(static_cast<int64_t>(context)).i32(w).i32(h).u32(0).i32(0).i32(0).ptr(0).ptr(0);
    displayName(e);
}

namespace {

// Calls fn(window, attributes) for each override-redirect child of the root.
template <class Fn>
void forEachOverrideRedirect(Display* d, Fn fn) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect) fn(children[i], a);
    }
    if (children != nullptr) XFree(children);
}

}  // namespace

std::optional<Tile> mappedTile(Display* d) {
    std::optional<Tile> found;
    forEachOverrideRedirect(d, [&](Window w, const XWindowAttributes& a) {
        // XQueryTree lists children from bottom to top and a later match replaces an earlier one,
        // so the topmost viewable window wins. As children of the root, their x and y are screen
        // positions.
        if (a.map_state == IsViewable) found = Tile{a.x, a.y, a.width, a.height, w};
    });
    return found;
}

int tileWindowCount(Display* d) {
    int count = 0;
    forEachOverrideRedirect(d, [&](Window, const XWindowAttributes&) { ++count; });
    return count;
}

void prepareServerDir(const std::string& dir, const std::vector<std::string>& plugins) {
    fs::create_directories(dir + "/wlnroot");
    // Throws if the link already exists, so a directory is prepared once and then serves all its
    // servers.
    fs::create_symlink(WLN_TEST_MESA_GL, dir + "/wlnroot/libGL.so");
    std::ofstream list(dir + "/overloads");
    for (const std::string& p : plugins)
        list << p << "\n";
}

PipedServer::PipedServer(const std::string& dir, int index, const std::string& wallFile,
                         const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds bound)
    : fifo_(dir + "/stream." + std::to_string(index)),
      log_(dir + "/transport." + std::to_string(index) + ".log"),
      bound_(bound) {
    // A pipe left from an earlier server of the same index would make mkfifo fail.
    fs::remove(fifo_);
    if (mkfifo(fifo_.c_str(), 0600) != 0) {
        // No child was started: this makes feed() refuse and keeps finish() from waiting for one.
        finished_ = true;
        return;
    }
    wlntest::ChildOptions o;
    o.workDir = dir;
    o.timeout = bound;
    o.env = {{"WLN_DISPLAY", wallFile},
             {"WLN_TRANSPORT", WLN_TEST_SRV_SCRIPT},
             {"WLN_SCRIPT_STREAM", fifo_},
             {"WLN_SCRIPT_LOG", log_},
             {"WLN_SCRIPT_SERVER_INDEX", std::to_string(index)},
             {"WLN_RENDER_ON_CLIENT", "0"},
             {"WLN_BANNER_TIME", "0"},
             {"WLN_OVERLOAD_FILE", dir + "/overloads"},
             {"WLN_RENDER_POINTER", std::nullopt},
             {"WLN_DMX_ENABLE", std::nullopt},
             {"WLN_WLNPXS_ENABLE", std::nullopt},
             {"WLN_INITIAL_SCALED_WINDOW", std::nullopt},
             {"WLN_ROOT", std::nullopt}};
    // Applied last, so the caller wins: a WLN_RENDER_POINTER of "1" replaces the empty entry
    // above.
    for (const auto& [k, v] : env)
        o.env[k] = v;
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_SERVER);
    child_ = wlntest::startChild(argv, o);
}

PipedServer::~PipedServer() {
    // Covers a test that leaves early; after an explicit finish() it does nothing more.
    finish();
}

bool PipedServer::feed(const std::vector<wlntest::RecordedBuffer>& buffers) {
    if (finished_) return false;
    wlntest::RecordedStream s;
    s.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    s.buffers = buffers;
    s.ended = false;  // the pipe's end ends the stream
    const std::string recorded = fifo_ + ".bin";
    if (!wlntest::writeRecordedStream(recorded, s)) return false;
    std::ifstream in(recorded, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Non-blocking until a reader is there, so that a server that never opens
    // the pipe cannot hold the test.
    if (fd_ < 0 &&
        !wlntest::eventually([&] { return (fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, bound_)) {
        return false;
    }
    // Back to blocking writes: a stream larger than the pipe's capacity then waits for the server
    // to drain it instead of being cut short.
    fcntl(fd_, F_SETFL, 0);
    signal(SIGPIPE, SIG_IGN);  // a server that died reports through its status, not by ending the test
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

wlntest::ChildResult PipedServer::finish() {
    // Closing comes before the wait, because the server sees the end of its stream only when the
    // write end is gone.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // The result is handed out once; a later call gets an empty one.
    if (finished_) return {};
    finished_ = true;
    wlntest::ChildResult r = wlntest::waitChild(child_, bound_);
    fs::remove(fifo_);
    return r;
}

std::string PipedServer::log() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace glxsession
