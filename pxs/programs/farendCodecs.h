// The farend's two codecs, loaded by name from the codec folder of its word
// size, and the decoding glue: TCP rectangles by the JPEG codec or by our own
// run expansion, UDP tiles by the tiles codec.
#pragma once

#include <cstdint>
#include <vector>

struct FarendRequest;
class kelCodecAdmin;

// Ends the program when a library is missing (status 20, in the registry) or
// not usable over its transport (status 1).
void loadJclCodec();
void loadTilesCodec();
// The registry the two loaders fill (tests may hand their own).
kelCodecAdmin* farendCodecAdmin();

// The part of a width x height tile that is wanted, in the tile's own order:
// columns x to x + width - 1 of its rows y to y + height - 1 (row 0 first as
// the stream sends it).
struct FarendTilePart {
    int x = 0, y = 0, width = 0, height = 0;
};

// The run stream of the run-length codec (4-byte runs: three bytes and count-1)
// over a tile `tileWidth` pixels wide, expanded into the pixels of `part` only
// (bpp bytes each, rows packed, `out` zeroed by the caller). The work is bounded
// by the stream's length, never by the tile's claimed size.
void farendExpandRuns(const std::uint8_t* src, std::uint64_t length, int bpp, int tileWidth, const FarendTilePart& part,
                      std::uint8_t* out);

// `out` holds the part's pixels afterwards; its capacity is reused between calls.
bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, const FarendTilePart& part, std::vector<std::uint8_t>& out);
bool decompressPatchUDP(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint64_t pixels,
                        std::uint32_t encoding, std::vector<std::uint8_t>& out);
// Either of the two for a tile request; a UDP tile is decoded whole (its packet
// fills a region of its own), `part` applies to TCP rectangles.
bool farendDecode(const FarendRequest& r, const FarendTilePart& part, std::vector<std::uint8_t>& out);
// The whole rectangle of a request.
FarendTilePart farendWholeTile(const FarendRequest& r);

void rthd_free(void* p);
void jpeglet_free(void* p);
