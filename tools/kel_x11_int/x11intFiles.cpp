/*
 * Builds the names of the socket and the pid file, probes for a running instance, and creates both
 * files. The path functions expect a display part that has been through safeDisplayName.
 * instanceAnswers only connects and sends nothing; bindPrivateSocket fails when the path already
 * exists, and its caller owns the descriptor and still has to call listen.
 */
#include "x11intFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace x11int {
namespace {

bool unixAddress(const std::string& path, sockaddr_un& addr) {
    // The terminating NUL must fit too: with the 108-byte field of Linux, 107 characters are the
    // most.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string safeDisplayName(const char* display) {
    std::string out;
    // display must not be null. As an example, ":0/../x" becomes ":0_.._x", which holds no path
    // separator.
    for (const char* p = display; *p && out.size() < kMaxDisplayPart; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == ':' || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
    }
    return out;
}

std::string socketPath(uid_t uid, const std::string& safeDisplay) {
    // With a 32-bit uid at most 17 + 10 + 1 + 64 = 92 characters, which unixAddress accepts on
    // Linux.
    return "/tmp/kel_x11_int_" + std::to_string(uid) + "_" + safeDisplay;
}

std::string pidPath(uid_t uid, const std::string& safeDisplay) {
    return "/tmp/kel_x11_int_pid_" + std::to_string(uid) + "_" + safeDisplay;
}

bool instanceAnswers(const std::string& path) {
    sockaddr_un addr;
    if (!unixAddress(path, addr)) return false;
    // A starting instance binds before it listens: give it a moment.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A fresh socket for each attempt, since one whose connect failed cannot portably be used
        // again. Three failures take about 150 ms.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int bindPrivateSocket(const std::string& path) {
    sockaddr_un addr;
    if (!unixAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket file is made 0600 from the start: no moment in which another
    // user could connect.
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved before close can change it. The umask belongs to the whole process, so it is put back
    // right after bind.
    const int err = errno;
    umask(old);
    if (rc != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool writePidFile(const std::string& path, pid_t pid) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    // The checks look at the open descriptor, not at the path, and truncation comes last, so a
    // file of another owner keeps its content.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0600) == 0 &&
              ftruncate(fd, 0) == 0;
    if (ok) {
        const std::string text = std::to_string(pid);
        ok = write(fd, text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
    }
    close(fd);
    return ok;
}

}  // namespace x11int
