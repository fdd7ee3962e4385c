/*
 * Decodes a JPEG stream held in memory, baseline, progressive or single-component lossless, into
 * the caller's pixel rows. Parse walks the markers, stores tables and headers, and hands each scan
 * to the decoder for its mode. Baseline rows pass through a ring of sample rows and leave one MCU
 * row late; progressive scans gather coefficients that ReadData transforms at the end. The source
 * must be set before ReadHeader, which stops at the first scan, and the destination before
 * ReadData, which goes on from there. Damaged entropy data does not stop a scan: decoding picks up
 * again at the next restart.
 */
#include "jclDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "jclTables.h"

namespace {

inline unsigned get16(const uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// Four entries, because EmitRow also passes this order for streams with four components.
constexpr int kOrderRGB[4] = {0, 1, 2, 3};
constexpr int kOrderBGR[3] = {2, 1, 0};

}  // namespace

CJPEGDecoder::CJPEGDecoder() {
    std::memset(quant_, 0, sizeof quant_);
}

CJPEGDecoder::~CJPEGDecoder() = default;

void CJPEGDecoder::Clean() {
    for (Component& c : comp_)
        c.reset();
    // Swapping with an empty string gives the comment's memory back, which the clear() in Reset
    // need not do.
    std::string().swap(comment_);
}

// Sets the state of one stream back before the next. The Huffman and quantisation tables and their
// defined flags are not touched, so a stream without tables of its own decodes with those read
// earlier. frameSeen_ must be cleared here, or ParseFrame refuses the next stream's frame as a
// second one.
void CJPEGDecoder::Reset() {
    src_ = nullptr;
    len_ = pos_ = 0;
    frameSeen_ = false;
    width_ = height_ = precision_ = ncomp_ = 0;
    mode_ = JPEG_BASELINE;
    sampling_ = JS_444;
    color_ = JC_UNKNOWN;
    restart_ = 0;
    ns_ = 0;
    eobrun_ = restartsLeft_ = 0;
    scansDecoded_ = false;
    scans_ = 0;
    jfif_ = adobe_ = false;
    jfxxCode_ = adobeTransform_ = -1;
    comment_.clear();
    dst_ = nullptr;
    dstStride_ = dstWidth_ = dstHeight_ = dstChannels_ = dstPixelSize_ = 0;
    outColor_ = JC_UNKNOWN;
}

JERRCODE CJPEGDecoder::SetSource(const uint8_t* buffer, size_t length) {
    src_ = buffer;
    // A null buffer counts as empty; ReadHeader and ReadData then return before parsing.
    len_ = buffer ? length : 0;
    pos_ = 0;
    return JPEG_OK;
}

// Stores the description of the output and refuses just a precision other than 8. Size, stride and
// colour are checked in Prepare, once the frame is known. A pixelSize of 0 means packed pixels, as
// wide as their channels.
JERRCODE CJPEGDecoder::SetDestination(uint8_t* pixels, int rowStride, int width, int height, int channels,
                                      _JPEG_COLOR outColor, int precision, int pixelSize) {
    if (precision != 8) return JPEG_NOT_IMPLEMENTED;
    dst_ = pixels;
    dstStride_ = rowStride;
    dstWidth_ = width;
    dstHeight_ = height;
    dstChannels_ = channels;
    dstPixelSize_ = pixelSize ? pixelSize : channels;
    outColor_ = outColor;
    return JPEG_OK;
}

// Finds the next marker: skips bytes up to an FF, fill FF bytes and FF 00.
int CJPEGDecoder::NextMarker(int* marker) {
    // For the bytes 12 FF 00 FF FF D9 the first round drops 12 and the stuffed FF 00, and the
    // second passes both fill bytes and returns D9. This also carries the parser over
    // entropy-coded bytes that a scan left unread.
    for (;;) {
        while (pos_ < len_ && src_[pos_] != 0xff)
            ++pos_;
        while (pos_ < len_ && src_[pos_] == 0xff)
            ++pos_;
        if (pos_ >= len_) return JPEG_BUFF_TOO_SMALL;
        const uint8_t m = src_[pos_++];
        if (m != 0) {
            *marker = m;
            return JPEG_OK;
        }
    }
}

// The content of the segment at the read position, which moves past it.
int CJPEGDecoder::Segment(const uint8_t** content, size_t* length) {
    if (len_ - pos_ < 2) return JPEG_BUFF_TOO_SMALL;
    // The stored length counts its own two bytes, so 2 is an empty segment and anything less is
    // malformed.
    const size_t l = get16(src_ + pos_);
    if (l < 2) return JPEG_BAD_SEGMENT_LENGTH;
    if (l > len_ - pos_) return JPEG_BUFF_TOO_SMALL;
    *content = src_ + pos_ + 2;
    *length = l - 2;
    pos_ += l;
    return JPEG_OK;
}

// Reads the frame header and derives the whole geometry from it: sampling, MCU size, and each
// component's size in samples and blocks. frameSeen_ is set last, so a header that fails part way
// does not count as a frame and no scan is accepted after it.
int CJPEGDecoder::ParseFrame(int marker, const uint8_t* p, size_t n) {
    if (frameSeen_) return JPEG_BAD_FRAME_SEGMENT;  // one frame per stream
    if (n < 6) return JPEG_BAD_SEGMENT_LENGTH;
    const int precision = p[0];
    const int nf = p[5];
    if (marker == 0xc3) {
        if (precision < 2 || precision > 16) return JPEG_BAD_FRAME_SEGMENT;
        // Lossless streams are decoded for one component, which makes the segment exactly 6 + 3 =
        // 9 bytes long.
        if (nf != 1) return JPEG_NOT_IMPLEMENTED;
        if (n != 9) return JPEG_BAD_SEGMENT_LENGTH;
        mode_ = JPEG_LOSSLESS;
    } else {
        if (precision != 8) return JPEG_NOT_IMPLEMENTED;
        if (nf < 1 || nf > 4) return JPEG_BAD_FRAME_SEGMENT;
        if (n != 6 + 3 * size_t(nf)) return JPEG_BAD_SEGMENT_LENGTH;
        mode_ = marker == 0xc2 ? JPEG_PROGRESSIVE : JPEG_BASELINE;
    }
    height_ = int(get16(p + 1));
    width_ = int(get16(p + 3));
    // A height of 0 would come later in a DNL segment, which we do not read.
    if (width_ == 0 || height_ == 0) return JPEG_BAD_FRAME_SEGMENT;
    precision_ = precision;
    ncomp_ = nf;
    hmax_ = vmax_ = 1;
    for (int i = 0; i < nf; ++i) {
        Component& c = comp_[i];
        c.reset();
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        c.tq = p[8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return JPEG_BAD_FRAME_SEGMENT;
        // Scan headers name components by id, so two equal ids would make that lookup ambiguous.
        for (int j = 0; j < i; ++j)
            if (comp_[j].id == c.id) return JPEG_BAD_COMPONENT_ID;
        hmax_ = std::max(hmax_, c.h);
        vmax_ = std::max(vmax_, c.v);
    }
    // Names the layouts that can be up-sampled: both chroma components 1x1 and the first
    // component, with the fourth if there is one, at 1x1, 2x1 or 2x2. Other layouts become
    // JS_OTHER, which ReadHeader still reports but Prepare refuses for modes other than lossless.
    auto is = [&](int i, int h, int v) { return comp_[i].h == h && comp_[i].v == v; };
    if (nf == 1) {
        if (!is(0, 1, 1)) return JPEG_BAD_SAMPLING;
        sampling_ = JS_444;
    } else {
        const bool chroma11 = is(1, 1, 1) && is(2, 1, 1);
        auto primaries = [&](int h, int v) { return is(0, h, v) && (nf == 3 || is(3, h, v)); };
        if (nf == 2 || !chroma11)
            sampling_ = JS_OTHER;
        else if (primaries(1, 1))
            sampling_ = JS_444;
        else if (primaries(2, 1))
            sampling_ = JS_422;
        else if (primaries(2, 2))
            sampling_ = JS_420;
        else
            sampling_ = JS_OTHER;
    }
    for (int i = 0; i < nf; ++i) {
        // How many output pixels one sample covers each way. In 4:2:0 the luma gets 1 and 1 and
        // the chroma 2 and 2.
        comp_[i].upH = sampling_ == JS_OTHER ? 1 : hmax_ / comp_[i].h;
        comp_[i].upV = sampling_ == JS_OTHER ? 1 : vmax_ / comp_[i].v;
    }
    if (mode_ == JPEG_LOSSLESS) {
        mcuW_ = mcuH_ = 1;
    } else {
        mcuW_ = 8 * hmax_;
        mcuH_ = 8 * vmax_;
    }
    // Rounded up, so a partial MCU at the right or bottom edge counts as a whole one. A 4:2:0
    // image 17 pixels wide has 16-pixel MCUs and so two columns.
    mcuCols_ = (width_ + mcuW_ - 1) / mcuW_;
    mcuRows_ = (height_ + mcuH_ - 1) / mcuH_;
    for (int i = 0; i < nf; ++i) {
        Component& c = comp_[i];
        // The real samples, rounded up, as against the padded blocks below. At 17 pixels wide in
        // 4:2:0 the chroma has 9 samples in 2 blocks, the luma 17 samples in 4 blocks.
        c.width = int((int64_t(width_) * c.h + hmax_ - 1) / hmax_);
        c.height = int((int64_t(height_) * c.v + vmax_ - 1) / vmax_);
        c.blocksW = mcuCols_ * c.h;
        c.blocksH = mcuRows_ * c.v;
    }
    frameSeen_ = true;
    return JPEG_OK;
}

// One segment may carry several tables, each a class and id byte, 16 code counts and then as many
// symbols as the counts add up to. The sum is checked against 256 and against the bytes left
// before the symbols are read.
int CJPEGDecoder::ParseDht(const uint8_t* p, size_t n) {
    while (n > 0) {
        if (n < 17) return JPEG_BAD_SEGMENT_LENGTH;
        const int cls = p[0] >> 4, id = p[0] & 15;
        if (id > 3) return JPEG_BAD_HUFF_TBL;
        size_t count = 0;
        for (int i = 0; i < 16; ++i)
            count += p[1 + i];
        if (count > 256 || count > n - 17) return JPEG_BAD_HUFF_TBL;
        jcl::HuffDecTable& t = cls == 0 ? dc_[id] : ac_[id];
        // The flag is cleared on failure because it outlives this call: a later scan that names
        // this table then stops in CheckScanTables.
        if (jcl::buildDecTable(p + 1, p + 17, t) != JPEG_OK) {
            (cls == 0 ? dcDefined_ : acDefined_)[id] = false;
            return JPEG_BAD_HUFF_TBL;
        }
        (cls == 0 ? dcDefined_ : acDefined_)[id] = true;
        p += 17 + count;
        n -= 17 + count;
    }
    return JPEG_OK;
}

int CJPEGDecoder::ParseDqt(const uint8_t* p, size_t n) {
    int rc = JPEG_OK;
    while (n > 0) {
        const int pq = p[0] >> 4, id = p[0] & 15;
        if (id > 3 || pq > 1) {
            std::fprintf(stderr, "JPEG_BAD_QUANT_SEGMENT at %s:%d\n", __FILE__, __LINE__);
            rc = JPEG_BAD_QUANT_SEGMENT;
            break;
        }
        // One byte for precision and id, then 64 values of one or two bytes, so 65 or 129 bytes. A
        // segment of 130 bytes can hold two 8-bit tables, and the loop runs twice.
        const size_t need = 1 + (pq ? 128 : 64);
        if (n < need) {
            rc = JPEG_BAD_SEGMENT_LENGTH;
            break;
        }
        // The values arrive in zigzag order and are stored in natural order, the order in which
        // the progressive scans store their coefficients.
        for (int k = 0; k < 64; ++k)
            quant_[id][jcl::zigzagToNatural[k]] = static_cast<uint16_t>(pq ? get16(p + 1 + 2 * k) : p[1 + k]);
        quantDefined_[id] = true;
        p += need;
        n -= need;
    }
    if (rc != JPEG_OK) std::fprintf(stderr, "ParseDQT failed\n");
    return rc;
}

// Checks a scan header against the frame and mode, then resets what a scan starts with. ReadHeader
// leaves the read position before this header, so ReadData parses it a second time; that works
// because the fields are simply overwritten.
int CJPEGDecoder::ParseScanHeader(const uint8_t* p, size_t n) {
    if (!frameSeen_) return JPEG_BAD_SCAN_SEGMENT;
    if (n < 1) return JPEG_BAD_SEGMENT_LENGTH;
    const int ns = p[0];
    if (ns < 1 || ns > 4) return JPEG_BAD_SCAN_SEGMENT;
    // Baseline and lossless scans must hold all the components at once. Progressive scans may hold
    // a subset.
    if (mode_ != JPEG_PROGRESSIVE && ns != ncomp_) return JPEG_NOT_IMPLEMENTED;
    if (n != 4 + 2 * size_t(ns)) return JPEG_BAD_SEGMENT_LENGTH;
    for (int i = 0; i < ns; ++i) {
        const int id = p[1 + 2 * i];
        int idx = -1;
        for (int j = 0; j < ncomp_; ++j)
            if (comp_[j].id == id) idx = j;
        if (idx < 0) return JPEG_BAD_COMPONENT_ID;
        for (int j = 0; j < i; ++j)
            if (scanComp_[j] == idx) return JPEG_BAD_SCAN_SEGMENT;
        const int td = p[2 + 2 * i] >> 4, ta = p[2 + 2 * i] & 15;
        if (td > 3 || ta > 3) return JPEG_BAD_SCAN_SEGMENT;
        scanComp_[i] = idx;
        comp_[idx].td = td;
        comp_[idx].ta = ta;
    }
    ns_ = ns;
    ss_ = p[1 + 2 * ns];
    se_ = p[2 + 2 * ns];
    ah_ = p[3 + 2 * ns] >> 4;
    al_ = p[3 + 2 * ns] & 15;
    switch (mode_) {
    case JPEG_BASELINE:
        if (ss_ != 0 || se_ != 63 || ah_ != 0 || al_ != 0) return JPEG_BAD_SCAN_SEGMENT;
        break;
    case JPEG_PROGRESSIVE:
        // A progressive scan carries either the DC alone or an AC band of a single component. A
        // refinement adds exactly one bit, so with ah 2 the scan must have al 1.
        if (se_ > 63 || ss_ > se_ || (ss_ == 0) != (se_ == 0) || (ss_ > 0 && ns != 1) || ah_ > 13 || al_ > 13 ||
            (ah_ != 0 && ah_ != al_ + 1))
            return JPEG_BAD_SCAN_SEGMENT;
        break;
    case JPEG_LOSSLESS:
        // In a lossless scan ss is the number of the predictor and al the count of low bits
        // dropped. Keeping al below the precision keeps the shift for the initial prediction from
        // going negative.
        if (ss_ < 1 || ss_ > 7 || al_ >= precision_) return JPEG_BAD_SCAN_SEGMENT;
        break;
    }
    // Starting at a full interval keeps NextMcu from looking for a restart marker before the first
    // MCU. An interval changed between two scans takes effect here.
    restartsLeft_ = restart_;
    eobrun_ = 0;
    for (int i = 0; i < ncomp_; ++i)
        comp_[i].dcPred = 0;
    return DeriveColor();
}

// The colour space of the stream, from the Adobe transform for three and four
// components, else from the component count.
int CJPEGDecoder::DeriveColor() {
    // An unknown colour space is no error at this point. The components can still be delivered
    // unconverted if the caller asks for JC_UNKNOWN with as many channels as there are components.
    if (ncomp_ == 1) {
        color_ = JC_GRAY;
    } else if (adobe_ && (ncomp_ == 3 || ncomp_ == 4)) {
        switch (adobeTransform_) {
        case 0:
            color_ = ncomp_ == 3 ? JC_RGB : JC_CMYK;
            break;
        case 1:
            color_ = ncomp_ == 3 ? JC_YCBCR : JC_UNKNOWN;
            break;
        case 2:
            color_ = ncomp_ == 4 ? JC_YCCK : JC_UNKNOWN;
            break;
        default:
            color_ = JC_UNKNOWN;
            break;
        }
    } else {
        color_ = ncomp_ == 3 ? JC_YCBCR : JC_UNKNOWN;
    }
    return JPEG_OK;
}

// The marker loop. With header set it stops on the first scan header and
// leaves the read position on its marker; otherwise it decodes every scan and
// ends at EOI.
int CJPEGDecoder::Parse(bool header) {
    for (;;) {
        const size_t markerPos = pos_;
        int marker = 0;
        int rc = NextMarker(&marker);
        if (rc != JPEG_OK) return rc;
        // SOI, the restart markers and TEM have no length field, so reading a segment after them
        // would take image data for a length.
        if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue;
        if (marker == 0xd9) return header ? JPEG_BAD_SCAN_SEGMENT : JPEG_OK;
        // These are the frame types for hierarchical and arithmetic coding. C4, C8 and CC lie
        // between them but are not frames, so they go on to the switch.
        if ((marker >= 0xc5 && marker <= 0xc7) || (marker >= 0xc9 && marker <= 0xcb) ||
            (marker >= 0xcd && marker <= 0xcf))
            return JPEG_NOT_IMPLEMENTED;
        const uint8_t* p = nullptr;
        size_t n = 0;
        rc = Segment(&p, &n);
        if (rc != JPEG_OK) return rc;
        switch (marker) {
        case 0xc0:
        case 0xc1:
        case 0xc2:
        case 0xc3:
            rc = ParseFrame(marker, p, n);
            break;
        case 0xc4:
            rc = ParseDht(p, n);
            break;
        case 0xdb:
            rc = ParseDqt(p, n);
            break;
        case 0xdd:
            if (n != 2) return JPEG_BAD_SEGMENT_LENGTH;
            restart_ = int(get16(p));
            break;
        case 0xe0:
            // Five bytes are compared, so the zero that ends the identifier must be there too. The
            // last field read is p[13], hence the 14 bytes.
            if (n >= 14 && std::memcmp(p, "JFIF", 5) == 0) {
                jfif_ = true;
                jfifVersion_ = int(get16(p + 5));
                jfifUnits_ = p[7];
                jfifXDensity_ = int(get16(p + 8));
                jfifYDensity_ = int(get16(p + 10));
                jfifThumbW_ = p[12];
                jfifThumbH_ = p[13];
            } else if (n >= 6 && std::memcmp(p, "JFXX", 5) == 0) {
                jfxxCode_ = p[5];
            }
            break;
        case 0xee:
            // This identifier has five letters and no zero after it. The transform that
            // DeriveColor depends on is byte 11, hence the 12 bytes.
            if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
                adobe_ = true;
                adobeVersion_ = int(get16(p + 5));
                adobeFlags0_ = int(get16(p + 7));
                adobeFlags1_ = int(get16(p + 9));
                adobeTransform_ = p[11];
            }
            break;
        case 0xfe:
            // The comment ends at its first zero byte or at the end of the segment, whichever
            // comes first. A later comment segment replaces it.
            comment_.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
            break;
        case 0xda:
            rc = ParseScanHeader(p, n);
            if (rc != JPEG_OK) return rc;
            if (header) {
                pos_ = markerPos;
                return JPEG_OK;
            }
            // A scan walks its blocks even if it brings just a few bytes of data, so the count is
            // limited to bound the work one stream can cause.
            if (++scans_ > kMaxScans) return JPEG_BAD_SCAN_SEGMENT;
            rc = Prepare();
            if (rc != JPEG_OK) return rc;
            if (mode_ == JPEG_BASELINE)
                rc = DecodeSequential();
            else if (mode_ == JPEG_PROGRESSIVE)
                rc = DecodeProgressiveScan();
            else
                rc = DecodeLossless();
            if (rc != JPEG_OK) return rc;
            break;
        default:
            break;  // other APPn, DAC, DNL, JPG...: skipped by their length
        }
        if (rc != JPEG_OK) return rc;
    }
}

JERRCODE CJPEGDecoder::ReadHeader(int* width, int* height, int* components, _JPEG_COLOR* color,
                                  _JPEG_SAMPLING* sampling, int* precision) {
    if (!src_) return JPEG_BUFF_TOO_SMALL;
    const int rc = Parse(true);
    if (rc != JPEG_OK) return static_cast<JERRCODE>(rc);
    if (width) *width = width_;
    if (height) *height = height_;
    if (components) *components = ncomp_;
    if (color) *color = color_;
    if (sampling) *sampling = sampling_;
    if (precision) *precision = precision_;
    return JPEG_OK;
}

// Says which output the rows can be turned into. Grey can be spread over three channels and RGB or
// YCbCr written in either order, but four-component colour stays CMYK.
bool CJPEGDecoder::ColorPairSupported() const {
    const int ch = dstChannels_;
    switch (color_) {
    case JC_GRAY:
        return (outColor_ == JC_GRAY && ch == 1) || ((outColor_ == JC_RGB || outColor_ == JC_BGR) && ch == 3);
    case JC_RGB:
    case JC_YCBCR:
        return (outColor_ == JC_RGB || outColor_ == JC_BGR) && ch == 3;
    case JC_CMYK:
    case JC_YCCK:
        return outColor_ == JC_CMYK && ch == 4;
    case JC_UNKNOWN:
        return outColor_ == JC_UNKNOWN && ch == ncomp_;
    default:
        return false;
    }
}

// Checks what the first scan needs of the destination and builds the buffers
// of the stream; later scans of a progressive stream find them in place.
int CJPEGDecoder::Prepare() {
    // scansDecoded_ is set once the buffers exist, not after a scan is complete. A failed
    // allocation leaves it false, and ReadData then does not try to produce an image.
    if (scansDecoded_) return JPEG_OK;
    if (mode_ != JPEG_LOSSLESS && sampling_ == JS_OTHER) return JPEG_NOT_IMPLEMENTED;
    // The destination must match the frame exactly; there is no scaling or cropping. The stride
    // test also turns away negative strides. Its product is taken in 64 bits so that a wide image
    // cannot overflow it.
    if (!dst_ || dstWidth_ != width_ || dstHeight_ != height_ || dstPixelSize_ < dstChannels_ ||
        int64_t(dstStride_) < int64_t(width_) * dstPixelSize_)
        return JPEG_BUFF_TOO_SMALL;
    if (!ColorPairSupported()) return JPEG_NOT_IMPLEMENTED;
    try {
        for (int i = 0; i < ncomp_; ++i) {
            Component& c = comp_[i];
            if (mode_ == JPEG_LOSSLESS) {
                c.stride = width_ + 2 * kMargin;
                c.ring.assign(size_t(c.stride) * 2, 0);  // previous and current row (16-bit)
                continue;
            }
            // The margins leave room for the edge samples that SourceRows writes just outside the
            // row. Without them a component whose width fills its last block would be written past
            // its end.
            c.stride = c.blocksW * 8 + 2 * kMargin;
            // 24 * v sample rows are three MCU rows: the one being emitted and its neighbours
            // above and below, which vertical up-sampling reads.
            c.ring.assign(size_t(c.stride) * 24 * c.v, 0);
            c.upRow.assign(size_t(c.width) * c.upH + 2 * kMargin, 0);
            if (mode_ == JPEG_PROGRESSIVE) {
                // Progressive scans refine one another, so the coefficients of the whole image are
                // kept. The count is compared in 64 bits before it is narrowed to size_t.
                const uint64_t n = uint64_t(c.blocksW) * uint64_t(c.blocksH) * 64;
                if (n > SIZE_MAX / sizeof(int16_t)) return JPEG_OUT_OF_MEMORY;
                c.coef.assign(size_t(n), 0);
            }
        }
    } catch (const std::bad_alloc&) {
        return JPEG_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return JPEG_OUT_OF_MEMORY;
    }
    scansDecoded_ = true;
    return JPEG_OK;
}

int CJPEGDecoder::CheckScanTables(bool needDc, bool needAc) {
    for (int i = 0; i < ns_; ++i) {
        const Component& c = comp_[scanComp_[i]];
        if ((needDc && !dcDefined_[c.td]) || (needAc && !acDefined_[c.ta])) return JPEG_BAD_HUFF_TBL;
    }
    return JPEG_OK;
}

// Counts one MCU of the restart interval; at the interval's end moves past
// the restart marker and resets the predictions. Returns whether it did.
bool CJPEGDecoder::NextMcu(jcl::BitReader& br) {
    if (!restart_) return false;
    bool restarted = false;
    // The test comes before the MCU is counted, so no marker is expected after the last one. With
    // an interval of 2 the count goes 2, 1, 0, and the restart happens ahead of the third MCU.
    if (restartsLeft_ == 0) {
        br.restart();
        for (int i = 0; i < ncomp_; ++i)
            comp_[i].dcPred = 0;
        eobrun_ = 0;
        restartsLeft_ = restart_;
        restarted = true;
    }
    --restartsLeft_;
    return restarted;
}

// Writes output row y from full-resolution rows of every component.
void CJPEGDecoder::EmitRow(int y, const uint8_t* const* planes) {
    uint8_t* d = dst_ + size_t(y) * dstStride_;
    const int n = width_, ps = dstPixelSize_;
    const jcl::Kernels& k = jcl::kernels();
    switch (color_) {
    case JC_GRAY:
        if (outColor_ == JC_GRAY) {
            jcl::interleave(planes, 1, kOrderRGB, n, d, ps);
        } else {
            // Grey to three channels: the same plane serves as all three sources.
            const uint8_t* g[3] = {planes[0], planes[0], planes[0]};
            jcl::interleave(g, 3, kOrderRGB, n, d, ps);
        }
        break;
    case JC_RGB:
        jcl::interleave(planes, 3, outColor_ == JC_RGB ? kOrderRGB : kOrderBGR, n, d, ps);
        break;
    case JC_YCBCR:
        k.yccToRgb(planes[0], planes[1], planes[2], n, d, ps, outColor_ == JC_BGR);
        break;
    case JC_YCCK:
        jcl::ycckToCmyk(planes[0], planes[1], planes[2], planes[3], n, d);
        break;
    // CMYK and unknown colours are copied in the stream's component order.
    default:
        jcl::interleave(planes, ncomp_, kOrderRGB, n, d, ps);
        break;
    }
}

// The rows of component c that output row y up-samples from: the nearest
// and, for 2x2, the one above or below it (else null), each with its edge
// samples repeated past both ends.
void CJPEGDecoder::SourceRows(Component& c, int y, const uint8_t** nearRow, const uint8_t** farRow) {
    auto withEdges = [&](int cy) {
        uint8_t* row = c.row(cy);
        row[-1] = row[0];
        // Replaces whatever block padding follows the last real sample. For a chroma row of 9
        // samples, row[9] becomes a copy of row[8].
        row[c.width] = row[c.width - 1];
        return row;
    };
    // With upV 2, output row 4 has sample row 2 as nearest and 1 as far, while row 5 has 2 and 3.
    // At the top and bottom edges the far row is clamped and becomes the nearest row itself.
    const int cy = y / c.upV;
    *nearRow = withEdges(cy);
    *farRow = c.upV == 1 ? nullptr : withEdges((y & 1) ? std::min(cy + 1, c.height - 1) : std::max(cy - 1, 0));
}

// Up-samples and converts the output rows of MCU row r; the ring must hold
// MCU rows r - 1 to r + 1 (as far as they exist).
void CJPEGDecoder::EmitMcuRow(int r) {
    const jcl::Kernels& k = jcl::kernels();
    // The neighbours matter at the seams. In 4:2:0 output row 15 reads chroma row 8 from the MCU
    // row below, and row 16 reads chroma row 7 from the one above. The end is cut to the image
    // height because the last MCU row may be partial.
    const int y0 = r * mcuH_, y1 = std::min(y0 + mcuH_, height_);
    // YCbCr with both chroma components halved across: up-sampling and
    // conversion in one pass, without a row in between.
    const bool fused = color_ == JC_YCBCR && comp_[0].upH == 1 && comp_[0].upV == 1 && comp_[1].upH == 2 &&
                       comp_[2].upH == 2 && comp_[1].upV == comp_[2].upV;
    const uint8_t* planes[4];
    for (int y = y0; y < y1; ++y) {
        if (fused) {
            const uint8_t *cbNear, *cbFar, *crNear, *crFar;
            SourceRows(comp_[1], y, &cbNear, &cbFar);
            SourceRows(comp_[2], y, &crNear, &crFar);
            k.yccToRgbH2(comp_[0].row(y), cbNear, cbFar, crNear, crFar, width_, dst_ + size_t(y) * dstStride_,
                         dstPixelSize_, outColor_ == JC_BGR);
            continue;
        }
        for (int i = 0; i < ncomp_; ++i) {
            Component& c = comp_[i];
            if (c.upH == 1 && c.upV == 1) {
                planes[i] = c.row(y);
                continue;
            }
            uint8_t* out = c.upRow.data() + kMargin;
            const uint8_t *nearRow, *farRow;
            SourceRows(c, y, &nearRow, &farRow);
            if (farRow)
                k.upH2V2(nearRow, farRow, c.width, out);
            else
                k.upH2V1(nearRow, c.width, out);
            planes[i] = out;
        }
        EmitRow(y, planes);
    }
}

// Inverse-transforms MCU row r of the progressive coefficients into the ring.
void CJPEGDecoder::TransformMcuRow(int r) {
    const jcl::Kernels& k = jcl::kernels();
    for (int i = 0; i < ncomp_; ++i) {
        Component& c = comp_[i];
        for (int bv = 0; bv < c.v; ++bv) {
            const int by = r * c.v + bv;
            uint8_t* rowp = c.row(by * 8);
            // Blocks lie in raster order over the padded width, 64 coefficients each, the same
            // layout the progressive scans write.
            const int16_t* coef = c.coef.data() + size_t(by) * c.blocksW * 64;
            for (int bx = 0; bx < c.blocksW; ++bx)
                k.idctDequant(coef + size_t(bx) * 64, invQuant_[c.tq], rowp + bx * 8, c.stride);
        }
    }
}

// Decodes a baseline scan block by block straight into the ring, with no coefficients kept. An MCU
// row is emitted only after the next one is decoded, because its last lines may need samples from
// there.
int CJPEGDecoder::DecodeSequential() {
    int rc = CheckScanTables(true, true);
    if (rc != JPEG_OK) return rc;
    for (int i = 0; i < ncomp_; ++i) {
        if (!quantDefined_[comp_[i].tq]) return JPEG_BAD_QUANT_SEGMENT;
        // The multipliers are built when the scan starts, from the tables in force by then.
        jcl::initInvQuant(quant_[comp_[i].tq], invQuant_[comp_[i].tq]);
    }
    const jcl::Kernels& k = jcl::kernels();
    jcl::BitReader br;
    br.init(src_ + pos_, src_ + len_);
    bool damaged = false;               // until the next restart: the rest of the interval is lost
    alignas(32) int16_t coef[64] = {};  // zero again after each block: most are the DC alone
    uint8_t* rows[4][4];                // the first sample row of each block row of the MCU row
    for (int r = 0; r < mcuRows_; ++r) {
        for (int s = 0; s < ns_; ++s) {
            Component& c = comp_[scanComp_[s]];
            for (int bv = 0; bv < c.v; ++bv)
                rows[s][bv] = c.row((r * c.v + bv) * 8);
        }
        for (int m = 0; m < mcuCols_; ++m) {
            if (NextMcu(br)) damaged = false;
            for (int s = 0; s < ns_; ++s) {
                Component& c = comp_[scanComp_[s]];
                for (int bv = 0; bv < c.v; ++bv)
                    for (int bh = 0; bh < c.h; ++bh) {
                        int last = damaged ? -1 : jcl::decodeBlock(br, coef, c.dcPred, dc_[c.td], ac_[c.ta]);
                        // A block that cannot be decoded becomes a flat one at the last DC
                        // prediction. The coefficients are cleared first, since a failed decode
                        // may have filled some of them.
                        if (last < 0) {
                            damaged = true;
                            last = 0;
                            std::memset(coef, 0, sizeof coef);
                            coef[0] = static_cast<int16_t>(c.dcPred);
                        }
                        uint8_t* out = rows[s][bv] + (m * c.h + bh) * 8;
                        // With the DC alone, the cheap transform is enough and one store makes the
                        // buffer zero again.
                        if (last == 0) {
                            jcl::idctDcOnly(coef[0], invQuant_[c.tq], out, c.stride);
                            coef[0] = 0;
                        } else {
                            k.idctDequant(coef, invQuant_[c.tq], out, c.stride);
                            std::memset(coef, 0, sizeof coef);
                        }
                    }
            }
        }
        // Row r - 1 now has both neighbours in the ring. The last row has none below it and is
        // emitted after the loop.
        if (r > 0) EmitMcuRow(r - 1);
    }
    EmitMcuRow(mcuRows_ - 1);
    // Hands the position back so that Parse looks for the next marker from where the bit reader
    // stopped.
    pos_ = size_t(br.position() - src_);
    return JPEG_OK;
}

int CJPEGDecoder::DecodeProgressiveScan() {
    const bool dcScan = ss_ == 0;
    // A DC refinement reads plain bits and needs no Huffman table. Other scans need the DC table
    // or the AC table, not both.
    int rc = CheckScanTables(dcScan && ah_ == 0, !dcScan);
    if (rc != JPEG_OK) return rc;
    jcl::BitReader br;
    br.init(src_ + pos_, src_ + len_);
    bool damaged = false;
    const int p1 = 1 << al_, m1 = -(1 << al_);

    // Decodes one block's share of the scan into its stored coefficients. False means that the
    // data made no sense; the caller then leaves blocks untouched until the next restart, so they
    // keep what earlier scans brought.
    auto decodeBlockScan = [&](Component& c, int16_t* blk) -> bool {
        if (dcScan) {
            if (ah_ == 0) {
                const int s = jcl::decodeSymbol(br, dc_[c.td]);
                if (s < 0 || s > 11) return false;
                c.dcPred = static_cast<int16_t>(c.dcPred + jcl::extend(br.get(s), s));
                // Multiplied rather than shifted because the prediction may be negative: -3 with
                // al 1 gives -6.
                blk[0] = static_cast<int16_t>(c.dcPred * (1 << al_));
            } else if (br.get(1)) {
                // A DC refinement is one bit put in at position al. The OR also suits negative
                // values in two's complement.
                blk[0] = static_cast<int16_t>(blk[0] | p1);
            }
            return true;
        }
        const jcl::HuffDecTable& t = ac_[c.ta];
        if (ah_ == 0) {
            // An earlier block announced a run of blocks with nothing more in this band, and this
            // one belongs to it.
            if (eobrun_ > 0) {
                --eobrun_;
                return true;
            }
            for (int k = ss_; k <= se_; ++k) {
                const int rs = jcl::decodeSymbol(br, t);
                if (rs < 0) return false;
                const int r = rs >> 4, s = rs & 15;
                if (s) {
                    if (s > 10) return false;
                    // For the symbol 0x23 at k = 5, two zeros are skipped and a 3-bit value goes
                    // to position 7. The check comes after the skip, so a run cannot leave the
                    // band.
                    k += r;
                    if (k > se_) return false;
                    blk[jcl::zigzagToNatural[k]] = static_cast<int16_t>(jcl::extend(br.get(s), s) * (1 << al_));
                } else if (r == 15) {
                    // A run of 16 zeros: 15 are skipped here and one by the loop's own step.
                    k += 15;
                } else {
                    // The run is 2^r plus r extra bits and includes this block, hence the -1. With
                    // r = 3 and extra bits 5 it covers 13 blocks, and 12 remain.
                    eobrun_ = (1 << r) - 1;
                    if (r) eobrun_ += int(br.get(r));
                    break;
                }
            }
            return true;
        }
        // Refinement of an AC band (T.81 G.1.2.3).
        auto refine = [&](int16_t& v) {
            // The correction bit moves the value away from zero by one step of the current bit:
            // with al 1, 4 becomes 6 and -4 becomes -6. The mask test keeps a value that already
            // has the bit from being stepped again.
            if (br.get(1) && (v & p1) == 0) v = static_cast<int16_t>(v + (v >= 0 ? p1 : m1));
        };
        int k = ss_;
        if (eobrun_ == 0) {
            for (; k <= se_; ++k) {
                const int rs = jcl::decodeSymbol(br, t);
                if (rs < 0) return false;
                int r = rs >> 4;
                const int s = rs & 15;
                int value = 0;
                if (s) {
                    if (s != 1) return false;
                    // The sign of a new coefficient comes before the correction bits of those it
                    // passes over, so it has to be read before the inner loop.
                    value = br.get(1) ? p1 : m1;
                } else if (r != 15) {
                    // Unlike in the first pass, this block is still counted, because the loop
                    // further down refines the rest of its band and then takes it off the run.
                    eobrun_ = 1 << r;
                    if (r) eobrun_ += int(br.get(r));
                    break;
                }
                // The run counts just coefficients that are still zero; those already set each
                // take a correction bit on the way. With r = 1 and the values 0, 5, 0, the 5 is
                // refined and the loop stops at the second zero, where the new value goes.
                for (; k <= se_; ++k) {
                    int16_t& v = blk[jcl::zigzagToNatural[k]];
                    if (v != 0) {
                        refine(v);
                    } else if (r-- == 0) {
                        break;
                    }
                }
                if (value) {
                    if (k > se_) return false;
                    blk[jcl::zigzagToNatural[k]] = static_cast<int16_t>(value);
                }
            }
        }
        if (eobrun_ > 0) {
            // What is left of the band gets no new coefficients, but those already set still have
            // correction bits in the stream.
            for (; k <= se_; ++k) {
                int16_t& v = blk[jcl::zigzagToNatural[k]];
                if (v != 0) refine(v);
            }
            --eobrun_;
        }
        return true;
    };

    auto step = [&]() {
        if (NextMcu(br)) damaged = false;
    };
    auto block = [&](Component& c, int bx, int by) {
        int16_t* blk = c.coef.data() + (size_t(by) * c.blocksW + bx) * 64;
        if (!damaged && !decodeBlockScan(c, blk)) damaged = true;
    };

    if (ns_ == 1) {
        // A single-component scan codes the component's own blocks in raster order.
        Component& c = comp_[scanComp_[0]];
        // The block count comes from the real size, without the padding that fills up MCUs. Luma
        // 17 samples wide in 4:2:0 has 3 blocks per row here, though 4 are stored.
        const int bw = (c.width + 7) / 8, bh = (c.height + 7) / 8;
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                step();
                block(c, bx, by);
            }
    } else {
        for (int r = 0; r < mcuRows_; ++r)
            for (int m = 0; m < mcuCols_; ++m) {
                step();
                // An interleaved scan carries DC values alone, as ParseScanHeader demands a single
                // component for AC bands. It includes the padding blocks.
                for (int s = 0; s < ns_; ++s) {
                    Component& c = comp_[scanComp_[s]];
                    for (int bv = 0; bv < c.v; ++bv)
                        for (int bh = 0; bh < c.h; ++bh)
                            block(c, m * c.h + bh, r * c.v + bv);
                }
            }
    }
    pos_ = size_t(br.position() - src_);
    return JPEG_OK;
}

// Rebuilds each sample as a prediction from its neighbours plus a coded difference, and writes
// each row out as soon as it is complete. Damaged data counts as a difference of 0, so the
// prediction runs on until the next restart.
int CJPEGDecoder::DecodeLossless() {
    int rc = CheckScanTables(true, false);
    if (rc != JPEG_OK) return rc;
    Component& c = comp_[0];
    jcl::BitReader br;
    br.init(src_ + pos_, src_ + len_);
    std::vector<uint16_t> prev(static_cast<size_t>(width_)), cur(static_cast<size_t>(width_));
    // The first row of the ring serves as the 8-bit output row. The full-precision neighbours for
    // the prediction are in prev and cur.
    uint8_t* out = c.ring.data() + kMargin;
    const int pt = al_, pred = ss_;
    // Half the range of the reduced samples: 128 for 8 bits with no point transform.
    const int initial = 1 << (precision_ - pt - 1);
    bool firstRow = true, damaged = false;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (NextMcu(br)) {
                damaged = false;
                // After a restart at the start of a row there is no row above to predict from, so
                // the row is predicted from the left, as the first one is.
                if (x == 0) firstRow = true;  // predictions start over
            }
            int diff = 0;
            if (!damaged) {
                const int s = jcl::decodeSymbol(br, dc_[c.td]);
                if (s < 0 || s > 16)
                    damaged = true;
                else
                    diff = s == 16 ? 32768 : jcl::extend(br.get(s), s);
            }
            int p;
            if (firstRow)
                p = x == 0 ? initial : cur[x - 1];
            else if (x == 0)
                p = prev[0];
            else {
                const int ra = cur[x - 1], rb = prev[x], rc2 = prev[x - 1];
                switch (pred) {
                case 1:
                    p = ra;
                    break;
                case 2:
                    p = rb;
                    break;
                case 3:
                    p = rc2;
                    break;
                case 4:
                    // Assumes the samples lie on a plane: left 10, above 12 and upper left 11
                    // predict 11.
                    p = ra + rb - rc2;
                    break;
                case 5:
                    p = ra + ((rb - rc2) >> 1);
                    break;
                case 6:
                    p = rb + ((ra - rc2) >> 1);
                    break;
                default:
                    p = (ra + rb) >> 1;
                    break;
                }
            }
            // The cast makes the sum wrap modulo 65536, which the 16-bit differences rely on. The
            // neighbours are kept in this form, before the point transform is undone.
            cur[x] = static_cast<uint16_t>(p + diff);
            const int v = int(cur[x]) << pt;
            // The output has 8 bits, so values above 255 are held at 255.
            out[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
        const uint8_t* planes[1] = {out};
        EmitRow(y, planes);
        // The finished row becomes the row above without a copy, and the old one is overwritten
        // next.
        std::swap(prev, cur);
        firstRow = false;
    }
    pos_ = size_t(br.position() - src_);
    return JPEG_OK;
}

JERRCODE CJPEGDecoder::ReadData() {
    if (!src_) return JPEG_BUFF_TOO_SMALL;
    const int rc = Parse(false);
    // Runs even if Parse failed, provided a scan got as far as its buffers. The caller then gets
    // the picture so far together with the error code.
    if (mode_ == JPEG_PROGRESSIVE && scansDecoded_) {
        for (int i = 0; i < ncomp_; ++i)
            if (!quantDefined_[comp_[i].tq]) return JPEG_BAD_QUANT_SEGMENT;
        // The image comes at the end of the stream, whatever order the scans
        // completed the bands in; a stream cut short shows what it brought.
        for (int i = 0; i < ncomp_; ++i) {
            const int tq = comp_[i].tq;
            // Built from the tables as they stand after the last scan read, since the transform
            // was put off until now.
            jcl::initInvQuant(quant_[tq], invQuant_[tq]);
        }
        for (int r = 0; r < mcuRows_; ++r) {
            // The same order as in the baseline decoder: a row is emitted once the one below it is
            // in the ring.
            TransformMcuRow(r);
            if (r > 0) EmitMcuRow(r - 1);
        }
        EmitMcuRow(mcuRows_ - 1);
    }
    if (rc == JPEG_OK && !scansDecoded_) return JPEG_BAD_SCAN_SEGMENT;  // EOI before any scan
    return static_cast<JERRCODE>(rc);
}
