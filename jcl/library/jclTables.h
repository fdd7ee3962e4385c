// The example tables of the JPEG standard (Annex K) that the encoder writes,
// the zig-zag order, and the quality scaling of the quantisation tables.
#pragma once

#include <cstdint>

// Exported by the plug-in as data.
#pragma GCC visibility push(default)
extern "C" {
// Quantisation tables K.1 (luminance) and K.2 (chrominance), in zig-zag order.
extern const uint8_t kelJpegLumQuant[64];
extern const uint8_t kelJpegChromQuant[64];
// Huffman tables K.3 to K.6: 16 code-length counts and the values.
extern const uint8_t kelJpegDcLumBits[16];
extern const uint8_t kelJpegDcLumVals[12];
extern const uint8_t kelJpegDcChromBits[16];
extern const uint8_t kelJpegDcChromVals[12];
extern const uint8_t kelJpegAcLumBits[16];
extern const uint8_t kelJpegAcLumVals[162];
extern const uint8_t kelJpegAcChromBits[16];
extern const uint8_t kelJpegAcChromVals[162];
}
#pragma GCC visibility pop

namespace jcl {

// zigzagToNatural[k]: position in row-major order of the k-th coefficient in
// zig-zag order. Sixteen extra entries of 63 let a decoder that overruns a
// block with a corrupt run land on a harmless slot.
extern const uint8_t zigzagToNatural[64 + 16];

// Scales a zig-zag table for quality 1..100 (clamped into that range) the way
// the standard's reference encoder does, entries limited to 1..255.
void scaleQuantTable(const uint8_t base[64], int quality, uint8_t out[64]);

}  // namespace jcl
