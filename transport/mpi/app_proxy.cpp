// The start-up proxy: started by the MPI launcher as world rank 0, it never
// joins MPI itself. It hands its arguments and its environment, which hold
// what the launcher gave rank 0, to the application side over the Unix socket
// named by its first argument, so that the application process takes rank 0's
// place; then it waits for the end-of-job word.
//
// Exit status 0 after the end-of-job word. When the socket cannot be reached,
// or closes without that word, the proxy says why and ends by SIGTERM: every
// launcher ends the rest of the job when one of its processes dies of a
// signal, while an exit status alone is left alone by some (MPICH's keeps
// render servers waiting for rank 0 for ever).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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

[[noreturn]] void failJob(const std::string& why) {
    std::fputs(why.c_str(), stderr);
    std::fflush(stderr);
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
