// The JPEG codec plug-in libkel_jcl: whole frames over TCP, codec identifier
// 0x10000, no packet form.
//
// Frames are coded from 3- or 4-byte pixels whose first three bytes are taken
// as B, G, R, and decoded back in the same order, so every pixel's byte order
// survives the round trip; the fourth byte of a destination pixel is never
// written. Each thread codes with its own encoder and decoder, made on its
// first call and released when the thread ends (jclCoderPairs.h).
//
// Everything the decoder is handed comes from the network: the frame is
// decoded only when it fits dstSize, and a frame that cannot be decoded (or
// coded) whole is reported as a failure, never as success.
#pragma once

#include <cstdint>

#include "kelCodec.h"

#define JCL_EXPORT extern "C" __attribute__((visibility("default")))

// The argument block of one encoding.
struct kelJCLArgs_type {
    int32_t first;  // not read; the compressor sets 1972
    int32_t quality;
    int32_t sampling;  // 0: 4:4:4, 1: 4:2:2 (2x1), 2: 4:2:0 (2x2)
    int32_t format;    // KEL_GL_RGB, KEL_GL_RGBA or KEL_GL_BGRA
    int32_t alpha;     // non-zero: four channels, coded as C, M, Y, K
};

typedef void (*jclFreeFn)(void*);

class jclCodecMgr : public kelCodecMgr {
public:
    const char* description() override;
    unsigned id() override;
    kelCompressor* getCompressor() override;
    kelDecompressor* getDecompressor() override;
    void free(unsigned char* buffer) override;
    void release() override;
};

class jclCompressor : public kelCompressor {
public:
    explicit jclCompressor(jclCodecMgr* mgr);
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
    int sampling() const { return sampling_; }
    jclCodecMgr* manager() const { return mgr_; }

private:
    jclCodecMgr* mgr_;
    int sampling_;
};

class jclDecompressor : public kelDecompressor {
public:
    explicit jclDecompressor(jclCodecMgr* mgr);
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
    jclCodecMgr* manager() const { return mgr_; }

private:
    jclCodecMgr* mgr_;
};

// The sampling mode a PXS_SUBSAMPLING value selects: 1 gives 2 (2x2), 4
// gives 0 (4:4:4), anything else 1 (2x1).
int jclSamplingFor(int setting);

// Codes one frame and returns a malloc'd stream (freed with jpeg_free), or
// null when the frame cannot be coded whole.
JCL_EXPORT unsigned char* kel_jpeg_encode(const unsigned char* pixels, int width, int height, kelJCLArgs_type* args,
                                          int* length, jclFreeFn* freeFn, int bytesPerPixel);
JCL_EXPORT int CompressPatch(const unsigned char* pixels, int bytesPerPixel, int width, int height, void** out,
                             jclFreeFn* freeFn, int* length, kelJCLArgs_type* args);
// Decodes one stream into dst, which holds dstSize bytes; false when the
// stream cannot be decoded whole into it.
bool jclDecodeFrame(const unsigned char* src, unsigned length, unsigned char* dst, uint64_t dstSize, int bytesPerPixel);
// The same without a result; the fourth argument is the destination's size in bytes.
JCL_EXPORT void kel_jpeg_decode(const unsigned char* src, int length, unsigned char* dst, int dstSize,
                                int bytesPerPixel);
// Decodes into a destination of width x height pixels; 1 on success, else 0.
JCL_EXPORT int DecompressPatch(const unsigned char* src, int bytesPerPixel, int, int, int, int width, int height,
                               int length, unsigned char* dst);
JCL_EXPORT int kel_jpeg_read_header(const unsigned char* src, int length, int* width, int* height, int* components,
                                    int* color, int* sampling, int* precision);
JCL_EXPORT void kel_rgba_to_rgb(const unsigned char* src, int width, int height, unsigned char* dst);
JCL_EXPORT void kel_bgra_to_rgb(const unsigned char* src, int width, int height, unsigned char* dst);
JCL_EXPORT void jpeg_free(void* p);
JCL_EXPORT void rle_free(void* p);
JCL_EXPORT void kel_jcl_init();
JCL_EXPORT void kel_jcl_fini();
