/*
 * Starts render servers on virtual X displays for the tests and builds the command buffers they
 * are fed. PipedServer runs a single child that reads recorded buffers from a named pipe, and
 * closing that pipe is what lets the child end. ServerWall brings up its pieces in a fixed order,
 * because each needs the one before: X servers, window format, server folder, wall file, then the
 * servers over sockets or MPI. A failed step leaves a message in error_ and skips the rest, so a
 * test asks started() before it uses client(). Both kinds share prepareServerDir() and the format
 * chosen by windowFormat().
 */
#include "server_session.h"

#include <GL/glx.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "DataBuffer.h"
#include "eventually.h"
#include "wlnOpcodes.h"

namespace servertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wlntest::StreamEncoder;

// Takes the first configuration in GLX's order that meets every condition; the loop ends as soon
// as id leaves 0, so 0 doubles as "none found".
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
        // The null test comes first because a configuration without an X visual yields no
        // XVisualInfo. The drawable types are compared with the whole mask, so a configuration
        // that supports windows but not pbuffers is refused, while the render type needs just its
        // RGBA bit.
        if (vi != nullptr && vi->depth == 24 && attr(GLX_DOUBLEBUFFER) == 1 && (attr(GLX_RENDER_TYPE) & GLX_RGBA_BIT) &&
            (attr(GLX_DRAWABLE_TYPE) & all) == all && attr(GLX_RED_SIZE) == 8 && attr(GLX_ALPHA_SIZE) == 0 &&
            attr(GLX_DEPTH_SIZE) >= 16 && attr(GLX_STENCIL_SIZE) == 0 && attr(GLX_ACCUM_RED_SIZE) == 0 &&
            attr(GLX_SAMPLES) == 0) {
            id = static_cast<uint32_t>(attr(GLX_FBCONFIG_ID));
        }
        // Each visual is an allocation of its own, so it is released on every pass, matched or
        // not.
        if (vi != nullptr) XFree(vi);
    }
    if (configs != nullptr) XFree(configs);
    return id;
}

void displayName(StreamEncoder& e) {
    // The length counts the terminating NUL: ":0" is sent as 3, followed by 3 bytes.
    e.u32(static_cast<uint32_t>(kDisplayName.size() + 1));
    e.raw(kDisplayName.c_str(), kDisplayName.size() + 1);
}

wlntest::RecordedBuffer toBuffer(StreamEncoder& e, uint16_t flags) {
    // Copies the bytes out, so the result outlives the encoder, which in formatExchange() is a
    // local.
    return {flags, std::vector<uint8_t>(e.buffer().begin(), e.buffer().end())};
}

wlntest::RecordedBuffer formatExchange() {
    StreamEncoder e;
    e.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
    displayName(e);
    return toBuffer(e, DATA_FLAG_REPLIES);
}

void createContext(StreamEncoder& e, uint32_t format, uint64_t context) {
    e.op(wlnOp_glXCreateContext).ptr(kDisplay).u32(format).ptr(0).ptr(static_cast<int64_t>(context)).u32(1);
    displayName(e);
}

void makeCurrent(StreamEncoder& e, uint32_t format, uint64_t context, uint64_t drawable, int w, int h) {
    // The drawable goes into the stream before the context, the reverse of this function's
    // parameter order.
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

// XQueryTree lists children from bottom to top and each match overwrites the last, so with several
// viewable windows the topmost is returned. A child of the root is viewable as soon as it is
// mapped, since the root always is.
std::optional<Tile> mappedTile(Display* d) {
    std::optional<Tile> found;
    forEachOverrideRedirect(d, [&](Window w, const XWindowAttributes& a) {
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
    // Throws if the link already exists, so a folder can be prepared once only.
    fs::create_symlink(WLN_TEST_MESA_GL, dir + "/wlnroot/libGL.so");
    // The list is created even without plug-ins, because PipedServer names it in WLN_OVERLOAD_FILE
    // and the server exits when it cannot open its list.
    std::ofstream list(dir + "/overloads");
    for (const std::string& p : plugins)
        list << p << "\n";
}

void ServerOnDisplayTest::SetUpTestSuite() {
    wlntest::Xvfb::Options o;
    o.width = 1920;
    o.height = 1080;
    xvfb_ = new wlntest::Xvfb(o);
}

void ServerOnDisplayTest::TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
}

void ServerOnDisplayTest::SetUp() {
    ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
    ASSERT_TRUE(tmp_.ok());
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    format_ = windowFormat(display_);
    ASSERT_NE(format_, 0u);
    dir_ = tmp_.path();
    prepareServerDir(dir_);
}

void ServerOnDisplayTest::TearDown() {
    // Runs even when an assertion in SetUp() failed, so the connection may never have been opened.
    if (display_ != nullptr) XCloseDisplay(display_);
}

PipedServer::PipedServer(const std::string& dir, int index, const std::string& wallFile,
                         const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds bound)
    : fifo_(dir + "/stream." + std::to_string(index)),
      log_(dir + "/transport." + std::to_string(index) + ".log"),
      bound_(bound) {
    // mkfifo fails on an existing path, so a pipe left by an earlier server with the same index
    // has to go first.
    fs::remove(fifo_);
    if (mkfifo(fifo_.c_str(), 0600) != 0) {
        // Marks the object as having no child: feed() then returns false and finish() returns an
        // empty result instead of waiting.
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
    // Applied last, so the caller can replace any setting above, or unset it with an empty
    // optional.
    for (const auto& [k, v] : env)
        o.env[k] = v;
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_SERVER);
    child_ = wlntest::startChild(argv, o);
}

PipedServer::~PipedServer() {
    // Closes the pipe and collects the child even when a test returns early; after an explicit
    // finish() it does nothing more.
    finish();
}

bool PipedServer::feed(const std::vector<wlntest::RecordedBuffer>& buffers, bool swapped) {
    if (finished_) return false;
    wlntest::RecordedStream s;
    // The comparison flips the host's order when swapped is set: on a little-endian host, false !=
    // true marks the stream big-endian, and false != false leaves it little-endian.
    s.bigEndian = (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) != swapped;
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
    // Back to blocking mode, so that a stream larger than the pipe's capacity waits for the server
    // to drain it instead of being cut short.
    fcntl(fd_, F_SETFL, 0);
    signal(SIGPIPE, SIG_IGN);  // a server that died reports through its status, not by ending the test
    // If the reader has gone, write returns -1 and the comparison makes feed() return false.
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

wlntest::ChildResult PipedServer::finish() {
    // Must come before the wait: the server sees the end of its stream only once the writing end
    // is closed, and would otherwise keep reading until the bound ran out.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Only the first call returns the child's result; later ones get a default one, so the caller
    // has to keep it.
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

namespace {

// The servers' settings, whichever transport starts them.
std::map<std::string, std::string> serverEnv(const std::string& wallFile) {
    return {{"WLN_DISPLAY", wallFile},
            {"WLN_RENDER_ON_CLIENT", "0"},
            {"WLN_BANNER_TIME", "0"},
            {"WLN_RENDER_POINTER", "0"}};
}

DataBuffer* bytesBuffer(ClientTransport* c, const void* bytes, size_t n) {
    DataBuffer* b = c->allocDataBuffer(static_cast<int>(n));
    std::memcpy(b->cursor, bytes, n);
    b->cursor += n;
    return b;
}

}  // namespace

ServerWall::ServerWall(const WallOptions& o) : o_(o) {
    const int tiles = o.cols * o.rows;
    wlntest::Xvfb::Options xo;
    xo.width = o.tileWidth;
    xo.height = o.tileHeight;
    xo.screens = o.screensOfOneXServer ? tiles : 1;
    // The tiles' displays are named by their servers' hosts, so the servers reach them over TCP.
    xo.extraArgs = {"-listen", "tcp", "-ac"};
    for (int i = 0; i < (o.screensOfOneXServer ? 1 : tiles); ++i) {
        xvfbs_.push_back(std::make_unique<wlntest::Xvfb>(xo));
        if (!xvfbs_.back()->running()) {
            error_ = "Xvfb: " + xvfbs_.back()->error();
            return;
        }
    }
    if (Display* d = XOpenDisplay(display(0).c_str())) {
        format_ = windowFormat(d);
        XCloseDisplay(d);
    }
    // Also reached when the display could not be opened, since format_ then keeps its initial 0.
    if (format_ == 0) {
        error_ = "no window format on " + display(0);
        return;
    }
    if (!tmp_.ok()) {
        error_ = "no temporary folder";
        return;
    }
    prepareServerDir(tmp_.path());
    const std::string wallFile = tmp_.path() + "/wall.cfg";
    {
        // The inner block closes the file before start() launches the servers that read it.
        std::ofstream f(wallFile);
        for (int i = 0; i < tiles; ++i) {
            const wlntest::Xvfb& x = *xvfbs_[o.screensOfOneXServer ? 0 : i];
            f << "127.0.0." << i + 1 << ":" << x.number() << "." << (o.screensOfOneXServer ? i : 0) << " "
              << o.cols * o.tileWidth << " " << o.rows * o.tileHeight << " " << (i % o.cols) * o.tileWidth << " "
              << (i / o.cols) * o.tileHeight << " " << o.tileWidth << " " << o.tileHeight << " plain\n";
        }
        if (!f) {
            error_ = "cannot write " + wallFile;
            return;
        }
    }
    start(wallFile);
}

void ServerWall::start(const std::string& wallFile) {
    const std::string dir = tmp_.path();
    const int tiles = o_.cols * o_.rows;
    if (o_.transport == "socket") {
        wlnsocktest::WallOptions so;
        so.servers = tiles;
        // The default start script, running the render server in place of the harness.
        so.startCommand = "cd '" + dir + "' && WLN_TEST_HARNESS='" + std::string(WLN_TEST_SERVER) + "' " +
                          wlnsocktest::defaultStartCommand();
        so.serverEnv = serverEnv(wallFile);
        socket_ = std::make_unique<wlnsocktest::SocketWall>(so);
        // client_ and reports_ are two views of the one object that socket_ or mpi_ owns, so the
        // other methods need not know the transport.
        client_ = socket_.get();
        reports_ = socket_.get();
        return;
    }
    // The launcher runs the program through a script of the test's own, in
    // the server folder and with the servers' settings.
    const std::string script = dir + "/run_server";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\ncd '" << dir << "' || exit 1\n";
        for (const auto& [name, value] : serverEnv(wallFile)) {
            f << name << "='" << value << "'; export " << name << "\n";
        }
        // exec replaces the shell, so the launcher sees the server's own exit status and its
        // signals reach the server directly.
        f << "exec '" << WLN_TEST_SERVER << "'\n";
    }
    chmod(script.c_str(), 0700);
    wlnmpitest::MpiWallOptions mo;
    mo.flavour = o_.transport;
    mo.servers = tiles;
    mo.harness = script;
    mpi_ = std::make_unique<wlnmpitest::MpiWall>(mo);
    client_ = mpi_.get();
    reports_ = mpi_.get();
}

// Members go in reverse order of declaration: the transport first, then the server folder, and
// last the X servers.
ServerWall::~ServerWall() = default;

bool ServerWall::started() {
    if (error_.empty() && (client_ == nullptr || !client_->started())) {
        error_ = "the servers did not start over " + o_.transport;
    }
    return error_.empty();
}

// Adds whatever each server wrote to standard error, so a non-empty result does not by itself mean
// failure; started() decides that.
std::string ServerWall::error() const {
    std::string e = error_;
    for (int id = 1; reports_ != nullptr && id <= o_.cols * o_.rows; ++id) {
        const std::string err = reports_->err(id);
        if (!err.empty()) e += "\n--- server " + std::to_string(id) + ":\n" + err;
    }
    return e;
}

ClientTransport* ServerWall::client() {
    return client_ != nullptr ? client_->client() : nullptr;
}

std::string ServerWall::display(int tile) const {
    if (o_.screensOfOneXServer) return xvfbs_.empty() ? "" : xvfbs_[0]->screen(tile);
    // The constructor stops at the first X server that fails, so there can be fewer of them than
    // tiles.
    return tile < static_cast<int>(xvfbs_.size()) ? xvfbs_[tile]->display() : "";
}

std::string ServerWall::err(int id) const {
    return reports_ != nullptr ? reports_->err(id) : "";
}

int ServerWall::status(int id) const {
    return reports_ != nullptr ? reports_->status(id) : -1;
}

std::string ServerWall::finish() {
    if (client_ == nullptr) return error_;
    bool ended = false;
    if (socket_) {
        socket_->finish();
        ended = socket_->waitForServers(30s);
    } else {
        mpi_->finish();
        ended = mpi_->waitForJob(30s);
    }
    // Returns before the per-server checks, because a server still running has status -1 and an
    // incomplete report.
    if (!ended) return "the servers did not end within 30 s" + error();
    std::string faults;
    for (int id = 1; id <= o_.cols * o_.rows; ++id) {
        const std::string e = err(id);
        std::string why;
        // Status and output are judged separately, as a server may report a fault and still exit
        // with 0. Server 2 ending with status 1 after a failed call gives: server 2: status 1;
        // "WLN Error"; and then its full output.
        if (status(id) != 0) why += " status " + std::to_string(status(id)) + ";";
        // A release the transport missed or saw twice, a failed call, a sanitizer's finding.
        for (const char* word : {"release", "WLN Error", "Sanitizer", "runtime error:"}) {
            if (e.find(word) != std::string::npos) why += std::string(" \"") + word + "\";";
        }
        if (!why.empty()) faults += "server " + std::to_string(id) + ":" + why + "\n" + e + "\n";
    }
    return faults;
}

DataBuffer* clientBuffer(ClientTransport* c, StreamEncoder& e) {
    return bytesBuffer(c, e.data(), e.buffer().size());
}

void exchangeFormats(ClientTransport* c) {
    const wlntest::RecordedBuffer formats = formatExchange();
    int length = -1;
    void* answer = nullptr;
    c->get_one_variable(bytesBuffer(c, formats.data.data(), formats.data.size()), 0, &length, &answer);
    // The answer is this function's to release; it starts as null, which free accepts, in case
    // none was stored.
    free(answer);
}

}  // namespace servertest
