// Expansion of whole frames and packets, and the packet getters. Every read is
// bounded by `length` and every write by `dstSize` before the first byte is
// written; sizes are computed in 64 bits.
#include <cstdint>
#include <cstring>

#include "rleCodec.h"
#include "rlePacket.h"
#include "rleRuns.h"

using namespace rle;

namespace {

// Copies the header out because outside data need not be aligned for 32-bit reads. On false,
// header is left unset, so callers must not use its fields.
bool readHeader(const unsigned char* buffer, unsigned length, rlePacketHeader& header) {
    if (!buffer || length < HEADER_BYTES) return false;
    std::memcpy(&header, buffer, HEADER_BYTES);
    return true;
}

bool supportedDepth(unsigned bytesPerPixel) {
    return bytesPerPixel == 3 || bytesPerPixel == 4;
}

// Does no checks of its own. Every depth other than 4 takes the 3-byte kernel, so both callers
// test supportedDepth first, and they also bound dst.
void expand(const std::uint8_t* runs, std::size_t count, unsigned bytesPerPixel, std::uint8_t* dst) {
    const Kernels& k = kernels();
    (bytesPerPixel == 4 ? k.expand4 : k.expand3)(runs, count, dst);
}

}  // namespace

void rleDecompressor::getInfo(bool& wholeFrames, bool& packets) {
    wholeFrames = packets = true;
}

// Accepts every name and value and ignores them, as the decoder has no settings.
bool rleDecompressor::setAttribute(const char*, const char*) {
    return true;
}

bool rleDecompressor::decompress(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned,
                                 unsigned char* dst, unsigned dstSize) {
    if (!supportedDepth(bytesPerPixel) || (length && !src)) return false;
    // A remainder of 1 to 3 bytes is no run and is ignored.
    std::size_t runs = length / RUN_BYTES;
    std::uint64_t pixels = kernels().runPixels(src, runs);
    // Runs with length bytes 255 and 3 stand for 256 + 4 = 260 pixels, which need 1040 bytes at
    // depth 4 and 780 at depth 3. A stream with no whole run needs no destination, so a null dst
    // then succeeds.
    if (pixels * bytesPerPixel > dstSize || (pixels && !dst)) return false;
    expand(src, runs, bytesPerPixel, dst);
    return true;
}

bool rleDecompressor::decompressTile(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned,
                                     unsigned char* dst, unsigned dstSize) {
    rlePacketHeader h;
    if (!supportedDepth(bytesPerPixel) || !dst || !readHeader(src, length, h)) return false;
    // Cannot wrap below zero, since readHeader has refused anything shorter than a header.
    unsigned runBytes = length - HEADER_BYTES;
    if (h.codecId != KEL_CODEC_RLE || runBytes == 0 || runBytes % RUN_BYTES != 0) return false;
    // startColumn may equal width because the compressor sends that when a packet fills up exactly
    // at the end of a row.
    if (h.width == 0 || h.height == 0 || h.startRow >= h.height || h.startColumn > h.width) return false;
    std::size_t runs = runBytes / RUN_BYTES;
    const std::uint8_t* runData = src + HEADER_BYTES;
    // The header's count is used below to find the end, while expand writes what the runs say, so
    // the two must agree. A count of 0 fails here too, as each run is at least one pixel.
    if (kernels().runPixels(runData, runs) != h.pixelCount) return false;
    // With width 10, row 2 and column 10 give pixel 30, the same as row 3 and column 0.
    std::uint64_t start = std::uint64_t(h.startRow) * h.width + h.startColumn;
    std::uint64_t end = start + h.pixelCount;
    if (end > std::uint64_t(h.width) * h.height || end * bytesPerPixel > dstSize) return false;
    expand(runData, runs, bytesPerPixel, dst + start * bytesPerPixel);
    return true;
}

bool rleDecompressor::isValid(const unsigned char* buffer, unsigned length) {
    rlePacketHeader h;
    // Asks only for the identifier and at least one byte after the header. Runs and region are not
    // examined, so decompressTile may still refuse a packet accepted here.
    return length > HEADER_BYTES && readHeader(buffer, length, h) && h.codecId == KEL_CODEC_RLE;
}

// Gives the bytes of the whole region, not of this packet's pixels, because decompressTile writes
// at the packet's offset inside the region.
unsigned rleDecompressor::getOutputSize(const unsigned char* buffer, unsigned length, unsigned bytesPerPixel,
                                        unsigned) {
    rlePacketHeader h;
    if (!readHeader(buffer, length, h)) return 0;
    // Sizes that a signed 32-bit value cannot hold give 0: no caller can
    // allocate them safely.
    std::uint64_t size = std::uint64_t(h.width) * h.height * bytesPerPixel;
    return size > INT32_MAX ? 0 : static_cast<unsigned>(size);
}

double rleDecompressor::percentCoverage(const unsigned char* buffer, unsigned length) {
    rlePacketHeader h;
    // An empty region would otherwise divide by zero below.
    if (!readHeader(buffer, length, h) || h.width == 0 || h.height == 0) return 0.0;
    // Relies on the header's count without adding up the runs: 1250 pixels of a 100 by 50 region
    // give 25.
    return h.pixelCount * 100.0 / (double(h.width) * h.height);
}

unsigned rleDecompressor::getWindow(const unsigned char* buffer, unsigned length) {
    rlePacketHeader h;
    // A result of 0 can mean window 0 or a buffer too short for a header.
    return readHeader(buffer, length, h) ? h.window : 0;
}

unsigned rleDecompressor::getIndex(const unsigned char* buffer, unsigned length) {
    rlePacketHeader h;
    return readHeader(buffer, length, h) ? h.index : 0;
}

void rleDecompressor::getDims(const unsigned char* buffer, unsigned length, std::uint16_t& x, std::uint16_t& y,
                              std::uint16_t& width, std::uint16_t& height) {
    rlePacketHeader h;
    // Zeroes the header so that all four outputs are set even when the buffer cannot be read.
    if (!readHeader(buffer, length, h)) h = rlePacketHeader{};
    x = static_cast<std::uint16_t>(h.x);
    y = static_cast<std::uint16_t>(h.y);
    width = static_cast<std::uint16_t>(h.width);
    height = static_cast<std::uint16_t>(h.height);
}
