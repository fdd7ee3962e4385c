// Baseline sequential JPEG encoder: one image in memory to one stream in a
// caller's buffer, written in one pass, one MCU row at a time.
//
// Per image: Clean, SetSource, SetDestination, WriteImageBaseline. The stream
// carries the standard's example tables scaled for the quality (so that they
// equal those of any encoder that follows the standard's examples), component
// identifiers 0, 1, 2 (3), and no restart markers unless an interval is set.
// The hard part is never writing past the buffer: every segment is checked
// before it is written, and the entropy coder stops at the end of the buffer
// and reports JPEG_BUFF_TOO_SMALL, so that a caller can retry with
// MaxStreamSize() bytes, which always suffice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jclHuffman.h"
#include "jclPrimitives.h"
#include "jclTypes.h"

class CJPEGEncoder {
public:
    CJPEGEncoder();
    ~CJPEGEncoder();
    CJPEGEncoder(const CJPEGEncoder&) = delete;
    CJPEGEncoder& operator=(const CJPEGEncoder&) = delete;

    // pixelSize: bytes per source pixel when it differs from channels (a
    // 4-byte pixel whose first three bytes are the colour); 0 means channels.
    JERRCODE SetSource(const uint8_t* pixels, int rowStride, int width, int height, int channels, _JPEG_COLOR color,
                       int pixelSize = 0);
    JERRCODE SetDestination(uint8_t* buffer, size_t size, int quality, _JPEG_SAMPLING sampling, _JPEG_COLOR jpegColor,
                            _JPEG_MODE mode, int restartInterval);
    JERRCODE WriteImageBaseline();
    void Clean();

    // The write position: bytes written so far (also after a failure).
    size_t NumBytesWritten() const { return pos_; }

    // A buffer size that holds the stream of any image of these dimensions.
    static uint64_t MaxStreamSize(int width, int height, _JPEG_COLOR jpegColor, _JPEG_SAMPLING sampling);

private:
    struct Component {
        int h = 1, v = 1;  // sampling factors
        int quant = 0, huff = 0;
        int lastDc = 0;
        int width = 0;                 // samples per row of its plane
        std::vector<uint8_t> full;     // padded MCU row at full resolution
        std::vector<uint8_t> reduced;  // after down-sampling (reduced components)
    };

    JERRCODE Init();
    JERRCODE WriteHeaders();
    bool Put(const uint8_t* bytes, size_t n);
    bool ConvertRow(const uint8_t* row, int j);
    JERRCODE WriteMcuRow(int r, jcl::BitWriter& bw, int& mcusLeft, int& restartIndex);

    // Source.
    const uint8_t* src_ = nullptr;
    int srcStride_ = 0, width_ = 0, height_ = 0, channels_ = 0, pixelSize_ = 0;
    _JPEG_COLOR srcColor_ = JC_UNKNOWN;
    // Destination.
    uint8_t* dst_ = nullptr;
    size_t dstSize_ = 0, pos_ = 0;
    int quality_ = 100;
    _JPEG_SAMPLING sampling_ = JS_444;
    _JPEG_COLOR jpegColor_ = JC_UNKNOWN;
    _JPEG_MODE mode_ = JPEG_BASELINE;
    int restart_ = 0;
    // Derived.
    int mcuW_ = 8, mcuH_ = 8, mcuCols_ = 0, mcuRows_ = 0, padW_ = 0;
    int ncomp_ = 0;
    Component comp_[4];
    std::vector<uint8_t> scratch_;  // chroma of a grey conversion
    uint8_t quantZz_[2][64];
    jcl::FwdQuant fwdQuant_[2];
    jcl::HuffEncTable dcTable_[2], acTable_[2];
};
