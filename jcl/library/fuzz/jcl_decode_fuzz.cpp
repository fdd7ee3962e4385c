// Feeds arbitrary bytes to the JPEG plug-in's decoder, into 3- and 4-byte
// pixels, with a canary after the destination and once more with a
// destination one byte short of the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jclCodec.h"

namespace {

constexpr size_t kCanary = 32;
constexpr uint64_t kMaxPixels = 1u << 16;  // keeps one input quick

void check(const uint8_t* data, size_t size, int bpp, uint64_t frame, uint64_t dstSize) {
    std::vector<uint8_t> dst(size_t(frame) + kCanary, 0xa5);
    jclDecodeFrame(data, unsigned(size), dst.data(), dstSize, bpp);
    for (size_t i = size_t(dstSize); i < dst.size(); ++i)
        if (dst[i] != 0xa5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int w = 0, h = 0, n = 0, color = 0, sampling = 0, precision = 0;
    if (kel_jpeg_read_header(data, int(size), &w, &h, &n, &color, &sampling, &precision) != 0) {
        uint8_t dst[16];
        jclDecodeFrame(data, unsigned(size), dst, sizeof dst, 4);
        return 0;
    }
    if (uint64_t(w) * uint64_t(h) > kMaxPixels) return 0;
    for (int bpp : {3, 4}) {
        const uint64_t frame = uint64_t(w) * uint64_t(h) * unsigned(bpp);
        check(data, size, bpp, frame, frame);
        check(data, size, bpp, frame, frame - 1);
    }
    return 0;
}
