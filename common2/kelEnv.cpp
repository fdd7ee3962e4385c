/*
 * Reads environment variables as typed values. The typed getters go through readValue, which
 * copies the value into a local buffer and decides whether it counts as set; each getter then
 * parses that copy or falls back to the caller's default. No state is kept here, so a changed
 * variable is seen at the next read.
 */
#include "kelEnv.h"

#include <cstdlib>
#include <cstring>

#include "kelUtil.h"

namespace {

// Room for 255 characters and the terminator.
constexpr size_t kValueSize = 256;

// Fills buf with the variable's value; false when it counts as unset.
bool readValue(const char* name, char (&buf)[kValueSize]) {
    // Emptied first, so a buffer that is left unfilled reads as unset.
    buf[0] = '\0';
    if (!name) {
        return false;
    }
    kelGetenv(buf, sizeof buf, name);
    return buf[0] != '\0' && std::strcmp(buf, "<null>") != 0;
}

}  // namespace

bool kelEnv::setDefault(const char* name, const char* value, bool overwrite) {
    if (!name || !value) {
        return false;
    }
    return ::setenv(name, value, overwrite ? 1 : 0) == 0;
}

bool kelEnv::getBool(const char* name, bool def) {
    char buf[kValueSize];
    if (!readValue(name, buf)) {
        return def;
    }
    const long long v = std::strtoll(buf, nullptr, 10);
    if (v == 0) {
        return false;
    }
    if (v == 1) {
        return true;
    }
    return def;
}

int kelEnv::getInt(const char* name, int def) {
    char buf[kValueSize];
    if (!readValue(name, buf)) {
        return def;
    }
    char* end = nullptr;
    // 64-bit read in both word sizes, so that a large value is cut the same way everywhere.
    const long long v = std::strtoll(buf, &end, 10);
    // No digits were consumed, which tells text such as "abc" from a real 0.
    if (end == buf) {
        return def;
    }
    // Keeps the low 32 bits: 4294967297 becomes 1 and 4294967295 becomes -1.
    return static_cast<int>(static_cast<unsigned long long>(v) & 0xffffffffULL);
}

double kelEnv::getDouble(const char* name, double def) {
    char buf[kValueSize];
    if (!readValue(name, buf)) {
        return def;
    }
    char* end = nullptr;
    const double v = std::strtod(buf, &end);
    if (end == buf) {
        return def;
    }
    return v;
}

void kelEnv::getString(const char* name, char* dst, unsigned size, const char* def) {
    char buf[kValueSize];
    if (readValue(name, buf)) {
        const size_t len = std::strlen(buf);
        // Strictly shorter leaves room for the terminator; with size 0 no value passes.
        if (len < size) {
            kelStrncpy(dst, size, buf, len);
            return;
        }
    }
    if (def && dst && size > 0) {
        kelStrncpy(dst, size, def, std::strlen(def));
    }
}
