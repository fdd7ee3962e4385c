// The farend viewer: joins a conference as a farend, receives the sender's
// pixel stream and paints it into X windows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ReceiverSettings.h"
#include "Vyt_painter.h"
#include "Vyt_rcvr.h"
#include "Vyt_srvr.h"
#include "farendCodecs.h"
#include "farendSingleSignOn.h"
#include "farendViewer.h"
#include "kelCodecAdmin.h"
#include "kelIPAddr.h"
#include "kelSocket.h"
#include "Portmanager.h"
#include "kelUtil.h"
#include "pxsProgramVersion.h"

namespace {

// Guards both the painter pointer and its user count. It is held while the painter is built and
// while it is deleted, so an acquire that meets the last release waits and then builds a new
// painter instead of getting a dying one.
std::mutex g_painterLock;
Vyt_painter* g_painter = nullptr;
int g_painterUsers = 0;

// Returning lets the program go on after a failed X request; Xlib's default handler would print
// the error and exit the process.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Opens the program's display once; false when it cannot be opened.
bool openDisplay() {
    // Makes the test and the opening one step, so two threads arriving together cannot open two
    // displays. After a failure g_display stays null and the next call tries again.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (g_display) return true;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "KEL PXS: unable to open display %s\n", name ? name : "");
        return false;
    }
    XSetErrorHandler(ignoreXError);
    return true;
}

}  // namespace

// Each call needs one matching releaseSharedPainter. VYT_env must be filled and g_display open
// beforehand, since both are read here. The options are taken only when the painter is built, so
// later users share those of the first.
Vyt_painter* acquireSharedPainter() {
    std::lock_guard<std::mutex> guard(g_painterLock);
    if (!g_painter) {
        Vyt_painter::Options o;
        o.skip.disableBlock = VYT_env.disableBlock;
        o.skip.disableSkip = VYT_env.disableSkip;
        o.skip.skipFraction = VYT_env.skipFraction;
        o.skip.skipIntercept = VYT_env.skipIntercept;
        o.skip.skipThreshold = VYT_env.skipThreshold;
        o.skip.blockThreshold = VYT_env.blockThreshold;
        o.skip.logBlocking = VYT_env.verbose || VYT_env.blockVerbose;
        o.decode = farendDecode;
        // The step through unsigned prevents sign extension: an id held as a negative int, say
        // with the bits 0x80000001, would otherwise become 0xFFFFFFFF80000001 where long has 64
        // bits.
        o.viewerWindow = static_cast<unsigned long>(static_cast<unsigned>(VYT_env.viewerWindowId));
        o.viewerTitle = VYT_env.viewerTitle;
        g_painter = new Vyt_painter(g_display, o);
    }
    ++g_painterUsers;
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: *******************using only one painter %p\n",
               static_cast<void*>(g_painter));
    return g_painter;
}

void releaseSharedPainter() {
    std::lock_guard<std::mutex> guard(g_painterLock);
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: decrementing single painter refcount %d\n", g_painterUsers);
    // With two users the first release takes the count from 2 to 1 and returns; the second takes
    // it to 0 and goes on to delete.
    if (--g_painterUsers > 0) return;
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: deleting single painter %p\n", static_cast<void*>(g_painter));
    delete g_painter;
    // The null pointer is what makes a later acquire build a fresh painter.
    g_painter = nullptr;
}

unsigned long locateViewerWindow(Display* display) {
    return farendFindViewerWindow(display, VYT_env.viewerTitle);
}

Vyt_srvr::Vyt_srvr() {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: creating new Vyt_srvr\n");
}

Vyt_srvr::~Vyt_srvr() {
    // The stop comes before the join, which would otherwise wait for a hand-shake that nobody told
    // to end. The key is wiped only after the join, because the hand-shake thread reads m_key
    // through the pointer in its request.
    m_stop.request();
    m_thread.join();
    // The key leaves no copy behind in this process's memory.
    explicit_bzero(m_key, sizeof m_key);
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: destroying Vyt_srvr\n");
}

void Vyt_srvr::store(char* field, const char* text) {
    // Cuts the text to 127 characters plus the terminator and turns null into an empty string. The
    // field must be one of the kFieldSize arrays, as its size is not passed.
    std::snprintf(field, kFieldSize, "%s", text ? text : "");
}

// Blocks until the hand-shake has ended. The arguments are copied into the members first, and a
// null nickname is replaced by the host.
void Vyt_srvr::run(const char* host, const char* nickname, const char* confid, const char* key) {
    std::fprintf(stderr, "Quvera* Corvane %s-bit PXS receiver %s %s.\n", pxs::kWordSize, pxs::kBuildNumber,
                 pxs::kVersion);
    store(m_host, host);
    store(m_nickname, nickname ? nickname : host);
    store(m_confid, confid);
    store(m_key, key);
    handshake();
}

void Vyt_srvr::handshake() {
    pxs::HandshakeRequest r;
    // The request points into the member arrays rather than copying them here, so they must stay
    // unchanged until receiverHandshake returns.
    r.host = m_host;
    r.nickname = m_nickname;
    r.confid = m_confid;
    r.key = m_key;
    r.miniPort = m_miniPort;
    r.bridge = &Vyt_srvr::s_bridge_callback;
    // Comes back as the first argument of s_bridge_callback, which casts it to Vyt_srvr; it must
    // therefore be exactly this pointer type.
    r.context = this;
    m_keyRefused = pxs::receiverHandshake(r, &m_stop).keyRefused;
    if (m_keyRefused)
        std::fprintf(stderr, "KEL PXS: the conference key was refused: the key test with the sender failed\n");
}

int Vyt_srvr::initialize_via_vnc(const char* host, const char* payload) {
    std::fprintf(stderr, "Quvera* Corvane %s-bit PXS VNC receiver %s %s.\n", pxs::kWordSize, pxs::kBuildNumber,
                 pxs::kVersion);
    // The limit of 127 is the longest text that store keeps in a field.
    const FarendSignOn s = farendParseSignOn(payload, kFieldSize - 1);
    if (s.present) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: doing single-sign-on\n");
        if (s.miniPort) kellprintf(1, "PXS_VERBOSE", "KEL PXS: detected mini-coordinator port of %d\n", s.miniPort);
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: ID =%s\n", s.confid.c_str());
        store(m_confid, s.confid.c_str());
        store(m_key, s.key.c_str());
        // A port other than 0 also keeps bridge_callback from reporting an early close by the
        // sender as a refused key.
        m_miniPort = s.miniPort;
    } else {
        initReceiverSettings();
        store(m_confid, VYT_env.conferenceId);
        store(m_key, VYT_env.conferenceKey);
    }
    std::string h = host ? host : "";
    // Drops a display suffix: "viewer:1" becomes "viewer". Without a colon find gives npos and
    // substr keeps the whole name.
    h = h.substr(0, h.find(':'));
    store(m_host, h.c_str());
    store(m_nickname, m_host);
    set_bridge_callback(nullptr);
    // Started last, because the new thread reads the fields stored above. The result is 1 when the
    // thread started and 0 when it did not.
    return m_thread.start(this, &Vyt_srvr::s_receiver_thread) ? 1 : 0;
}

int Vyt_srvr::s_receiver_thread(Vyt_srvr* server) {
    return server->receiver_thread();
}

int Vyt_srvr::receiver_thread() {
    handshake();
    kellprintf(1, "PXS_VERBOSE", "farend pthread_exit-ing from protocol/bridge thread\n");
    return 0;
}

int Vyt_srvr::s_bridge_callback(void* server, int fd) {
    return static_cast<Vyt_srvr*>(server)->bridge_callback(fd);
}

int Vyt_srvr::bridge_callback(int fd) {
    // Has to precede acquireSharedPainter, which copies its options from VYT_env.
    initReceiverSettings();
    loadJclCodec();
    loadTilesCodec();
    if (!openDisplay()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: receiver setup failure\n");
        m_failed = true;
        // Ends the hand-shake as well, since without a display no stream can be painted.
        m_stop.request();
        return fd;
    }
    Vyt_painter* painter = acquireSharedPainter();
    auto* receiver = new Vyt_rcvr(m_host, painter);
    m_current = receiver;
    // Blocks for the whole life of the stream; a result of 0 or -1 makes failed() true further
    // down.
    const int result = receiver->run(fd);
    // A sender whose key test fails closes the connection without a word.
    if (result == 0 && m_miniPort == 0 && receiver->endedBeforeStream())
        std::fprintf(stderr,
                     "KEL PXS: the conference key was refused: the sender closed the data connection after the "
                     "key test\n");
    // A stream that could not be set up or that the sender broke is a failure;
    // what went wrong has been said.
    if (result <= 0) m_failed = true;
    m_current = nullptr;
    // The receiver goes before the painter is released, because it was given a plain pointer to a
    // painter that the release may delete.
    delete receiver;
    releaseSharedPainter();
    // The stream is over, well or not: so is this farend's part in the
    // conference. The hand-shake then ends and its threads are joined, which
    // ending the process from this thread would skip.
    m_stop.request();
    return fd;
}

namespace {

const char kUsage[] = "usage: farend <host> [<conferenceID> [<conferenceKey> [<nickname>]]]\n";

}  // namespace

// Exits with 0 after the help text or a stream that ended well, 1 when DISPLAY is unset or the
// server reports failure, and 20 when the arguments, codec folder, port settings or host do not
// pass the checks.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        std::printf(
            "Joins a conference at the coordinator on <host> as a farend and paints the\n"
            "sender's pictures on the X display DISPLAY. The key is best given in\n"
            "PXS_CONFERENCE_KEY (the command line is visible to every user).\n"
            "Environment: DISPLAY, KEL_ROOT (the installation's root, with the codecs in\n"
            "codecs/lib%s/), PXS_COORDINATOR_PORT, PXS_CONFERENCE_ID, PXS_CONFERENCE_KEY,\n"
            "PXS_VERBOSE.\n",
            sizeof(void*) == 8 ? "64" : "");
        return 0;
    }
    std::fprintf(stderr, "Corvane PXS Farend %s %s.\n", pxs::kBuildNumber, pxs::kVersion);
    if (argc < 2 || argc > 5) {
        std::fputs(kUsage, stderr);
        return 20;
    }
    // What would end the farend only once a sender is met is said at once.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "KEL PXS: DISPLAY is not set: the farend paints on an X display\n");
        return 1;
    }
    {
        char codecs[1024];
        farendCodecAdmin()->getCodecDir(codecs, sizeof codecs);
        if (DIR* d = opendir(codecs)) {
            closedir(d);
        } else {
            std::fprintf(stderr, "KEL PXS: no codec folder %s (KEL_ROOT names the installation's root)\n", codecs);
            return 20;
        }
    }
    if (!Portmanager::check_settings()) return 20;
    if (kelIPAddr(argv[1]).getIPAddr() == 0) {
        std::fprintf(stderr, "KEL PXS: cannot find host %s\n", argv[1]);
        return 20;
    }
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before any other Xlib call; the display is opened later, from the bridge callback.
    XInitThreads();
    kelSocket::initSockets();
    initReceiverSettings();

    // A key in the environment wins over one on the command line, which every
    // user of the host can read; a key given there is wiped from it at once.
    std::string key;
    const char* envKey = std::getenv("PXS_CONFERENCE_KEY");
    if (argc > 3) {
        // Copied before the argument is wiped, as argv[3] is empty afterwards. An environment
        // variable that is set but empty counts as absent, so the argument is used.
        key = (envKey && *envKey) ? envKey : argv[3];
        explicit_bzero(argv[3], std::strlen(argv[3]));
    } else {
        key = VYT_env.conferenceKey;
    }
    const char* host = argv[1];
    const std::string confid = argc > 2 ? argv[2] : VYT_env.conferenceId;
    const char* nickname = argc > 4 ? argv[4] : host;
    bool failed = false;
    {
        Vyt_srvr server;
        server.run(host, nickname, confid.c_str(), key.c_str());
        // The server works from its own copy in m_key, which its destructor wipes at the end of
        // this block.
        explicit_bzero(key.data(), key.size());
        kelSocket::finiSockets();
        // Read here because the server no longer exists after the block.
        failed = server.failed();
    }
    return failed ? 1 : 0;
}
