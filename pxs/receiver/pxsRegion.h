// The host's update region for a copy: rectangles in host-buffer coordinates,
// row 0 at the top, x2 and y2 exclusive.
#pragma once

#include <cstdint>

struct PXS_Rect {
    std::int16_t x1, y1, x2, y2;
};

struct PXS_Region {
    std::int32_t count;
    PXS_Rect* rects;
};
