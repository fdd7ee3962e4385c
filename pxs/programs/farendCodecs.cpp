#include "farendCodecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

void farendExpandRuns(const std::uint8_t* src, std::uint64_t length, int bpp, int tileWidth, const FarendTilePart& part,
                      std::uint8_t* out) {
    if (tileWidth <= 0 || part.width <= 0 || part.height <= 0) return;
    const std::uint64_t width = std::uint64_t(tileWidth);
    const std::uint64_t first = std::uint64_t(part.y) * width;  // first pixel of the part's first row
    const std::uint64_t end = std::uint64_t(part.y + part.height) * width;
    const std::uint64_t left = std::uint64_t(part.x), right = left + std::uint64_t(part.width);
    std::uint64_t at = 0;  // pixel index in the tile
    for (std::uint64_t i = 0; i + 4 <= length && at < end; i += 4) {
        const std::uint64_t runEnd = at + src[i + 3] + 1u;
        for (std::uint64_t p = std::max(at, first); p < std::min(runEnd, end); ++p) {
            const std::uint64_t column = p % width;
            if (column < left || column >= right) continue;
            const std::uint64_t row = p / width - std::uint64_t(part.y);
            std::memcpy(out + (row * std::uint64_t(part.width) + column - left) * std::uint64_t(bpp), src + i, 3);
        }
        at = runEnd;
    }
}

bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, const FarendTilePart& part, std::vector<std::uint8_t>& out) {
    if (width <= 0 || height <= 0 || (bpp != 3 && bpp != 4)) return false;
    if (part.x < 0 || part.y < 0 || part.width <= 0 || part.height <= 0 || part.x + std::int64_t(part.width) > width ||
        part.y + std::int64_t(part.height) > height)
        return false;
    const std::uint64_t line = std::uint64_t(width) * std::uint64_t(bpp);
    const std::uint64_t size = line * std::uint64_t(height);
    const std::uint64_t partLine = std::uint64_t(part.width) * std::uint64_t(bpp);
    const std::uint64_t partSize = partLine * std::uint64_t(part.height);
    if (size > PXS_MAX_IMAGE_BYTES || length > 0xFFFFFFFFu) return false;
    out.assign(static_cast<size_t>(partSize), 0);
    if (encoding == kRunLengthWire) {
        farendExpandRuns(src, length, bpp, width, part, out.data());
        return true;
    }
    kelCodecMgr* codec = farendCodecAdmin()->getCodecTCP();
    if (!codec || !src) return false;
    kelDecompressor* decoder = codec->getDecompressor();
    if (partSize == size)
        return decoder->decompress(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp), kGLRGBA, out.data(),
                                   static_cast<unsigned>(size));
    // A frame decodes whole. Its buffer is left unwritten but for the part's rows,
    // so the pages that the frame's own data do not reach are never touched.
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[static_cast<size_t>(size)]);
    if (!frame) return false;
    std::memset(frame.get() + std::uint64_t(part.y) * line, 0, static_cast<size_t>(line * std::uint64_t(part.height)));
    if (!decoder->decompress(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp), kGLRGBA, frame.get(),
                             static_cast<unsigned>(size)))
        return false;
    for (int row = 0; row < part.height; ++row)
        std::memcpy(out.data() + std::uint64_t(row) * partLine,
                    frame.get() + std::uint64_t(part.y + row) * line + std::uint64_t(part.x) * std::uint64_t(bpp),
                    static_cast<size_t>(partLine));
    return true;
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

FarendTilePart farendWholeTile(const FarendRequest& r) {
    return FarendTilePart{0, 0, r.width, r.height};
}

bool farendDecode(const FarendRequest& r, const FarendTilePart& part, std::vector<std::uint8_t>& out) {
    if (!r.udp)
        return decompressPatch(r.payload, static_cast<std::uint64_t>(r.length), r.srcBytesPerPixel, r.width, r.height,
                               r.encoding, part, out);
    // The whole packet's region: the frame's width and the tile's rows, with an
    // MCU's margin on every side.
    const std::uint64_t pixels =
        (std::uint64_t(r.frameW) + std::uint64_t(r.mcuW)) * (std::uint64_t(r.height) + 2 * std::uint64_t(r.mcuH));
    return decompressPatchUDP(r.payload, static_cast<std::uint64_t>(r.length), r.srcBytesPerPixel, pixels, r.encoding,
                              out);
}
