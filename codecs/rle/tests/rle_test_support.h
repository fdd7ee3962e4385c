// Helpers for the run-length tests: images, compression into vectors and
// packet surgery.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kelCodec.h"
#include "rlePacket.h"

namespace rletest {

using Bytes = std::vector<std::uint8_t>;

// Pixels with long runs, short runs and noise, so that every run length and
// the 256-pixel limit occur; the fourth byte of 4-byte pixels is random.
inline Bytes randomImage(unsigned width, unsigned height, unsigned bpp, unsigned seed) {
    // mt19937 yields the same sequence for a seed everywhere, so a failing image can be reproduced
    // from its arguments.
    std::mt19937 rng(seed);
    Bytes img(std::size_t(width) * height * bpp);
    std::size_t i = 0, n = std::size_t(width) * height;
    while (i < n) {
        unsigned kind = rng() % 4;
        // A quarter of the stretches are 1 to 700 pixels long, a quarter 1 to 12, and the
        // remaining half single pixels.
        std::size_t len = kind == 0 ? 1 + rng() % 700 : kind == 1 ? 1 + rng() % 12 : 1;
        // A third of the stretches share one fixed colour, so neighbours can merge into a longer
        // run. Its bytes are stored low first: 30, 20, 10.
        std::uint32_t colour = rng() % 3 == 0 ? 0x102030u : rng();
        for (std::size_t k = 0; k < len && i < n; ++k, ++i) {
            std::uint8_t* p = &img[i * bpp];
            p[0] = colour & 0xFF;
            p[1] = (colour >> 8) & 0xFF;
            p[2] = (colour >> 16) & 0xFF;
            // Drawn anew for each pixel, so the fourth byte varies inside a run of one colour.
            if (bpp == 4) p[3] = static_cast<std::uint8_t>(rng());
        }
    }
    return img;
}

struct Collected {
    std::vector<Bytes> chunks;
};

inline void collect(unsigned char* data, unsigned length, void* user) {
    // Copies the bytes during the callback and frees nothing, unlike the callback in
    // compressFrame.
    static_cast<Collected*>(user)->chunks.emplace_back(data, data + length);
}

// Whole-frame stream; the codec's buffer is returned through the manager.
inline bool compressFrame(kelCodecMgr& mgr, const Bytes& img, unsigned bpp, unsigned w, unsigned h, Bytes& out) {
    // The lambda captures nothing so that it converts to a plain callback pointer; its state
    // travels through user instead.
    struct Sink {
        kelCodecMgr* mgr;
        Bytes* out;
        int calls = 0;
    } sink{&mgr, &out};
    bool ok = mgr.getCompressor()->compress(
        img.data(), bpp, 0, 0, 0, 0, w, h, 0, 0,
        [](unsigned char* data, unsigned length, void* user) {
            auto* s = static_cast<Sink*>(user);
            // The copy must come before the free below, which gives the buffer back.
            s->out->assign(data, data + length);
            ++s->calls;
            s->mgr->free(data);
        },
        &sink);
    // A whole frame must arrive in exactly one callback; none or several count as failure.
    return ok && sink.calls == 1;
}

inline std::vector<Bytes> compressPackets(kelCodecMgr& mgr, const Bytes& img, unsigned bpp, unsigned w, unsigned h,
                                          unsigned limit, unsigned window = 7, unsigned index = 3) {
    Collected c;
    // The additional number before the callback selects the packet overload of compress.
    mgr.getCompressor()->compress(img.data(), bpp, window, index, 11, 13, w, h, 0, limit, 0, collect, &c);
    return c.chunks;
}

inline rle::rlePacketHeader headerOf(const Bytes& packet) {
    rle::rlePacketHeader h{};
    // memcpy because the bytes of a vector need not be aligned for the header; the packet must
    // hold at least sizeof h bytes.
    std::memcpy(&h, packet.data(), sizeof h);
    return h;
}

inline void setHeader(Bytes& packet, const rle::rlePacketHeader& h) {
    // Overwrites the header in place and leaves the runs alone, so a test can alter single fields
    // of a real packet.
    std::memcpy(packet.data(), &h, sizeof h);
}

inline Bytes run(std::uint32_t rgb, unsigned length) {
    // The length is stored less one, so 1 to 256 fits a byte: run(0x102030, 256) gives the bytes
    // 30 20 10 FF.
    return {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), std::uint8_t(length - 1)};
}

inline Bytes packet(const rle::rlePacketHeader& h, const std::vector<Bytes>& runs) {
    Bytes p(sizeof h);
    // The header goes in as given; nothing is computed from the runs, so a test can make the two
    // disagree.
    setHeader(p, h);
    for (const Bytes& r : runs)
        p.insert(p.end(), r.begin(), r.end());
    return p;
}

}  // namespace rletest
