// Bounded string helpers, formatted output into a caller's buffer and
// verbosity-gated messages on standard error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The string helpers return 0 on success and an errno value otherwise.

inline size_t kelStrlen(const char* src) {
    return src ? std::strlen(src) : 0;
}

inline int kelStrcmp(const char* s1, const char* s2) {
    return std::strcmp(s1, s2);
}

// Copies src with its NUL when it fits into dsize bytes; otherwise dst is left as it was.
inline int kelStrcpy(char* dst, size_t dsize, const char* src) {
    if (!dst || !src) {
        return EINVAL;
    }
    const size_t len = std::strlen(src);
    if (len >= dsize) {
        return ERANGE;
    }
    std::memcpy(dst, src, len + 1);
    return 0;
}

// Copies at most ssize characters of src and a NUL; when they do not fit, dst
// becomes the empty text rather than a cut copy.
inline int kelStrncpy(char* dst, size_t dsize, const char* src, size_t ssize) {
    if (!dst || !src || dsize == 0) {
        return EINVAL;
    }
    const size_t n = strnlen(src, ssize);
    if (n > dsize - 1) {
        dst[0] = '\0';
        return ERANGE;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

inline char* kelStrdup(const char* src) {
    return src ? strdup(src) : nullptr;
}

// An unset variable gives the empty text; a value too long for the buffer leaves it unchanged.
inline int kelGetenv(char* value, size_t maxSize, const char* var) {
    if (!value || maxSize == 0 || !var) {
        return EINVAL;
    }
    const char* text = std::getenv(var);
    if (!text) {
        value[0] = '\0';
        return 0;
    }
    return kelStrcpy(value, maxSize, text);
}

// vsnprintf with the limit size - 1: at most size - 2 characters and the NUL.
// Returns what vsnprintf returns (the full length of the formatted text).
int kelSprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Prints on standard error when the verbosity level held by the variable is at
// least level. Returns what the print returns, else the level read.
int kellprintf(int level, const char* var, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Verbosity level held by the variable (an integer, 0 when unset); the last name
// asked for is cached with its level.
int kelLPrintfGetLevel(const char* var);
