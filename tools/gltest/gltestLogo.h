// The two faces of the logo, made at compile time into read-only data: 191 x 198
// pixels of 4 bytes, rows as glTexImage2D takes them. The front is in RGBA
// byte order, the back in BGRA. Outside the disc alpha is 0, so that the alpha
// test cuts the square away.
#pragma once

#include <array>
#include <cstddef>

namespace gltest {

constexpr int kLogoWidth = 191;
constexpr int kLogoHeight = 198;
constexpr size_t kLogoBytes = static_cast<size_t>(kLogoWidth) * kLogoHeight * 4;
using LogoImage = std::array<unsigned char, kLogoBytes>;

namespace logo_detail {

struct Rgb {
    unsigned char r, g, b;
};

// A disc with a ring and a bar across it; colours differ per face.
constexpr LogoImage make(Rgb disc, Rgb mark, bool bgra) {
    LogoImage img{};
    const int cx = kLogoWidth / 2, cy = kLogoHeight / 2;
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            const int dx = x - cx, dy = y - cy;
            const int d2 = dx * dx + dy * dy;
            Rgb c = disc;
            unsigned char a = 255;
            if (d2 > 92 * 92) {
                c = {0, 0, 0};
                a = 0;
            } else if ((d2 > 60 * 60 && d2 < 72 * 72) || (dy > -8 && dy < 8 && dx > -50 && dx < 50)) {
                c = mark;
            }
            const size_t i = (static_cast<size_t>(y) * kLogoWidth + x) * 4;
            img[i + 0] = bgra ? c.b : c.r;
            img[i + 1] = c.g;
            img[i + 2] = bgra ? c.r : c.b;
            img[i + 3] = a;
        }
    }
    return img;
}

}  // namespace logo_detail

inline constexpr LogoImage kLogoFront = logo_detail::make({30, 90, 200}, {255, 255, 255}, false);
inline constexpr LogoImage kLogoBack = logo_detail::make({230, 120, 20}, {255, 255, 255}, true);

}  // namespace gltest
