#include "KeyTest.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "kelUtil.h"

namespace pxs {

namespace {

// Positions this side hides: odd ones for the sender, even ones for the farend.
bool hiddenBy(KeySide side, std::size_t i) {
    return (i % 2 == 1) == (side == KEY_SENDER_SIDE);
}

void wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string keyShare(const char* key, KeySide side) {
    std::string share(key ? key : "");
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (hiddenBy(side, i)) share[i] = kKeyFiller;
    }
    return share;
}

KeyTestResult checkKeyShare(const char* key, KeySide side, const char* received, std::size_t length) {
    if (key == nullptr) key = "";
    const std::size_t n = std::strlen(key);
    if (received == nullptr || length != n + 1 || received[n] != '\0' || std::memchr(received, '\0', n) != nullptr)
        return KEYS_DIFFERENT_LENGTH;
    // The peer showed the positions this side hides; those are compared, every one
    // of them, whatever the outcome.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (hiddenBy(side, i)) difference |= static_cast<unsigned char>(received[i] ^ key[i]);
    }
    return difference == 0 ? KEYS_MATCH : KEYS_DO_NOT_MATCH;
}

KeyTestResult runKeyTest(int fd, const char* key, KeySide side, int timeoutMs) {
    if (key == nullptr) key = "";
    const std::size_t n = std::strlen(key);
    std::string share = keyShare(key, side);
    const bool sent = sendAll(fd, share.c_str(), n + 1);
    wipe(&share[0], share.size());
    if (!sent) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: keys different length\n");
        return KEYS_NO_SHARE;
    }

    // Up to n + 1 bytes; a NUL ends the share early (a shorter key).
    std::vector<char> received(n + 1);
    std::size_t got = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    while (got < n + 1 && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        const ssize_t r = ::recv(fd, received.data() + got, n + 1 - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ended = std::memchr(received.data() + got, '\0', static_cast<std::size_t>(r)) != nullptr;
        got += static_cast<std::size_t>(r);
    }
    const KeyTestResult result = checkKeyShare(key, side, received.data(), got);
    wipe(received.data(), received.size());
    if (result == KEYS_MATCH)
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: keys match\n");
    else if (result == KEYS_DO_NOT_MATCH)
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: keys do not match\n");
    else
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: keys different length\n");
    return result;
}

}  // namespace pxs
