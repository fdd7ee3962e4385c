#include "jclHuffman.h"

#include <cstring>

#include "jclTables.h"
#include "jclTypes.h"

namespace jcl {

namespace {

// Generates the canonical codes (T.81 Annex C); false when the counts ask for
// more codes of some length than fit, or for a code of all one bits.
bool generateCodes(const uint8_t bits[16], uint16_t* codes, uint8_t* sizes, int& count) {
    count = 0;
    for (int i = 0; i < 16; ++i) count += bits[i];
    if (count > 256) return false;
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i) {
            codes[k] = static_cast<uint16_t>(code++);
            sizes[k++] = static_cast<uint8_t>(len);
        }
        if (code >= (1u << len) && bits[len - 1]) return false;
        code <<= 1;
    }
    return true;
}

inline int bitLength(unsigned v) { return v ? 32 - __builtin_clz(v) : 0; }

}  // namespace

int buildEncTable(const uint8_t bits[16], const uint8_t* vals, HuffEncTable& out) {
    uint16_t codes[256];
    uint8_t sizes[256];
    int count;
    if (!generateCodes(bits, codes, sizes, count)) return JPEG_BAD_HUFF_TBL;
    std::memset(&out, 0, sizeof out);
    for (int i = 0; i < count; ++i) {
        if (out.size[vals[i]]) return JPEG_BAD_HUFF_TBL;  // a value coded twice
        out.code[vals[i]] = codes[i];
        out.size[vals[i]] = sizes[i];
    }
    return JPEG_OK;
}

int buildDecTable(const uint8_t bits[16], const uint8_t* vals, HuffDecTable& out) {
    uint16_t codes[256];
    uint8_t sizes[256];
    int count;
    if (!generateCodes(bits, codes, sizes, count)) return JPEG_BAD_HUFF_TBL;
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.vals, vals, count);
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        if (bits[len - 1]) {
            out.valptr[len] = k;
            out.mincode[len] = codes[k];
            k += bits[len - 1];
            out.maxcode[len] = codes[k - 1];
        } else {
            out.maxcode[len] = -1;
        }
    }
    out.maxcode[17] = 0x7fffffff;
    constexpr int L = HuffDecTable::kLookBits;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] > L) continue;
        const int shift = L - sizes[i];
        const int first = codes[i] << shift;
        for (int j = 0; j < (1 << shift); ++j)
            out.lookup[first + j] = static_cast<uint16_t>((sizes[i] << 8) | vals[i]);
    }
    return JPEG_OK;
}

void BitWriter::emitByte(uint8_t b) {
    if (end_ - p_ < (b == 0xff ? 2 : 1)) {
        overflow_ = true;
        return;
    }
    *p_++ = b;
    if (b == 0xff) *p_++ = 0;
}

void BitWriter::emitWord() {
    nbits_ -= 32;
    const uint32_t w = static_cast<uint32_t>(acc_ >> nbits_);
    // No byte of w is 0xff: write all four at once.
    const uint32_t inv = ~w;
    const bool hasFF = ((inv - 0x01010101u) & ~inv & 0x80808080u) != 0;
    if (!hasFF && end_ - p_ >= 4) {
        p_[0] = static_cast<uint8_t>(w >> 24);
        p_[1] = static_cast<uint8_t>(w >> 16);
        p_[2] = static_cast<uint8_t>(w >> 8);
        p_[3] = static_cast<uint8_t>(w);
        p_ += 4;
        return;
    }
    for (int s = 24; s >= 0 && !overflow_; s -= 8) emitByte(static_cast<uint8_t>(w >> s));
}

void BitWriter::flush() {
    if (nbits_ % 8) put(0x7f, 8 - nbits_ % 8);
    while (nbits_ >= 8 && !overflow_) {
        nbits_ -= 8;
        emitByte(static_cast<uint8_t>(acc_ >> nbits_));
    }
    nbits_ = 0;
}

bool encodeBlock(BitWriter& bw, const int16_t* coef, int& lastDc, const HuffEncTable& dc,
                 const HuffEncTable& ac) {
    int diff = coef[0] - lastDc;
    lastDc = coef[0];
    int mag = diff < 0 ? -diff : diff;
    int nb = bitLength(static_cast<unsigned>(mag));
    if (!dc.size[nb]) return false;
    bw.put(dc.code[nb], dc.size[nb]);
    if (nb) bw.put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), nb);

    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = coef[zigzagToNatural[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            if (!ac.size[0xf0]) return false;
            bw.put(ac.code[0xf0], ac.size[0xf0]);
            run -= 16;
        }
        mag = v < 0 ? -v : v;
        nb = bitLength(static_cast<unsigned>(mag));
        const int sym = (run << 4) | nb;
        if (!ac.size[sym]) return false;
        bw.put(ac.code[sym], ac.size[sym]);
        bw.put(static_cast<uint32_t>(v < 0 ? v - 1 : v), nb);
        run = 0;
    }
    if (run) {
        if (!ac.size[0]) return false;
        bw.put(ac.code[0], ac.size[0]);
    }
    return true;
}

void BitReader::fill() {
    while (nbits_ <= 56) {
        if (!stopped_ && p_ < end_) {
            uint8_t b = *p_;
            if (b == 0xff) {
                if (end_ - p_ >= 2 && p_[1] == 0) {
                    p_ += 2;
                } else {
                    stopped_ = true;  // a marker (or the data ends on FF)
                    continue;
                }
            } else {
                ++p_;
            }
            acc_ |= static_cast<uint64_t>(b) << (56 - nbits_);
            nbits_ += 8;
        } else {
            // Past the data: zero bits, as many as anyone may ask for.
            nbits_ = 64;
            return;
        }
    }
}

bool BitReader::restart() {
    acc_ = 0;
    nbits_ = 0;
    // Damaged data before the marker: look for the next marker.
    while (p_ < end_) {
        if (p_[0] == 0xff && end_ - p_ >= 2 && p_[1] != 0 && p_[1] != 0xff) break;
        ++p_;
    }
    stopped_ = false;
    if (end_ - p_ >= 2 && p_[1] >= 0xd0 && p_[1] <= 0xd7) {
        p_ += 2;
        return true;
    }
    stopped_ = p_ < end_;  // some other marker: it stays for the marker loop
    return false;
}

int decodeBlock(BitReader& br, int16_t* coef, int& dcPred, const HuffDecTable& dc,
                const HuffDecTable& ac) {
    int s = decodeSymbol(br, dc);
    if (s < 0 || s > 11) return -1;
    dcPred = static_cast<int16_t>(dcPred + extend(br.get(s), s));
    coef[0] = static_cast<int16_t>(dcPred);
    int last = 0;
    for (int k = 1; k < 64;) {
        const int rs = decodeSymbol(br, ac);
        if (rs < 0) return -1;
        const int r = rs >> 4;
        s = rs & 15;
        if (s) {
            if (s > 10) return -1;
            k += r;
            if (k > 63) return -1;
            coef[zigzagToNatural[k]] = static_cast<int16_t>(extend(br.get(s), s));
            last = k++;
        } else {
            if (r != 15) break;
            k += 16;
        }
    }
    return last;
}

}  // namespace jcl
