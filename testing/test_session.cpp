// Every test program runs its tests in a child process that leads a session of
// its own; the process that ctest (or a shell) started stays behind as the
// tests' guard. What the tests start - X servers, render servers, MPI
// launchers and what those start in turn - is the tests' own: a process in the
// tests' session or below one (MPI launchers start their proxies in sessions
// of their own), or below the guard, which collects what loses its parent.
// However the tests end, nothing of theirs is left running:
// - the tests end, normally or killed: the guard ends what is left of theirs,
//   then ends as the tests did (their exit status or signal);
// - the guard is asked to stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT, and SIGTERM
//   when its own parent dies): it ends what the tests started, then passes the
//   signal on to the tests, and kills them when they have not ended three
//   seconds later. In this order nothing is left when the guard is killed
//   right after its stop: the tests, still running then, end the rest
//   themselves. (A stopped ctest goes at once, and with it the run's output:
//   the guard ignores SIGPIPE);
// - the guard is killed (ctest's time-out kills it alone, a time limit on ctest
//   kills ctest's process group): the tests hear of it through their parent-
//   death signal, SIGPWR (one that no library here takes for itself: MPICH's
//   communication layer takes SIGHUP), and end what is theirs, themselves last;
// - the run's output goes (ctest ended): the tests' next write ends them by
//   SIGPIPE, as before, but only once what they started has ended. Their guard
//   may be killed at that very moment, and a dying guard's parent-death signal
//   can come after the tests' SIGPIPE.
// Left running: a process that both leaves the session and loses its parent
// while the guard is being killed, and everything when the guard and the tests
// are killed at one moment.
//
// The hard part: the tests' side starts its ending in a signal handler, while
// any of its threads may hold any lock and its libraries may end the process
// at any moment; a process cloned there, without the libraries' fork handlers,
// finds and ends the processes with raw system calls and memory set aside
// beforehand.
//
// WLN_TEST_SESSION=0 runs the tests in the started process itself; so does a
// process under a debugger, which follows the process it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kGraceMs = 2000;      // a terminate request's time before SIGKILL
constexpr long kTestsStopMs = 3000;  // the tests' time to end after a forwarded stop
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kGuardGone = SIGPWR;  // the tests' parent-death signal

// Raw system calls: the sweep also runs in a signal handler and in a process
// cloned from one, where no library's wrappers may be trusted.
long nowMs() {
    timespec t{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void pauseMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (syscall(SYS_nanosleep, &t, &t) != 0 && errno == EINTR) {
    }
}

void signalProcess(long pid, int sig) {
    syscall(SYS_kill, pid, sig);
}

// Decimal digits of a whole string; -1 otherwise.
long numberOf(const char* s) {
    if (*s == '\0') return -1;
    long n = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9' || n > 100000000) return -1;
        n = n * 10 + (*s - '0');
    }
    return n;
}

char* putNumber(char* p, long n) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        *p++ = digits[--k];
    return p;
}

struct Process {
    int pid, parent, session;
    char state;
    char name[16];
};

// One picture of the process table, in ascending process ids (as /proc lists
// them). Set aside once: the tests' side fills it in a signal handler.
constexpr int kMaxProcesses = 16384;
Process gTable[kMaxProcesses];
int gCount = 0;

// Fills `out` from /proc/<pid>/stat; false when the process is gone.
bool readProcess(long pid, Process* out) {
    char path[40] = "/proc/";
    char* p = putNumber(path + 6, pid);
    std::memcpy(p, "/stat", 6);
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char buf[512];
    const long n = syscall(SYS_read, fd, buf, sizeof buf - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    // "pid (name) state ppid pgrp session ...": the name may hold anything, so
    // the fields count from its last parenthesis.
    char* open = std::strchr(buf, '(');
    char* close = std::strrchr(buf, ')');
    if (open == nullptr || close == nullptr || close < open) return false;
    size_t nameLength = static_cast<size_t>(close - open - 1);
    if (nameLength > sizeof out->name - 1) nameLength = sizeof out->name - 1;
    std::memcpy(out->name, open + 1, nameLength);
    out->name[nameLength] = '\0';
    out->pid = static_cast<int>(pid);
    long fields[3] = {};  // parent, process group, session
    char* f = close + 1;
    for (int field = -1; field < 3; ++field) {
        while (*f == ' ')
            ++f;
        if (*f == '\0') return false;
        if (field < 0) {
            out->state = *f;
        } else {
            const bool negative = *f == '-';
            if (negative) ++f;
            long v = 0;
            while (*f >= '0' && *f <= '9')
                v = v * 10 + (*f++ - '0');
            fields[field] = negative ? -v : v;
        }
        while (*f && *f != ' ')
            ++f;
    }
    out->parent = static_cast<int>(fields[0]);
    out->session = static_cast<int>(fields[2]);
    return true;
}

struct DirEntry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

void takePicture() {
    gCount = 0;
    const int dir = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) return;
    alignas(8) char buf[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n && gCount < kMaxProcesses;) {
            const DirEntry* e = reinterpret_cast<const DirEntry*>(buf + off);
            off += e->reclen;
            const long pid = numberOf(e->name);
            if (pid > 0 && readProcess(pid, &gTable[gCount])) ++gCount;
        }
    }
    syscall(SYS_close, dir);
}

const Process* find(int pid) {
    int lo = 0, hi = gCount - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (gTable[mid].pid == pid) return &gTable[mid];
        if (gTable[mid].pid < pid)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // Not in order after all (a wrapped pid range): look through everything.
    for (int i = 0; i < gCount; ++i)
        if (gTable[i].pid == pid) return &gTable[i];
    return nullptr;
}

// The tests' processes found so far: they stay the tests' when ending one of
// them takes another out of the session and away from its parent (an MPI
// launcher's proxies, in sessions of their own, lose the launcher).
constexpr int kMaxKnown = 4096;
int gKnown[kMaxKnown];
int gKnownCount = 0;

bool known(int pid) {
    for (int i = 0; i < gKnownCount; ++i)
        if (gKnown[i] == pid) return true;
    return false;
}

// Whether the process is the tests': in their session, below `root`, or below
// a process that is.
bool belongs(const Process& p, int session, int root) {
    const Process* q = &p;
    for (int depth = 0; q != nullptr && depth < 256; ++depth) {
        if (q->session == session || q->parent == root || known(q->pid)) return true;
        if (q->parent <= 1) return false;
        q = find(q->parent);
    }
    return false;
}

// Calls fn(process) for every process of the tests' that has not ended, the
// caller, `root` and `spared` left out; returns how many there were.
template <class Fn>
int forEachOfTheTests(int session, int root, int spared, Fn fn) {
    takePicture();
    const int self = static_cast<int>(syscall(SYS_getpid));
    int count = 0;
    for (int i = 0; i < gCount; ++i) {
        const Process& p = gTable[i];
        if (p.pid == self || p.pid == root || p.pid == spared || p.state == 'Z' || p.state == 'X' ||
            !belongs(p, session, root))
            continue;
        if (!known(p.pid) && gKnownCount < kMaxKnown) gKnown[gKnownCount++] = p.pid;
        fn(p);
        ++count;
    }
    return count;
}

void say(const char* text, size_t length) {
    while (length > 0) {
        const long n = syscall(SYS_write, 2, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Ends every process of the tests' but `spared`: a terminate request first
// (an X server then removes its lock), SIGKILL for what is left after the
// grace time. With `report` the names of what was found go to standard error.
void endTestProcesses(int session, int root, bool report, int spared = -1) {
    char text[400] = "test session: ended what the tests left running:";
    size_t length = std::strlen(text);
    const int found = forEachOfTheTests(session, root, spared, [&](const Process& p) {
        signalProcess(p.pid, SIGTERM);
        signalProcess(p.pid, SIGCONT);
        if (length + sizeof p.name + 16 < sizeof text) {
            text[length++] = ' ';
            const size_t nameLength = std::strlen(p.name);
            std::memcpy(text + length, p.name, nameLength);
            length += nameLength;
            text[length++] = '(';
            length = static_cast<size_t>(putNumber(text + length, p.pid) - text);
            text[length++] = ')';
        }
    });
    if (found == 0) return;
    if (report) {
        text[length++] = '\n';
        say(text, length);
    }
    const long deadline = nowMs() + kGraceMs;
    while (nowMs() < deadline) {
        pauseMs(10);
        if (forEachOfTheTests(session, root, spared, [](const Process&) {}) == 0) return;
    }
    for (int pass = 0; pass < 200; ++pass) {
        if (forEachOfTheTests(session, root, spared, [](const Process& p) { signalProcess(p.pid, SIGKILL); }) == 0)
            return;
        pauseMs(10);
    }
}

// The tests' side: the guard is gone, and with it whoever would end the
// tests' processes. (The tests lead their session: its number is theirs.)
// Their own process may be ended by its libraries at any moment now (Open
// MPI's runtime leaves with its launcher), so a process of its own, cloned
// here without the libraries' fork handlers, ends the rest and then the tests.
void onGuardGone(int) {
    // The run's output is likely gone with the guard: a write by another
    // thread must not end this process before the sweeper runs.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    const int tests = static_cast<int>(syscall(SYS_getpid));
    const long sweeper = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    // The sweeper, or this process itself when none could be cloned.
    if (sweeper <= 0) {
        endTestProcesses(tests, tests, false);
        signalProcess(tests, SIGKILL);
        syscall(SYS_exit_group, 0);
    }
    // The sweeper ends this process; a bound in case it cannot.
    pauseMs(kGraceMs + 5000);
    signalProcess(tests, SIGKILL);
}

pid_t gTests = 0;  // the tests' process, once it runs under a guard

// The tests' side: a write met the end of a pipe (most likely the run's
// output). The tests end by SIGPIPE as they would have, after a process of
// their own, cloned as above, has ended everything they started.
void onBrokenPipe(int) {
    const int self = static_cast<int>(syscall(SYS_getpid));
    if (self == gTests) {
        const long sweeper = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (sweeper == 0) {
            endTestProcesses(self, self, false);
            syscall(SYS_exit_group, 0);
        }
        if (sweeper > 0) {
            while (syscall(SYS_wait4, sweeper, nullptr, 0, nullptr) < 0 && errno == EINTR) {
            }
        } else {
            endTestProcesses(self, self, false);
        }
    }
    // Pending until this handler returns, then it ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, nullptr);
    syscall(SYS_tgkill, self, syscall(SYS_gettid), SIGPIPE);
}

bool underDebugger() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "TracerPid:", 10) == 0) tracer = std::strtol(line + 10, nullptr, 10);
    std::fclose(f);
    return tracer != 0;
}

bool wanted(int argc, char** argv) {
    const char* setting = std::getenv("WLN_TEST_SESSION");
    if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
    // Listing the tests starts nothing, and a death test's child belongs to
    // the test that started it.
    for (int i = 1; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr && (std::strcmp(argv[i], "--gtest_list_tests") == 0 ||
                                   std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0))
            return false;
    return !underDebugger();
}

// Collects the children that came to the guard after their parents ended;
// true once the tests have ended (they stay uncollected, so that their
// number still names their session).
bool collectChildren(pid_t tests) {
    for (;;) {
        siginfo_t ended{};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        if (ended.si_pid == 0) return false;
        if (ended.si_pid == tests) return true;
        while (waitpid(ended.si_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

[[noreturn]] void guard(pid_t tests, pid_t parent, const sigset_t& waitFor) {
    // The parent (ctest) gone: the tests are stopped as on a terminate request.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Whatever loses its parent comes here rather than to init, and stays the tests'.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The run's output goes when ctest goes: the guard's last words must not end it.
    signal(SIGPIPE, SIG_IGN);
    long stopAsked = 0;
    auto stop = [&](int sig, pid_t from) {
        // Said, since the tests' own output may be going elsewhere just then.
        char text[96] = "test session: stopping the tests on signal ";
        char* end = putNumber(text + std::strlen(text), sig);
        std::memcpy(end, " from process ", 14);
        end = putNumber(end + 14, from);
        *end++ = '\n';
        say(text, static_cast<size_t>(end - text));
        endTestProcesses(tests, getpid(), false, tests);
        ::kill(tests, sig);
        stopAsked = nowMs();
    };
    if (getppid() != parent) stop(SIGTERM, parent);
    for (;;) {
        timespec slice{0, 200 * 1000000L};
        siginfo_t info;
        const int sig = sigtimedwait(&waitFor, &info, &slice);
        if (collectChildren(tests)) break;
        if (sig > 0 && sig != SIGCHLD) {
            if (!stopAsked)
                stop(sig, info.si_pid);
            else
                ::kill(tests, sig);
        }
        if (stopAsked && nowMs() - stopAsked > kTestsStopMs) ::kill(tests, SIGKILL);
    }
    endTestProcesses(tests, getpid(), true);
    int status = 0;
    while (waitpid(tests, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // The tests have dumped their core already, if any.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(sig, SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::kill(getpid(), sig);
    _exit(128 + sig);
}

// Before anything else of the program runs, and before threads exist.
__attribute__((constructor(101))) void runTestsInASessionOfTheirOwn(int argc, char** argv, char**) {
    if (!wanted(argc, argv)) return;
    sigset_t waitFor, before;
    sigemptyset(&waitFor);
    for (int s : kStopSignals)
        sigaddset(&waitFor, s);
    sigaddset(&waitFor, SIGCHLD);
    // Held until the guard waits for them, so that none is lost in between.
    sigprocmask(SIG_BLOCK, &waitFor, &before);
    // The guard collects its children itself, whatever its starter had set.
    struct sigaction children {};
    children.sa_handler = SIG_DFL;
    sigemptyset(&children.sa_mask);
    struct sigaction childrenBefore {};
    sigaction(SIGCHLD, &children, &childrenBefore);
    const pid_t parent = getppid();
    const pid_t guardPid = getpid();
    std::fflush(nullptr);
    const pid_t tests = fork();
    if (tests > 0) guard(tests, parent, waitFor);

    sigaction(SIGCHLD, &childrenBefore, nullptr);
    if (tests == 0) {
        setsid();
        struct sigaction gone {};
        gone.sa_handler = onGuardGone;
        sigemptyset(&gone.sa_mask);
        sigaction(kGuardGone, &gone, nullptr);
        prctl(PR_SET_PDEATHSIG, kGuardGone);
        gTests = getpid();
        struct sigaction brokenPipe {};
        brokenPipe.sa_handler = onBrokenPipe;
        sigemptyset(&brokenPipe.sa_mask);
        sigaction(SIGPIPE, &brokenPipe, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // A failed fork leaves the tests unguarded, as without a session.
    if (tests == 0 && getppid() != guardPid) onGuardGone(kGuardGone);
}

}  // namespace
