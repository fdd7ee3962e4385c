#include "KeyTest.h"

#include <cstring>
#include <vector>

#include "kelUtil.h"
#include "kelWholeIo.h"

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
    const bool sent = kelWriteWhole(fd, share.c_str(), n + 1).ok();
    wipe(&share[0], share.size());
    if (!sent) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: keys different length\n");
        return KEYS_NO_SHARE;
    }

    // Up to n + 1 bytes; a NUL ends the share early (a shorter key).
    std::vector<char> received(n + 1);
    kelIoLimits limits;
    limits.deadlineMs = kelMonotonicMs() + timeoutMs;
    limits.endByte = '\0';
    const std::size_t got = timeoutMs > 0 ? kelReadWhole(fd, received.data(), n + 1, limits).done : 0;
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
