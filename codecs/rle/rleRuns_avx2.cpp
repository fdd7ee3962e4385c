// AVX2 twins of the scalar run code: eight 4-byte pixels compared or filled
// at a time. The scalar code stays the reference and handles run starts, short
// runs and tails, so both produce identical bytes. 3-byte pixels have no
// vector path.
#include "rleRuns.h"

#include "rlePacket.h"
#include "rleRunsCommon.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace rle {

namespace {

#define RLE_AVX2 __attribute__((target("avx2")))

// Emits the run [start, end] (split at the 256-pixel limit); false once
// maxRuns runs are out, with *col after the last run emitted.
inline bool emit(const std::uint8_t* row, unsigned start, unsigned end, std::uint8_t*& out, unsigned& n,
                 unsigned maxRuns, unsigned* col) {
    std::uint32_t v = load32(row + std::size_t(start) * 4) & RGB_MASK;
    unsigned len = end - start + 1;
    if (__builtin_expect(len <= MAX_RUN && n < maxRuns, 1)) {
        store32(out, makeRun(v, len));
        out += RUN_BYTES;
        ++n;
        return true;
    }
    while (len > 0) {
        if (n == maxRuns) {
            *col = start;
            return false;
        }
        unsigned piece = len < MAX_RUN ? len : MAX_RUN;
        store32(out, makeRun(v, piece));
        out += RUN_BYTES;
        ++n;
        start += piece;
        len -= piece;
    }
    return true;
}

// Bit k of the result: pixel k of the eight at p differs from its right neighbour.
RLE_AVX2 inline unsigned runEnds8(const std::uint8_t* p, __m256i mask, __m256i* pixels) {
    __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask);
    __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)), mask);
    *pixels = a;
    return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)))) & 0xFF;
}

// Emits the runs that end at the set bits of `ends` (bit k: pixel i + k);
// false once maxRuns runs are out.
inline bool emitEnds(const std::uint8_t* row, unsigned ends, unsigned i, unsigned& start, std::uint8_t*& out,
                     unsigned& n, unsigned maxRuns, unsigned* col) {
    while (ends) {
        unsigned end = i + static_cast<unsigned>(__builtin_ctz(ends));
        ends &= ends - 1;
        if (!emit(row, start, end, out, n, maxRuns, col)) return false;
        start = end + 1;
    }
    return true;
}

// Run ends are found sixteen, then eight pixels at a time: a mask bit says
// that a pixel differs from its right neighbour. Flat areas cost one test per
// sixteen pixels, short runs a bit scan each, and neither a mispredicted branch
// per pixel. A block of single pixels is its own runs (the masked pixels).
RLE_AVX2 unsigned encodeRow4(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                             unsigned* runs) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(RGB_MASK));
    unsigned n = 0;
    unsigned start = col;  // first pixel of the open run
    unsigned i = col;
    if (maxRuns == 0 || col >= width) {
        *runs = 0;
        return col;
    }
    auto stop = [&] {
        *runs = n;
        return col;
    };
    // Blocks whose right neighbours all lie in the row.
    for (; i + 16 < width; i += 16) {
        const std::uint8_t* p = row + std::size_t(i) * 4;
        __m256i lo, hi;
        unsigned ends = runEnds8(p, mask, &lo) | runEnds8(p + 32, mask, &hi) << 8;
        if (ends == 0) continue;
        if (ends == 0xFFFF && start == i && n + 16 <= maxRuns) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), hi);
            out += 16 * RUN_BYTES;
            n += 16;
            start = i + 16;
            continue;
        }
        if (!emitEnds(row, ends, i, start, out, n, maxRuns, &col)) return stop();
    }
    for (; i + 8 < width; i += 8) {
        __m256i px;
        unsigned ends = runEnds8(row + std::size_t(i) * 4, mask, &px);
        if (!emitEnds(row, ends, i, start, out, n, maxRuns, &col)) return stop();
    }
    for (; i + 1 < width; ++i)
        if ((load32(row + std::size_t(i) * 4) & RGB_MASK) != (load32(row + std::size_t(i + 1) * 4) & RGB_MASK)) {
            if (!emit(row, start, i, out, n, maxRuns, &col)) return stop();
            start = i + 1;
        }
    col = width;
    emit(row, start, width - 1, out, n, maxRuns, &col);
    return stop();
}

RLE_AVX2 std::uint64_t runPixels(const std::uint8_t* runs, std::size_t count) {
    __m256i acc = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs + i * RUN_BYTES));
        // Length bytes down to the low byte of each word, then summed in 64 bits.
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_srli_epi32(x, 24), zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + i + scalar::runPixels(runs + i * RUN_BYTES, count - i);
}

// Two passes over chunks of pixels: the runs are first laid out in a small
// buffer with whole-vector stores that may run past a run's end (the next run
// overwrites them), then blended into the destination keeping every fourth
// byte. The destination is touched once, with wide loads and stores, and no
// load waits on an overlapping store.
RLE_AVX2 void expand4(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst) {
    constexpr unsigned CHUNK = 2048;
    // A chunk is closed after the run that reaches CHUNK pixels, so it may
    // hold a whole run more, and the stores run up to 16 pixels past a run.
    alignas(32) std::uint32_t chunk[CHUNK + MAX_RUN + 16];
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(~RGB_MASK));
    std::size_t r = 0;
    while (r < count) {
        unsigned fill = 0;
        while (fill < CHUNK && r < count) {
            if (r + 8 <= count) {
                // Eight runs of one pixel each are their own pixels.
                __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs + r * RUN_BYTES));
                if (_mm256_testz_si256(w, keep)) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + fill), w);
                    fill += 8;
                    r += 8;
                    continue;
                }
            }
            const std::uint32_t w = load32(runs + r * RUN_BYTES);
            ++r;
            const unsigned n = (w >> 24) + 1;
            // Sixteen pixels whatever the length: short runs of varying length
            // then take no branch that depends on it.
            const __m256i v = _mm256_set1_epi32(static_cast<int>(w & RGB_MASK));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + fill), v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + fill + 8), v);
            for (unsigned k = 16; k < n; k += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + fill + k), v);
            fill += n;
        }
        unsigned k = 0;
        for (; k + 8 <= fill; k += 8) {
            __m256i* q = reinterpret_cast<__m256i*>(dst + std::size_t(k) * 4);
            __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk + k));
            __m256i x = _mm256_and_si256(_mm256_loadu_si256(q), keep);
            _mm256_storeu_si256(q, _mm256_or_si256(x, c));
        }
        for (; k < fill; ++k)
            fill4(dst + std::size_t(k) * 4, chunk[k], 1);
        dst += std::size_t(fill) * 4;
    }
}

const Kernels avx2Set = {"avx2", encodeRow4, scalar::encodeRow3, runPixels, expand4, scalar::expand3};

}  // namespace

const Kernels* vectorKernels() {
    return __builtin_cpu_supports("avx2") ? &avx2Set : nullptr;
}

}  // namespace rle

#else

namespace rle {
const Kernels* vectorKernels() {
    return nullptr;
}
}  // namespace rle

#endif
