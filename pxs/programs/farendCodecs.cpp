#include "farendCodecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "farendRequest.h"
#include "kelCodecAdmin.h"
#include "kelLibLoader.h"
#include "kelUtil.h"
#include "pxsLimits.h"
#include "rlePart.h"

namespace {

constexpr std::uint32_t kRunLengthWire = 2;
constexpr unsigned kGLRGBA = 6408;

// The JPEG plug-in's own header reader (one of its exports besides the codec
// interface): the size a frame decodes to, read as its decoder reads it.
using JpegHeaderReader = int (*)(const unsigned char* src, int length, int* width, int* height, int* components,
                                 int* color, int* sampling, int* precision);

JpegHeaderReader jpegHeaderReader() {
    static const JpegHeaderReader reader = [] {
        char dir[1024];
        farendCodecAdmin()->getCodecDir(dir, sizeof dir);
        // The library the registry holds already: the same handle, kept for the program's life.
        static kelLibLoader library((std::string(dir) + "libkel_jcl.so").c_str(), true, false);
        return reinterpret_cast<JpegHeaderReader>(library.getSymbol("kel_jpeg_read_header"));
    }();
    return reader;
}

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
        if (!admin->setCodecTCP(mgr) || !jpegHeaderReader()) {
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

bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, const FarendTilePart& part, std::vector<std::uint8_t>& out) {
    if (width <= 0 || height <= 0 || (bpp != 3 && bpp != 4)) return false;
    if (part.x < 0 || part.y < 0 || part.width <= 0 || part.height <= 0 || part.x + std::int64_t(part.width) > width ||
        part.y + std::int64_t(part.height) > height || part.width > kFarendMaxSide || part.height > kFarendMaxSide)
        return false;
    if (length > 0xFFFFFFFFu) return false;
    const std::uint64_t partLine = std::uint64_t(part.width) * std::uint64_t(bpp);
    const std::uint64_t partSize = partLine * std::uint64_t(part.height);
    // Pixels the data does not reach show black.
    out.assign(static_cast<size_t>(partSize), 0);
    if (encoding == kRunLengthWire)
        return rle::decompressPart(src, length, static_cast<unsigned>(bpp), std::uint64_t(width), std::uint64_t(height),
                                   rle::Part{std::uint64_t(part.x), std::uint64_t(part.y), std::uint64_t(part.width),
                                             std::uint64_t(part.height)},
                                   out.data(), partSize);
    kelCodecMgr* codec = farendCodecAdmin()->getCodecTCP();
    if (!codec || !src) return false;
    const JpegHeaderReader readHeader = jpegHeaderReader();
    if (!readHeader) return false;
    // The frame's own size, from its header: its pixels fill the rectangle from
    // its first row on, and a frame smaller than the rectangle it claims costs
    // no more than its pixels.
    int frameW = 0, frameH = 0;
    if (readHeader(src, static_cast<int>(std::min<std::uint64_t>(length, INT32_MAX)), &frameW, &frameH, nullptr,
                   nullptr, nullptr, nullptr) != 0 ||
        frameW <= 0 || frameH <= 0 || frameW > kFarendMaxSide || frameH > kFarendMaxSide)
        return false;
    // A frame with more pixels than its rectangle does not fit it.
    if (std::uint64_t(frameW) * std::uint64_t(frameH) > std::uint64_t(width) * std::uint64_t(height)) return false;
    const std::uint64_t decoded = std::uint64_t(frameW) * std::uint64_t(frameH) * std::uint64_t(bpp);
    kelDecompressor* decoder = codec->getDecompressor();
    if (part.width == width && part.height == height && decoded == partSize)  // straight into the part
        return decoder->decompress(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp), kGLRGBA, out.data(),
                                   static_cast<unsigned>(partSize));
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[static_cast<size_t>(decoded)]);
    if (!frame || !decoder->decompress(src, static_cast<unsigned>(length), static_cast<unsigned>(bpp), kGLRGBA,
                                       frame.get(), static_cast<unsigned>(decoded)))
        return false;
    // The part's pixels that the frame reached: the decoder writes the first
    // three bytes of each pixel.
    for (int row = 0; row < part.height; ++row) {
        const std::uint64_t at = (std::uint64_t(part.y + row) * std::uint64_t(width) + std::uint64_t(part.x)) * bpp;
        if (at >= decoded) break;
        const std::uint64_t bytes = std::min(partLine, decoded - at);
        const std::uint8_t* from = frame.get() + at;
        std::uint8_t* to = out.data() + std::uint64_t(row) * partLine;
        for (std::uint64_t i = 0; i + 3 <= bytes; i += std::uint64_t(bpp))
            std::memcpy(to + i, from + i, 3);
    }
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

FarendVisiblePart farendVisiblePart(const FarendRequest& r, const FarendImageSize& image) {
    FarendVisiblePart v;
    if (r.width > kFarendMaxSide || r.height > kFarendMaxSide || (r.srcBytesPerPixel != 3 && r.srcBytesPerPixel != 4))
        return v;
    // In 64 bits: a position near the top of int plus a width must not wrap.
    const std::int64_t x0 = std::max(r.x, 0), x1 = std::min<std::int64_t>(std::int64_t(r.x) + r.width, image.width);
    const std::int64_t y0 = std::max(r.y, 0), y1 = std::min<std::int64_t>(std::int64_t(r.y) + r.height, image.height);
    if (r.width <= 0 || r.height <= 0 || x0 >= x1 || y0 >= y1) {
        v.kind = FarendVisiblePart::kOutside;
        return v;
    }
    // With equal pixel sizes the tile's first row is its lowest (see farendCopyTile).
    const bool bottomUp = r.srcBytesPerPixel == image.bytesPerPixel;
    v.kind = FarendVisiblePart::kShows;
    v.part = FarendTilePart{static_cast<int>(x0 - r.x),
                            static_cast<int>(bottomUp ? std::int64_t(r.y) + r.height - y1 : y0 - r.y),
                            static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    v.x = static_cast<int>(x0);
    v.y = static_cast<int>(y0);
    return v;
}

bool farendDecodeAhead(FarendRequest& r, const FarendImageSize& image) {
    if (r.udp || r.decoded || !r.payload || image.bytesPerPixel == 0) return true;
    const FarendVisiblePart visible = farendVisiblePart(r, image);
    if (visible.kind != FarendVisiblePart::kShows) return true;
    std::vector<std::uint8_t> pixels;
    if (!farendDecode(r, visible.part, pixels)) return false;
    auto* decoded = new std::uint8_t[pixels.size()];
    std::memcpy(decoded, pixels.data(), pixels.size());
    if (r.release) r.release(r.payload);
    r.payload = decoded;
    r.release = rthd_free;
    r.length = static_cast<std::int64_t>(pixels.size());
    r.decoded = true;
    r.encoding = 0;
    r.x = visible.x;
    r.y = visible.y;
    r.width = visible.part.width;
    r.height = visible.part.height;
    return true;
}
