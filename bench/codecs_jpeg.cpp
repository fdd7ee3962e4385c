// The JPEG codec against TurboJPEG, single thread, at the same quality,
// sampling and pixel format (4-byte B, G, R, X pixels, as the system reads
// frames back): compress and decompress of a rendered scene, a desktop and
// noise at 1920 x 1080 and 3840 x 2160, qualities 75, 90 and 97, sampling
// 4:4:4, 4:2:2 and 4:2:0. Each row gives our speed as a ratio of TurboJPEG's
// (above 1: faster), and the detail our stream's size as a ratio of its and
// the PSNR of our decoded picture minus the PSNR of its.
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "codecs_jpeg.h"
#include "jclCodec.h"
#include "jclTestImages.h"

namespace {

using jcltest::Picture;

struct Config {
    Picture picture;
    const char* pictureName;
    int w, h, quality, sampling;  // sampling: 0 4:4:4, 1 4:2:2, 2 4:2:0
    // Gives, for example, "scene/1920x1080/q75/444". It serves both as part of the benchmark names
    // and as the key of figures(), so it has to include every setting that differs between
    // configurations.
    std::string name() const {
        static const char* samp[] = {"444", "422", "420"};
        return std::string(pictureName) + "/" + std::to_string(w) + "x" + std::to_string(h) + "/q" +
               std::to_string(quality) + "/" + samp[sampling];
    }
};

// Ours against TurboJPEG's: a sizeRatio below 1 means our stream is smaller, a psnrDiff above 0
// that our decoded picture is closer to the source.
struct Figures {
    double sizeRatio = 0, psnrDiff = 0;
};

// Filled on the first call with 3 pictures x 2 sizes x 3 qualities x 3 samplings = 54 entries.
// Registration and printing both walk this list, so the rows come out in its order.
std::vector<Config>& configs() {
    static std::vector<Config> all;
    if (all.empty())
        for (auto [pic, name] : {std::pair{Picture::Scene, "scene"}, std::pair{Picture::Desktop, "desktop"},
                                 std::pair{Picture::Noise, "noise"}})
            for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
                for (int q : {75, 90, 97})
                    for (int s : {0, 1, 2})
                        all.push_back({pic, name, w, h, q, s});
    return all;
}

// Filled while the program runs, one entry per configuration name, and kept across rounds, unlike
// the reporter's rates.
std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> f;
    return f;
}

// Pictures are made once per kind and size.
const std::vector<unsigned char>& picture(const Config& c) {
    static std::map<std::string, std::vector<unsigned char>> cache;
    // The key holds the width but not the height, which is enough as long as each width in
    // configs() goes with one height.
    const std::string key = std::string(c.pictureName) + std::to_string(c.w);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, jcltest::makePicture(c.picture, c.w, c.h, 4, 17)).first;
    // References into a std::map stay valid when other pictures are added later, so callers may
    // hold on to them.
    return it->second;
}

// Indexed by Config::sampling, so the order must match that of the names in Config::name().
const TJSAMP kTjSampling[] = {TJSAMP_444, TJSAMP_422, TJSAMP_420};

// Copies the stream into a vector and frees the encoder's buffer. turboCompress does the same, so
// both timings carry the same extra work.
std::vector<unsigned char> oursCompress(const Config& c) {
    kelJCLArgs_type args{1972, c.quality, c.sampling, int(KEL_GL_RGBA), 0};
    int length = 0;
    jclFreeFn freeFn = nullptr;
    unsigned char* out = kel_jpeg_encode(picture(c).data(), c.w, c.h, &args, &length, &freeFn, 4);
    std::vector<unsigned char> v(out, out + length);
    jpeg_free(out);
    return v;
}

std::vector<unsigned char> turboCompress(tjhandle tj, const Config& c) {
    // A null pointer makes TurboJPEG allocate the output buffer itself, which is why it is
    // released with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, picture(c).data(), c.w, c.w * 4, c.h, TJPF_BGRX, &out, &size, kTjSampling[c.sampling], c.quality,
                0);
    std::vector<unsigned char> v(out, out + size);
    tjFree(out);
    return v;
}

// Encodes the picture with both codecs, decodes each stream with its own side's decoder and
// compares both results with the source. The PSNR difference therefore covers encoder and decoder
// together. It makes its own handles, as it is called from a benchmark as well as from
// printJpegRows.
void measureFigures(const Config& c) {
    tjhandle tj = tjInitCompress(), td = tjInitDecompress();
    const auto ours = oursCompress(c), theirs = turboCompress(tj, c);
    std::vector<unsigned char> a(size_t(c.w) * c.h * 4), b(a.size());
    jclDecodeFrame(ours.data(), unsigned(ours.size()), a.data(), a.size(), 4);
    tjDecompress2(td, theirs.data(), theirs.size(), b.data(), c.w, c.w * 4, c.h, TJPF_BGRX, 0);
    const auto& px = picture(c);
    // A count of pixels, not bytes.
    const size_t n = size_t(c.w) * c.h;
    // Streams of 900,000 and 1,000,000 bytes give a size ratio of 0.9; PSNRs of 38.2 and 38.0 dB
    // give a difference of +0.2.
    figures()[c.name()] = {double(ours.size()) / double(theirs.size()),
                           jcltest::psnr(px.data(), 4, a.data(), 4, n) - jcltest::psnr(px.data(), 4, b.data(), 4, n)};
    tjDestroy(tj);
    tjDestroy(td);
}

}  // namespace

void registerJpegBenchmarks() {
    for (const Config& c : configs()) {
        const std::string base = "jpeg/" + c.name();
        // Size of the raw frame, so that speeds count picture bytes whatever the size of the
        // stream.
        const int64_t bytes = int64_t(c.w) * c.h * 4;
        // The lambda copies c and bytes because it runs long after this loop; a reference to bytes
        // would dangle by then.
        benchmark::RegisterBenchmark((base + "/ours/compress").c_str(),
                                     [c, bytes](benchmark::State& state) {
                                         // Called for its side effect: it puts the picture in the
                                         // cache before the loop, so that making it is not timed.
                                         picture(c);
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(oursCompress(c).size());
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                     })
            ->MinTime(0.1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/turbo/compress").c_str(),
                                     [c, bytes](benchmark::State& state) {
                                         // One handle serves all passes, which keeps its creation
                                         // out of the measured time.
                                         tjhandle tj = tjInitCompress();
                                         picture(c);
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(turboCompress(tj, c).size());
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                         tjDestroy(tj);
                                     })
            ->MinTime(0.1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/ours/decompress").c_str(),
                                     [c, bytes](benchmark::State& state) {
                                         // The stream and the output buffer are made before the
                                         // loop, so only decoding is timed.
                                         const auto stream = oursCompress(c);
                                         std::vector<unsigned char> out(static_cast<size_t>(bytes));
                                         for (auto _ : state)
                                             jclDecodeFrame(stream.data(), unsigned(stream.size()), out.data(),
                                                            out.size(), 4);
                                         // The figures come after the timed loop and so do not
                                         // affect the rate. Google Benchmark may call this body
                                         // several times while it looks for an iteration count;
                                         // the lookup keeps the work to one time.
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                         // Sizes and PSNR do not change from round to round.
                                         if (!figures().count(c.name())) measureFigures(c);
                                     })
            ->MinTime(0.1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/turbo/decompress").c_str(),
                                     [c, bytes](benchmark::State& state) {
                                         // The compressor handle is needed only to make the
                                         // stream; the loop uses the decompressor handle.
                                         tjhandle tj = tjInitCompress(), td = tjInitDecompress();
                                         const auto stream = turboCompress(tj, c);
                                         std::vector<unsigned char> out(static_cast<size_t>(bytes));
                                         for (auto _ : state)
                                             tjDecompress2(td, stream.data(), stream.size(), out.data(), c.w, c.w * 4,
                                                           c.h, TJPF_BGRX, 0);
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                         tjDestroy(tj);
                                         tjDestroy(td);
                                     })
            ->MinTime(0.1)
            ->Unit(benchmark::kMillisecond);
    }
}

void printJpegRows(const wlnbench::RatioReporter& reporter, wlnbench::Table& table) {
    for (const Config& c : configs()) {
        const std::string base = "jpeg/" + c.name();
        // A configuration that was not selected has no rates and is skipped here, before
        // measureFigures would encode and decode it for nothing.
        bool ran = false;
        for (const char* op : {"compress", "decompress"})
            ran = ran || reporter.rate(base + "/ours/" + op + "/min_time:0.100") > 0;
        if (!ran) continue;
        // Needed when only the compress benchmarks were selected, since it is our decompress
        // benchmark that measures the figures.
        if (!figures().count(c.name())) measureFigures(c);
        const Figures& f = figures()[c.name()];
        table.section("jpeg", "JPEG speed against TurboJPEG's at the same settings, one thread");
        for (const char* op : {"compress", "decompress"}) {
            // Google Benchmark names a run by its options too.
            const std::string suffix = std::string("/") + op + "/min_time:0.100";
            const double ours = reporter.rate(base + "/ours" + suffix),
                         theirs = reporter.rate(base + "/turbo" + suffix);
            // A filter may have left out one side or one direction; a ratio needs both rates.
            if (ours <= 0 || theirs <= 0) continue;
            // Rates of 2.4e8 and 2.0e8 give 1.2 and "240 vs 200 MB/s". The group drops the
            // configuration, so all 54 rows of a direction can be summarised as one.
            table.row("jpeg", std::string("jpeg ") + op + " " + c.name() + " / TurboJPEG", "higher", ours / theirs,
                      wlnbench::Table::format("size x%.3f, PSNR %+.2f dB; %.0f vs %.0f MB/s", f.sizeRatio, f.psnrDiff,
                                              ours / 1e6, theirs / 1e6),
                      std::string("jpeg ") + op + " / TurboJPEG");
        }
    }
}
