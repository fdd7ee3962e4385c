// Floating-point values from the stream taken as ints: a coordinate or list
// name may lie far beyond any wall or list, and a conversion out of int's
// range is undefined.
#pragma once

#include <climits>

// Truncated toward zero and held to int's range; NaN gives 0.
inline int wlnTruncatedInt(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}
