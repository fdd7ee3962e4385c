// JPEG decoder: one stream in memory (baseline and extended sequential,
// progressive, and single-component lossless, Huffman coded) into a caller's
// pixel buffer.
//
// Per stream: Clean, Reset, SetSource, ReadHeader, SetDestination, ReadData.
// Quantisation and Huffman tables belong to the object and survive from one
// stream to the next, so a stream may leave them out. Nothing in the stream is
// trusted: every read is bounded by the source, every segment's length and
// every reference is checked before use, sizes are computed in 64 bits, and
// damaged entropy-coded data is passed over (the image is still produced) with
// restart markers used to resynchronise. Sequential streams are decoded one
// MCU row at a time into a ring of three rows per component, so that 2x2
// up-sampling sees the true rows above and below; progressive streams keep
// every coefficient and produce the image at the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jclHuffman.h"
#include "jclPrimitives.h"
#include "jclTypes.h"

class CJPEGDecoder {
public:
    CJPEGDecoder();
    ~CJPEGDecoder();
    CJPEGDecoder(const CJPEGDecoder&) = delete;
    CJPEGDecoder& operator=(const CJPEGDecoder&) = delete;

    void Clean();
    void Reset();
    JERRCODE SetSource(const uint8_t* buffer, size_t length);
    JERRCODE ReadHeader(int* width, int* height, int* components, _JPEG_COLOR* color, _JPEG_SAMPLING* sampling,
                        int* precision);
    // pixelSize: bytes per destination pixel when it exceeds channels (the
    // bytes past the channels keep their values); 0 means channels. The
    // destination must have the frame's width and height.
    JERRCODE SetDestination(uint8_t* pixels, int rowStride, int width, int height, int channels, _JPEG_COLOR outColor,
                            int precision, int pixelSize = 0);
    JERRCODE ReadData();

    _JPEG_MODE Mode() const { return mode_; }
    const std::string& Comment() const { return comment_; }

private:
    struct Component {
        int id = 0, h = 1, v = 1, tq = 0;
        int td = 0, ta = 0;
        int upH = 1, upV = 1;
        int dcPred = 0;
        int width = 0, height = 0;     // samples inside the image
        int blocksW = 0, blocksH = 0;  // blocks of the MCU grid
        int stride = 0;                // of a ring row
        std::vector<uint8_t> ring;     // three MCU rows of samples
        std::vector<uint8_t> upRow;    // one up-sampled row
        std::vector<int16_t> coef;     // progressive: every block
        // Back to a fresh component, keeping the storage of the ring and the
        // row for the next stream when it is small: allocating them afresh
        // for every frame costs more in page faults than decoding a tenth of
        // the frame.
        void reset() {
            std::vector<uint8_t> keptRing = std::move(ring), keptRow = std::move(upRow);
            *this = Component();
            if (keptRing.capacity() <= kKeptBytes) ring = std::move(keptRing);
            if (keptRow.capacity() <= kKeptBytes) upRow = std::move(keptRow);
        }
        uint8_t* row(int y) {
            const int rows = 8 * v;
            return ring.data() + (size_t((y / rows) % 3) * rows + y % rows) * stride + kMargin;
        }
    };
    static constexpr int kMargin = 16;
    // The largest ring of a frame 3840 samples wide (luma of 4:2:0) takes 186 kB.
    static constexpr size_t kKeptBytes = size_t(1) << 20;
    // Each scan costs a pass over every block of the image, so a stream of
    // endless tiny scans could keep a receiver busy for minutes; real streams
    // have a few dozen at most.
    static constexpr int kMaxScans = 1000;

    int NextMarker(int* marker);
    int Segment(const uint8_t** content, size_t* length);
    int ParseFrame(int marker, const uint8_t* p, size_t n);
    int ParseDht(const uint8_t* p, size_t n);
    int ParseDqt(const uint8_t* p, size_t n);
    int ParseScanHeader(const uint8_t* p, size_t n);
    int DeriveColor();
    int Parse(bool header);

    int Prepare();
    int CheckScanTables(bool needDc, bool needAc);
    int DecodeSequential();
    int DecodeProgressiveScan();
    int DecodeLossless();
    bool NextMcu(jcl::BitReader& br);
    void TransformMcuRow(int r);
    void SourceRows(Component& c, int y, const uint8_t** nearRow, const uint8_t** farRow);
    void EmitMcuRow(int r);
    void EmitRow(int y, const uint8_t* const* planes);
    bool ColorPairSupported() const;

    // Source.
    const uint8_t* src_ = nullptr;
    size_t len_ = 0, pos_ = 0;
    // Frame.
    bool frameSeen_ = false;
    int width_ = 0, height_ = 0, precision_ = 0, ncomp_ = 0;
    _JPEG_MODE mode_ = JPEG_BASELINE;
    _JPEG_SAMPLING sampling_ = JS_444;
    _JPEG_COLOR color_ = JC_UNKNOWN;
    int restart_ = 0;
    int hmax_ = 1, vmax_ = 1, mcuW_ = 8, mcuH_ = 8, mcuCols_ = 0, mcuRows_ = 0;
    Component comp_[4];
    // Scan.
    int ns_ = 0, scanComp_[4] = {0, 0, 0, 0}, ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
    int eobrun_ = 0, restartsLeft_ = 0;
    bool scansDecoded_ = false;
    int scans_ = 0;
    // Tables (kept between streams).
    uint16_t quant_[4][64];
    bool quantDefined_[4] = {false, false, false, false};
    jcl::HuffDecTable dc_[4], ac_[4];
    bool dcDefined_[4] = {false, false, false, false}, acDefined_[4] = {false, false, false, false};
    jcl::InvQuant invQuant_[4];
    // Markers.
    bool jfif_ = false, adobe_ = false;
    int jfifVersion_ = 0, jfifUnits_ = 0, jfifXDensity_ = 0, jfifYDensity_ = 0;
    int jfifThumbW_ = 0, jfifThumbH_ = 0, jfxxCode_ = -1;
    int adobeVersion_ = 0, adobeFlags0_ = 0, adobeFlags1_ = 0, adobeTransform_ = -1;
    std::string comment_;
    // Destination.
    uint8_t* dst_ = nullptr;
    int dstStride_ = 0, dstWidth_ = 0, dstHeight_ = 0, dstChannels_ = 0, dstPixelSize_ = 0;
    _JPEG_COLOR outColor_ = JC_UNKNOWN;
};
