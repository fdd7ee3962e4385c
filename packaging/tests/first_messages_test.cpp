// What a user meets first: each program asked for help, and each common
// mistake, with the exact first line the program says (after its banner) and
// its exit status. A program that keeps running (it retries or serves) is
// ended after a short while; its first line is the one that matters. A farend
// case may meet a conference: a coordinator on the case's port and a sender of
// "room" in this process, whose stream may be broken in the ways a sender can
// break it (the farend then paints on an X server of the case's own, with both
// codecs it loads). The sender's key never shows in what the programs say.
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "ConferenceTestSupport.h"
#include "ReceiverProtocol.h"
#include "child_process.h"
#include "eventually.h"
#include "pxsTestSender.h"
#include "temp_dir.h"
#include "xvfb.h"

using namespace std::chrono_literals;

namespace {

// The word size of this test's own build picks the folder, so 8-byte pointers give "lib64". The
// cases create their codec folders under this name and expect it in messages, so the programs
// under test must have the same word size.
const std::string kLib = sizeof(void*) == 8 ? "lib64" : "lib";
// An exit status lies between 0 and 255, so -1 cannot be mistaken for one. It also selects the
// shorter time limit in LineAndStatus.
constexpr int kRunning = -1;  // the program was still running when it was ended

// Turns a name from the case table into the path the build gives for it. An empty path means that
// the build lacks the program, and LineAndStatus then skips the case.
std::string program(const std::string& name) {
    if (name == "wln_server") return WLN_TEST_SERVER;
    if (name == "pxs_coordinator") return WLN_TEST_COORDINATOR;
    if (name == "wln_enable") return WLN_TEST_ENABLE;
    if (name == "kel_x11_int") return WLN_TEST_X11INT;
    if (name == "gltest") return WLN_TEST_GLTEST;
    if (name == "wln_socket_start") return WLN_TEST_SOCKET_START;
    if (name == "pxs_test_sender") return WLN_TEST_PXS_SENDER;
    if (name == "wln_mpi_start") return WLN_TEST_MPI_START;
    if (name == "app_proxy") return WLN_TEST_APP_PROXY;
    if (name == "wln_demo") return WLN_TEST_DEMO;
    // Any name not listed above ends up here, so a new program needs its own line, or its cases
    // would run the farend.
    return WLN_TEST_FAREND;
}

// Scripts run as they are, also in a build whose programs run under emulation.
bool isScript(const std::string& name) {
    // Keep this in step with program(): a script added there belongs here too, as an emulator
    // loads binaries and not scripts.
    return name == "wln_socket_start" || name == "wln_mpi_start";
}

// A listening socket on a free loopback port, or a free port with nothing on it.
struct Port {
    // -1 means that no socket is held, and the destructor then leaves it alone.
    int fd = -1;
    int number = 0;
    explicit Port(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port field stays 0 from the initialisation above, which makes the kernel choose a
        // free port at bind.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t n = sizeof a;
        // getsockname reads back which port the kernel chose. If either call fails, number stays
        // 0, and the test stops on that before it runs a program.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            number = ntohs(a.sin_port);
        // Nobody accepts on the listener; it exists to occupy the port. A socket closed without
        // ever having had a connection leaves nothing behind that would stop a program from
        // binding the same number.
        if (listening) {
            ::listen(fd, 1);
        } else {
            ::close(fd);
            // The descriptor number may be given out again after the close, so it is forgotten
            // here to keep the destructor from closing somebody else's.
            fd = -1;
        }
    }
    // The listener lasts as long as this object, so a case that needs the port occupied must keep
    // it until its program has ended.
    ~Port() {
        if (fd >= 0) ::close(fd);
    }
};

// The lines of a stream without the programs' banners.
std::string firstLine(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    // rfind with position 0 tests for a prefix, while "-h for options" must be the whole line. For
    // example "WLN: x", an empty line and "KEL ERROR: y" give "KEL ERROR: y". A line that starts
    // with "WLN Error: " is kept, because the skipped prefix has the colon right after WLN.
    while (std::getline(in, line))
        if (!line.empty() && line.rfind("Quvera* Corvane", 0) != 0 && line.rfind("Corvane PXS Farend", 0) != 0 &&
            line.rfind("WLN: ", 0) != 0 && line != "-h for options")
            return line;
    // Output of nothing but banners gives an empty string, which matches no case, since the
    // expected lines all have text.
    return "";
}

// Handed to a case's env, to set up the run, and after the run to its line, to build the expected
// text. Both must see the same values, or a message that names a folder or port would not match.
struct Setting {
    std::string dir;      // a scratch folder of the case
    // At first the number from Port; with a senderKey it is replaced by the port of the
    // coordinator that the test starts.
    int port = 0;         // a port of the case
    std::string display;  // the case's X server, when its farend meets a stream
};

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default, as the last two have, or each row must change.
struct MessageCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // "%d" stands for the case's scratch folder
    // The case's environment and files, from its scratch folder and port.
    std::function<std::map<std::string, std::optional<std::string>>(const Setting&)> env;
    // With a senderKey this has no influence on Setting's port, which then belongs to the
    // coordinator.
    bool listeningPort;  // the case's port has a listener (else nothing is on it)
    bool onStdout;       // the line is the first of standard output (else of standard error)
    // A function and not a string, because the scratch folder and the port are known only once the
    // test runs.
    std::function<std::string(const Setting&)> line;
    // When false, the whole line must be equal.
    bool linePrefix;                  // the line starts so (the rest is the system's own text)
    int status;                       // kRunning: still running after a while
    // Null means that neither a coordinator nor a sender is started. When set, the key is also
    // searched for in both outputs of the program, where it must not appear.
    const char* senderKey = nullptr;  // a conference whose sender has this key
    // What that sender does on the farend's data connection (with an X server
    // for the farend); the connection ends after it.
    std::function<void(pxssend::StreamSender&)> stream = nullptr;
};

// A codec folder without codecs, for the farend's check at start.
std::map<std::string, std::optional<std::string>> emptyCodecFolder(const Setting& s,
                                                                   std::optional<std::string> key = std::nullopt) {
    ::mkdir((s.dir + "/codecs").c_str(), 0700);
    ::mkdir((s.dir + "/codecs/" + kLib).c_str(), 0700);
    // The display only has to be named: a farend without DISPLAY stops with another message, and
    // no X server is started for these cases. A key of nullopt stands for running without that
    // variable.
    return {{"DISPLAY", ":98"},
            {"KEL_ROOT", s.dir},
            {"PXS_COORDINATOR_PORT", std::to_string(s.port)},
            {"PXS_CONFERENCE_KEY", key}};
}

// A codec folder with the JPEG codec and the tiles codec's stand-in, and the
// case's X server: a farend that takes a stream.
std::map<std::string, std::optional<std::string>> streamSetting(const Setting& s) {
    // The links carry the file names that the farend looks for, and point to the libraries of this
    // build. The outer folder is made first because mkdir creates one level at a time.
    const std::string codecs = s.dir + "/codecs/" + kLib;
    ::mkdir((s.dir + "/codecs").c_str(), 0700);
    ::mkdir(codecs.c_str(), 0700);
    ::symlink(WLN_TEST_JCL, (codecs + "/libkel_jcl.so").c_str());
    ::symlink(WLN_TEST_TILES, (codecs + "/libkel_tiles.so").c_str());
    // The key equals the senderKey in brokenStreamCase, so the key test succeeds and the farend
    // gets as far as the stream. PXS_VERBOSE is taken out so that a value from the caller's shell
    // cannot reach the farend and change what it prints.
    return {{"DISPLAY", s.display},
            {"KEL_ROOT", s.dir},
            {"PXS_COORDINATOR_PORT", std::to_string(s.port)},
            {"PXS_CONFERENCE_KEY", "the-room-key"},
            {"PXS_VERBOSE", std::nullopt}};
}

// The farend program's stream opening, then `rest`; when that goes on, the
// farend's end of the connection is waited for.
std::function<void(pxssend::StreamSender&)> afterOpening(std::function<bool(pxssend::StreamSender&)> rest) {
    // `rest` is captured by value because the returned function is kept in the case table, long
    // after the argument is gone.
    return [rest](pxssend::StreamSender& s) {
        pxssend::Hello hello;
        hello.farendProgram = true;
        hello.ct = 0;
        // The wait keeps the connection open until the farend has judged what it received; ending
        // at once could show it an ended stream instead of the broken message. If the opening
        // fails or `rest` returns false, there is no wait and the connection ends right away.
        if (s.open(hello, {}) && rest(s)) s.closedWithin(10000);
    };
}

// Builds only a message's header. The length is what the header claims and need not agree with the
// bytes that are sent after it, which is how the cases below make a sender lie.
pxssend::Message message(std::uint32_t type, std::int32_t length) {
    pxssend::Message m;
    m.window = 1;
    m.type = type;
    m.length = length;
    m.width = m.height = 8;
    return m;
}

// A farend of "room" whose sender breaks its stream so: its line, status 1.
MessageCase brokenStreamCase(const char* name, std::string line, std::function<void(pxssend::StreamSender&)> stream) {
    // The values follow MessageCase's order: no listener, the line on standard error and compared
    // whole, status 1. The expected line is captured by value, so the row owns its text.
    return {
        name,  "farend", {"127.0.0.1", "room"}, streamSetting,    false, false, [line](const Setting&) { return line; },
        false, 1,        "the-room-key",        std::move(stream)};
}

// For cases whose message depends on the arguments alone, or on there being none.
std::map<std::string, std::optional<std::string>> noEnv(const Setting&) {
    return {};
}

// The unnamed stream is closed at the end of its statement, so the text is in the file before the
// path is returned and a program can read it.
std::string wallFile(const Setting& s, const std::string& text) {
    const std::string path = s.dir + "/wall.cfg";
    std::ofstream(path) << text;
    return path;
}

// The server repeats this form in its complaints about wall files. It is compared character for
// character, so a change to the server's text must be made here too.
const char kForm[] =
    "host:display[.screen] wallWidth wallHeight tileX tileY tileWidth tileHeight mode [xOffset yOffset]";

// Each row becomes a test of its own, named by its first field. Names must therefore be unique and
// made of letters and digits, as GoogleTest builds the test's name from them.
const MessageCase kCases[] = {
    {"ServerShortHelp",
     "wln_server",
     {"-h"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: wln_server [-h | --help | transport arguments]"); },
     false,
     0},
    {"ServerLongHelp",
     "wln_server",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: wln_server [-h | --help | transport arguments]"); },
     false,
     0},
    {"ServerWallLineWithoutColon",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         return {{"WLN_DISPLAY", wallFile(s, "# my wall\nnode1 1280 960 0 0 640 480 plain\n")}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL WLN ERROR: wall configuration file " + s.dir + "/wall.cfg, line 2: expected " + kForm +
                ", found \"node1\" without a ':'";
     },
     false,
     20},
    {"ServerWallNumberWithALetter",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The height ends in the letter O, not a zero. The number must fill the whole word:
         // reading 96 and ignoring the rest would accept the mistake, and the message quotes the
         // word as it was written.
         return {{"WLN_DISPLAY", wallFile(s, "node1:0.0 1280 96O 0 0 640 480 plain\n")}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL WLN ERROR: wall configuration file " + s.dir +
                "/wall.cfg, line 1: expected a number for the wall height, found \"96O\" (an entry is " + kForm + ")";
     },
     false,
     20},
    {"ServerWallLineCutShort",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The two numbers are taken as wall width and height, so the line ends where the tile x
         // is due, and the message names that field.
         return {{"WLN_DISPLAY", wallFile(s, "127.0.0.1:191.0 1280 480\n")}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL WLN ERROR: wall configuration file " + s.dir +
                "/wall.cfg, line 1: expected a number for the tile x, found the end of the line (an entry is " + kForm +
                ")";
     },
     false,
     20},
    {"ServerWallFileEmpty",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // With no line to point at, the message gives the file without a line number.
         return {{"WLN_DISPLAY", wallFile(s, "")}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL WLN ERROR: wall configuration file " + s.dir + "/wall.cfg holds no wall lines (an entry is " +
                kForm + ")";
     },
     false,
     20},
    {"ServerWallFileIsADirectory",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The scratch folder itself is named as the wall file. It yields no lines, so the
         // complaint is that of an empty file, with the folder's path in it.
         return {{"WLN_DISPLAY", s.dir}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL WLN ERROR: wall configuration file " + s.dir + " holds no wall lines (an entry is " + kForm + ")";
     },
     false,
     20},
    // Without SDP on this host the sockets fall back to TCP, and say so only
    // when SDP was asked for.
    {"ServerSocketsWithoutSdpSayNothing",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // Server id 2 is out of range for a wall of one line, which ends the server soon and with
         // a known error. That error being the first line proves that nothing was said about SDP
         // before it.
         return {{"WLN_DISPLAY", wallFile(s, "node1:0.0 1280 960 0 0 640 480 plain\n")},
                 {"WLN_TRANSPORT", WLN_TEST_SOCKET_PLUGIN},
                 {"WLN_DISABLE_SDP", std::nullopt},
                 {"WLN_SOCKETS_SERVER_ID", "2"}};
     },
     false,
     false,
     [](const Setting&) { return std::string("KEL WLN ERROR: server id 2 is not between 1 and 1"); },
     false,
     20},
    {"ServerSocketsAskedForSdp",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The same run with the variable set to "0", which counts as asking for SDP. The warning
         // now comes first, and the bad server id still ends the program with status 20.
         return {{"WLN_DISPLAY", wallFile(s, "node1:0.0 1280 960 0 0 640 480 plain\n")},
                 {"WLN_TRANSPORT", WLN_TEST_SOCKET_PLUGIN},
                 {"WLN_DISABLE_SDP", "0"},
                 {"WLN_SOCKETS_SERVER_ID", "2"}};
     },
     false,
     false,
     [](const Setting&) {
         return std::string("KEL Warning: cannot create SDP socket, falling back to TCP/IP sockets.");
     },
     false,
     20},
    {"SocketStartHelp",
     "wln_socket_start",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: wln_socket_start -pid <pid> -addrmode <n> <host>"); },
     false,
     0},
    {"SocketStartNotAHostName",
     "wln_socket_start",
     {"-pid", "1", "-addrmode", "64", "node1;reboot"},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("wln_socket_start: not a host name: node1;reboot"); },
     false,
     2},
    {"MpiStartHelp",
     "wln_mpi_start",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: wln_mpi_start <socket path> <host>..."); },
     false,
     0},
    {"MpiStartWithoutHosts",
     "wln_mpi_start",
     {"/tmp/socket"},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("usage: wln_mpi_start <socket path> <host>..."); },
     false,
     2},
    {"AppProxyHelp",
     "app_proxy",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: app_proxy <socket path>"); },
     false,
     0},
    {"DemoHelp",
     "wln_demo",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) {
         return std::string("usage: wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] "
                            "[--transport socket|openmpi|mpich] [--out DIR]");
     },
     false,
     0},
    {"DemoUnknownOption",
     "wln_demo",
     {"--tiels", "2x2"},
     noEnv,
     false,
     false,
     [](const Setting&) {
         // The same text as for --help, but given as a complaint: on standard error and with
         // status 2 instead of 0.
         return std::string("usage: wln_demo [--tiles CxR] [--tile-size WxH] [--frames N] "
                            "[--transport socket|openmpi|mpich] [--out DIR]");
     },
     false,
     2},
    {"DemoWallWithoutLines",
     "wln_demo",
     {"--wall", "%d/wall.cfg", "--hosts", "node1"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // Called for the file alone: the arguments name it through "%d/wall.cfg", so the returned
         // path is not needed. A remark is not a wall line, so there is no size to take from it.
         wallFile(s, "# nothing yet\n");
         return {};
     },
     false,
     false,
     [](const Setting& s) {
         return "WLN Error: " + s.dir + "/wall.cfg starts with no wall line to take the size from: give --size WxH";
     },
     false,
     2},
    {"ServerTransportNotFound",
     "wln_server",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The root is a folder that is never created, so loading fails even on a machine where
         // the transport is installed elsewhere.
         return {{"WLN_DISPLAY", wallFile(s, "node1:0.0 1280 960 0 0 640 480 plain\n")},
                 {"WLN_TRANSPORT", "SOCKET"},
                 {"WLN_ROOT", s.dir + "/nowhere"}};
     },
     false,
     false,
     [](const Setting& s) {
         // The loader's own explanation follows "Error is " and differs between systems, so this
         // case compares the prefix only.
         return "KEL WLN ERROR: unable to dlopen " + s.dir + "/nowhere/" + kLib +
                "/libwlntrn_srv_socket.so.1, Error is ";
     },
     true,
     20},
    {"CoordinatorHelp",
     "pxs_coordinator",
     {"-h"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: pxs_coordinator"); },
     false,
     0},
    {"CoordinatorLongHelp",
     "pxs_coordinator",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: pxs_coordinator"); },
     false,
     0},
    {"CoordinatorListens",
     "pxs_coordinator",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // Both variables hold the case's port, so the expected line can name that one number.
         return {{"PXS_COORDINATOR_PORT", std::to_string(s.port)}, {"PXS_TOP_PORT", std::to_string(s.port)}};
     },
     false,
     false,
     [](const Setting& s) { return "KEL PXS: coordinator listening on port " + std::to_string(s.port); },
     false,
     kRunning},
    {"CoordinatorPortInUse",
     "pxs_coordinator",
     {},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The test's Port is still listening on this number while the coordinator runs, so
         // binding it fails. The end of the expected line is the system's English text for that
         // error.
         return {{"PXS_COORDINATOR_PORT", std::to_string(s.port)}, {"PXS_TOP_PORT", std::to_string(s.port)}};
     },
     true,
     false,
     [](const Setting& s) {
         return "KEL PXS: cannot listen on the coordinator port " + std::to_string(s.port) + ": Address already in use";
     },
     false,
     20},
    {"CoordinatorPortNotANumber",
     "pxs_coordinator",
     {},
     [](const Setting&) -> std::map<std::string, std::optional<std::string>> {
         return {{"PXS_COORDINATOR_PORT", "notaport"}};
     },
     false,
     false,
     [](const Setting&) { return std::string("KEL PXS: PXS_COORDINATOR_PORT=\"notaport\" is not a port number"); },
     false,
     20},
    {"FarendShortHelp",
     "farend",
     {"-h"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: farend <host> [<conferenceID> [<conferenceKey> [<nickname>]]]"); },
     false,
     0},
    {"FarendLongHelp",
     "farend",
     {"--help"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("usage: farend <host> [<conferenceID> [<conferenceKey> [<nickname>]]]"); },
     false,
     0},
    {"FarendWithoutArguments",
     "farend",
     {},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("usage: farend <host> [<conferenceID> [<conferenceKey> [<nickname>]]]"); },
     false,
     20},
    {"FarendKeyRefused",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting& s) { return emptyCodecFolder(s, "not-the-room-key"); },
     false,
     false,
     [](const Setting&) {
         // The codec folder is empty here too, yet the key is what the farend complains about: the
         // key test comes before the codecs are loaded.
         return std::string("KEL PXS: the conference key was refused: the key test with the sender failed");
     },
     false,
     1,
     "the-room-key"},
    {"FarendCodecMissing",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting& s) { return emptyCodecFolder(s, "the-room-key"); },
     false,
     false,
     [](const Setting& s) {
         // With the right key the farend gets past the key test and misses its first codec, which
         // ends it with status 20 instead of 1.
         return "KEL PXS: Unable to load codec library: 'libkel_jcl.so' in " + s.dir + "/codecs/" + kLib + "/";
     },
     false,
     20,
     "the-room-key"},
    {"FarendWithoutDisplay",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting&) -> std::map<std::string, std::optional<std::string>> {
         return {{"DISPLAY", std::nullopt}};
     },
     false,
     false,
     [](const Setting&) { return std::string("KEL PXS: DISPLAY is not set: the farend paints on an X display"); },
     false,
     1},
    {"FarendWithoutCodecFolder",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The "none" folder is never created. DISPLAY is set so that its own check does not end
         // the farend first.
         return {{"DISPLAY", ":98"}, {"KEL_ROOT", s.dir + "/none"}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL PXS: no codec folder " + s.dir + "/none/codecs/" + kLib +
                "/ (KEL_ROOT names the installation's root)";
     },
     false,
     20},
    {"FarendHostUnknown",
     "farend",
     {"no-such-host.invalid", "room"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         ::mkdir((s.dir + "/codecs").c_str(), 0700);
         ::mkdir((s.dir + "/codecs/" + kLib).c_str(), 0700);
         // The codec folder exists, so the farend gets past that check and on to the host name.
         // Names under .invalid are reserved and never resolve, whatever the network.
         return {{"DISPLAY", ":98"}, {"KEL_ROOT", s.dir}};
     },
     false,
     false,
     [](const Setting&) { return std::string("KEL PXS: cannot find host no-such-host.invalid"); },
     false,
     20},
    {"FarendCoordinatorUnreachable",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         ::mkdir((s.dir + "/codecs").c_str(), 0700);
         ::mkdir((s.dir + "/codecs/" + kLib).c_str(), 0700);
         // Nothing listens on the case's port, so the connection is refused. The farend keeps
         // trying, which is why the case expects it to be still running at the time limit.
         return {{"DISPLAY", ":98"}, {"KEL_ROOT", s.dir}, {"PXS_COORDINATOR_PORT", std::to_string(s.port)}};
     },
     false,
     false,
     [](const Setting& s) {
         return "KEL PXS: unable to contact pxs coordinator on host 127.0.0.1 port " + std::to_string(s.port) +
                "; retrying";
     },
     false,
     kRunning},
    // Streams the sender broke: each ends the farend with its fault and status 1.
    brokenStreamCase(
        "FarendStreamWithABadMagicNumber",
        "KEL PXS: the sender's header begins with 0x12345678, not the pixel stream's magic number 0x055cba5e",
        [](pxssend::StreamSender& s) {
            // Only the header goes out, as the farend is expected to stop at its first field.
            // Waiting for the farend's end lets it report the number and not an ended stream.
            pxssend::Hello hello;
            hello.magic = 0x12345678;
            if (s.sendHeader(hello)) s.closedWithin(10000);
        }),
    brokenStreamCase("FarendStreamEndingInItsHeader",
                     "KEL PXS: the sender's stream ended after 12 of the 192 bytes of its header",
                     [](pxssend::StreamSender& s) { s.write(pxssend::senderHeader(pxssend::Hello{}).data(), 12); }),
    brokenStreamCase("FarendStreamWithAnUnknownMessageType",
                     "KEL PXS: the sender sent a message of type 8, which no pixel stream has",
                     afterOpening([](pxssend::StreamSender& s) { return s.send(message(8, 0)); })),
    brokenStreamCase(
        "FarendStreamWithAMessageOfTwoGigabytes",
        "KEL PXS: a message of type 2 from the sender claims 2147483647 bytes, more than the 67108864 a "
        "message may carry",
        afterOpening([](pxssend::StreamSender& s) { return s.send(message(pxssend::TYPE_DATA, 0x7FFFFFFF)); })),
    brokenStreamCase("FarendStreamEndingInAPayload",
                     "KEL PXS: the sender's stream ended after 500 of the 1000 bytes of a message of type 2",
                     afterOpening([](pxssend::StreamSender& s) {
                         // The header claims 1000 bytes and 500 follow, which are the two numbers
                         // in the expected line. Returning false skips the wait in afterOpening,
                         // so the connection ends in the middle of the payload.
                         const std::vector<std::uint8_t> half(500, 1);
                         s.send(message(pxssend::TYPE_DATA, 1000), half.data(), half.size());
                         return false;  // the stream ends here
                     })),
    {"FarendCoordinatorPortNotANumber",
     "farend",
     {"127.0.0.1", "room"},
     [](const Setting& s) {
         // Starts from a working setting and spoils just the port, whose last two characters are
         // the letter O, so no other fault can come first.
         auto env = emptyCodecFolder(s, "the-room-key");
         env["PXS_COORDINATOR_PORT"] = "72OO";
         return env;
     },
     false,
     false,
     [](const Setting&) { return std::string("KEL PXS: PXS_COORDINATOR_PORT=\"72OO\" is not a port number"); },
     false,
     20},
    // The test sender of the README's farend by hand: its -seconds end it also
    // when no farend comes (a coordinator runs; its conference has no farend).
    {"TestSenderWithoutAFarend",
     "pxs_test_sender",
     {"-seconds", "1", "127.0.0.1", "hall", "the-hall-key"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The row's senderKey is there to have a coordinator running. The sender in this process
         // offers "room", while the program under test offers "hall", which no farend ever joins.
         return {{"PXS_COORDINATOR_PORT", std::to_string(s.port)}};
     },
     false,
     false,
     [](const Setting&) { return std::string("pxs_test_sender: no farend took the stream within 1 s"); },
     false,
     1,
     "the-room-key"},
    {"EnableSyncOutOfRange",
     "wln_enable",
     {"-wall", "w.cfg", "-sync", "9"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // HOME points to the scratch folder, so whatever the program reads or writes there is not
         // the user's own.
         return {{"HOME", s.dir}};
     },
     false,
     false,
     [](const Setting&) { return std::string("wln_enable: ERROR - -sync takes 0, 1, 2 or 3, not \"9\"."); },
     false,
     2},
    {"EnableUnknownTransport",
     "wln_enable",
     {"-wall", "w.cfg", "-transport", "SOCKETS"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         return {{"HOME", s.dir}};
     },
     false,
     false,
     [](const Setting&) {
         // One letter more than SOCKET: the value must match a known name exactly, and a name that
         // merely begins like one is refused.
         return std::string("wln_enable: ERROR - -transport takes OPENMPI, MPI or SOCKET, not \"SOCKETS\".");
     },
     false,
     2},
    {"EnableWithoutDisplay",
     "wln_enable",
     {"-wall", "w.cfg"},
     [](const Setting& s) -> std::map<std::string, std::optional<std::string>> {
         // The options are right this time, so the status is 1 and not the 2 of a wrong option.
         return {{"HOME", s.dir}, {"DISPLAY", std::nullopt}};
     },
     false,
     false,
     [](const Setting&) { return std::string("wln_enable: ERROR cannot open display \"\"."); },
     false,
     1},
    {"X11IntWithoutDisplayName",
     "kel_x11_int",
     {},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("KEL ERROR: need display name"); },
     false,
     20},
    {"X11IntBadDisplay",
     "kel_x11_int",
     {":59999"},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("KEL ERROR: unable to open display \":59999\""); },
     false,
     20},
    {"GltestHelp",
     "gltest",
     {"-h"},
     noEnv,
     false,
     true,
     [](const Setting&) { return std::string("Options:"); },
     false,
     0},
    {"GltestUnknownOption",
     "gltest",
     {"-bogus"},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("gltest: unknown option \"-bogus\""); },
     false,
     2},
    {"GltestValueNotANumber",
     "gltest",
     {"-stars", "many"},
     noEnv,
     false,
     false,
     [](const Setting&) { return std::string("gltest: -stars takes a number, not \"many\""); },
     false,
     2},
};

// GoogleTest finds this by its argument's type, so it must stay in the same namespace as
// MessageCase. Without it a failure would print the bytes of the row instead of its name.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstMessages : public ::testing::TestWithParam<MessageCase> {};

// Sets up what the row asks for, runs the program to its end or time limit, takes the helpers down
// and only then compares. The comparisons come last so that a failed one cannot leave a helper
// running.
TEST_P(FirstMessages, LineAndStatus) {
    const MessageCase& c = GetParam();
    wlntest::TempDir tmp{"wln_messages_"};
    ASSERT_TRUE(tmp.ok());
    Port port(c.listeningPort);
    ASSERT_GT(port.number, 0);
    Setting s{tmp.path(), port.number, ""};
    // Stays without a process unless the row has a senderKey; the pid check after the run relies
    // on that.
    wlntest::RunningChild coordinator;
    std::unique_ptr<pxstest::TestSender> sender;
    std::unique_ptr<wlntest::Xvfb> x;
    if (c.stream) {
        x = std::make_unique<wlntest::Xvfb>();
        ASSERT_TRUE(x->running()) << x->error();
        s.display = x->display();
        // The session and the callback are in place before the sender exists, so the first farend
        // that connects already meets the row's stream.
        pxssend::setBridgeSession(c.stream);
        set_bridge_callback(&pxssend::bridgeToSession);
    }
    if (c.senderKey) {
        // Replaces the port before env and line are called, so the program's environment and the
        // expected text both name the coordinator started here.
        s.port = pxstest::freePortRange(4);
        wlntest::ChildOptions co;
        co.env = {{"PXS_COORDINATOR_PORT", std::to_string(s.port)}, {"PXS_TOP_PORT", std::to_string(s.port + 4)}};
        std::vector<std::string> command;
        // The setting is an empty string when programs run natively. It is made a std::string
        // because comparing two literals would compare their addresses.
        if (std::string(WLN_TEST_EMULATOR) != "") command.push_back(WLN_TEST_EMULATOR);
        command.push_back(WLN_TEST_COORDINATOR);
        coordinator = wlntest::startChild(command, co);
        // The child has started but may not listen yet. Trying until a connection succeeds keeps
        // the sender from coming too early.
        ASSERT_TRUE(wlntest::eventually([&] { return pxstest::connectTo(s.port) != nullptr; }));
        sender = std::make_unique<pxstest::TestSender>(s.port, "room", c.senderKey);
    }
    wlntest::ChildOptions o;
    // This call may also create the case's files, so it must come before the program starts and
    // after the port and display are final.
    o.env = c.env(s);
    // A program that keeps running uses up its whole limit, so that one is short. For the others
    // the limit is only reached when something hangs.
    o.timeout = c.status == kRunning ? 5s : 20s;
    if (program(c.program).empty()) GTEST_SKIP() << c.program << " is not in this build";
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "" && !isScript(c.program)) argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(program(c.program));
    // "%d" in an argument stands for the case's scratch folder.
    for (std::string a : c.args) {
        // Replaces the first "%d" of an argument, so "%d/wall.cfg" becomes the path that wallFile
        // writes to. The loop works on a copy because the table is constant.
        if (const size_t d = a.find("%d"); d != std::string::npos) a.replace(d, 2, s.dir);
        argv.push_back(a);
    }
    const wlntest::ChildResult r = wlntest::runChild(argv, o);
    // The sender goes first, while the callback it may use is still set. The callback and the
    // session are shared by the whole process and are cleared so that the next case does not
    // inherit them.
    sender.reset();
    set_bridge_callback(nullptr);
    pxssend::setBridgeSession(nullptr);
    // Without this check, kill with a pid of 0 or -1 would signal a whole group of processes, this
    // test among them.
    if (coordinator.pid > 0) {
        ::kill(coordinator.pid, SIGTERM);
        // Collects the ended coordinator, so that it does not stay behind as a zombie.
        wlntest::waitChild(coordinator, 10s);
    }
    const std::string got = firstLine(c.onStdout ? r.out : r.err);
    const std::string want = c.line(s);
    if (c.linePrefix) {
        // substr cuts at the end of a shorter line without failing, so a line that stops too early
        // simply compares unequal.
        EXPECT_EQ(got.substr(0, want.size()), want) << r.out << r.err;
    } else {
        EXPECT_EQ(got, want) << r.out << r.err;
    }
    if (c.senderKey) {
        // Both outputs are searched from start to end, not only the first line, since the key
        // could show up in a later one.
        EXPECT_EQ(r.err.find(c.senderKey), std::string::npos) << "the key shows: " << r.err;
        EXPECT_EQ(r.out.find(c.senderKey), std::string::npos) << "the key shows: " << r.out;
    }
    if (c.status == kRunning) {
        // A program that printed the right line but then ended by itself fails here.
        EXPECT_TRUE(r.timedOut) << "ended with " << r.status << ": " << r.err;
    } else {
        // The status means something only after a normal exit, so a program that crashed or hit
        // the time limit stops the test here.
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

// The row's name replaces the default index, which gives names such as
// Programs/FirstMessages.LineAndStatus/ServerShortHelp to filter by.
INSTANTIATE_TEST_SUITE_P(Programs, FirstMessages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The render server's missing transport also says what to set.
TEST(FirstMessagesMore, ServerSaysToSetTheRoot) {
    wlntest::TempDir tmp{"wln_messages_"};
    const std::string wall = tmp.path() + "/wall.cfg";
    std::ofstream(wall) << "node1:0.0 1280 960 0 0 640 480 plain\n";
    wlntest::ChildOptions o;
    // The root exists this time but has no library folder in it, so the transport cannot be
    // loaded.
    o.env = {{"WLN_DISPLAY", wall}, {"WLN_TRANSPORT", "SOCKET"}, {"WLN_ROOT", tmp.path()}};
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_SERVER);
    const auto r = wlntest::runChild(argv, o);
    // This advice need not be the first line, so it is searched for in all of standard error. The
    // newline at the end of the pattern makes sure that the line stops after the folder's name.
    EXPECT_NE(
        r.err.find("KEL WLN ERROR: set WLN_ROOT to the installation's root, the folder that holds " + kLib + "/\n"),
        std::string::npos)
        << r.err;
}

}  // namespace
