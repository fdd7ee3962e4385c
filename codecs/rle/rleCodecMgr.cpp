// The manager and the plug-in's exports.
#include <cstdlib>

#include "rleCodec.h"

const char* rleCodecMgr::description() {
    return "PXS Run-length Encoding (RLE) Codec Library";
}

unsigned rleCodecMgr::id() {
    return KEL_CODEC_RLE;
}

// The singletons live until the library is unloaded; function-local statics
// give the thread-safe first construction.
kelCompressor* rleCodecMgr::getCompressor() {
    static rleCompressor compressor;
    return &compressor;
}

kelDecompressor* rleCodecMgr::getDecompressor() {
    static rleDecompressor decompressor;
    return &decompressor;
}

void rleCodecMgr::free(unsigned char* buffer) {
    std::free(buffer);
}

void rleCodecMgr::release() {
    delete this;
}

KEL_CODEC_EXPORT int version() {
    return KEL_CODEC_INTERFACE_VERSION;
}

KEL_CODEC_EXPORT kelCodecMgr* createCodecMgr() {
    return new rleCodecMgr;
}

// Load and unload hooks: the codec has nothing to set up or tear down.
extern "C" __attribute__((constructor)) void kel_rle_init() {}
extern "C" __attribute__((destructor)) void kel_rle_fini() {}
