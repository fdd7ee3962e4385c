// Helpers of the codec's tests: our encoder and decoder driven in one call,
// and a walk over the marker segments of a stream.
#pragma once

#include <cstdint>
#include <vector>

#include "jclDecoder.h"
#include "jclEncoder.h"

namespace jcltest {

struct Encoded {
    int rc = 0;
    std::vector<uint8_t> bytes;
};

// Codes w x h pixels of pixelSize bytes (colour `src`) as `jpeg`, into a
// buffer of `size` bytes (0: the worst-case size).
inline Encoded encodeOurs(const uint8_t* px, int w, int h, int channels, int pixelSize, _JPEG_COLOR src,
                          _JPEG_COLOR jpeg, int quality, _JPEG_SAMPLING sampling, size_t size = 0, int restart = 0) {
    CJPEGEncoder enc;
    Encoded e;
    if (!size) size = size_t(CJPEGEncoder::MaxStreamSize(w, h, jpeg, sampling));
    e.bytes.resize(size);
    enc.Clean();
    enc.SetSource(px, w * pixelSize, w, h, channels, src, pixelSize);
    enc.SetDestination(e.bytes.data(), size, quality, sampling, jpeg, JPEG_BASELINE, restart);
    e.rc = enc.WriteImageBaseline();
    e.bytes.resize(enc.NumBytesWritten());
    return e;
}

struct Segment {
    int marker;
    std::vector<uint8_t> content;
};

// The marker segments up to and including the first SOS.
inline std::vector<Segment> segments(const std::vector<uint8_t>& s) {
    std::vector<Segment> out;
    size_t p = 2;
    while (p + 4 <= s.size() && s[p] == 0xff) {
        const int m = s[p + 1];
        const size_t len = size_t(s[p + 2]) << 8 | s[p + 3];
        if (p + 2 + len > s.size()) break;
        out.push_back({m, std::vector<uint8_t>(s.begin() + long(p + 4), s.begin() + long(p + 2 + len))});
        p += 2 + len;
        if (m == 0xda) break;
    }
    return out;
}

// Decodes with our decoder into pixels of pixelSize bytes (`out` colour).
struct OurDecoded {
    int headerRc = 0, dataRc = 0;
    int width = 0, height = 0, components = 0;
    _JPEG_COLOR color = JC_UNKNOWN;
    std::vector<uint8_t> pixels;
};

inline OurDecoded decodeOurs(CJPEGDecoder& dec, const std::vector<uint8_t>& s, _JPEG_COLOR out, int channels,
                             int pixelSize) {
    OurDecoded d;
    dec.Clean();
    dec.Reset();
    dec.SetSource(s.data(), s.size());
    _JPEG_SAMPLING sampling;
    int precision;
    d.headerRc = dec.ReadHeader(&d.width, &d.height, &d.components, &d.color, &sampling, &precision);
    if (d.headerRc != JPEG_OK) return d;
    d.pixels.assign(size_t(d.width) * d.height * pixelSize, 0);
    dec.SetDestination(d.pixels.data(), d.width * pixelSize, d.width, d.height, channels, out, 8, pixelSize);
    d.dataRc = dec.ReadData();
    return d;
}

inline int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > m) m = d;
    }
    return a.size() == b.size() ? m : 1000;
}

}  // namespace jcltest
