// Where a colour shows in a picture: the mean position of its pixels and how
// many there are, for tests that find points drawn in distinct colours.
#pragma once

#include <cstdint>

#include "picture.h"

namespace overloadtest {

struct Spot {
    double x = 0, y = 0;
    int count = 0;  // 0: the colour is nowhere
};

inline Spot findColour(const wlntest::Image& img, uint8_t r, uint8_t g, uint8_t b) {
    Spot s;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.px(x, y);
            if (p[0] == r && p[1] == g && p[2] == b) {
                s.x += x;
                s.y += y;
                ++s.count;
            }
        }
    }
    if (s.count > 0) {
        s.x /= s.count;
        s.y /= s.count;
    }
    return s;
}

}  // namespace overloadtest
