// Copies a decoded tile into a window's image. The image is an X image: rows
// of `bytesPerLine` bytes (a 3-byte image pads its rows), top row first. The
// tile is packed (width x source bytes per pixel a row).
//
// Orientation follows the sender's formats: with equal pixel sizes the tile is
// stored bottom row first; a 3-byte tile into a 4-byte image is written top-down
// with each pixel's bytes reversed; a 4-byte tile into a 3-byte image top-down
// with the fourth byte left out. The rectangle is clipped to the image on every
// side; nothing outside the image is written.
#pragma once

#include <cstdint>

struct FarendImageView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;  // 3 or 4
    int bytesPerLine = 0;
};

// Returns the number of pixels written.
long farendCopyTile(const FarendImageView& image, const std::uint8_t* src, int srcBytesPerPixel, int x, int y,
                    int width, int height);
