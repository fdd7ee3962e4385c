// The farend's two codecs, loaded by name from the codec folder of its word
// size, and the decoding glue: TCP rectangles by the JPEG codec or by the
// run-length codec's run code linked in (the farend loads no run-length
// plug-in), UDP tiles by the tiles codec.
//
// A rectangle is decoded into the part of it that shows, never into the whole
// rectangle a message claims: runs are expanded into the part only, and a JPEG
// frame is decoded at the size its header gives (its pixels fill the rectangle
// from the first row on) before the part is taken from it.
#pragma once

#include <cstdint>
#include <vector>

struct FarendRequest;
struct FarendImageSize;
class kelCodecAdmin;

// The largest window side and image side the farend builds.
constexpr int kFarendMaxSide = 16384;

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

// `out` holds the part's pixels afterwards (black where the data does not
// reach); its capacity is reused between calls. The part lies in the tile and
// has sides of at most kFarendMaxSide. Work and memory are bounded by the part
// and the data (for JPEG, the frame's own size), not by the tile's claimed size.
bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, const FarendTilePart& part, std::vector<std::uint8_t>& out);
bool decompressPatchUDP(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint64_t pixels,
                        std::uint32_t encoding, std::vector<std::uint8_t>& out);
// Either of the two for a tile request; a UDP tile is decoded whole (its packet
// fills a region of its own), `part` applies to TCP rectangles.
bool farendDecode(const FarendRequest& r, const FarendTilePart& part, std::vector<std::uint8_t>& out);
// The whole rectangle of a request.
FarendTilePart farendWholeTile(const FarendRequest& r);

// What of a tile shows in a window's image. The painter and a receiver that decodes in its own thread
// clip with this one function, before anything is decoded or sized: a small
// message may claim a huge rectangle.
struct FarendVisiblePart {
    enum Kind {
        kShows,
        kOutside,  // nothing of it is in the image
        kRefused,  // a side over kFarendMaxSide, or a pixel size other than 3 or 4
    };
    Kind kind = kRefused;
    FarendTilePart part;  // in the tile's own row order (see farendCopyTile)
    int x = 0, y = 0;     // where the part lands in the image
};
FarendVisiblePart farendVisiblePart(const FarendRequest& r, const FarendImageSize& image);

// For a receiver that decodes in its own thread: the part of a TCP rectangle
// that shows in the window's image as it is now (none built yet: nothing) is
// decoded here, and the request becomes that part's pixels at its place. A
// rectangle that shows nothing or is refused is left as it is: the painter
// clips it the same way and counts it toward its frame. False when data that
// shows does not decode.
bool farendDecodeAhead(FarendRequest& r, const FarendImageSize& image);

void rthd_free(void* p);
void jpeglet_free(void* p);
