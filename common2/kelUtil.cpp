#include "kelUtil.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kelEnv.h"

int kelSprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc;
    if (!buf || size == 0) {
        // Nothing may be written; still report the length like vsnprintf does.
        rc = std::vsnprintf(nullptr, 0, fmt, ap);
    } else if (size == 1) {
        buf[0] = '\0';
        rc = std::vsnprintf(nullptr, 0, fmt, ap);
    } else {
        rc = std::vsnprintf(buf, size - 1, fmt, ap);
    }
    va_end(ap);
    return rc;
}

namespace {

// One cached entry, shared by every thread of the process. The name is held in
// place, not on the heap, so that a plug-in that carries this code leaves
// nothing behind when it is unloaded.
std::mutex gLevelLock;
char gLevelName[128] = "";
int gLevel = 0;

}  // namespace

int kelLPrintfGetLevel(const char* var) {
    if (!var) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(gLevelLock);
    if (gLevelName[0] && std::strcmp(gLevelName, var) == 0) {
        return gLevel;
    }
    // A name too long for the cache is read every time.
    const bool fits = std::strlen(var) < sizeof gLevelName;
    std::memcpy(gLevelName, fits ? var : "", fits ? std::strlen(var) + 1 : 1);
    gLevel = kelEnv::getInt(var, 0);
    return gLevel;
}

int kellprintf(int level, const char* var, const char* fmt, ...) {
    const int current = kelLPrintfGetLevel(var);
    if (current < level) {
        return current;
    }
    va_list ap;
    va_start(ap, fmt);
    const int rc = std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    return rc;
}
