/*
 * Carries a process's arguments and environment over a file descriptor as raw host-order 32-bit
 * words and sized strings: an argument count, the arguments, then environment entries up to an end
 * word. The writer and the reader must keep the same order, since nothing in the stream labels an
 * entry. The environment read is only collected in the message; it reaches this process when the
 * message is applied, where the name filter runs.
 */
#include "ProxyProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include "Transfer.h"
#include "kelEnv.h"
#include "kelWholeIo.h"

namespace wlnmpi {

namespace {

// Exactly n bytes, or false on end of file, an error or the deadline.
bool readFully(int fd, void* p, size_t n, int64_t deadlineMs) {
    kelIoLimits limits;
    limits.deadlineMs = deadlineMs;
    return kelReadWhole(fd, p, n, limits).ok();
}

bool writeFully(int fd, const void* p, size_t n) {
    return kelWriteWhole(fd, p, n).ok();
}

bool readWord(int fd, int32_t& v, int64_t deadlineMs) {
    return readFully(fd, &v, sizeof v, deadlineMs);
}

// Returns false so that a caller can report and give up in one return statement.
bool fail(const char* msg) {
    std::fputs(msg, stderr);
    return false;
}

// The text of a sized entry: up to its first NUL (a missing NUL is tolerated).
std::string textOf(const std::vector<char>& bytes) {
    const void* nul = std::memchr(bytes.data(), 0, bytes.size());
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes.data()) : bytes.size();
    return std::string(bytes.data(), n);
}

}  // namespace

// The same deadline value goes to every read, so a slow sender gains no time per entry. On failure
// `out` may hold the entries read so far.
bool readProxyMessage(int fd, int64_t deadlineMs, ProxyMessage& out) {
    out = ProxyMessage{};
    int32_t argc = 0;
    if (!readWord(fd, argc, deadlineMs) || argc < 0 || argc > PROXY_MAX_ENTRIES)
        return fail("KEL WLN ERROR: cannot read argc\n");
    std::vector<char> bytes;
    for (int32_t i = 0; i < argc; ++i) {
        int32_t size = 0;
        // A size counts the closing NUL, so even an empty string has size 1 and 0 is an error.
        if (!readWord(fd, size, deadlineMs) || size <= 0 || size > PROXY_MAX_ENTRY_BYTES)
            return fail("KEL WLN ERROR: Error reading string size\n");
        bytes.resize(static_cast<size_t>(size));
        if (!readFully(fd, bytes.data(), bytes.size(), deadlineMs))
            return fail("KEL WLN ERROR: Error reading string\n");
        out.args.push_back(textOf(bytes));
    }
    for (int32_t entries = 0;; ++entries) {
        int32_t size = 0;
        if (!readWord(fd, size, deadlineMs)) return fail("KEL WLN ERROR: Error reading string length\n");
        // Tested before the entry limit, so exactly PROXY_MAX_ENTRIES entries followed by the end
        // word are accepted.
        if (size == PROXY_END_OF_ENVIRONMENT) return true;
        if (size <= 0 || size > PROXY_MAX_ENTRY_BYTES || entries >= PROXY_MAX_ENTRIES)
            return fail("KEL WLN ERROR: Error reading string length\n");
        bytes.resize(static_cast<size_t>(size));
        if (!readFully(fd, bytes.data(), bytes.size(), deadlineMs))
            return fail("KEL WLN ERROR: Error reading string\n");
        const std::string text = textOf(bytes);
        const size_t eq = text.find('=');
        // Entries without a name are skipped but still count towards the limit. The first '='
        // splits, so "A=b=c" gives A the value "b=c".
        if (eq == std::string::npos || eq == 0) continue;
        out.env.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
}

bool writeProxyWord(int fd, int32_t word) {
    return writeFully(fd, &word, sizeof word);
}

bool writeProxyMessage(int fd, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (!writeProxyWord(fd, static_cast<int32_t>(args.size()))) return false;
    // "AB" goes out as the word 3, then A, B and NUL.
    auto sized = [fd](const std::string& s) {
        return writeProxyWord(fd, static_cast<int32_t>(s.size() + 1)) && writeFully(fd, s.c_str(), s.size() + 1);
    };
    for (const auto& a : args)
        if (!sized(a)) return false;
    for (const auto& e : env)
        if (!sized(e)) return false;
    return writeProxyWord(fd, PROXY_END_OF_ENVIRONMENT);
}

// LD_ variables steer the dynamic loader. Shorter names such as "LD" pass.
bool proxyMayPass(const std::string& name) {
    return name.compare(0, 3, "LD_") != 0;
}

void applyProxyEnvironment(const ProxyMessage& msg) {
    for (const auto& [name, value] : msg.env) {
        if (!proxyMayPass(name)) {
            std::fprintf(stderr, "KEL WLN Warning: %s from app_proxy not taken\n", name.c_str());
            continue;
        }
        kelEnv::setDefault(name.c_str(), value.c_str(), true);
    }
}

}  // namespace wlnmpi
