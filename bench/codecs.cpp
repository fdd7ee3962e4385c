// Codec throughput on 1920 x 1080 frames of three kinds (a desktop, a rendered
// scene, noise), as a ratio of memcpy of the same frame measured in the same
// run. Every codec is one row of `codecs` below: a name and how it compresses
// and decompresses a whole frame through the codec interface. Rates count raw
// frame bytes, so a ratio of 1 means as fast as copying the frame. Rows of a
// codec and direction share a group: the table sums them up over the images.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "codecs_jpeg.h"
#include "kelCodec.h"
#include "rleCodec.h"
#include "rleRuns.h"

namespace {

constexpr unsigned W = 1920, H = 1080, BPP = 4;
constexpr std::size_t FRAME = std::size_t(W) * H * BPP;

using Bytes = std::vector<unsigned char>;

struct Image {
    const char* name;
    Bytes pixels;
};

// Writes one pixel without a bounds check, so x must stay below W and y below H. The offset is (y
// * W + x) * 4: x = 2, y = 1 gives byte 7688.
void put(Bytes& img, unsigned x, unsigned y, std::uint32_t rgba) {
    std::memcpy(&img[(std::size_t(y) * W + x) * BPP], &rgba, 4);
}

// Cuts the rectangle off at the right and bottom edges, which desktop() relies on: its sixth
// window starts at x = 1160, y = 490 and would reach 2060 and 1090.
void rect(Bytes& img, unsigned x0, unsigned y0, unsigned w, unsigned h, std::uint32_t rgba) {
    for (unsigned y = y0; y < y0 + h && y < H; ++y)
        for (unsigned x = x0; x < x0 + w && x < W; ++x)
            put(img, x, y, rgba);
}

// Flat background, windows with title bars and borders, lines of small
// glyph-like marks, a few icons.
Bytes desktop() {
    Bytes img(FRAME);
    rect(img, 0, 0, W, H, 0xFF6B4A2Fu);
    // A fixed seed gives the same picture in every run, so figures from different runs stay
    // comparable.
    std::mt19937 rng(1);
    for (unsigned i = 0; i < 6; ++i) {
        unsigned x = 60 + i * 220, y = 40 + i * 90, w = 900, h = 600;
        rect(img, x, y, w, h, 0xFF808080u);
        rect(img, x + 2, y + 2, w - 4, 24, 0xFFA05020u);
        rect(img, x + 2, y + 28, w - 4, h - 30, 0xFFFFFFFFu);
        for (unsigned line = 0; line < 30; ++line)
            for (unsigned gx = x + 10; gx + 8 < x + w - 40; gx += 9) {
                if (rng() % 7 == 0) continue;  // a space
                std::uint32_t glyph = rng();
                // The low 12 bits of the draw pick strokes of 1 x 5 pixels: b % 6 is the column
                // and b / 6 the upper or lower half. Bit 7 draws in column 1, five pixels down.
                for (unsigned b = 0; b < 12; ++b)
                    if (glyph >> b & 1) rect(img, gx + b % 6, y + 40 + line * 18 + b / 6 * 5, 1, 5, 0xFF101010u);
            }
    }
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned y = 0; y < 48; ++y)
            for (unsigned x = 0; x < 48; ++x)
                put(img, 1800 + x % 48, 100 + i * 80 + y, 0xFF000000u | (x * 5 << 8) | y * 5);
    return img;
}

// Sky gradient by row, shaded spheres lit per pixel, flat-shaded boxes.
Bytes scene() {
    Bytes img(FRAME);
    for (unsigned y = 0; y < H; ++y)
        rect(img, 0, y, W, 1, 0xFF000000u | (255 - y * 100 / H) << 16 | (180 - y * 80 / H) << 8 | 90);
    rect(img, 0, 700, W, 380, 0xFF2E6B3Au);
    for (unsigned i = 0; i < 5; ++i)
        rect(img, 100 + i * 350, 600 - i * 40, 200, 150 + i * 30, 0xFF303090u + i * 0x1010);
    for (unsigned s = 0; s < 7; ++s) {
        // Signed, because the offsets from the centre go negative. Every sphere has to fit in the
        // frame, since put() does not clip: the last one has cx = 1760 and r = 150 and ends at x =
        // 1910.
        int cx = 200 + s * 260, cy = 400 + (s % 3) * 150, r = 60 + s * 15;
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x) {
                int d2 = x * x + y * y;
                if (d2 > r * r) continue;
                // Light fades from the centre to the rim and from left to right, and stays between
                // 0.3 and 1 so that c fits in a byte. The centre gets 0.65, so c = 165; the rim
                // gets 0.3, so c = 76.
                double light = 0.3 + 0.7 * (1.0 - (double(d2) / (r * r))) * (0.5 - 0.5 * x / r);
                unsigned c = static_cast<unsigned>(255 * light);
                put(img, cx + x, cy + y, 0xFF000000u | c << 16 | (c / 2) << 8 | c / 3);
            }
    }
    return img;
}

Bytes noise() {
    Bytes img(FRAME);
    std::mt19937 rng(7);
    // All four bytes are random, the fourth included, so neighbouring pixels are hardly ever equal
    // and runs rarely form.
    for (std::size_t i = 0; i < FRAME; i += 4) {
        std::uint32_t v = rng();
        std::memcpy(&img[i], &v, 4);
    }
    return img;
}

// One codec: compress a frame into `coded`, decompress `coded` into `out`.
struct Codec {
    const char* name;
    std::function<void()> setUp;  // run before each of its benchmarks
    // Not owned. Both entries of codecs() point to the same manager, so only setUp tells them
    // apart.
    kelCodecMgr* mgr;
    unsigned quality;  // the whole-frame form's value 9
};

struct Coded {
    kelCodecMgr* mgr;
    unsigned char* data = nullptr;
    unsigned length = 0;
};

// The callback that compress() passes along with a Coded as `user`. It stores the pointer and
// length without copying the bytes, so the buffer must go back through the manager's free() after
// use.
void keep(unsigned char* data, unsigned length, void* user) {
    auto* c = static_cast<Coded*>(user);
    c->data = data;
    c->length = length;
}

// Compresses the whole frame. Callers use `coded` as soon as this returns true, so keep() has to
// have run by then.
bool compress(const Codec& codec, const Bytes& img, Coded& coded) {
    coded.mgr = codec.mgr;
    return codec.mgr->getCompressor()->compress(img.data(), BPP, 0, 0, 0, 0, W, H, 0, codec.quality, keep, &coded);
}

// Built on the first call and then left unchanged: the registered benchmarks hold references to
// the elements, which a growing vector would invalidate.
std::vector<Image>& images() {
    static std::vector<Image> all = {{"desktop", desktop()}, {"scene", scene()}, {"noise", noise()}};
    return all;
}

std::vector<Codec>& codecs() {
    static rleCodecMgr rle;
    static std::vector<Codec> all = {
        {"rle", [] { rle::useScalar(false); }, &rle, 0},
        {"rle scalar", [] { rle::useScalar(true); }, &rle, 0},
    };
    return all;
}

// Only registers; the bodies run later, from runRounds. Names such as "rle/desktop/compress" are
// put together again in main to look up the rates, so both places must change together.
void registerAll() {
    for (const Image& img : images()) {
        benchmark::RegisterBenchmark((std::string("memcpy/") + img.name).c_str(), [&img](benchmark::State& state) {
            // Allocated and zero-filled before the loop, so the timing covers the copy alone.
            Bytes out(FRAME);
            for (auto _ : state) {
                std::memcpy(out.data(), img.pixels.data(), FRAME);
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(state.iterations() * FRAME);
        });
        for (const Codec& codec : codecs()) {
            std::string base = std::string(codec.name) + "/" + img.name;
            benchmark::RegisterBenchmark((base + "/compress").c_str(), [&img, &codec](benchmark::State& state) {
                // Done in the body and not at registration, because the benchmark that ran before
                // may have left the other setting in force.
                codec.setUp();
                for (auto _ : state) {
                    Coded coded;
                    if (!compress(codec, img.pixels, coded)) {
                        // The reporter passes over a run with an error, so its rate stays 0 and
                        // main prints no row for it.
                        state.SkipWithError("compress failed");
                        break;
                    }
                    // Each pass frees its own result, so the measured time includes releasing the
                    // buffer.
                    codec.mgr->free(coded.data);
                }
                state.SetBytesProcessed(state.iterations() * FRAME);
            });
            benchmark::RegisterBenchmark((base + "/decompress").c_str(), [&img, &codec](benchmark::State& state) {
                codec.setUp();
                // Compressed once, before the loop; every pass then decodes the same stream into
                // the same buffer.
                Coded coded;
                Bytes out(FRAME);
                if (!compress(codec, img.pixels, coded)) {
                    state.SkipWithError("compress failed");
                    return;
                }
                kelDecompressor* dec = codec.mgr->getDecompressor();
                for (auto _ : state) {
                    if (!dec->decompress(coded.data, coded.length, BPP, KEL_GL_RGBA, out.data(), FRAME)) {
                        state.SkipWithError("decompress failed");
                        break;
                    }
                    benchmark::ClobberMemory();
                }
                // Raw size over coded size: a stream of 829,440 bytes for the 8,294,400-byte frame
                // gives 10. It appears in the console report only, not in the rows.
                state.counters["ratio"] = double(FRAME) / coded.length;
                codec.mgr->free(coded.data);
                state.SetBytesProcessed(state.iterations() * FRAME);
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    registerJpegBenchmarks();
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("codecs");
    wlnbench::runRounds(argc, argv, reporter, [&](int) {
        for (const Image& img : images()) {
            const double ref = reporter.rate(std::string("memcpy/") + img.name);
            // Without the memcpy figure, for example when a filter left it out, there is nothing
            // to divide by.
            if (ref <= 0) continue;
            table.section("ratios", "frame bytes per second against memcpy of the same frame");
            for (const Codec& codec : codecs())
                for (const char* op : {"compress", "decompress"}) {
                    const double r = reporter.rate(std::string(codec.name) + "/" + img.name + "/" + op);
                    if (r <= 0) continue;
                    const std::string what = std::string(codec.name) + " " + op;
                    // At 4e9 against 1e10 bytes per second the value is 0.4 and the detail "4000
                    // vs 10000 MB/s". The group leaves out the image name, which is what joins the
                    // three images.
                    table.row("ratios", what + ", " + img.name + " / memcpy", "higher", r / ref,
                              wlnbench::Table::format("%.0f vs %.0f MB/s", r / 1e6, ref / 1e6), what + " / memcpy");
                }
        }
        printJpegRows(reporter, table);
    });
    return 0;
}
