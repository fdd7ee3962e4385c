#include "picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace wlntest {

namespace {

// Position and width of a colour mask, so that any TrueColor layout reads as 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channelOf(unsigned long mask) {
    Channel c;
    if (mask == 0) return c;
    while (!(mask & 1)) {
        mask >>= 1;
        ++c.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++c.bits;
    }
    return c;
}

uint8_t level(unsigned long pixel, Channel c) {
    if (c.bits == 0) return 0;
    unsigned long v = (pixel >> c.shift) & ((1ul << c.bits) - 1);
    if (c.bits >= 8) return static_cast<uint8_t>(v >> (c.bits - 8));
    return static_cast<uint8_t>((v * 255) / ((1ul << c.bits) - 1));
}

int swallowErrors(Display*, XErrorEvent*) { return 0; }

// PNG without a compression library: stored deflate blocks inside zlib framing.
uint32_t crc32Of(const uint8_t* data, size_t n, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    put32(out, static_cast<uint32_t>(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32Of(out.data() + start, out.size() - start));
}

}  // namespace

Image grabDrawable(Display* display, unsigned long drawable, int x, int y, int w, int h) {
    if (!display || w <= 0 || h <= 0) return {};
    XSync(display, False);
    auto previous = XSetErrorHandler(swallowErrors);
    XImage* xi = XGetImage(display, drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                           AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!xi) return {};
    Channel r = channelOf(xi->red_mask), g = channelOf(xi->green_mask), b = channelOf(xi->blue_mask);
    Image out(w, h);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            unsigned long p = XGetPixel(xi, col, row);
            uint8_t* d = out.px(col, row);
            d[0] = level(p, r);
            d[1] = level(p, g);
            d[2] = level(p, b);
        }
    }
    XDestroyImage(xi);
    return out;
}

Image grabScreen(const std::string& displayName, int screen) {
    Display* d = XOpenDisplay(displayName.c_str());
    if (!d) return {};
    Image out;
    if (screen >= 0 && screen < ScreenCount(d)) {
        out = grabDrawable(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
    }
    XCloseDisplay(d);
    return out;
}

Image fromGLReadPixels(int w, int h, const uint8_t* bottomUpRgb) {
    if (w <= 0 || h <= 0 || !bottomUpRgb) return {};
    Image out(w, h);
    size_t row = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
        std::copy_n(bottomUpRgb + static_cast<size_t>(h - 1 - y) * row, row, out.px(0, y));
    }
    return out;
}

Image crop(const Image& image, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return {};
    Image out(w, h);
    for (int row = 0; row < h; ++row) {
        int sy = y + row;
        if (sy < 0 || sy >= image.height) continue;
        for (int col = 0; col < w; ++col) {
            int sx = x + col;
            if (sx < 0 || sx >= image.width) continue;
            std::copy_n(image.px(sx, sy), 3, out.px(col, row));
        }
    }
    return out;
}

Image mosaic(const std::vector<Image>& tiles, int cols) {
    if (tiles.empty() || cols <= 0) return {};
    int tw = tiles[0].width, th = tiles[0].height;
    int rows = static_cast<int>((tiles.size() + cols - 1) / cols);
    Image out(tw * cols, th * rows);
    for (size_t i = 0; i < tiles.size(); ++i) {
        int ox = static_cast<int>(i % cols) * tw, oy = static_cast<int>(i / cols) * th;
        const Image& t = tiles[i];
        for (int y = 0; y < std::min(th, t.height); ++y) {
            std::copy_n(t.px(0, y), static_cast<size_t>(std::min(tw, t.width)) * 3, out.px(ox, oy + y));
        }
    }
    return out;
}

bool writePng(const std::string& path, const Image& image) {
    if (image.empty()) return false;
    std::vector<uint8_t> raw;  // filter byte 0 in front of every row
    size_t row = static_cast<size_t>(image.width) * 3;
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), image.px(0, y), image.px(0, y) + row);
    }
    std::vector<uint8_t> z{0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
        if (last) break;
    }
    put32(z, (b << 16) | a);

    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, static_cast<uint32_t>(image.width));
    put32(ihdr, static_cast<uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) return false;
    return std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
}

Comparison compareImages(const Image& got, const Image& want, int tolerance, double maxShare,
                         const std::string& diffPngOnFailure) {
    Comparison c;
    bool sizes = got.width == want.width && got.height == want.height && !want.empty();
    Image diff;
    if (sizes) {
        diff = Image(want.width, want.height);
        for (int y = 0; y < want.height; ++y) {
            for (int x = 0; x < want.width; ++x) {
                const uint8_t* g = got.px(x, y);
                const uint8_t* w = want.px(x, y);
                int d = 0;
                for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(g[k]) - int(w[k])));
                uint8_t* o = diff.px(x, y);
                if (d == 0) {
                    for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(w[k] / 4);
                    continue;
                }
                ++c.differing;
                c.largest = std::max(c.largest, d);
                if (d > tolerance) ++c.beyondTolerance;
                o[0] = 255;
                o[1] = d > tolerance ? 0 : 255;
                o[2] = 0;
            }
        }
        double share = static_cast<double>(c.differing) / (static_cast<double>(want.width) * want.height);
        c.same = c.beyondTolerance == 0 && share <= maxShare;
    }
    if (!c.same && !diffPngOnFailure.empty()) {
        if (sizes ? writePng(diffPngOnFailure, diff) : writePng(diffPngOnFailure, got)) {
            c.diffPng = diffPngOnFailure;
        }
    }
    return c;
}

}  // namespace wlntest
