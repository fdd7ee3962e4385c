// Run building and expansion: the inner loops of the codec.
//
// Each operation exists as a scalar function, which is the reference, and, on
// x86, an AVX2 twin (rleRuns_avx2.cpp) that produces the same bytes. The set
// in use is chosen once, on first use, from what the processor offers;
// useScalar() forces the reference (tests compare the two, benchmarks show
// what the vector code gains).
//
// The functions trust their arguments: the callers in rleCompressor.cpp and
// rleDecompressor.cpp bound every read and write before calling them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rle {

struct Kernels {
    const char* name;
    // Builds the runs of one row from column `col` on, at most `maxRuns` of
    // them, into `out` (4 bytes a run). Returns the column after the last run
    // built and sets *runs to their number.
    unsigned (*encodeRow4)(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                           unsigned* runs);
    unsigned (*encodeRow3)(const std::uint8_t* row, unsigned col, unsigned width, std::uint8_t* out, unsigned maxRuns,
                           unsigned* runs);
    // Pixels that `count` runs stand for.
    std::uint64_t (*runPixels)(const std::uint8_t* runs, std::size_t count);
    // Writes `count` runs into consecutive pixels from dst on; 4-byte pixels
    // keep their fourth byte.
    void (*expand4)(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst);
    void (*expand3)(const std::uint8_t* runs, std::size_t count, std::uint8_t* dst);
};

// The set in use.
const Kernels& kernels();
// The scalar reference set.
const Kernels& scalarKernels();
// True: from now on kernels() is the scalar set; false: back to the best one.
void useScalar(bool scalar);

// The vector set, or null when this processor or build has none.
const Kernels* vectorKernels();

}  // namespace rle
