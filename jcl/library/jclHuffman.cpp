#include "jclHuffman.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jclTables.h"
#include "jclTypes.h"

namespace jcl {

namespace {

// Generates the canonical codes (T.81 Annex C); false when the counts ask for
// more codes of some length than fit, or for a code of all one bits.
bool generateCodes(const uint8_t bits[16], uint16_t* codes, uint8_t* sizes, int& count) {
    count = 0;
    for (int i = 0; i < 16; ++i)
        count += bits[i];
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

inline int bitLength(unsigned v) {
    return v ? 32 - __builtin_clz(v) : 0;
}

// Bit n set for each non-zero coefficient at natural position n.
inline uint64_t nonZeroNatural(const int16_t* coef) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 16 * i + 8)), zero);
        zeros |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << (16 * i);
    }
    return ~zeros;
#else
    uint64_t m = 0;
    for (int n = 0; n < 64; ++n)
        m |= uint64_t(coef[n] != 0) << n;
    return m;
#endif
}

// Moves the bits of a natural-order mask to zig-zag positions, a byte at a time.
struct ZigzagBits {
    uint64_t byByte[8][256];
    ZigzagBits() {
        int zz[64];
        for (int k = 0; k < 64; ++k)
            zz[zigzagToNatural[k]] = k;
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 256; ++b) {
                uint64_t m = 0;
                for (int j = 0; j < 8; ++j)
                    if (b >> j & 1) m |= uint64_t(1) << zz[8 * i + j];
                byByte[i][b] = m;
            }
    }
    uint64_t operator()(uint64_t natural) const {
        uint64_t m = 0;
        for (int i = 0; i < 8; ++i)
            m |= byByte[i][(natural >> (8 * i)) & 0xff];
        return m;
    }
};
const ZigzagBits zigzagBits;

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
    for (int look = 0; look < (1 << L); ++look) {
        const int e = out.lookup[look];
        const int len = e >> 8, rs = e & 0xff, size = rs & 15;
        if (!e || !size || len + size > L) continue;
        const uint32_t bits = (uint32_t(look) >> (L - len - size)) & ((1u << size) - 1);
        const int value = extend(bits, size);
        if (value < -128 || value > 127) continue;
        out.fastAc[look] = static_cast<int16_t>(value * 256 + ((rs >> 4) << 4) + len + size);
    }
    return JPEG_OK;
}

void BitWriter::emitBytes(uint64_t w, int n) {
    for (int i = 0; i < n && !overflow_; ++i) {
        const uint8_t b = static_cast<uint8_t>(w >> (56 - 8 * i));
        if (end_ - p_ < (b == 0xff ? 2 : 1)) {
            overflow_ = true;
            return;
        }
        *p_++ = b;
        if (b == 0xff) *p_++ = 0;
    }
}

void BitWriter::flush() {
    int used = 64 - free_;
    if (used % 8) {
        const int pad = 8 - used % 8;
        put((1u << pad) - 1, pad);
        used = 64 - free_;
    }
    if (used) emitBytes(acc_ << free_, used / 8);
    acc_ = 0;
    free_ = 64;
}

bool encodeBlock(BitWriter& bw, const int16_t* coef, int& lastDc, const HuffEncTable& dc, const HuffEncTable& ac) {
    // The writer's word and free bits stay in registers for the whole block;
    // only a full word goes through memory.
    uint64_t acc = bw.acc_;
    int free = bw.free_;
    auto put = [&](uint32_t v, int n) {
        if (n < free) {
            acc = (acc << n) | v;
            free -= n;
            return;
        }
        acc = (acc << free) | (v >> (n - free));
        bw.emitWord(acc);
        free += 64 - n;
        acc = v;
    };
    // A value's extra bits: the value itself when positive, one less when
    // negative (T.81 F.1.2.1), cut to nb bits.
    auto emit = [&](const HuffEncTable& t, int sym, int v, int nb) {
        if (!t.size[sym]) return false;
        const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nb) - 1);
        put((uint32_t(t.code[sym]) << nb) | bits, t.size[sym] + nb);
        return true;
    };
    bool ok = true;
    const int diff = coef[0] - lastDc;
    lastDc = coef[0];
    const int dnb = bitLength(static_cast<unsigned>(diff < 0 ? -diff : diff));
    ok = emit(dc, dnb, diff, dnb);

    // A mask of the non-zero AC coefficients in zig-zag order, so that runs
    // of zeros are counted by bit scans instead of one by one.
    uint64_t mask = zigzagBits(nonZeroNatural(coef)) & ~uint64_t(1);
    int k = 0;
    while (mask && ok) {
        const int next = __builtin_ctzll(mask);
        mask &= mask - 1;
        int run = next - k - 1;
        for (; run > 15 && ok; run -= 16) {
            ok = ac.size[0xf0] != 0;
            if (ok) put(ac.code[0xf0], ac.size[0xf0]);
        }
        const int v = coef[zigzagToNatural[next]];
        const int nb = bitLength(static_cast<unsigned>(v < 0 ? -v : v));
        ok = ok && emit(ac, (run << 4) | nb, v, nb);
        k = next;
    }
    if (ok && k != 63) {
        ok = ac.size[0] != 0;
        if (ok) put(ac.code[0], ac.size[0]);
    }
    bw.acc_ = acc;
    bw.free_ = free;
    return ok;
}

void BitReader::fill() {
    // Seven bytes at once when none of them can start a marker.
    if (!stopped_ && end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        w = __builtin_bswap64(w);
        const int nbytes = (63 - nbits_) >> 3;
        const uint64_t take = ~uint64_t(0) << (64 - 8 * nbytes);
        const uint64_t x = ~w;  // a 0xff byte of w is a zero byte of x
        if (!(((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) & take)) {
            acc_ |= (w & take) >> nbits_;
            p_ += nbytes;
            nbits_ += 8 * nbytes;
            return;
        }
    }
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

}  // namespace jcl
