// Expansion of a whole-frame run stream into one part of its image.
#include "rlePart.h"

#include <algorithm>
#include <cstdint>

#include "rlePacket.h"
#include "rleRunsCommon.h"

namespace rle {

namespace {

inline unsigned runLength(const std::uint8_t* run) {
    return run[3] + 1u;
}

// The first n pixels of one run: a run cut by the part's left or right edge.
void fillPixels(const std::uint8_t* run, std::uint64_t n, unsigned bytesPerPixel, std::uint8_t* dst) {
    if (bytesPerPixel == 4) {
        fill4(dst, load32(run) & RGB_MASK, static_cast<unsigned>(n));
        return;
    }
    for (std::uint64_t k = 0; k < n; ++k, dst += 3) {
        dst[0] = run[0];
        dst[1] = run[1];
        dst[2] = run[2];
    }
}

}  // namespace

void expandPart(const Kernels& kernels, const std::uint8_t* runs, std::size_t count, unsigned bytesPerPixel,
                std::uint64_t imageWidth, const Part& part, std::uint8_t* dst) {
    const auto expand = bytesPerPixel == 4 ? kernels.expand4 : kernels.expand3;
    std::size_t i = 0;        // the current run
    std::uint64_t start = 0;  // the image pixel at which it begins
    for (std::uint64_t row = 0; row < part.height && i < count; ++row) {
        const std::uint64_t first = (part.y + row) * imageWidth + part.x, end = first + part.width;
        while (i < count && start + runLength(runs + std::size_t(i) * RUN_BYTES) <= first)
            start += runLength(runs + std::size_t(i++) * RUN_BYTES);
        std::uint8_t* out = dst + row * part.width * bytesPerPixel;
        std::uint64_t at = first;  // the next pixel of the row's part; run i covers it
        while (at < end && i < count) {
            const std::uint8_t* run = runs + i * RUN_BYTES;
            if (start == at) {
                // The runs that begin here and end inside the part, in one call.
                std::size_t j = i;
                std::uint64_t next = at;
                while (j < count && next + runLength(runs + j * RUN_BYTES) <= end)
                    next += runLength(runs + j++ * RUN_BYTES);
                if (j > i) {
                    expand(run, j - i, out + (at - first) * bytesPerPixel);
                    at = start = next;
                    i = j;
                    continue;
                }
            }
            const std::uint64_t runEnd = start + runLength(run);
            const std::uint64_t n = std::min(runEnd, end) - at;
            fillPixels(run, n, bytesPerPixel, out + (at - first) * bytesPerPixel);
            at += n;
            if (at == runEnd) {
                start = runEnd;
                ++i;
            }
        }
    }
}

bool decompressPart(const std::uint8_t* src, std::uint64_t length, unsigned bytesPerPixel, std::uint64_t imageWidth,
                    std::uint64_t imageHeight, const Part& part, std::uint8_t* dst, std::uint64_t dstSize) {
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || (length && !src)) return false;
    // Both sides below 2^32: every pixel index of the image fits 64 bits.
    if (imageWidth > UINT32_MAX || imageHeight > UINT32_MAX) return false;
    if (part.x > imageWidth || part.width > imageWidth - part.x || part.y > imageHeight ||
        part.height > imageHeight - part.y)
        return false;
    if (part.width == 0 || part.height == 0) return true;
    if (!dst || part.height > dstSize / bytesPerPixel / part.width) return false;
    const std::uint64_t runs = length / RUN_BYTES;
    if (runs > SIZE_MAX / RUN_BYTES) return false;
    expandPart(kernels(), src, static_cast<std::size_t>(runs), bytesPerPixel, imageWidth, part, dst);
    return true;
}

}  // namespace rle
