// Expansion of a whole-frame run stream into one part of its image, for a
// program that links the run code and shows only what lands in its window (the
// farend). Outside the plug-in interface, whose whole-frame decoder fills the
// image from its first pixel.
//
// The runs fill the image's pixels one after the other from its first, row
// after row (image width `imageWidth`); only the pixels of the part are
// written, into a buffer of the part's rows packed one after the other. The
// work is bounded by the runs read and the pixels written: runs before the
// part are counted, not expanded, and runs after its last row are not read.
// Whole runs inside a row of the part go to the kernels of rleRuns.h (scalar
// or vector), the cut ends of runs to the scalar fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rleRuns.h"

namespace rle {

// Columns x to x + width - 1 of rows y to y + height - 1.
struct Part {
    std::uint64_t x = 0, y = 0, width = 0, height = 0;
};

// Outside data: `length` bytes of runs (a remainder of 1 to 3 bytes is no run
// and is ignored; runs past the image's end are ignored), bytesPerPixel 3 or 4,
// the part inside an image `imageWidth` pixels wide and `imageHeight` high, and
// `dst` of at least the part's bytes. False, with nothing written, for anything
// else. Pixels the runs do not reach are left as they are, and so is the fourth
// byte of a 4-byte pixel.
bool decompressPart(const std::uint8_t* src, std::uint64_t length, unsigned bytesPerPixel, std::uint64_t imageWidth,
                    std::uint64_t imageHeight, const Part& part, std::uint8_t* dst, std::uint64_t dstSize);

// The expansion itself with the given kernel set; trusts its arguments.
void expandPart(const Kernels& kernels, const std::uint8_t* runs, std::size_t count, unsigned bytesPerPixel,
                std::uint64_t imageWidth, const Part& part, std::uint8_t* dst);

}  // namespace rle
