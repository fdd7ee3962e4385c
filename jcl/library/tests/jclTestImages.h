// Synthetic test pictures shared by the codec's tests and benchmark: a
// rendered scene (shaded shapes over gradients), a desktop (flat panels,
// window borders and text-like detail) and noise; plus PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace jcltest {

enum class Picture { Scene, Desktop, Noise };

inline uint8_t clampByte(double v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// w x h pixels of pixelSize bytes (3 or 4; the fourth byte is 255) with R, G,
// B in the first three.
inline std::vector<uint8_t> makePicture(Picture kind, int w, int h, int pixelSize, unsigned seed = 1) {
    std::vector<uint8_t> px(size_t(w) * h * pixelSize);
    std::mt19937 rng(seed);
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &px[(size_t(y) * w + x) * pixelSize];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        if (pixelSize == 4) p[3] = 255;
    };
    if (kind == Picture::Noise) {
        for (auto& b : px)
            b = static_cast<uint8_t>(rng());
        return px;
    }
    if (kind == Picture::Scene) {
        // Sky gradient, a shaded floor, and lit spheres with hard silhouettes.
        struct Ball {
            double x, y, r;
            double c[3];
        };
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<Ball> balls;
        for (int i = 0; i < 6; ++i)
            balls.push_back({u(rng) * w,
                             u(rng) * h,
                             (0.05 + 0.12 * u(rng)) * std::min(w, h) + 1,
                             {u(rng) * 255, u(rng) * 255, u(rng) * 255}});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double t = h > 1 ? double(y) / (h - 1) : 0;
                double c[3] = {60 + 100 * t, 90 + 80 * t, 200 - 60 * t};
                if (t > 0.6) {  // floor with a checker pattern
                    const bool odd = ((x * 8 / std::max(w, 1)) + int(t * 20)) & 1;
                    const double shade = 80 + 120 * (t - 0.6);
                    c[0] = c[1] = c[2] = odd ? shade : shade * 0.6;
                }
                for (const Ball& b : balls) {
                    const double dx = x - b.x, dy = y - b.y, d2 = (dx * dx + dy * dy) / (b.r * b.r);
                    if (d2 < 1) {
                        const double light = 0.35 + 0.65 * std::sqrt(1 - d2) * (0.6 - 0.4 * dx / b.r);
                        for (int k = 0; k < 3; ++k)
                            c[k] = b.c[k] * light + 40 * (1 - d2);
                    }
                }
                put(x, y, clampByte(c[0]), clampByte(c[1]), clampByte(c[2]));
            }
        return px;
    }
    // Desktop: background, windows with title bars, lines of "text".
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put(x, y, 40, 80, 120);
    std::uniform_int_distribution<int> ux(0, std::max(w - 1, 0)), uy(0, std::max(h - 1, 0));
    for (int win = 0; win < 5; ++win) {
        const int x0 = ux(rng), y0 = uy(rng);
        const int x1 = std::min(w, x0 + w / 2 + 1), y1 = std::min(h, y0 + h / 2 + 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const bool border = x == x0 || y == y0 || x == x1 - 1 || y == y1 - 1;
                const bool title = y < y0 + 18;
                if (border)
                    put(x, y, 20, 20, 20);
                else if (title)
                    put(x, y, 30, 60, 160);
                else {
                    // Text: short dark strokes on white, on rows 12 pixels apart.
                    const int ty = (y - y0 - 20) % 12, tx = (x - x0 - 4) % 7;
                    const bool ink = ty >= 2 && ty < 9 && tx < 5 && ((rng() & 7) < 3);
                    if (ink)
                        put(x, y, 10, 10, 10);
                    else
                        put(x, y, 250, 250, 250);
                }
            }
    }
    return px;
}

// PSNR over the first three bytes of every pixel of two pictures.
inline double psnr(const uint8_t* a, int aSize, const uint8_t* b, int bSize, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k) {
            const double d = double(a[i * aSize + k]) - double(b[i * bSize + k]);
            sum += d * d;
        }
    if (sum == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 * 3 * double(pixels) / sum);
}

// PSNR of two single-channel pictures.
inline double psnr1(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace jcltest
