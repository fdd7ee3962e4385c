// Huffman coding of JPEG blocks: table set-up from the 16 code-length counts
// and the values, a bit writer with byte stuffing that never passes the end of
// its buffer, and a bit reader that stops at markers and at the end of its
// data, feeding zero bits from there on so that a damaged stream cannot make
// a decoder read outside its source or loop without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jclTables.h"

namespace jcl {

struct HuffEncTable {
    uint16_t code[256];
    uint8_t size[256];  // 0: the value has no code
};

struct HuffDecTable {
    static constexpr int kLookBits = 11;
    uint16_t lookup[1 << kLookBits];  // (length << 8) | value, 0 for longer codes
    int32_t maxcode[18];              // largest code of each length, -1 for none
    int32_t valptr[17];
    int32_t mincode[17];
    uint8_t vals[256];
    // AC values whose code and extra bits fit in kLookBits together:
    // (value << 8) | (run << 4) | bits used; 0 for the others.
    int16_t fastAc[1 << kLookBits];
};

// Both return 0 or JPEG_BAD_HUFF_TBL when the counts describe more codes than
// their lengths allow (or more than 256 values).
int buildEncTable(const uint8_t bits[16], const uint8_t* vals, HuffEncTable& out);
int buildDecTable(const uint8_t bits[16], const uint8_t* vals, HuffDecTable& out);

class BitWriter {
public:
    void init(uint8_t* buf, size_t size, size_t pos) {
        start_ = buf;
        p_ = buf + pos;
        end_ = buf + size;
        acc_ = 0;
        free_ = 64;
        overflow_ = false;
    }
    // Appends the n bits of v (1 <= n <= 27; v has no higher bits set). Bits
    // gather in a 64-bit word that goes out whole when it is full.
    inline void put(uint32_t v, int n) {
        if (n < free_) {
            acc_ = (acc_ << n) | v;
            free_ -= n;
            return;
        }
        acc_ = (acc_ << free_) | (v >> (n - free_));
        emitWord(acc_);
        free_ += 64 - n;
        acc_ = v;  // only the low 64 - free_ bits count
    }
    // Pads the last byte with one bits and writes out everything buffered.
    void flush();
    size_t pos() const { return static_cast<size_t>(p_ - start_); }
    bool overflow() const { return overflow_; }

private:
    friend bool encodeBlock(BitWriter&, const int16_t*, int&, const struct HuffEncTable&, const struct HuffEncTable&);
    inline void emitWord(uint64_t w) {
        // No byte is 0xff and there is room: all eight at once.
        const uint64_t x = ~w;
        if (!((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) && end_ - p_ >= 8) {
            w = __builtin_bswap64(w);
            __builtin_memcpy(p_, &w, 8);
            p_ += 8;
            return;
        }
        emitBytes(w, 8);
    }
    // The top n bytes of w, each 0xff followed by a stuffed zero.
    void emitBytes(uint64_t w, int n);

    uint8_t* start_ = nullptr;
    uint8_t* p_ = nullptr;
    uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;
    int free_ = 64;
    bool overflow_ = false;
};

// Codes one block (64 quantised coefficients in natural order) with DC
// prediction from lastDc; false when a value has no code in the tables.
bool encodeBlock(BitWriter& bw, const int16_t* coef, int& lastDc, const HuffEncTable& dc, const HuffEncTable& ac);

class BitReader {
public:
    void init(const uint8_t* p, const uint8_t* end) {
        p_ = p;
        end_ = end;
        acc_ = 0;
        nbits_ = 0;
        stopped_ = false;
    }
    inline void need(int n) {
        if (nbits_ < n) fill();
    }
    // The next n bits (1 <= n <= 16); need(n) first.
    inline uint32_t peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
    inline void skip(int n) {
        acc_ <<= n;
        nbits_ -= n;
    }
    inline uint32_t get(int n) {
        if (n == 0) return 0;
        need(n);
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Drops the buffered bits and moves past the next restart marker: at the
    // marker the reader stopped on, or at the first marker ahead when damaged
    // data comes before it. Returns whether a restart marker was consumed.
    bool restart();
    // Where the byte-level reading stands (at a marker once one stopped it).
    const uint8_t* position() const { return p_; }
    bool stopped() const { return stopped_; }

private:
    friend int decodeBlock(BitReader&, int16_t*, int&, const struct HuffDecTable&, const struct HuffDecTable&);
    void fill();

    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;  // left-aligned
    int nbits_ = 0;
    bool stopped_ = false;
};

// Decodes one Huffman value; -1 for a code that is not in the table.
inline int decodeSymbol(BitReader& br, const HuffDecTable& t) {
    br.need(16);
    const uint16_t e = t.lookup[br.peek(HuffDecTable::kLookBits)];
    if (e) {
        br.skip(e >> 8);
        return e & 0xff;
    }
    int len = HuffDecTable::kLookBits + 1;
    int32_t code = static_cast<int32_t>(br.peek(len));
    while (len <= 16 && code > t.maxcode[len]) {
        ++len;
        if (len <= 16) code = static_cast<int32_t>(br.peek(len));
    }
    if (len > 16) return -1;
    br.skip(len);
    return t.vals[t.valptr[len] + code - t.mincode[len]];
}

// The signed value of n extra bits (T.81 F.2.2.1).
// Without a branch on the value: its sign is noise to a predictor.
inline int extend(uint32_t v, int n) {
    if (n == 0) return 0;
    const int negative = static_cast<int>(((v >> (n - 1)) & 1) ^ 1);
    return static_cast<int>(v) - (((1 << n) - 1) & -negative);
}

// Decodes one sequential block into coef (natural order, zeroed by the caller).
// Returns the zig-zag index of the last coefficient coded (0: the DC alone),
// or -1 when the data is damaged (a code not in the tables, a value size or a
// run out of range). Inline, as it runs for every block of a frame: the
// reader's word, bit count and byte position live in registers for the whole
// block (the coefficient stores cannot alias them), and the refill that takes
// whole bytes (the common case) is inline. Everything else goes through the
// reader itself, so the bits seen are exactly those of decodeSymbol and get.
inline int decodeBlock(BitReader& br, int16_t* coef, int& dcPred, const HuffDecTable& dc, const HuffDecTable& ac) {
    uint64_t acc = br.acc_;
    int nbits = br.nbits_;
    const uint8_t* p = br.p_;
    auto save = [&] {
        br.acc_ = acc;
        br.nbits_ = nbits;
        br.p_ = p;
    };
    auto load = [&] {
        acc = br.acc_;
        nbits = br.nbits_;
        p = br.p_;
    };
    // At least 32 bits (or zeros past the data), as BitReader::need(32).
    auto need32 = [&] {
        if (nbits >= 32) return;
        if (!br.stopped_ && br.end_ - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            w = __builtin_bswap64(w);
            const int nbytes = (63 - nbits) >> 3;
            const uint64_t take = ~uint64_t(0) << (64 - 8 * nbytes);
            const uint64_t x = ~w;
            if (!(((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) & take)) {
                acc |= (w & take) >> nbits;
                p += nbytes;
                nbits += 8 * nbytes;
                return;
            }
        }
        save();
        br.fill();
        load();
    };
    auto peek = [&](int n) { return static_cast<uint32_t>(acc >> (64 - n)); };
    auto skip = [&](int n) {
        acc <<= n;
        nbits -= n;
    };
    // A value through the table, or -1; codes longer than the table go
    // through the reader.
    auto symbol = [&](const HuffDecTable& t) {
        const uint16_t e = t.lookup[peek(HuffDecTable::kLookBits)];
        if (e) {
            skip(e >> 8);
            return e & 0xff;
        }
        save();
        const int v = decodeSymbol(br, t);
        load();
        return v;
    };

    need32();
    int s = symbol(dc);
    int last = -1;
    if (s < 0 || s > 11) goto done;
    // Up to 11 extra bits after a code of up to 16.
    if (s) {
        need32();
        dcPred = static_cast<int16_t>(dcPred + extend(peek(s), s));
        skip(s);
    }
    coef[0] = static_cast<int16_t>(dcPred);
    last = 0;
    for (int k = 1; k < 64;) {
        need32();  // a code and its extra bits
        const int fast = ac.fastAc[peek(HuffDecTable::kLookBits)];
        if (fast) {
            skip(fast & 15);
            k += (fast >> 4) & 15;
            if (k > 63) goto damaged;
            coef[zigzagToNatural[k]] = static_cast<int16_t>(fast >> 8);
            last = k++;
            continue;
        }
        const int rs = symbol(ac);
        if (rs < 0) goto damaged;
        const int r = rs >> 4;
        s = rs & 15;
        if (s) {
            k += r;
            if (s > 10 || k > 63) goto damaged;
            coef[zigzagToNatural[k]] = static_cast<int16_t>(extend(peek(s), s));
            skip(s);
            last = k++;
        } else {
            if (r != 15) break;
            k += 16;
        }
    }
    goto done;
damaged:
    last = -1;
done:
    save();
    return last;
}

}  // namespace jcl
