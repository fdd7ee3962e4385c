// Fuzzes the run-length decoders with outside data. The first byte chooses the
// pixel size, the kernel set and the destination size; the rest is one packet
// or whole-frame stream, copied to an allocation of exactly its size and
// decoded into a destination of exactly dstSize bytes, so that any access
// outside either is caught. A packet that decodes must also keep to what its
// header promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rleCodec.h"
#include "rlePacket.h"
#include "rleRuns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static rleCodecMgr mgr;
    kelDecompressor& dec = *mgr.getDecompressor();
    const unsigned bpp = (data[0] & 1) ? 4 : 3;
    rle::useScalar(data[0] & 2);
    const unsigned length = static_cast<unsigned>(size - 1);
    std::vector<uint8_t> src(data + 1, data + size);

    // A destination from the packet's own size when it is modest, else a
    // small one chosen by the first byte.
    unsigned dstSize = dec.getOutputSize(src.data(), length, bpp, KEL_GL_RGBA);
    if (dstSize == 0 || dstSize > (1u << 20) || (data[0] & 4))
        dstSize = (data[0] >> 3) * 16u;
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
        if (end > uint64_t(hdr.width) * hdr.height || end * bpp > dstSize)
            std::abort();
    }
    dec.decompress(src.data(), length, bpp, KEL_GL_RGBA, dst.data(), dstSize);
    return 0;
}
