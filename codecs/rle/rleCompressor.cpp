// Run building for whole frames and packets. Both forms walk the rows once;
// runs never continue from one row into the next.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rleCodec.h"
#include "rlePacket.h"
#include "rleRuns.h"

using namespace rle;

namespace {

const char* attributeNames[] = {"attr1", "attr2"};
const char* attributeValues[] = {"val1", "val2"};

using EncodeRow = unsigned (*)(const std::uint8_t*, unsigned, unsigned, std::uint8_t*, unsigned, unsigned*);

EncodeRow rowEncoder(unsigned bytesPerPixel) {
    const Kernels& k = kernels();
    return bytesPerPixel == 4 ? k.encodeRow4 : bytesPerPixel == 3 ? k.encodeRow3 : nullptr;
}

}  // namespace

void rleCompressor::getInfo(bool& wholeFrames, bool& packets, bool& third) {
    wholeFrames = packets = third = true;
}

void rleCompressor::getAttributes(const char**& names, const char**& values, unsigned& count) {
    names = attributeNames;
    values = attributeValues;
    count = 2;
}

unsigned rleCompressor::preferredFormat() {
    return KEL_GL_RGBA;
}

unsigned rleCompressor::preferredDepth() {
    return 4;
}

bool rleCompressor::compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned, unsigned, unsigned,
                             unsigned, unsigned width, unsigned height, unsigned, unsigned, kelCodecCallback callback,
                             void* user) {
    EncodeRow encode = rowEncoder(bytesPerPixel);
    std::uint64_t area = std::uint64_t(width) * height;
    if (!encode || !callback || (area && !pixels)) return false;
    // Room for one run a pixel; the length must fit the callback's unsigned.
    std::uint64_t room = area * RUN_BYTES;
    if (room > UINT32_MAX || room > SIZE_MAX) return false;
    auto* out = static_cast<std::uint8_t*>(std::malloc(room ? std::size_t(room) : 1));
    if (!out) return false;
    std::size_t stride = std::size_t(width) * bytesPerPixel;
    std::uint8_t* at = out;
    for (unsigned row = 0; row < height; ++row) {
        unsigned runs = 0;
        encode(pixels + row * stride, 0, width, at, width, &runs);
        at += std::size_t(runs) * RUN_BYTES;
    }
    callback(out, static_cast<unsigned>(at - out), user);
    return true;
}

bool rleCompressor::compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned window, unsigned index,
                             unsigned x, unsigned y, unsigned width, unsigned height, unsigned, unsigned maxPacket,
                             unsigned, kelCodecCallback callback, void* user) {
    EncodeRow encode = rowEncoder(bytesPerPixel);
    if (!encode || !callback || maxPacket < MIN_PACKET) return false;
    std::uint64_t area = std::uint64_t(width) * height;
    if (area == 0) return true;
    if (!pixels) return false;
    // A packet never needs more than every pixel as a run of its own.
    std::uint64_t most = HEADER_BYTES + area * RUN_BYTES;
    std::size_t size = static_cast<std::size_t>(most < maxPacket ? most : maxPacket);
    auto* packet = static_cast<std::uint8_t*>(std::malloc(size));
    if (!packet) return false;
    // A packet is full when another run would not fit: (size - 40) / 4 runs.
    const unsigned maxRuns = static_cast<unsigned>((size - HEADER_BYTES) / RUN_BYTES);

    rlePacketHeader header = {KEL_CODEC_RLE, window, index, x, y, width, height, 0, 0, 0};
    std::uint8_t* runArea = packet + HEADER_BYTES;
    unsigned fill = 0;  // runs in the packet
    auto send = [&] {
        std::memcpy(packet, &header, HEADER_BYTES);
        callback(packet, HEADER_BYTES + fill * RUN_BYTES, user);
        fill = 0;
        header.pixelCount = 0;
    };

    std::size_t stride = std::size_t(width) * bytesPerPixel;
    for (unsigned row = 0; row < height; ++row) {
        const std::uint8_t* rowPixels = pixels + row * stride;
        unsigned col = 0;
        while (col < width) {
            unsigned runs = 0;
            unsigned next =
                encode(rowPixels, col, width, runArea + std::size_t(fill) * RUN_BYTES, maxRuns - fill, &runs);
            header.pixelCount += next - col;
            fill += runs;
            col = next;
            if (fill == maxRuns) {
                send();
                // The next packet starts right after the last run sent; at the
                // end of a row that is column `width` of the same row.
                header.startRow = row;
                header.startColumn = col;
            }
        }
    }
    if (fill > 0) send();
    std::free(packet);
    return true;
}
