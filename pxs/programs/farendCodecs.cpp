#include "farendCodecs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "farendRequest.h"
#include "kelCodecAdmin.h"
#include "kelUtil.h"
#include "pxsLimits.h"

namespace {

constexpr std::uint32_t kRunLengthWire = 2;
constexpr unsigned kGLRGBA = 6408;

}  // namespace

kelCodecAdmin* farendCodecAdmin() {
    // The i386 build looks in "lib/", the x86-64 build in "lib64/".
    static kelCodecAdmin* admin = new kelCodecAdmin(kelCodecAdmin::defaultSubdir());
    return admin;
}

void loadJclCodec() {
    kelCodecAdmin* admin = farendCodecAdmin();
    if (!admin->getCodecTCP()) {
        kelCodecMgr* mgr = admin->loadCodec("libkel_jcl.so");
        if (!admin->setCodecTCP(mgr)) {
            std::fprintf(stderr, "PXS Error - unable to load JCL compression library\n");
            std::exit(1);
        }
    }
}

void loadTilesCodec() {
    kelCodecAdmin* admin = farendCodecAdmin();
    if (!admin->getCodecUDP()) {
        kelCodecMgr* mgr = admin->loadCodec("libkel_tiles.so");
        if (!admin->setCodecUDP(mgr)) {
            std::fprintf(stderr, "PXS Error - unable to load Tiles compression library\n");
            std::exit(1);
        }
    }
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: compression inited\n");
}

void farendExpandRuns(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint8_t* out,
                      std::uint64_t outSize) {
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i + 4 <= length && at + bpp <= outSize; i += 4) {
        const std::uint32_t count = src[i + 3] + 1u;
        for (std::uint32_t k = 0; k < count && at + bpp <= outSize; ++k, at += bpp) std::memcpy(out + at, src + i, 3);
    }
}

bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, std::vector<std::uint8_t>& out) {
    if (width <= 0 || height <= 0 || (bpp != 3 && bpp != 4)) return false;
    const std::uint64_t size = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bpp);
    if (size > PXS_MAX_IMAGE_BYTES || length > 0xFFFFFFFFu) return false;
    out.assign(static_cast<size_t>(size), 0);
    if (encoding == kRunLengthWire) {
        farendExpandRuns(src, length, bpp, out.data(), size);
        return true;
    }
    kelCodecMgr* codec = farendCodecAdmin()->getCodecTCP();
    if (!codec || !src) return false;
    return codec->getDecompressor()->decompress(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp), kGLRGBA,
                                                out.data(), static_cast<unsigned>(size));
}

bool decompressPatchUDP(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint64_t pixels,
                        std::uint32_t encoding, std::vector<std::uint8_t>& out) {
    if (encoding == kRunLengthWire) {
        std::fprintf(stderr, "No tiles decompressor for RLE encoded patches\n");
        return false;
    }
    if (bpp != 3 && bpp != 4) return false;
    const std::uint64_t size = pixels * std::uint64_t(bpp);
    if (size == 0 || size > PXS_MAX_IMAGE_BYTES || length > 0xFFFFFFFFu) return false;
    kelCodecMgr* codec = farendCodecAdmin()->getCodecUDP();
    if (!codec || !src) return false;
    out.assign(static_cast<size_t>(size), 0);
    return codec->getDecompressor()->decompressTile(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp),
                                                    kGLRGBA, out.data(), static_cast<unsigned>(size));
}

bool farendDecode(const FarendRequest& r, std::vector<std::uint8_t>& out) {
    if (!r.udp)
        return decompressPatch(r.payload, static_cast<std::uint64_t>(r.length), r.srcBytesPerPixel, r.width, r.height,
                               r.encoding, out);
    // The whole packet's region: the frame's width and the tile's rows, with an
    // MCU's margin on every side.
    const std::uint64_t pixels = (std::uint64_t(r.frameW) + std::uint64_t(r.mcuW)) *
                                 (std::uint64_t(r.height) + 2 * std::uint64_t(r.mcuH));
    return decompressPatchUDP(r.payload, static_cast<std::uint64_t>(r.length), r.srcBytesPerPixel, pixels, r.encoding,
                              out);
}
