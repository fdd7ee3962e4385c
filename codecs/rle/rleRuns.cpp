// Scalar run building and expansion (the reference), and the choice of the
// set in use.
#include "rleRuns.h"

#include <atomic>

#include "rlePacket.h"
#include "rleRunsCommon.h"

namespace rle {

namespace scalar {

// Greedy: each run extends until the pixel changes or the limit is reached. The returned column
// lets a caller with a full packet resume in the same row with fresh room; with maxRuns 0 nothing
// is written and col comes back unchanged.
template <unsigned BPP>
unsigned encodeRow(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                   unsigned* runs) {
    auto pixel = [row](unsigned c) {
        const std::uint8_t* p = row + std::size_t(c) * BPP;
        // The mask drops the fourth byte, so pixels that differ only there still share a run.
        return BPP == 4 ? (load32(p) & RGB_MASK) : load24(p);
    };
    unsigned n = 0;
    while (col < width && n < maxRuns) {
        std::uint32_t v = pixel(col);
        // Caps the run at what the length byte can hold and keeps the comparison inside the row:
        // 600 equal pixels become runs of 256, 256 and 88.
        unsigned limit = width - col < MAX_RUN ? width - col : MAX_RUN;
        unsigned len = 1;
        while (len < limit && pixel(col + len) == v)
            ++len;
        store32(out, makeRun(v, len));
        out += RUN_BYTES;
        ++n;
        col += len;
    }
    *runs = n;
    return col;
}

std::uint64_t runPixels(const std::uint8_t* runs, std::size_t count) {
    // Starts at count because each length byte holds one less than its run: bytes 0, 9 and 255
    // give 3 + 264 = 267 pixels.
    std::uint64_t sum = count;
    for (std::size_t i = 0; i < count; ++i)
        sum += runs[i * RUN_BYTES + 3];
    return sum;
}

void expand4(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i, runs += RUN_BYTES) {
        std::uint32_t r = load32(runs);
        // The length byte is the top byte of the little-endian word, so 0x0A332211 is a run of 11
        // pixels.
        unsigned n = (r >> 24) + 1;
        fill4(dst, r & RGB_MASK, n);
        dst += std::size_t(n) * 4;
    }
}

// Writes exactly three bytes a pixel, so nothing past the last pixel is touched.
void expand3(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i, runs += RUN_BYTES) {
        unsigned n = runs[3] + 1u;
        for (unsigned k = 0; k < n; ++k, dst += 3) {
            dst[0] = runs[0];
            dst[1] = runs[1];
            dst[2] = runs[2];
        }
    }
}

unsigned encodeRow4(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                    unsigned* runs) {
    return encodeRow<4>(row, col, width, out, maxRuns, runs);
}

unsigned encodeRow3(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                    unsigned* runs) {
    return encodeRow<3>(row, col, width, out, maxRuns, runs);
}

}  // namespace scalar

namespace {

// The order must follow the members of Kernels. The two encoders share one type, as do the two
// expanders, so swapping a pair would still compile.
const Kernels scalarSet = {"scalar",          scalar::encodeRow4, scalar::encodeRow3,
                           scalar::runPixels, scalar::expand4,    scalar::expand3};

std::atomic<bool> forceScalar{false};

}  // namespace

const Kernels& scalarKernels() {
    return scalarSet;
}

void useScalar(bool scalar) {
    // Relaxed order is enough, as the flag guards no other data. A decode that counts with one set
    // and expands with the other still works, because both give the same results.
    forceScalar.store(scalar, std::memory_order_relaxed);
}

const Kernels& kernels() {
    // The processor is asked once; the switch is read on every call.
    static const Kernels* best = vectorKernels() ? vectorKernels() : &scalarSet;
    return forceScalar.load(std::memory_order_relaxed) ? scalarSet : *best;
}

}  // namespace rle
