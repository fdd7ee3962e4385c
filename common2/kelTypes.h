// Fixed-width type names of the utility library.
#pragma once

#include <cstdint>

typedef int32_t kelINT32;
typedef uint32_t kelUINT32;
typedef uint8_t kelUINT8;
typedef double kelDOUBLE;
typedef int64_t kelINT64;
typedef uint64_t kelUINT64;
