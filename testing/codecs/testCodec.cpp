// A stand-in codec plug-in for receiver tests, with an identifier and an
// interface version fixed at build time (TEST_CODEC_ID, TEST_CODEC_VERSION). It
// stands in for the tiles codec that lies outside the system, and it writes
// exactly the `dstSize` bytes it is given, so that a receiver handing it a
// wrong size shows up under the address sanitizer.
//
// Whole frame: the first source byte is the fill value; every byte of the
// destination gets it. Packet: ten little-endian words (codec id, window,
// frame, x, y, width, height, first row, row count, fill value) filling whole
// rows of the region. A fill value of 0xEE makes decoding fail; a packet fill
// of 0xFFFFFFFF reports a coverage that is not a number. The attribute
// "reject" is refused.
//
// The farend hands the tiles codec its whole express packet instead: a 32-byte
// header (type 0xE7 at byte 2, the MCU sizes in byte 3, never 0, the length
// less 2 at byte 4, the tile's size at 20 and 22 and the frame's at 28 and 30)
// followed by the tile's pixels as they are, rows packed. They go to the start
// of the destination; the rest of it is cleared.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelCodec.h"

namespace {

struct Packet {
    std::uint32_t id, window, frame, x, y, width, height, firstRow, rows, fill;
};
static_assert(sizeof(Packet) == 40);

bool read(const unsigned char* buf, unsigned length, Packet& p) {
    if (!buf || length < sizeof p) return false;
    std::memcpy(&p, buf, sizeof p);
    return true;
}

class TestCompressor : public kelCompressor {
public:
    void getInfo(bool& wholeFrames, bool& packets, bool& third) override {
        wholeFrames = packets = true;
        third = false;
    }
    void getAttributes(const char**& names, const char**& values, unsigned& count) override {
        names = values = nullptr;
        count = 0;
    }
    unsigned preferredFormat() override { return KEL_GL_RGBA; }
    unsigned preferredDepth() override { return 4; }
    bool compress(const unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                  unsigned, kelCodecCallback, void*) override {
        return false;
    }
    bool compress(const unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                  unsigned, unsigned, kelCodecCallback, void*) override {
        return false;
    }
};

class TestDecompressor : public kelDecompressor {
public:
    void getInfo(bool& wholeFrames, bool& packets) override { wholeFrames = packets = true; }
    // An attribute named "reject" is refused, so that tests can see a refusal.
    bool setAttribute(const char* name, const char*) override { return std::strcmp(name, "reject") != 0; }
    bool decompress(const unsigned char* src, unsigned length, unsigned, unsigned, unsigned char* dst,
                    unsigned dstSize) override {
        if (!src || length < 1 || src[0] == 0xEE) return false;
        std::memset(dst, src[0], dstSize);
        return true;
    }
    bool decompressTile(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned, unsigned char* dst,
                        unsigned dstSize) override {
        if (src && length >= 32 && src[2] == 0xE7 && src[3] != 0 && unsigned(src[4] | src[5] << 8) == length - 2)
            return expressTile(src, length, bytesPerPixel, dst, dstSize);
        Packet p;
        if (!read(src, length, p) || p.id != TEST_CODEC_ID || p.fill == 0xEE) return false;
        std::uint64_t row = std::uint64_t(p.width) * bytesPerPixel;
        std::uint64_t end = (std::uint64_t(p.firstRow) + p.rows) * row;
        if (end > dstSize) return false;
        std::memset(dst + p.firstRow * row, int(p.fill & 0xFF), std::size_t(p.rows * row));
        return true;
    }
    static bool expressTile(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned char* dst,
                            unsigned dstSize) {
        auto u16 = [&](unsigned at) { return unsigned(src[at] | src[at + 1] << 8); };
        const unsigned w = u16(20) < u16(28) ? u16(20) : u16(28);
        const unsigned h = u16(22) < u16(30) ? u16(22) : u16(30);
        const std::uint64_t bytes = std::uint64_t(w) * h * bytesPerPixel;
        if (bytes > dstSize || bytes > length - 32) return false;
        std::memcpy(dst, src + 32, std::size_t(bytes));
        std::memset(dst + bytes, 0, std::size_t(dstSize - bytes));
        return true;
    }
    bool isValid(const unsigned char* buffer, unsigned length) override {
        Packet p;
        return read(buffer, length, p) && p.id == TEST_CODEC_ID;
    }
    unsigned getOutputSize(const unsigned char* buffer, unsigned length, unsigned bytesPerPixel, unsigned) override {
        Packet p;
        if (!read(buffer, length, p)) return 0;
        std::uint64_t size = std::uint64_t(p.width) * p.height * bytesPerPixel;
        return size > INT32_MAX ? 0 : unsigned(size);
    }
    double percentCoverage(const unsigned char* buffer, unsigned length) override {
        Packet p;
        if (!read(buffer, length, p)) return 0.0;
        if (p.fill == 0xFFFFFFFFu) return std::nan("");
        return p.height ? p.rows * 100.0 / p.height : 0.0;
    }
    unsigned getWindow(const unsigned char* buffer, unsigned length) override {
        Packet p;
        return read(buffer, length, p) ? p.window : 0;
    }
    unsigned getIndex(const unsigned char* buffer, unsigned length) override {
        Packet p;
        return read(buffer, length, p) ? p.frame : 0;
    }
    void getDims(const unsigned char* buffer, unsigned length, std::uint16_t& x, std::uint16_t& y, std::uint16_t& width,
                 std::uint16_t& height) override {
        Packet p{};
        read(buffer, length, p);
        x = std::uint16_t(p.x), y = std::uint16_t(p.y);
        width = std::uint16_t(p.width), height = std::uint16_t(p.height);
    }
};

class TestCodecMgr : public kelCodecMgr {
public:
    const char* description() override { return "test codec"; }
    unsigned id() override { return TEST_CODEC_ID; }
    kelCompressor* getCompressor() override {
        static TestCompressor c;
        return &c;
    }
    kelDecompressor* getDecompressor() override {
        static TestDecompressor d;
        return &d;
    }
    void free(unsigned char* buffer) override { delete[] buffer; }
    void release() override { delete this; }
};

}  // namespace

KEL_CODEC_EXPORT int version() {
    return TEST_CODEC_VERSION;
}
KEL_CODEC_EXPORT kelCodecMgr* createCodecMgr() {
    return new TestCodecMgr;
}
