/*
 * Turns one image in the caller's memory into a single-scan Huffman-coded JPEG stream in the
 * caller's buffer. The setters only record parameters, and SetSource must come before
 * SetDestination because the MCU grid is computed from the source size. WriteImageBaseline then
 * validates and allocates in Init, writes the marker segments, and codes one MCU row after
 * another: colour conversion into padded planes, down-sampling, forward DCT with quantisation,
 * Huffman coding. The write position is shared by two writers, Put for whole segments and the
 * BitWriter for coded data, so pos_ must be handed over whenever one takes over from the other.
 */
#include "jclEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jclColorTable.h"
#include "jclTables.h"

namespace {

// Our primitive layer's name and version, written into every stream's comment.
constexpr const char* kPrimitivesName = "jcl primitives";
constexpr int kPrimitivesVersion[3] = {1, 0, 0};
constexpr const char* kPrimitivesDate = "2026-12-17";

// Zero marks a colour space that cannot be coded; JC_BGR falls there too, since it describes only
// source pixels. Init turns the zero into JPEG_NOT_IMPLEMENTED.
int componentsOf(_JPEG_COLOR c) {
    switch (c) {
    case JC_GRAY:
        return 1;
    case JC_RGB:
    case JC_YCBCR:
        return 3;
    case JC_CMYK:
    case JC_YCCK:
        return 4;
    default:
        return 0;
    }
}

// JPEG stores 16-bit fields with the high byte first: 67 becomes 0x00 0x43.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

CJPEGEncoder::CJPEGEncoder() = default;
CJPEGEncoder::~CJPEGEncoder() = default;

void CJPEGEncoder::Clean() {
    src_ = nullptr;
    srcStride_ = width_ = height_ = channels_ = pixelSize_ = 0;
    srcColor_ = JC_UNKNOWN;
    dst_ = nullptr;
    dstSize_ = pos_ = 0;
    quality_ = 100;
    sampling_ = JS_444;
    jpegColor_ = JC_UNKNOWN;
    mode_ = JPEG_BASELINE;
    restart_ = 0;
    ncomp_ = 0;
    for (Component& c : comp_)
        c = Component();
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<uint8_t>().swap(scratch_);
}

JERRCODE CJPEGEncoder::SetSource(const uint8_t* pixels, int rowStride, int width, int height, int channels,
                                 _JPEG_COLOR color, int pixelSize) {
    // Only the pointer is kept, so the pixels must stay valid until WriteImageBaseline returns.
    // Arguments are not judged here; Init does that.
    src_ = pixels;
    srcStride_ = rowStride;
    width_ = width;
    height_ = height;
    channels_ = channels;
    pixelSize_ = pixelSize ? pixelSize : channels;
    srcColor_ = color;
    return JPEG_OK;
}

JERRCODE CJPEGEncoder::SetDestination(uint8_t* buffer, size_t size, int quality, _JPEG_SAMPLING sampling,
                                      _JPEG_COLOR jpegColor, _JPEG_MODE mode, int restartInterval) {
    dst_ = buffer;
    dstSize_ = size;
    pos_ = 0;
    quality_ = quality;
    jpegColor_ = jpegColor;
    // A one-component scan is coded in raster order, which only 1x1 sampling
    // describes; the sampling setting applies to colour images.
    sampling_ = componentsOf(jpegColor) == 1 ? JS_444 : sampling;
    mode_ = mode;
    restart_ = restartInterval;
    // The MCU is 8x8, 16x8 or 16x16 pixels. Partial MCUs round up: 100x50 at 4:2:2 gives 7 columns
    // and 7 rows, and a padded width of 112.
    mcuW_ = sampling_ == JS_444 ? 8 : 16;
    mcuH_ = sampling_ == JS_420 ? 16 : 8;
    mcuCols_ = (width_ + mcuW_ - 1) / mcuW_;
    mcuRows_ = (height_ + mcuH_ - 1) / mcuH_;
    padW_ = mcuCols_ * mcuW_;
    return JPEG_OK;
}

uint64_t CJPEGEncoder::MaxStreamSize(int width, int height, _JPEG_COLOR jpegColor, _JPEG_SAMPLING sampling) {
    const int n = componentsOf(jpegColor);
    if (n == 1) sampling = JS_444;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const uint64_t mcuW = sampling == JS_444 ? 8 : 16, mcuH = sampling == JS_420 ? 16 : 8;
    const uint64_t mcus = ((uint64_t(width) + mcuW - 1) / mcuW) * ((uint64_t(height) + mcuH - 1) / mcuH);
    // Full-resolution blocks per MCU for one component: 1, 2 or 4. Four-component images have two
    // such components, the first and the last, besides two reduced ones.
    const uint64_t primary = (mcuW / 8) * (mcuH / 8);
    // A 16x16 YCbCr image at 4:2:0 is one MCU of 4 + 2 = 6 blocks, giving 6 * 420 + 2 + 2048 =
    // 4570 bytes. The 420 comes from 1665 bits, about 208.2 bytes, doubled and rounded up; the
    // 2048 covers the headers.
    const uint64_t blocks = mcus * (n == 4 ? 2 * primary + 2 : n == 3 ? primary + 2 : 1);
    // A block takes at most 27 + 63 * 26 bits; byte stuffing can double that.
    // Restart markers add 2 bytes per MCU at most.
    return blocks * 420 + mcus * 2 + 2048;
}

bool CJPEGEncoder::Put(const uint8_t* bytes, size_t n) {
    // Written as a subtraction so that a large n cannot wrap the sum; this relies on pos_ never
    // exceeding dstSize_. A segment that does not fit is left out whole.
    if (n > dstSize_ - pos_) return false;
    std::memcpy(dst_ + pos_, bytes, n);
    pos_ += n;
    return true;
}

JERRCODE CJPEGEncoder::Init() {
    // The frame header stores each dimension in 16 bits, and the restart interval below has the
    // same limit.
    if (width_ < 1 || height_ < 1 || width_ > 65535 || height_ > 65535) return JPEG_NOT_IMPLEMENTED;
    if (mode_ != JPEG_BASELINE || !src_ || !dst_) return JPEG_NOT_IMPLEMENTED;
    if (restart_ < 0 || restart_ > 65535) return JPEG_NOT_IMPLEMENTED;
    ncomp_ = componentsOf(jpegColor_);
    if (ncomp_ == 0 || sampling_ > JS_420) return JPEG_NOT_IMPLEMENTED;
    // The conversions the encoder knows; any other pairing would code planes
    // that nothing filled.
    const bool rgbLike = (srcColor_ == JC_RGB || srcColor_ == JC_BGR) && channels_ == 3;
    const bool known = (rgbLike && (jpegColor_ == JC_YCBCR || jpegColor_ == JC_GRAY)) ||
                       (srcColor_ == JC_RGB && channels_ == 3 && jpegColor_ == JC_RGB) ||
                       (srcColor_ == JC_GRAY && channels_ == 1 && jpegColor_ == JC_GRAY) ||
                       (srcColor_ == JC_CMYK && channels_ == 4 && (jpegColor_ == JC_CMYK || jpegColor_ == JC_YCCK));
    // The stride must cover a full row of pixels, which also rules out negative strides for
    // bottom-up images.
    if (!known || pixelSize_ < channels_ || srcStride_ < width_ * pixelSize_) return JPEG_NOT_IMPLEMENTED;

    // RGB and CMYK have no chroma planes, so all their components are quantised with table 0.
    const bool chromaTables = jpegColor_ == JC_YCBCR || jpegColor_ == JC_YCCK;
    for (int i = 0; i < ncomp_; ++i) {
        Component& c = comp_[i];
        // A fresh component also zeroes lastDc, so a second image does not start from the previous
        // one's DC prediction.
        c = Component();
        // Components 0 and 3 (Y and K in YCCK) keep full resolution; 1 and 2 carry the reduction.
        const bool primary = i == 0 || i == 3;
        c.h = primary ? mcuW_ / 8 : 1;
        c.v = primary ? mcuH_ / 8 : 1;
        c.quant = (!primary && chromaTables) ? 1 : 0;
        c.huff = primary ? 0 : 1;
        // Samples per row after any reduction. For 100 pixels at 4:2:0 there are 7 MCU columns:
        // 112 for component 0 and 56 for component 1.
        c.width = mcuCols_ * 8 * c.h;
        try {
            c.full.resize(size_t(padW_) * mcuH_);
            if (!primary && sampling_ != JS_444) c.reduced.resize(size_t(c.width) * 8);
        } catch (const std::bad_alloc&) {
            return JPEG_OUT_OF_MEMORY;
        }
    }
    // The colour conversion writes three planes; for grey output the two chroma rows land here and
    // are ignored.
    if (jpegColor_ == JC_GRAY && srcColor_ != JC_GRAY) scratch_.resize(size_t(width_) * 2);

    const uint8_t* bases[2] = {kelJpegLumQuant, kelJpegChromQuant};
    for (int t = 0; t < 2; ++t) {
        // The scaled table stays in zigzag order because the DQT segment stores it that way, while
        // the quantiser takes natural order: entry 2 in zigzag goes to natural position 8.
        jcl::scaleQuantTable(bases[t], quality_, quantZz_[t]);
        uint16_t natural[64];
        for (int k = 0; k < 64; ++k)
            natural[jcl::zigzagToNatural[k]] = quantZz_[t][k];
        jcl::initFwdQuant(natural, fwdQuant_[t]);
    }
    if (jcl::buildEncTable(kelJpegDcLumBits, kelJpegDcLumVals, dcTable_[0]) ||
        jcl::buildEncTable(kelJpegDcChromBits, kelJpegDcChromVals, dcTable_[1]) ||
        jcl::buildEncTable(kelJpegAcLumBits, kelJpegAcLumVals, acTable_[0]) ||
        jcl::buildEncTable(kelJpegAcChromBits, kelJpegAcChromVals, acTable_[1]))
        return JPEG_INTERNAL_ERROR;
    return JPEG_OK;
}

JERRCODE CJPEGEncoder::WriteHeaders() {
    uint8_t seg[512];
    const uint8_t soi[2] = {0xff, 0xd8};
    if (!Put(soi, 2)) return JPEG_BUFF_TOO_SMALL;

    // JFIF covers only grey and YCbCr. The other colour spaces need the Adobe segment, whose last
    // byte tells a decoder whether a transform was applied; without it three components are
    // commonly taken for YCbCr.
    if (jpegColor_ == JC_GRAY || jpegColor_ == JC_YCBCR) {
        const uint8_t app0[18] = {0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
        if (!Put(app0, sizeof app0)) return JPEG_BUFF_TOO_SMALL;
    } else {
        const uint8_t transform = jpegColor_ == JC_YCBCR ? 1 : jpegColor_ == JC_YCCK ? 2 : 0;
        const uint8_t app14[16] = {0xff, 0xee, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
        if (!Put(app14, sizeof app14)) return JPEG_BUFF_TOO_SMALL;
    }

    char text[128];
    // snprintf returns the untruncated length, so the text must stay shorter than the array if it
    // is changed.
    const int len = std::snprintf(text, sizeof text, "JPEG encoder based on %s [%d.%d.%d] - %s", kPrimitivesName,
                                  kPrimitivesVersion[0], kPrimitivesVersion[1], kPrimitivesVersion[2], kPrimitivesDate);
    seg[0] = 0xff;
    seg[1] = 0xfe;
    // The length field counts itself and the terminating zero but not the marker: a 57-character
    // text gives 60, and 62 bytes are written.
    put16(seg + 2, unsigned(len) + 3);
    std::memcpy(seg + 4, text, size_t(len) + 1);
    if (!Put(seg, size_t(len) + 5)) return JPEG_BUFF_TOO_SMALL;

    for (int t = 0; t < (ncomp_ > 1 ? 2 : 1); ++t) {
        seg[0] = 0xff;
        seg[1] = 0xdb;
        put16(seg + 2, 67);
        // The high four bits are the precision, 0 for 8-bit entries, and the low four the table
        // number.
        seg[4] = static_cast<uint8_t>(t);
        std::memcpy(seg + 5, quantZz_[t], 64);
        if (!Put(seg, 69)) return JPEG_BUFF_TOO_SMALL;
    }

    seg[0] = 0xff;
    seg[1] = 0xc0;
    put16(seg + 2, 8 + 3 * unsigned(ncomp_));
    seg[4] = 8;
    put16(seg + 5, unsigned(height_));
    put16(seg + 7, unsigned(width_));
    seg[9] = static_cast<uint8_t>(ncomp_);
    for (int i = 0; i < ncomp_; ++i) {
        seg[10 + 3 * i] = static_cast<uint8_t>(i);
        // Horizontal factor in the high four bits, vertical in the low: 0x22 for luma at 4:2:0,
        // 0x11 for its chroma.
        seg[11 + 3 * i] = static_cast<uint8_t>(comp_[i].h << 4 | comp_[i].v);
        seg[12 + 3 * i] = static_cast<uint8_t>(comp_[i].quant);
    }
    if (!Put(seg, 10 + 3 * size_t(ncomp_))) return JPEG_BUFF_TOO_SMALL;

    struct Dht {
        uint8_t id;
        const uint8_t* bits;
        const uint8_t* vals;
    };
    const Dht dhts[4] = {{0x00, kelJpegDcLumBits, kelJpegDcLumVals},
                         {0x01, kelJpegDcChromBits, kelJpegDcChromVals},
                         {0x10, kelJpegAcLumBits, kelJpegAcLumVals},
                         {0x11, kelJpegAcChromBits, kelJpegAcChromVals}};
    for (const Dht& d : dhts) {
        // Odd identifiers are the tables of components 1 and 2, which a single-component stream
        // never refers to.
        if ((d.id & 1) && ncomp_ == 1) continue;
        int count = 0;
        for (int i = 0; i < 16; ++i)
            count += d.bits[i];
        seg[0] = 0xff;
        seg[1] = 0xc4;
        // 19 is the length field (2), the identifier (1) and the 16 code-length counts.
        put16(seg + 2, 19 + unsigned(count));
        seg[4] = d.id;
        std::memcpy(seg + 5, d.bits, 16);
        std::memcpy(seg + 21, d.vals, size_t(count));
        if (!Put(seg, 21 + size_t(count))) return JPEG_BUFF_TOO_SMALL;
    }

    if (restart_) {
        const uint8_t dri[6] = {0xff, 0xdd, 0, 4, static_cast<uint8_t>(restart_ >> 8), static_cast<uint8_t>(restart_)};
        if (!Put(dri, 6)) return JPEG_BUFF_TOO_SMALL;
    }

    seg[0] = 0xff;
    seg[1] = 0xda;
    put16(seg + 2, 6 + 2 * unsigned(ncomp_));
    seg[4] = static_cast<uint8_t>(ncomp_);
    for (int i = 0; i < ncomp_; ++i) {
        seg[5 + 2 * i] = static_cast<uint8_t>(i);
        // DC selector in the high four bits, AC in the low; both use the same number.
        seg[6 + 2 * i] = static_cast<uint8_t>(comp_[i].huff << 4 | comp_[i].huff);
    }
    // A baseline scan must cover coefficients 0 to 63 with no successive approximation.
    seg[5 + 2 * ncomp_] = 0;
    seg[6 + 2 * ncomp_] = 63;
    seg[7 + 2 * ncomp_] = 0;
    if (!Put(seg, 8 + 2 * size_t(ncomp_))) return JPEG_BUFF_TOO_SMALL;
    return JPEG_OK;
}

// Converts one source row into row j of the full-resolution planes and repeats
// its last sample up to the padded width.
bool CJPEGEncoder::ConvertRow(const uint8_t* row, int j) {
    uint8_t* p[4];
    for (int i = 0; i < ncomp_; ++i)
        p[i] = comp_[i].full.data() + size_t(j) * padW_;
    const jcl::Kernels& k = jcl::kernels();
    switch (jpegColor_) {
    case JC_YCBCR:
        if (srcColor_ == JC_BGR && jcl::colorTableSelected())
            jcl::bgrToYccTable(row, pixelSize_, width_, p[0], p[1], p[2]);
        else
            k.rgbToYcc(row, pixelSize_, srcColor_ == JC_BGR, width_, p[0], p[1], p[2]);
        break;
    case JC_GRAY:
        if (srcColor_ == JC_GRAY)
            jcl::extractPlane(row, pixelSize_, 0, width_, p[0]);
        else
            k.rgbToYcc(row, pixelSize_, srcColor_ == JC_BGR, width_, p[0], scratch_.data(), scratch_.data() + width_);
        break;
    case JC_YCCK:
        // The CMYK conversion takes no pixel size, so it can only walk tightly packed 4-byte
        // pixels.
        if (pixelSize_ != 4) return false;
        jcl::cmykToYcck(row, width_, p[0], p[1], p[2], p[3]);
        break;
    default:  // the same colour space on both sides
        for (int i = 0; i < ncomp_; ++i)
            jcl::extractPlane(row, pixelSize_, i, width_, p[i]);
        break;
    }
    // Repeating the edge sample avoids an artificial step inside the last blocks, which would cost
    // bits and ring into visible pixels.
    for (int i = 0; i < ncomp_; ++i)
        std::fill(p[i] + width_, p[i] + padW_, p[i][width_ - 1]);
    return true;
}

JERRCODE CJPEGEncoder::WriteMcuRow(int r, jcl::BitWriter& bw, int& mcusLeft, int& restartIndex) {
    for (int j = 0; j < mcuH_; ++j) {
        // Rows below the image repeat its last row: with height 100 and 16-row MCUs, r = 6 covers
        // rows 96 to 111, and 100 to 111 all read row 99.
        const int y = std::min(r * mcuH_ + j, height_ - 1);
        if (!ConvertRow(src_ + size_t(y) * srcStride_, j)) return JPEG_NOT_IMPLEMENTED;
    }
    const jcl::Kernels& k = jcl::kernels();
    for (int i = 0; i < ncomp_; ++i) {
        Component& c = comp_[i];
        if (c.reduced.empty()) continue;
        // A reduced component has one block row per MCU, hence 8 output rows; 2x2 reduction makes
        // output row j from full rows 2j and 2j + 1.
        for (int j = 0; j < 8; ++j) {
            uint8_t* out = c.reduced.data() + size_t(j) * c.width;
            if (sampling_ == JS_422)
                k.downH2V1(c.full.data() + size_t(j) * padW_, c.width, out);
            else
                k.downH2V2(c.full.data() + size_t(2 * j) * padW_, c.full.data() + size_t(2 * j + 1) * padW_, c.width,
                           out);
        }
    }
    alignas(32) int16_t coef[64];
    for (int m = 0; m < mcuCols_; ++m) {
        if (restart_) {
            // The count starts at the full interval and is tested before an MCU is coded, so no
            // marker precedes the first MCU or follows the last. It is passed by reference because
            // intervals run on across MCU rows.
            if (mcusLeft == 0) {
                // A marker must start on a byte boundary and must not be byte-stuffed, so the
                // coder is flushed, Put writes the marker at the coder's position, and the coder
                // restarts behind it.
                bw.flush();
                // Marker numbers cycle through 0 to 7, so the ninth marker is 0xd0 again.
                const uint8_t rst[2] = {0xff, static_cast<uint8_t>(0xd0 + (restartIndex++ & 7))};
                pos_ = bw.pos();
                if (bw.overflow() || !Put(rst, 2)) return JPEG_BUFF_TOO_SMALL;
                bw.init(dst_, dstSize_, pos_);
                // Decoders reset their DC predictions at a restart marker; keeping the old values
                // here would shift the brightness or colour of what follows.
                for (int i = 0; i < ncomp_; ++i)
                    comp_[i].lastDc = 0;
                mcusLeft = restart_;
            }
            --mcusLeft;
        }
        for (int i = 0; i < ncomp_; ++i) {
            Component& c = comp_[i];
            const uint8_t* plane = c.reduced.empty() ? c.full.data() : c.reduced.data();
            const int stride = c.reduced.empty() ? padW_ : c.width;
            const jcl::FwdQuant& q = fwdQuant_[c.quant];
            for (int v = 0; v < c.v; ++v)
                for (int h = 0; h < c.h; ++h) {
                    // Blocks run left to right, then top to bottom within the MCU. With h = v = 2,
                    // m = 3 and the lower right block, the start is 8 rows down and (3 * 2 + 1) *
                    // 8 = 56 samples across.
                    k.fdctQuant(plane + size_t(v) * 8 * stride + size_t(m * c.h + h) * 8, stride, q, coef);
                    if (!jcl::encodeBlock(bw, coef, c.lastDc, dcTable_[c.huff], acTable_[c.huff]))
                        return JPEG_INTERNAL_ERROR;
                }
        }
        if (bw.overflow()) return JPEG_BUFF_TOO_SMALL;
    }
    return JPEG_OK;
}

JERRCODE CJPEGEncoder::WriteImageBaseline() {
    // Starting from zero lets the call be repeated with the same settings.
    pos_ = 0;
    JERRCODE rc = Init();
    if (rc != JPEG_OK) return rc;
    rc = WriteHeaders();
    if (rc != JPEG_OK) return rc;

    jcl::BitWriter bw;
    bw.init(dst_, dstSize_, pos_);
    int mcusLeft = restart_, restartIndex = 0;
    for (int r = 0; r < mcuRows_; ++r) {
        rc = WriteMcuRow(r, bw, mcusLeft, restartIndex);
        if (rc != JPEG_OK) {
            // Takes over the coder's position so that NumBytesWritten is also meaningful after a
            // failure.
            pos_ = bw.pos();
            return rc;
        }
    }
    // Bits still held by the coder must reach the buffer before pos_ is taken over, or the end
    // marker would overwrite or cut off the last codes.
    bw.flush();
    pos_ = bw.pos();
    if (bw.overflow()) return JPEG_BUFF_TOO_SMALL;
    const uint8_t eoi[2] = {0xff, 0xd9};
    if (!Put(eoi, 2)) return JPEG_BUFF_TOO_SMALL;
    return JPEG_OK;
}
