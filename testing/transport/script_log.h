// Line log of a scripted transport: one event a line, flushed at once so that a
// test sees it while the transport still runs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wlntest {

class ScriptLog {
public:
    explicit ScriptLog(const char* path) : _f(path && *path ? std::fopen(path, "w") : nullptr) {}
    ~ScriptLog() {
        if (_f) std::fclose(_f);
    }
    ScriptLog(const ScriptLog&) = delete;
    ScriptLog& operator=(const ScriptLog&) = delete;

    __attribute__((format(printf, 2, 3))) void line(const char* fmt, ...) {
        if (!_f) return;
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(_f, fmt, ap);
        va_end(ap);
        std::fputc('\n', _f);
        std::fflush(_f);
    }

    // "<what> <length> <hex bytes>"
    void data(const char* what, int length, const void* p) { line("%s %d %s", what, length, hex(p, length).c_str()); }

    static std::string hex(const void* p, int length) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (int i = 0; b && i < length; ++i) {
            s += digits[b[i] >> 4];
            s += digits[b[i] & 15];
        }
        return s;
    }

private:
    FILE* _f;
};

}  // namespace wlntest
