/*
 * Converts text between UTF-8 and UTF-16, finds and compares X display names, and picks unused
 * temporary file names. The two converters never fail: malformed input becomes U+FFFD and
 * conversion goes on behind it. The other functions report through their results, a needed size, a
 * bool or an empty string.
 */
#include "jnisockSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>

#include "kelEnv.h"
#include "kelIPAddr.h"

namespace jnisock {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr size_t kEnvSize = 1024;
constexpr size_t kMaxDisplayText = 512;

void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
        // 0x200, give 0xDE00. Callers must have ruled out values above 0x10FFFF.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void split(const char* text, std::string& host, std::string& display) {
    // Text of 512 characters or more is treated as empty, which yields an empty host and display
    // "0.0".
    std::string s = std::strlen(text) >= kMaxDisplayText ? std::string() : std::string(text);
    const size_t colon = s.find(':');
    if (colon == std::string::npos) {
        host = s;
        display = "0.0";
    } else {
        host = s.substr(0, colon);
        display = s.substr(colon + 1);
    }
}

bool isDirectory(const char* path) {
    struct stat st;
    // Turns away the null that getenv() gives for an unset variable. stat() follows links, so a
    // link to a directory counts as one.
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::u16string utf16FromBytes(const char* data, size_t size) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes; four bytes give
    // two units.
    out.reserve(size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char b = p[i];
        size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t n = 1;
        // Stops at the first byte that is no continuation, so that byte is decoded afresh: E2 82
        // 41 becomes one U+FFFD followed by "A".
        while (n < len && i + n < size && (p[i + n] & 0xC0) == 0x80) {
            cp = (cp << 6) | (p[i + n] & 0x3F);
            ++n;
        }
        // min rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values are refused
        // too, since they would come out as stray halves of a pair.
        if (n < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += n;  // the lead byte and the continuation bytes it took
            continue;
        }
        appendCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string utf8FromUtf16(const char16_t* text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        char32_t cp = text[i];
        // A high half joins the low half behind it, and ++i consumes that one: D83D DE00 gives
        // 0x1F600. A half without its partner becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC leaves here as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

size_t getDashDisplay(char* buf, size_t size) {
    char dash[kEnvSize];
    char name[kEnvSize];
    kelEnv::getString("PXS_DASHBOARD_DISPLAY", dash, sizeof dash, "");
    if (dash[0] != '\0') {
        char original[kEnvSize];
        kelEnv::getString("PXS_ORIGINAL_DISPLAY", original, sizeof original, "");
        const size_t len = std::strlen(original);
        // Skips the first five characters, so "abcdehost:1" gives "host:1"; a shorter value gives
        // an empty name. The copy fits because both arrays have the same size.
        std::strcpy(name, len > 5 ? original + 5 : "");
    } else {
        kelEnv::getString("DISPLAY", name, sizeof name, "");
    }
    const size_t needed = std::strlen(name) + 1;
    // The result is 0 once the name is copied, otherwise the size needed with its terminator. A
    // caller can pass null to learn the size, then call again.
    if (buf == nullptr || needed > size) return needed;
    std::memcpy(buf, name, needed);
    return 0;
}

bool isSameDisplay(const char* application, const char* local) {
    std::string host1, display1, host2, display2;
    split(application, host1, display1);
    split(local, host2, display2);
    // Display parts are compared as text, and a missing one counts as "0.0", so "a" and "a:0.0"
    // agree. Hosts are looked at only when the displays match.
    return display1 == display2 && kelIPAddr::sameHost(host1.c_str(), host2.c_str());
}

std::string tempName() {
    // The directory the way the system's service picks it: TMPDIR, else the
    // C library's default, else /tmp. The name is drawn from the kernel's
    // random source, so that another user cannot guess it ahead.
    const char* dir = std::getenv("TMPDIR");
    if (!isDirectory(dir)) dir = isDirectory(P_tmpdir) ? P_tmpdir : "/tmp";
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char rnd[12];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return {};
        std::string name = std::string(dir) + "/file";
        for (unsigned char r : rnd)
            name.push_back(kChars[r % (sizeof kChars - 1)]);
        struct stat st;
        // lstat() sees a dangling link as taken, where stat() would not. Only a name is returned,
        // no file is created; after 100 taken names the result is empty.
        if (lstat(name.c_str(), &st) != 0) return name;
    }
    return {};
}

}  // namespace jnisock
