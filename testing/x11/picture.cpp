#include "picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

int swallowErrors(Display*, XErrorEvent*) {
    return 0;
}

// Largest difference of one channel between two RGB pixels.
int channelDifference(const uint8_t* a, const uint8_t* b) {
    int d = 0;
    for (int k = 0; k < 3; ++k)
        d = std::max(d, std::abs(int(a[k]) - int(b[k])));
    return d;
}

// A PNG read for a test is at most this large: its header is outside input.
constexpr uint32_t kMaxPngSide = 32768;
constexpr uint64_t kMaxPngBytes = uint64_t(256) << 20;

}  // namespace

Image grabDrawable(Display* display, unsigned long drawable, int x, int y, int w, int h) {
    if (!display || w <= 0 || h <= 0) return {};
    XSync(display, False);
    auto previous = XSetErrorHandler(swallowErrors);
    XImage* xi =
        XGetImage(display, drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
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
    if (image.empty() || image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // libpng picks the row filters and deflates the rows: a rendered scene
    // shrinks to a fraction of its pixels.
    const bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    if (!ok) std::remove(path.c_str());
    return ok;
}

Image readPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    // The header's size is outside input: it must fit an Image before anything is allocated.
    const uint64_t bytes = uint64_t(png.width) * png.height * 3;
    if (png.width == 0 || png.height == 0 || png.width > kMaxPngSide || png.height > kMaxPngSide ||
        bytes > kMaxPngBytes) {
        png_image_free(&png);
        return {};
    }
    Image out(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    return out;
}

Image differencePicture(const Image& got, const Image& want, int tolerance, int mark) {
    if (got.width != want.width || got.height != want.height || want.empty()) return {};
    Image diff(want.width, want.height);
    for (size_t i = 0; i < want.rgb.size(); ++i)
        diff.rgb[i] = static_cast<uint8_t>(want.rgb[i] / 4);
    mark = std::max(0, mark);
    // Yellow marks first, so that red ones (beyond the tolerance) stay on top where they meet.
    for (const bool beyond : {false, true}) {
        for (int y = 0; y < want.height; ++y) {
            for (int x = 0; x < want.width; ++x) {
                const int d = channelDifference(got.px(x, y), want.px(x, y));
                if (d == 0 || (d > tolerance) != beyond) continue;
                for (int my = std::max(0, y - mark); my <= std::min(want.height - 1, y + mark); ++my) {
                    for (int mx = std::max(0, x - mark); mx <= std::min(want.width - 1, x + mark); ++mx) {
                        uint8_t* o = diff.px(mx, my);
                        o[0] = 255;
                        o[1] = beyond ? 0 : 255;
                        o[2] = 0;
                    }
                }
            }
        }
    }
    return diff;
}

Comparison compareImages(const Image& got, const Image& want, int tolerance, double maxShare,
                         const std::string& diffPngOnFailure) {
    Comparison c;
    const bool sizes = got.width == want.width && got.height == want.height && !want.empty();
    if (sizes) {
        for (int y = 0; y < want.height; ++y) {
            for (int x = 0; x < want.width; ++x) {
                const int d = channelDifference(got.px(x, y), want.px(x, y));
                if (d == 0) continue;
                ++c.differing;
                if (d > c.largest) {
                    c.largest = d;
                    c.largestX = x;
                    c.largestY = y;
                }
                if (d > tolerance) ++c.beyondTolerance;
            }
        }
        double share = static_cast<double>(c.differing) / (static_cast<double>(want.width) * want.height);
        c.same = c.beyondTolerance == 0 && share <= maxShare;
    }
    if (!c.same && !diffPngOnFailure.empty()) {
        if (sizes ? writePng(diffPngOnFailure, differencePicture(got, want, tolerance, 0))
                  : writePng(diffPngOnFailure, got)) {
            c.diffPng = diffPngOnFailure;
        }
    }
    return c;
}

}  // namespace wlntest
