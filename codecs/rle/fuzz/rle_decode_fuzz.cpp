// Fuzzes the run-length decoders with outside data. The first byte chooses the
// pixel size, the kernel set and the destination size; the rest is one packet
// or whole-frame stream, copied to an allocation of exactly its size and
// decoded into a destination of exactly dstSize bytes, so that any access
// outside either is caught. A packet that decodes must also keep to what its
// header promises. The same bytes, taken as an image, must survive a round
// trip through both compress forms. Taken as a whole-frame stream, their
// expansion into a part of an image must equal that part of the whole
// expansion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rleCodec.h"
#include "rlePacket.h"
#include "rlePart.h"
#include "rleRuns.h"

namespace {

struct Sink {
    rleCodecMgr* mgr;
    unsigned bpp;
    std::vector<uint8_t>* out;
};

// Compresses the bytes as an image `width` pixels wide, whole and in packets,
// and checks that both decode to the first three bytes of every pixel.
void roundTrip(const std::vector<uint8_t>& img, unsigned bpp, unsigned width) {
    static rleCodecMgr mgr;
    const unsigned height = static_cast<unsigned>(img.size() / (std::size_t(width) * bpp));
    const std::size_t bytes = std::size_t(width) * height * bpp;
    std::vector<uint8_t> whole(bytes), tiles(bytes);
    Sink wholeSink{&mgr, bpp, &whole}, tileSink{&mgr, bpp, &tiles};
    if (!mgr.getCompressor()->compress(
            img.data(), bpp, 0, 0, 0, 0, width, height, 0, 0,
            [](unsigned char* data, unsigned length, void* user) {
                auto* s = static_cast<Sink*>(user);
                if (!s->mgr->getDecompressor()->decompress(data, length, s->bpp, KEL_GL_RGBA, s->out->data(),
                                                           unsigned(s->out->size())))
                    std::abort();
                s->mgr->free(data);
            },
            &wholeSink))
        std::abort();
    if (!mgr.getCompressor()->compress(
            img.data(), bpp, 1, 2, 0, 0, width, height, 0, 44 + width % 3 * 4, 0,
            [](unsigned char* data, unsigned length, void* user) {
                auto* s = static_cast<Sink*>(user);
                if (!s->mgr->getDecompressor()->decompressTile(data, length, s->bpp, KEL_GL_RGBA, s->out->data(),
                                                               unsigned(s->out->size())))
                    std::abort();
            },
            &tileSink))
        std::abort();
    for (std::size_t i = 0; i < bytes; i += bpp)
        if (std::memcmp(&whole[i], &img[i], 3) != 0 || std::memcmp(&tiles[i], &img[i], 3) != 0) std::abort();
}

// The stream expanded into a part of an image `width` pixels wide, against
// the same part of its whole expansion (rows past the stream's pixels
// included, and the part chosen by the stream's last bytes). Both start from
// the same canary, which the pixels the runs do not reach keep.
void part(const std::vector<uint8_t>& src, unsigned bpp, unsigned width) {
    const std::size_t runs = src.size() / rle::RUN_BYTES;
    const std::uint64_t pixels = rle::scalarKernels().runPixels(src.data(), runs);
    const std::uint64_t height = pixels / width + 2;
    std::vector<uint8_t> whole(std::size_t(width * height * bpp), 0xA5);
    (bpp == 4 ? rle::scalarKernels().expand4 : rle::scalarKernels().expand3)(src.data(), runs, whole.data());
    const uint8_t a = src.empty() ? 0 : src.back(), b = src.size() < 2 ? 0 : src[src.size() - 2];
    rle::Part p;
    p.x = a % width;
    p.width = 1 + b % (width - p.x);
    p.y = (std::uint64_t(a) * 7 + b) % height;
    p.height = 1 + b % (height - p.y);
    std::vector<uint8_t> got(std::size_t(p.width * p.height * bpp), 0xA5);
    if (!rle::decompressPart(src.data(), src.size(), bpp, width, height, p, got.data(), got.size())) std::abort();
    for (std::uint64_t row = 0; row < p.height; ++row)
        if (std::memcmp(&got[std::size_t(row * p.width * bpp)], &whole[std::size_t(((p.y + row) * width + p.x) * bpp)],
                        std::size_t(p.width * bpp)) != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    const unsigned bpp = (data[0] & 1) ? 4 : 3;
    rle::useScalar(data[0] & 2);
    const unsigned length = static_cast<unsigned>(size - 1);
    std::vector<uint8_t> src(data + 1, data + size);

    // A destination from the packet's own size when it is modest, else a
    // small one chosen by the first byte.
    unsigned dstSize = dec.getOutputSize(src.data(), length, bpp, KEL_GL_RGBA);
    if (dstSize == 0 || dstSize > (1u << 20) || (data[0] & 4)) dstSize = (data[0] >> 3) * 16u;
    std::vector<uint8_t> dst(dstSize ? dstSize : 1);

    dec.isValid(src.data(), length);
    dec.percentCoverage(src.data(), length);
    dec.getWindow(src.data(), length);
    dec.getIndex(src.data(), length);
    std::uint16_t x, y, w, h;
    dec.getDims(src.data(), length, x, y, w, h);

    if (dec.decompressTile(src.data(), length, bpp, KEL_GL_RGBA, dst.data(), dstSize)) {
        rle::rlePacketHeader hdr;
        std::memcpy(&hdr, src.data(), sizeof hdr);
        uint64_t end = uint64_t(hdr.startRow) * hdr.width + hdr.startColumn + hdr.pixelCount;
        if (end > uint64_t(hdr.width) * hdr.height || end * bpp > dstSize) std::abort();
    }
    dec.decompress(src.data(), length, bpp, KEL_GL_RGBA, dst.data(), dstSize);
    roundTrip(src, bpp, 1 + data[0] % 7);
    part(src, bpp, 1 + data[0] % 61);
    return 0;
}
