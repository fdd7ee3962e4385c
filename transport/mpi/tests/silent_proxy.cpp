// A start-up proxy that connects and then says nothing: it connects to the
// socket path it is given, and only then returns (status 0), leaving a child
// that holds the connection silently until the other end closes it (at most a
// minute). A start script that runs it has a connected proxy once it returns,
// however slowly the machine starts processes. Status 1: no connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path) return 1;
    std::strcpy(addr.sun_path, argv[1]);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const pid_t child = ::fork();
    if (child != 0) return child < 0 ? 1 : 0;
    // The holder: no output, no reading of what comes, an end when the peer closes.
    ::close(0);
    ::close(1);
    ::close(2);
    pollfd p{fd, POLLRDHUP, 0};
    ::poll(&p, 1, 60000);
    return 0;
}
