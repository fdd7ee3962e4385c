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

// The run stream of the run-length codec (4-byte runs: three bytes and count-1)
// expanded into pixels of bpp bytes; stops at the end of the output.
void farendExpandRuns(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint8_t* out,
                      std::uint64_t outSize);

bool decompressPatch(const std::uint8_t* src, std::uint64_t length, int bpp, int width, int height,
                     std::uint32_t encoding, std::vector<std::uint8_t>& out);
bool decompressPatchUDP(const std::uint8_t* src, std::uint64_t length, int bpp, std::uint64_t pixels,
                        std::uint32_t encoding, std::vector<std::uint8_t>& out);
// Either of the two for a tile request.
bool farendDecode(const FarendRequest& r, std::vector<std::uint8_t>& out);

void rthd_free(void* p);
void jpeglet_free(void* p);
