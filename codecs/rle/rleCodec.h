// The run-length codec, codec identifier 0x20000: whole frames of runs over
// TCP and self-describing packets of runs over UDP (formats in rlePacket.h).
//
// The compressor and decompressor keep no state and never look at a manager,
// so any number of threads may use them, and releasing the manager that first
// asked for them leaves them working for every other one.
//
// The decoders take outside data. A packet is decoded only when its header is
// whole, its run bytes are a whole number of runs, its region is at least one
// pixel, its start lies inside the region, its pixel count equals the sum of
// its runs and its last pixel lies inside the region and inside dstSize; all of
// this is computed in 64 bits. Otherwise nothing is written and the answer is
// false.
#pragma once

#include "kelCodec.h"

class rleCodecMgr : public kelCodecMgr {
public:
    const char* description() override;
    unsigned id() override;
    kelCompressor* getCompressor() override;
    kelDecompressor* getDecompressor() override;
    void free(unsigned char* buffer) override;
    void release() override;
};

class rleCompressor : public kelCompressor {
public:
    void getInfo(bool& wholeFrames, bool& packets, bool& third) override;
    void getAttributes(const char**& names, const char**& values, unsigned& count) override;
    unsigned preferredFormat() override;
    unsigned preferredDepth() override;
    bool compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned window, unsigned index, unsigned x,
                  unsigned y, unsigned width, unsigned height, unsigned unused, unsigned quality,
                  kelCodecCallback callback, void* user) override;
    bool compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned window, unsigned index, unsigned x,
                  unsigned y, unsigned width, unsigned height, unsigned unused, unsigned maxPacket, unsigned unused2,
                  kelCodecCallback callback, void* user) override;
};

class rleDecompressor : public kelDecompressor {
public:
    void getInfo(bool& wholeFrames, bool& packets) override;
    bool setAttribute(const char* name, const char* value) override;
    bool decompress(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned glFormat,
                    unsigned char* dst, unsigned dstSize) override;
    bool decompressTile(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned glFormat,
                        unsigned char* dst, unsigned dstSize) override;
    bool isValid(const unsigned char* buffer, unsigned length) override;
    unsigned getOutputSize(const unsigned char* buffer, unsigned length, unsigned bytesPerPixel,
                           unsigned glFormat) override;
    double percentCoverage(const unsigned char* buffer, unsigned length) override;
    unsigned getWindow(const unsigned char* buffer, unsigned length) override;
    unsigned getIndex(const unsigned char* buffer, unsigned length) override;
    void getDims(const unsigned char* buffer, unsigned length, std::uint16_t& x, std::uint16_t& y, std::uint16_t& width,
                 std::uint16_t& height) override;
};
