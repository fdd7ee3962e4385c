// The start-up proxy: started by the MPI launcher as world rank 0, it never
// joins MPI itself. It hands its arguments and its environment, which hold
// what the launcher gave rank 0, to the application side over the Unix socket
// named by its first argument, so that the application process takes rank 0's
// place; then it waits for the end-of-job word.
//
// Exit status 0 after the end-of-job word, and after --help. When the socket cannot be reached,
// or closes without that word, the proxy says why and ends by SIGTERM: every
// launcher ends the rest of the job when one of its processes dies of a
// signal, while an exit status alone is left alone by some (MPICH's keeps
// render servers waiting for rank 0 for ever).
#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProxyProtocol.h"
#include "kelWholeIo.h"

extern char** environ;

namespace {

// Descriptor numbers mean nothing in another process: a process of the job
// that was not started by the launcher reaches it by port instead.
bool describesDescriptor(const std::string& name) {
    return name == "PMI_FD" || name == "HYDI_CONTROL_FD" || name == "PMI_SIZE_FD";
}

// Whether what this process wrote to the pipe it was given as standard error
// is still unread.
bool errorsUnread() {
    struct stat st {};
    int unread = 0;
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && ::ioctl(STDERR_FILENO, FIONREAD, &unread) == 0 &&
           unread > 0;
}

// The number of the job's processes on this host, as the launcher tells its
// ranks; 0 when it does not.
long localRanks() {
    for (const char* name : {"MPI_LOCALNRANKS", "OMPI_COMM_WORLD_LOCAL_SIZE"})
        if (const char* v = std::getenv(name)) return std::strtol(v, nullptr, 10);
    return 0;
}

// Whether the launcher is still starting this host's ranks: it has not started
// them all yet, or one is still in the launcher's process group on its way to
// a group of its own, as this process went.
bool launcherStillStartingRanks() {
    const pid_t launcher = ::getppid();
    const pid_t group = ::getpgid(launcher);
    if (group < 0 || group == ::getpgrp()) return false;  // this launcher keeps its ranks in its group
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    long started = 1;  // this process
    bool joining = false;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == launcher || pid == ::getpid()) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (f == nullptr) continue;
        char line[512] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        long parent = 0, pgrp = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 ||
            parent != launcher)
            continue;
        ++started;
        if (pgrp == group && state != 'Z') joining = true;
    }
    ::closedir(proc);
    return joining || started < localRanks();
}

// A launcher may end the job the moment this process dies. MPICH's ends each
// rank's process group then, and a rank that has not yet left the launcher's
// group shares it: the launcher ends itself, with the words still in this
// process's pipe, and ranks it had not reached yet run on without it. So this
// process dies only once the launcher has read its words and started the rest
// of the job's ranks on this host (at most a few seconds).
void waitForTheLauncher() {
    for (int i = 0; i < 500 && (errorsUnread() || launcherStillStartingRanks()); ++i) {
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

[[noreturn]] void failJob(const std::string& why) {
    std::fputs(why.c_str(), stderr);
    std::fflush(stderr);
    waitForTheLauncher();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Asked by a user for help, not started by a launcher: no job to end.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(
            "usage: app_proxy <socket path>\n"
            "The MPI job's rank 0 on the application host, started by wln_mpi_start's launcher: it hands\n"
            "what the launcher gave it to the application side on that socket, which takes its place.\n",
            stdout);
        return 0;
    }
    if (argc < 2) failJob("usage: app_proxy <socket path>\n");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path)
        failJob(std::string("app_proxy: cannot use socket ") + argv[1] + "\n");
    std::strcpy(addr.sun_path, argv[1]);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        failJob(std::string("app_proxy: cannot connect to ") + argv[1] + "\n");
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!describesDescriptor(name) && wlnmpi::proxyMayPass(name)) env.push_back(entry);
    }
    if (!wlnmpi::writeProxyMessage(fd, {argv[0]}, env))
        failJob("app_proxy: the application side did not take the environment\n");
    // The job runs as long as the application side wants it: no deadline.
    int32_t word = 0;
    const bool got = kelReadWhole(fd, &word, sizeof word).ok();
    ::close(fd);
    if (got && word == wlnmpi::PROXY_END_OF_JOB) return 0;
    failJob("app_proxy: the application side left without ending the job\n");
}
