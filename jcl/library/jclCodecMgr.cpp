// The manager, compressor and decompressor of the plug-in.
#include <cstdlib>

#include "jclCodec.h"
#include "kelEnv.h"

// Connects the codec interface to the frame functions: the manager hands out one shared compressor
// and one shared decompressor, which pass whole frames on to CompressPatch and jclDecodeFrame.
// Compression delivers its stream through a callback, while decompression writes straight into the
// caller's buffer. Packets and tiles are refused, and the queries about a coded buffer return
// fixed values without reading it.
const char* jclCodecMgr::description() {
    return "PXS JPEG Codec Library (JCL)";
}

unsigned jclCodecMgr::id() {
    return KEL_CODEC_JPEG;
}

// The singletons live until the library is unloaded and keep the manager of
// the first call; function-local statics give the thread-safe construction.
kelCompressor* jclCodecMgr::getCompressor() {
    static jclCompressor compressor(this);
    return &compressor;
}

kelDecompressor* jclCodecMgr::getDecompressor() {
    static jclDecompressor decompressor(this);
    return &decompressor;
}

void jclCodecMgr::free(unsigned char* buffer) {
    // Streams come from malloc in kel_jpeg_encode, so they must go back through std::free.
    std::free(buffer);
}

void jclCodecMgr::release() {
    // The manager must have been made with new, and nobody may touch it after this call.
    delete this;
}

// The result is the code kel_jpeg_encode expects in args.sampling: a setting of 1 becomes 2 and is
// coded as 4:2:0, while 0 becomes 1 and is coded as 4:2:2.
int jclSamplingFor(int setting) {
    switch (setting) {
    case 1:
        return 2;
    case 4:
        return 0;
    default:
        return 1;
    }
}

// The environment is read once, when the shared compressor is built, so later changes to the
// variable have no effect.
jclCompressor::jclCompressor(jclCodecMgr* mgr)
    : mgr_(mgr), sampling_(jclSamplingFor(kelEnv::getInt("PXS_SUBSAMPLING", 0))) {}

void jclCompressor::getInfo(bool& wholeFrames, bool& packets, bool& third) {
    wholeFrames = true;
    packets = false;
    third = false;
}

void jclCompressor::getAttributes(const char**& names, const char**& values, unsigned& count) {
    names = nullptr;
    values = nullptr;
    count = 0;
}

unsigned jclCompressor::preferredFormat() {
    return KEL_GL_RGBA;
}

unsigned jclCompressor::preferredDepth() {
    return 4;
}

bool jclCompressor::compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned, unsigned, unsigned,
                             unsigned, unsigned width, unsigned height, unsigned, unsigned quality,
                             kelCodecCallback callback, void* user) {
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return false;
    if (width < 1 || height < 1 || width > 65535 || height > 65535 || !callback) return false;
    kelJCLArgs_type args;
    args.first = 1972;
    // Quality is held to 1 to 97 while still unsigned: 0 becomes 1, 100 becomes 97, and a huge
    // value cannot turn negative in the conversion.
    args.quality = quality > 97 ? 97 : quality < 1 ? 1 : int(quality);
    args.sampling = sampling_;
    // With alpha at 0 this format selects three channels in B, G, R order, which suits both 3- and
    // 4-byte pixels.
    args.format = KEL_GL_RGBA;
    args.alpha = 0;
    void* out = nullptr;
    jclFreeFn freeFn = nullptr;
    int length = 0;
    CompressPatch(pixels, int(bytesPerPixel), int(width), int(height), &out, &freeFn, &length, &args);
    // CompressPatch returns 1 even on failure, so the pointer is what tells.
    if (!out) return false;  // not coded whole: no callback
    // The buffer is not freed here; whoever receives it releases it, for which the manager's
    // free() is the match.
    callback(static_cast<unsigned char*>(out), unsigned(length), user);
    return true;
}

bool jclCompressor::compress(const unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                             unsigned, unsigned, unsigned, kelCodecCallback, void*) {
    return false;
}

jclDecompressor::jclDecompressor(jclCodecMgr* mgr) : mgr_(mgr) {}

void jclDecompressor::getInfo(bool& wholeFrames, bool& packets) {
    wholeFrames = true;
    packets = false;
}

bool jclDecompressor::setAttribute(const char*, const char*) {
    return true;
}

bool jclDecompressor::decompress(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned,
                                 unsigned char* dst, unsigned dstSize) {
    // The GL format is ignored: the channel order follows from the number of components in the
    // stream.
    return jclDecodeFrame(src, length, dst, dstSize, int(bytesPerPixel));
}

bool jclDecompressor::decompressTile(const unsigned char*, unsigned, unsigned, unsigned, unsigned char*, unsigned) {
    return false;
}

bool jclDecompressor::isValid(const unsigned char*, unsigned) {
    return false;
}

unsigned jclDecompressor::getOutputSize(const unsigned char*, unsigned, unsigned, unsigned) {
    // The real frame size is read from the stream's header during decoding.
    return 0;
}

double jclDecompressor::percentCoverage(const unsigned char*, unsigned) {
    return 0.0;
}

unsigned jclDecompressor::getWindow(const unsigned char*, unsigned) {
    return 0;
}

unsigned jclDecompressor::getIndex(const unsigned char*, unsigned) {
    return 0;
}

void jclDecompressor::getDims(const unsigned char*, unsigned, std::uint16_t& x, std::uint16_t& y, std::uint16_t& width,
                              std::uint16_t& height) {
    x = y = width = height = 0;
}
