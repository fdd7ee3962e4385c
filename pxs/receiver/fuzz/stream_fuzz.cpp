// Fuzzes the pixel stream from the sender header on, as a receiver connection
// serves it: the input is what the sender writes on a socket pair, and the
// connection's answers are read and dropped. Frames go to a painter that has
// no windows, so that the target stays with the stream's parsing (frame
// decoding has its own target).
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "farendRcvr.h"
#include "kelCodecAdmin.h"
#include "rleCodec.h"

namespace {

// Writes the input and reads the answers until the connection ends.
void playSender(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    bool writing = true;
    for (;;) {
        pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        if (p.revents & POLLIN) {
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
        if (writing && (p.revents & POLLOUT)) {
            ssize_t n = sent < size ? ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            sent += n > 0 ? std::size_t(n) : 0;
            if (sent >= size) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool registered = [] {
        getCodecAdmin()->codecs.insert(KEL_CODEC_RLE, new rleCodecMgr);
        return true;
    }();
    (void)registered;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    std::thread sender(playSender, sv[1], data, size);
    {
        farendRcvr rcvr;
        rcvr.parseTarget("127.0.0.1", "SingleSignOnfuzz:key", 20);
        rcvr.bridge_callback(sv[0]);
    }
    ::close(sv[0]);
    sender.join();
    ::close(sv[1]);
    return 0;
}
