// The peer codec (the system's libjpeg) driven through its library: streams
// to compare ours with, and a decoder for ours. Warnings count as failures,
// as with a strict command-line decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jclpeer {

struct EncodeOptions {
    int quality = 75;
    int sampling = 0;  // 0: 4:4:4, 1: 4:2:2, 2: 4:2:0
    bool progressive = false;
    std::vector<jpeg_scan_info> scans;  // a scan script of our own
    int restartInterval = 0;            // in MCUs
    bool optimize = false;
    bool arithmetic = false;
    bool forceBaseline = true;
    bool adobeRgb = false;  // code R, G, B as they are (Adobe transform 0)
};

// in: w x h pixels in `space` (JCS_RGB, JCS_EXT_BGR, JCS_GRAYSCALE or JCS_CMYK);
// CMYK is coded as YCCK.
std::vector<uint8_t> encode(const uint8_t* in, int w, int h, J_COLOR_SPACE space, const EncodeOptions& opt);

struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
    uint16_t quant[2][64] = {};  // tables 0 and 1 as the stream gave them, natural order
};
// dct: the peer's inverse transform (its integer one by default).
Decoded decode(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE out, J_DCT_METHOD dct = JDCT_ISLOW);

}  // namespace jclpeer
