// The start-up proxy: started by the MPI launcher as world rank 0, it never
// joins MPI itself. It hands its arguments and its environment, which hold
// what the launcher gave rank 0, to the application side over the Unix socket
// named by its first argument, so that the application process takes rank 0's
// place; then it waits for the end-of-job word.
//
// Exit status 0 after the end-of-job word; 1 when the socket cannot be reached
// or closes without it, so that the launcher ends the rest of the job.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ProxyProtocol.h"

extern char** environ;

namespace {

// Descriptor numbers mean nothing in another process: a process of the job
// that was not started by the launcher reaches it by port instead.
bool describesDescriptor(const std::string& name) {
    return name == "PMI_FD" || name == "HYDI_CONTROL_FD" || name == "PMI_SIZE_FD";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: app_proxy <socket path>\n", stderr);
        return 1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "app_proxy: cannot use socket %s\n", argv[1]);
        return 1;
    }
    std::strcpy(addr.sun_path, argv[1]);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "app_proxy: cannot connect to %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!describesDescriptor(name) && wlnmpi::proxyMayPass(name)) env.push_back(entry);
    }
    if (!wlnmpi::writeProxyMessage(fd, {argv[0]}, env)) {
        std::fputs("app_proxy: the application side did not take the environment\n", stderr);
        return 1;
    }
    int32_t word = 0;
    size_t got = 0;
    while (got < sizeof word) {
        const ssize_t r = ::read(fd, reinterpret_cast<char*>(&word) + got, sizeof word - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got == sizeof word && word == wlnmpi::PROXY_END_OF_JOB) return 0;
    std::fputs("app_proxy: the application side left without ending the job\n", stderr);
    return 1;
}
