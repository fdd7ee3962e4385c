// Pictures for tests: read a window or a screen back with XGetImage (or take what
// glReadPixels returned), crop it to a tile, compare it with a reference within a
// tolerance, and save a PNG of the difference when they disagree. PNGs are
// written compressed and read back through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib's own spelling, so that this header does not bring in Xlib's macros (None, Bool,
// Status), which collide with the test framework's names.
typedef struct _XDisplay Display;

namespace wlntest {

// RGB, 3 bytes a pixel, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* px(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* px(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The rectangle (x, y, w, h) of a window or pixmap; empty on an X error.
Image grabDrawable(Display* display, unsigned long drawable, int x, int y, int w, int h);
// The whole root window of one screen of a display (":N", screen index).
Image grabScreen(const std::string& displayName, int screen = 0);
// glReadPixels(GL_RGB, GL_UNSIGNED_BYTE) with pack alignment 1 gives the bottom row first.
Image fromGLReadPixels(int w, int h, const uint8_t* bottomUpRgb);
// The part of an image inside (x, y, w, h); pixels outside the source are black.
Image crop(const Image& image, int x, int y, int w, int h);
// Side by side, left to right, top to bottom: cols x rows images of one size.
Image mosaic(const std::vector<Image>& tiles, int cols);

// A compressed 8-bit RGB PNG; false (and no file left) when it cannot be written.
bool writePng(const std::string& path, const Image& image);
// Any PNG libpng reads, as RGB; empty when the file is missing, not a PNG,
// damaged or larger than a test's picture can be.
Image readPng(const std::string& path);

struct Comparison {
    bool same = false;         // within the tolerance
    long differing = 0;        // pixels that differ at all
    long beyondTolerance = 0;  // pixels with a channel off by more than the tolerance
    int largest = 0;           // largest difference of one channel
    int largestX = -1;         // where the first pixel with that difference is
    int largestY = -1;
    std::string diffPng;  // where the difference picture went, if written
};

// The reference darkened, every pixel that differs marked by a square reaching
// `mark` pixels around it: red beyond the tolerance, yellow within it. With a
// mark of a few pixels a single differing pixel shows on a whole wall's
// picture. Empty when the sizes differ.
Image differencePicture(const Image& got, const Image& want, int tolerance, int mark);

// Equal when sizes match, no channel differs by more than `tolerance` levels and at
// most `maxShare` (0..1) of the pixels differ at all. On a failure with a non-empty
// `diffPngOnFailure`, the difference picture goes there with one-pixel marks.
Comparison compareImages(const Image& got, const Image& want, int tolerance = 0, double maxShare = 0.0,
                         const std::string& diffPngOnFailure = "");

}  // namespace wlntest
