// Out of memory in the render server: the one fatal report every allocation
// of the server's own records takes.
#pragma once

#include <cstddef>

// The fatal out-of-memory report: prints the caller's file and line and ends
// the program with status 1.
[[noreturn]] void allocFailure(const char* file, int line);

namespace wln::say {
// The message of allocFailure.
void allocationFailed(const char* file, int line);
}  // namespace wln::say

// A malloc'd copy of n characters of s, terminated; out of memory ends the
// program through allocFailure.
char* wlnCopyString(const char* s, size_t n);
