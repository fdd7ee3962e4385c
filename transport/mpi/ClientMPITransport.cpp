#include "ClientMPITransport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fcntl.h>

#include "MpiLayout.h"
#include "ProcessTree.h"
#include "ReplyParts.h"
#include "ConnectionSetup.h"
#include "RelayTree.h"
#include "SocketSettings.h"
#include "StreamRecords.h"
#include "Transfer.h"
#include "kelEnv.h"

extern char** environ;

using namespace wlnmpi;
using wlnreply::MAX_REPLY_BYTES;

namespace {

// The launcher gets this long to end its job on a terminate request before its
// process group is killed, and this long for its output to end after that.
constexpr int64_t kLauncherGraceMs = 5000;
constexpr int64_t kLauncherKilledMs = 1000;
// A job that ends normally: how long its launcher has to end before the
// lifeline goes.
constexpr int64_t kJobEndMs = 10000;
// A start given up at its deadline: how long the owner has to let go of the
// transport before the watchdog ends the launcher itself.
constexpr int64_t kOwnerGraceMs = 5000;
// A job lost: how long its launcher has to end, so that what was said is in.
constexpr int64_t kLostNamingMs = 3000;
// How long Open MPI waits before it ends the process on a failed initialisation.
[[maybe_unused]] constexpr int kAbortDelaySec = 3;
// The descriptor on which the start script finds its lifeline.
constexpr int kLifelineFd = 3;

// A line of the launcher's output: the world rank whose process said it
// (-1: the launcher itself) and its text. Open MPI tags lines
// "[<job>,<rank>]<stdout>:" or "<stderr>:", MPICH "[<rank>] ".
struct TaggedLine {
    int rank = -1;
    std::string text;
};

TaggedLine untag(const std::string& line) {
    TaggedLine t{-1, line};
    if (line.empty() || line[0] != '[') return t;
    const size_t close = line.find(']');
    if (close == std::string::npos) return t;
    const std::string inside = line.substr(1, close - 1);
    const size_t comma = inside.find(',');
    const std::string rank = comma == std::string::npos ? inside : inside.substr(comma + 1);
    if (rank.empty() || rank.size() > 6) return t;
    for (char c : rank)
        if (!std::isdigit(static_cast<unsigned char>(c))) return t;
    size_t rest = close + 1;
    if (comma != std::string::npos) {
        // "<stdout>:" or "<stderr>:"
        const size_t colon = line.find(">:", rest);
        if (line.compare(rest, 1, "<") != 0 || colon == std::string::npos) return t;
        rest = colon + 2;
    } else if (rest < line.size() && line[rest] == ' ') {
        ++rest;
    }
    t.rank = std::atoi(rank.c_str());
    t.text = line.substr(rest);
    return t;
}

// Lines of the launcher's own boxes that say nothing by themselves.
bool saysNothing(const std::string& line) {
    return line.find_first_not_of(" \t-*=") == std::string::npos;
}

// Visits the lines of a file until visit returns false.
void visitFileLines(const std::string& path, const std::function<bool(const std::string&)>& visit) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    char buf[2048];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (!visit(l)) break;
    }
    std::fclose(f);
}

}  // namespace

ClientMPITransport::ClientMPITransport(kelList<const char*>& hostList, int p) : ClientTransport(hostList, p) {
    startTimeoutSec = wlnsock::readStartTimeoutSec();
}

ClientMPITransport::~ClientMPITransport() {
    closeProxy(false);
    if (watchdog.joinable()) watchdog.join();
    // A job that ran has its launcher end first, so that the lifeline ends
    // nothing; one that did not start has been ended already.
    if (relay && launcherOutput >= 0 && jobRan)
        relay->waitAllEnded({launcherOutput}, wlnsock::monotonicMs() + kJobEndMs);
    if (lifeline >= 0) ::close(lifeline);
    if (relay && !jobRan) relay->setEndGrace(0);
}

void ClientMPITransport::cmpiEnqueueEpilog() {}

bool ClientMPITransport::waitForStart() {
    return gate.waitForStart();
}

void ClientMPITransport::terminate() {
    if (abandoned) {
        // The start was given up while MPI still initialised: the launcher
        // goes, which ends that initialisation (in some libraries, the process).
        {
            std::lock_guard<std::mutex> lock(initMutex);
            letGo = true;
        }
        initChanged.notify_all();
        endLauncher();
        return;
    }
    if (!gate.isOpen()) return;
    ClientTransport::terminate();
    gate.waitForEnd();
}

void ClientMPITransport::failStart(const std::string& text) {
    std::fprintf(stderr, "KEL WLN ERROR: %s\n", text.c_str());
    failure.set(text);
}

void ClientMPITransport::visitLauncherLines(const std::function<bool(const std::string&)>& visit) const {
    if (relay && launcherOutput >= 0) {
        for (const std::string& l : relay->lines(launcherOutput))
            if (!visit(l)) return;
    }
    // With a run folder the launcher writes there.
    if (!runDir.empty()) visitFileLines(runDir + "/launcher.out", visit);
}

std::string ClientMPITransport::serverCause() const {
    std::string cause;
    visitLauncherLines([&](const std::string& l) {
        const TaggedLine t = untag(l);
        if (t.rank < 1 || !isErrorLine(t.text)) return true;
        int k = 0;
        std::string host;
        for (const char* h : hosts)
            if (++k == t.rank) host = h;
        cause = "render server " + std::to_string(t.rank) + " (host " + host + ") said: " + t.text;
        return false;
    });
    return cause;
}

std::string ClientMPITransport::launcherWords() const {
    std::string own, proxy;
    visitLauncherLines([&](const std::string& l) {
        const TaggedLine t = untag(l);
        if (t.rank < 0 && !saysNothing(t.text)) {
            own = t.text;
            return false;
        }
        if (t.rank == 0 && proxy.empty() && isErrorLine(t.text)) proxy = t.text;
        return true;
    });
    return own.empty() ? proxy : own;
}

std::string ClientMPITransport::jobCause(const std::string& what, const std::string& said,
                                         const std::string& silent) const {
    const std::string server = serverCause();
    if (!server.empty()) return server;
    const std::string words = launcherWords();
    return what + (words.empty() ? silent : said + words);
}

std::string ClientMPITransport::lateCause() const {
    return jobCause("the MPI job did not start within " + std::to_string(startTimeoutSec) + " seconds",
                    "; the launcher said: ");
}

const char* ClientMPITransport::cause() {
    if (relay) relay->drain();
    causeText = failure.get();
    if (causeText.empty()) causeText = serverCause();
    return causeText.c_str();
}

void ClientMPITransport::endLauncher() {
    if (scriptGroup <= 0) return;
    // The launcher and its job at once: once the launcher goes, MPI may end
    // this process, and a launcher leaves its remote shells behind.
    endProcessGroups({scriptGroup}, kLauncherGraceMs);
    if (relay && launcherOutput >= 0) relay->waitAllEnded({launcherOutput}, wlnsock::monotonicMs() + kLauncherKilledMs);
}

bool ClientMPITransport::startGoesOn(const char* waitingFor) {
    if (stopped()) {
        failStart("the start of the MPI job was stopped");
        endLauncher();
        return false;
    }
    if (relay && launcherOutput >= 0 && relay->ended(launcherOutput)) {
        std::fprintf(stderr, "KEL WLN ERROR: %s\n", waitingFor);
        failStart(jobCause("the MPI launcher ended before the job started", ": ", ", saying nothing"));
        return false;
    }
    return true;
}

void ClientMPITransport::closeProxy(bool endOfJob) {
    if (proxyFd < 0) return;
    // Without the end-of-job word the proxy leaves with a failure, and the
    // launcher then ends the rest of the job.
    if (endOfJob) writeProxyWord(proxyFd, PROXY_END_OF_JOB);
    ::close(proxyFd);
    proxyFd = -1;
}

// The job lives as long as the proxy's connection: the launcher ends the
// proxy when it ends the job.
bool ClientMPITransport::proxyAlive() {
    if (proxyGone) return false;
    if (proxyFd < 0) return true;
    pollfd p{proxyFd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        char c;
        const ssize_t r = ::recv(proxyFd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            std::fputs("KEL WLN ERROR: the MPI job has ended (app_proxy is gone).\n", stderr);
            proxyGone = true;
            return false;
        }
    }
    return true;
}

Wait ClientMPITransport::wait(int count, MPI_Request* reqs, const char* what) {
    return waitAll(count, reqs, what, [this] { return proxyAlive(); });
}

bool ClientMPITransport::runStartScript(const std::string& socketPath) {
    char root[1024];
    kelEnv::getString("KEL_ROOT", root, sizeof root, KEL_DEFAULT_ROOT);
    const std::string script = std::string(root) + "/wln/bin/wln_mpi_start";
    // The socket path and the host names are separate arguments: nothing
    // reaches a shell.
    std::vector<std::string> args = {script, socketPath};
    for (const char* h : hosts) {
        if (!wlnsock::validHostName(h)) {
            std::fprintf(stderr, "KEL WLN ERROR: host name \"%s\" is not valid\n", h);
            return false;
        }
        args.emplace_back(h);
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The script starts the job with the launcher of this plug-in's flavour,
    // and finds the lifeline at its descriptor.
    std::string flavour = std::string("WLN_MPI_FLAVOUR=") + FLAVOUR;
    std::string lifelineFd = "WLN_MPI_LIFELINE_FD=" + std::to_string(kLifelineFd);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "WLN_MPI_FLAVOUR=", 16) != 0 && std::strncmp(*e, "WLN_MPI_LIFELINE_FD=", 20) != 0)
            envp.push_back(*e);
    envp.push_back(flavour.data());
    envp.push_back(lifelineFd.data());
    envp.push_back(nullptr);
    const char* run = std::getenv("WLN_MPI_RUN_DIR");
    runDir = run ? run : "";

    // What the script and its launcher say comes here; the lifeline stays here.
    relay = std::make_unique<OutputRelay>();
    launcherOutput = relay->add();
    int life[2] = {-1, -1};
    if (launcherOutput < 0 || ::pipe2(life, O_CLOEXEC) != 0) {
        std::fputs("KEL WLN ERROR: cannot make the pipes of the MPI start.\n", stderr);
        return false;
    }
    lifeline = life[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, relay->writeEnd(launcherOutput), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, relay->writeEnd(launcherOutput), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, life[0], kLifelineFd);
    // Its own process group, so that a script that does not return can be
    // ended with everything it started, and the launcher with its job.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = -1;
    const int rc = posix_spawn(&child, script.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    relay->handedOver(launcherOutput);
    ::close(life[0]);
    if (rc != 0) {
        std::fprintf(stderr, "KEL WLN ERROR: cannot run %s: %s\n", script.c_str(), std::strerror(rc));
        return false;
    }
    scriptGroup = child;
    // The script returns once it has started the job.
    for (;;) {
        int status = 0;
        const pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            std::fprintf(stderr, "KEL WLN ERROR: %s failed (status %d).\n", script.c_str(),
                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            const std::string words = launcherWords();
            failure.set(script + " failed" + (words.empty() ? std::string() : ": " + words));
            return false;
        }
        if (w < 0 && errno != EINTR) return true;
        if (wlnsock::monotonicMs() > startDeadlineMs || stopped()) {
            if (stopped())
                failStart("the start of the MPI job was stopped");
            else
                std::fprintf(stderr, "KEL WLN ERROR: %s does not return within %d seconds.\n", script.c_str(),
                             startTimeoutSec);
            ::kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            failure.set(script + " does not return within " + std::to_string(startTimeoutSec) + " seconds");
            return false;
        }
        ::usleep(2000);
    }
}

bool ClientMPITransport::acceptProxy(int listener) {
    for (;;) {
        const int64_t left = startDeadlineMs - wlnsock::monotonicMs();
        if (left <= 0) {
            std::fputs("KEL WLN ERROR: cannot connect app_proxy\n", stderr);
            failStart(lateCause());
            endLauncher();
            return false;
        }
        pollfd p{listener, POLLIN, 0};
        const int r = ::poll(&p, 1, left > 100 ? 100 : static_cast<int>(left));
        // With no proxy waiting, the launcher's end or a stop is noticed within a slice.
        if (r <= 0) {
            if (!startGoesOn("cannot connect app_proxy")) return false;
            continue;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Only a proxy of this process's own user may hand over an environment.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            std::fprintf(stderr, "KEL WLN ERROR: app_proxy connection of user %d refused\n",
                         static_cast<int>(cred.uid));
            ::close(fd);
            continue;
        }
        proxyFd = fd;
        return true;
    }
}

bool ClientMPITransport::load_mpi_environment() {
    startDeadlineMs = wlnsock::monotonicMs() + static_cast<int64_t>(startTimeoutSec) * 1000;
    // A fresh private directory (0700) holds the socket.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wln_mpi_XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!::mkdtemp(dir.data())) {
        std::fputs("KEL WLN ERROR: cannot create unix socket.\n", stderr);
        return false;
    }
    socketDir = dir.data();
    const std::string path = socketDir + "/proxy";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool good = listener >= 0 && path.size() < sizeof addr.sun_path;
    if (good) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        good = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0;
    }
    if (!good) std::fputs("KEL WLN ERROR: cannot create unix socket.\n", stderr);
    good = good && runStartScript(path) && acceptProxy(listener);
    if (good && !readProxyMessage(proxyFd, startDeadlineMs, proxyMessage)) good = false;
    if (listener >= 0) ::close(listener);
    ::unlink(path.c_str());
    ::rmdir(socketDir.c_str());
    if (!good) {
        closeProxy(false);
        // A job that did not start leaves nothing running.
        endLauncher();
        return false;
    }
    applyProxyEnvironment(proxyMessage);
    mpiArgStorage = proxyMessage.args;
    for (auto& a : mpiArgStorage)
        mpiArgv.push_back(a.data());
    mpiArgv.push_back(nullptr);
    mpiArgc = static_cast<int>(mpiArgStorage.size());
    return true;
}

bool ClientMPITransport::make_communicators(int kind) {
    return makeCommunicators(kind, comms);
}

bool ClientMPITransport::initialiseWatched() {
#if defined(OMPI_MAJOR_VERSION)
    // Open MPI's initialisation ends the process (_exit) when its job fails
    // meanwhile (a render server that stops at start-up): it waits a few
    // seconds first, so that the watchdog and the owner can say why.
    kelEnv::setDefault("OMPI_MCA_opal_abort_delay", std::to_string(kAbortDelaySec).c_str(), false);
#endif
    watchdog = std::thread([this] { watchInitialisation(); });
    char** argvp = mpiArgv.data();
    const bool up = initThreaded(&mpiArgc, &argvp, initialised);
    jobRan = initialised;
    {
        std::lock_guard<std::mutex> lock(initMutex);
        initOver = true;
    }
    initChanged.notify_all();
    watchdog.join();
    return up && !abandoned;
}

void ClientMPITransport::watchInitialisation() {
    std::unique_lock<std::mutex> lock(initMutex);
    enum { None, Stopped, Late, LauncherGone } why = None;
    while (why == None) {
        if (initChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return initOver; })) return;
        if (stopped())
            why = Stopped;
        else if (wlnsock::monotonicMs() > startDeadlineMs)
            why = Late;
        else if (relay && launcherOutput >= 0 && relay->ended(launcherOutput))
            why = LauncherGone;
    }
    lock.unlock();
    if (why == Stopped) {
        const std::string server = serverCause();
        failStart(server.empty() ? "the start of the MPI job was stopped" : server);
    } else if (why == Late) {
        failStart(lateCause());
    } else {
        failStart(jobCause("the MPI launcher ended before the job started", ": "));
    }
    std::fputs("KEL WLN ERROR: MPI Initialization FAILED.\n", stderr);
    // The owner's wait ends first, so that it can say so before the launcher
    // goes: MPI may end the process when it does.
    abandoned = true;
    gate.signal();
    if (why == LauncherGone) return;
    lock.lock();
    if (why == Late)
        initChanged.wait_for(lock, std::chrono::milliseconds(kOwnerGraceMs), [this] { return letGo || initOver; });
    // An owner that let go ends the launcher itself.
    const bool ownersTurn = initOver || letGo;
    lock.unlock();
    if (!ownersTurn) endLauncher();
}

int ClientMPITransport::threadBody() {
    bool up = load_mpi_environment();
    if (!up) std::fputs("KEL WLN ERROR: MPI Initialization FAILED.\n", stderr);
    if (up) up = initialiseWatched();
    if (abandoned) {
        // The owner has been told; nothing serves requests.
        stop();
        return 0;
    }
    if (up) {
        MPI_Comm_size(MPI_COMM_WORLD, &worldSize);
        MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
        if (worldRank != 0 || worldSize < 2) {
            std::fprintf(stderr,
                         "KEL WLN ERROR: the application side is rank %d of %d; it must be rank 0 of a job "
                         "with render servers.\n",
                         worldRank, worldSize);
            up = false;
        }
    }
    if (up && !make_communicators(0)) {
        std::fputs("KEL WLN ERROR: MPI Initialization FAILED - out of memory.\n", stderr);
        up = false;
    }
    if (up) {
        try {
            requests.assign(static_cast<size_t>(worldSize) + 2, MPI_REQUEST_NULL);
        } catch (const std::bad_alloc&) {
            std::fputs("KEL WLN ERROR: MPI Initialization FAILED - out of memory.\n", stderr);
            up = false;
        }
    }
    if (up) {
        uint8_t raw[wlnstream::START_HEADER_SIZE];
        startHeaderBytes(static_cast<uint32_t>(param), endian() != 0, raw);
        MPI_Request r = MPI_REQUEST_NULL;
        up = ok(MPI_Ibcast(raw, sizeof raw, MPI_BYTE, 0, MPI_COMM_WORLD, &r), "sending the start header") &&
             wait(1, &r, "sending the start header") == Wait::Done;
    }
    if (!up) {
        closeProxy(false);
        stop();
        gate.signal();
        return 0;
    }
    gate.open();

    const LoopEnd end = serveRequests(
        true, [this](cmpi_op* op, DataBuffer* buffer, int flags) { return sendRequest(op, buffer, flags); },
        [this](int kind, cmpi_op* op) { return carry(kind, op); });
    if (end == LoopEnd::Lost) {
        std::fputs("KEL WLN ERROR: lost the render servers; pending and later requests fail.\n", stderr);
        // What the job's processes said until the launcher ended names the cause.
        if (relay && launcherOutput >= 0) relay->waitAllEnded({launcherOutput}, wlnsock::monotonicMs() + kLostNamingMs);
        failure.set(jobCause("", "the MPI launcher said: "));
        closeProxy(false);
    }
    // Nothing serves requests from here on: waiting callers are released and
    // later requests return at once.
    stop();
    gate.signal();
    return 0;
}

// End of the stream, then MPI's own end, then the proxy's.
void ClientMPITransport::endStream() {
    uint8_t end[8];
    wlnstream::encodeDataHeader({-1, 0}, false, end);
    int n = 0;
    MPI_Isend(end, sizeof end, MPI_BYTE, 1, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    if (worldSize > 2) MPI_Isend(end, sizeof end, MPI_BYTE, 2, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    // MPI_Finalize waits for every process of the job, and a library may
    // end this process when one is gone meanwhile: every server first
    // reports that it has reached the end of the stream.
    if (wait(n, requests.data(), "sending the end of the stream") == Wait::Done && endsReported()) {
        freeCommunicators(comms);
        if (ok(MPI_Finalize(), "MPI_Finalize")) initialised = false;
    }
    closeProxy(!initialised);
}

bool ClientMPITransport::endsReported() {
    const int servers = worldSize - 1;
    std::vector<int32_t> words(servers);
    std::vector<MPI_Request> r(servers, MPI_REQUEST_NULL);
    for (int i = 0; i < servers; ++i)
        if (!ok(MPI_Irecv(&words[i], 1, MPI_INT, i + 1, TAG_END, MPI_COMM_WORLD, &r[i]), "end of the job"))
            return false;
    return wait(servers, r.data(), "end of the job") == Wait::Done;
}

bool ClientMPITransport::broadcast_buffer(DataBuffer* buffer, int flags) {
    const int32_t length = buffer ? buffer->filled() : 0;
    uint8_t header[8];
    wlnstream::encodeDataHeader({length, static_cast<uint16_t>(flags)}, false, header);
    int n = 0;
    MPI_Isend(header, sizeof header, MPI_BYTE, 1, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    if (worldSize > 2) MPI_Isend(header, sizeof header, MPI_BYTE, 2, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    const int servers = worldSize - 1;
    for (int i = 0; length > 0 && i < servers; ++i) {
        const wlnsock::Slice s = wlnsock::sliceOf(length, servers, i);
        MPI_Isend(buffer->data + s.offset, static_cast<int>(s.length), MPI_BYTE, i + 1, TAG_SLICE, MPI_COMM_WORLD,
                  &requests[n++]);
    }
    const Wait w = wait(n, requests.data(), "sending a buffer");
    if (w == Wait::Failed) std::fputs("KEL WLN ERROR: in client Waitall\n", stderr);
    freeDataBuffer(buffer);
    return w == Wait::Done;
}

// Gathers (and the application side's all-gathers, which the servers answer
// with their gathers): the own part first, then every server's.
bool ClientMPITransport::gather(cmpi_op* op, bool variable) {
    const int members = comms.replySize;
    MPI_Request r = MPI_REQUEST_NULL;
    if (!variable) {
        const int64_t part = op->partLength;
        uint8_t* results = static_cast<uint8_t*>(allocReply(part * members));
        const bool good = ok(MPI_Igather(op->part, static_cast<int>(part), MPI_BYTE, results, static_cast<int>(part),
                                         MPI_BYTE, 0, comms.reply, &r),
                             "gathering parts") &&
                          wait(1, &r, "gathering parts") == Wait::Done;
        deliverParts(op, good, results, nullptr);
        return good;
    }
    const int32_t own = op->partLength < 0 ? 0 : op->partLength;
    int32_t* lengths = static_cast<int32_t*>(allocReply(4 * static_cast<int64_t>(members)));
    bool good = ok(MPI_Igather(&own, 4, MPI_BYTE, lengths, 4, MPI_BYTE, 0, comms.reply, &r), "gathering lengths") &&
                wait(1, &r, "gathering lengths") == Wait::Done;
    if (!good) {
        std::free(lengths);
        op->done.V();
        return false;
    }
    std::vector<int> displs(members, 0);
    int64_t total = 0;
    if (!wlnreply::placeParts(lengths, members, displs.data(), total)) {
        // The servers are already sending their parts: the stream cannot stay
        // in step, so it ends here.
        std::fputs("KEL WLN ERROR: gathered lengths refused.\n", stderr);
        std::free(lengths);
        op->done.V();
        return false;
    }
    uint8_t* results = static_cast<uint8_t*>(allocReply(total));
    good = ok(MPI_Igatherv(op->part, own, MPI_BYTE, results, lengths, displs.data(), MPI_BYTE, 0, comms.reply, &r),
              "gathering parts") &&
           wait(1, &r, "gathering parts") == Wait::Done;
    deliverParts(op, good, results, reinterpret_cast<int*>(lengths));
    return good;
}

ClientTransport::Sent ClientMPITransport::sendRequest(cmpi_op* op, DataBuffer* buffer, int flags) {
    // A part length that no gather can carry is refused before the buffer
    // goes out; the buffer then travels without asking for answers, so that
    // no server waits for a gather that will not come.
    const int kind = op->kind;
    const bool fixedGather = kind == CMPI_GATHER_FIXED || kind == CMPI_GATHER_ALL_FIXED;
    bool refused = false;
    if ((fixedGather &&
         (op->partLength < 0 || static_cast<int64_t>(op->partLength) * comms.replySize > MAX_REPLY_BYTES)) ||
        (kind == CMPI_GET_ONE_FIXED && (op->size < 0 || op->size > MAX_REPLY_BYTES))) {
        std::fprintf(stderr, "KEL WLN ERROR: request of %d bytes refused.\n", fixedGather ? op->partLength : op->size);
        refused = true;
        flags = 0;
    }
    if (!broadcast_buffer(buffer, flags)) return Sent::Lost;
    return refused ? Sent::Refused : Sent::Done;
}

bool ClientMPITransport::carry(int kind, cmpi_op* op) {
    MPI_Request r[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
    switch (kind) {
    case CMPI_GET_ONE_FIXED:
        return ok(MPI_Irecv(op->answer, op->size, MPI_BYTE, 1, TAG_ANSWER_FIXED, comms.reply, r),
                  "receiving an answer") &&
               wait(1, r, "receiving an answer") == Wait::Done;
    case CMPI_GET_ONE_VARIABLE: {
        int32_t len = 0;
        bool good = ok(MPI_Irecv(&len, 4, MPI_BYTE, 1, TAG_ANSWER_LENGTH, comms.reply, r), "receiving an answer") &&
                    wait(1, r, "receiving an answer") == Wait::Done;
        if (good && (len < 0 || len > MAX_REPLY_BYTES)) {
            // The bytes that follow cannot be taken: the stream ends here.
            std::fprintf(stderr, "KEL WLN ERROR: answer of %d bytes refused.\n", len);
            good = false;
        }
        if (!good) {
            op->done.V();
            return false;
        }
        void* answer = allocReply(len);
        good = ok(MPI_Irecv(answer, len, MPI_BYTE, 1, TAG_ANSWER_DATA, comms.reply, r), "receiving an answer") &&
               wait(1, r, "receiving an answer") == Wait::Done;
        deliverAnswer(op, good, len, answer);
        return good;
    }
    case CMPI_GATHER_FIXED:
    case CMPI_GATHER_ALL_FIXED:
        return gather(op, false);
    case CMPI_GATHER_VARIABLE:
    case CMPI_GATHER_ALL_VARIABLE:
        return gather(op, true);
    case CMPI_SWAP_SYNC:
        return ok(MPI_Ibarrier(MPI_COMM_WORLD, r), "swap barrier") && wait(1, r, "swap barrier") == Wait::Done;
    case CMPI_SYNC: {
        int32_t ack = 0;
        return ok(MPI_Irecv(&ack, 1, MPI_INT, 1, TAG_SYNC_ACK, MPI_COMM_WORLD, r),
                  "receiving the synchronisation acknowledgement") &&
               wait(1, r, "receiving the synchronisation acknowledgement") == Wait::Done;
    }
    case CMPI_TERMINATE:
        endStream();
        return true;
    default:  // the flushes: nothing follows the buffer
        return true;
    }
}

extern "C" {

__attribute__((visibility("default"))) ClientTransport* dl_create_client_transport(kelList<const char*>& hosts,
                                                                                   int param) {
    return new ClientMPITransport(hosts, param);
}

__attribute__((visibility("default"))) void dl_release_client_transport(ClientTransport* transport) {
    delete transport;
}

// Beside the factory pair: why the start failed or the job was lost, in one
// line, for an application side that reports it (the demo); empty otherwise.
__attribute__((visibility("default"))) const char* dl_client_transport_cause(ClientTransport* transport) {
    return transport ? static_cast<ClientMPITransport*>(transport)->cause() : "";
}
}
