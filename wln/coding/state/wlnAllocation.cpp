/*
 * Ends the program on a failed allocation, after a message on standard error, so callers of the
 * string copy need no null test.
 */
#include "wlnAllocation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnExitStatus.h"

void wln::say::allocationFailed(const char* file, int line) {
    fprintf(stderr, "Error: %s %d: Failed to allocate memory\n", file, line);
}

void allocFailure(const char* file, int line) {
    wln::say::allocationFailed(file, line);
    exit(WLN_EXIT_FAILURE);
}

char* wlnCopyString(const char* s, size_t n) {
    // The extra byte holds the terminator; n may be 0, which gives an empty string.
    char* c = static_cast<char*>(malloc(n + 1));
    if (c == nullptr) allocFailure(__FILE__, __LINE__);
    std::memcpy(c, s, n);
    c[n] = '\0';
    return c;
}
