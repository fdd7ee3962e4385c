/*
 * Clips a tile's rectangle to the image, then copies it row by row, choosing row order and byte
 * handling from the two pixel sizes. No source length is passed, so the caller must supply width x
 * height x srcBpp bytes.
 */
#include "farendPixels.h"

#include <algorithm>
#include <cstring>

long farendCopyTile(const FarendImageView& image, const std::uint8_t* src, int srcBpp, int x, int y, int width,
                    int height) {
    if (!image.data || !src || width <= 0 || height <= 0) return 0;
    const int bpp = image.bytesPerPixel;
    if ((bpp != 3 && bpp != 4) || (srcBpp != 3 && srcBpp != 4)) return 0;
    // A shorter line would let a row's pixels run into the next row or past the buffer.
    if (static_cast<long>(image.bytesPerLine) < static_cast<long>(image.width) * bpp) return 0;

    const int x0 = std::max(x, 0);
    const int x1 = static_cast<int>(std::min<long>(static_cast<long>(x) + width, image.width));
    const int y0 = std::max(y, 0);
    const int y1 = static_cast<int>(std::min<long>(static_cast<long>(y) + height, image.height));
    if (x0 >= x1 || y0 >= y1) return 0;
    const int columns = x1 - x0;
    const size_t srcLine = static_cast<size_t>(width) * srcBpp;
    const bool bottomUp = srcBpp == bpp;

    for (int row = y0; row < y1; ++row) {
        // The source row that lands on image row `row`.
        const long srcRow = bottomUp ? static_cast<long>(y) + height - 1 - row : static_cast<long>(row) - y;
        // Source offsets use the unclipped width and skip the columns cut off at the left.
        // Bottom-up with y = -2 and height 4, image row 0 reads source row 1 and image row 1 reads
        // row 0.
        const std::uint8_t* s = src + srcRow * srcLine + static_cast<size_t>(x0 - x) * srcBpp;
        std::uint8_t* d = image.data + static_cast<size_t>(row) * image.bytesPerLine + static_cast<size_t>(x0) * bpp;
        if (bottomUp) {
            std::memcpy(d, s, static_cast<size_t>(columns) * bpp);
        } else if (srcBpp == 3) {
            for (int i = 0; i < columns; ++i, s += 3, d += 4) {
                // The fourth destination byte, d[3], keeps its old value.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else {
            for (int i = 0; i < columns; ++i, s += 4, d += 3)
                std::memcpy(d, s, 3);
        }
    }
    return static_cast<long>(columns) * (y1 - y0);
}
