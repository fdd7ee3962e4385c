/*
 * Converts B, G, R pixels to YCbCr by looking each colour up in a table of ready output bytes. The
 * table is filled from per-channel products with 10 fraction bits, on the first conversion that
 * asks for it, and is then shared by the process. The row function falls back to the computed
 * kernel when the table has no memory, while the exported function checks for the table first and
 * returns -4 instead.
 */
#include "jclColorTable.h"

#include <cstdlib>

#include "jclPrimitives.h"
#include "kelEnv.h"

namespace jcl {

namespace {

// i * c * 1024 truncated toward zero, c taken in single precision.
int product(int i, float c) {
    return static_cast<int>(static_cast<double>(c) * i * 1024.0);
}

// [B][G][R][3]; null when there is no memory for it. Never freed.
uint8_t* buildTable() {
    int ry[256], gy[256], by[256], rcb[256], gcb[256], half[256], gcr[256], bcr[256];
    for (int i = 0; i < 256; ++i) {
        ry[i] = product(i, 0.299f);
        gy[i] = product(i, 0.587f);
        by[i] = product(i, 0.114f);
        rcb[i] = product(i, -0.16874f);
        gcb[i] = product(i, -0.33126f);
        half[i] = product(i, 0.5f);
        gcr[i] = product(i, -0.41869f);
        bcr[i] = product(i, -0.08131f);
    }
    uint8_t* t = static_cast<uint8_t*>(std::malloc(size_t(256) * 256 * 256 * 3));
    if (!t) return nullptr;
    uint8_t* e = t;
    for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; ++g)
            for (int r = 0; r < 256; ++r, e += 3) {
                // No rounding term is added, so the sum is cut off: white gives 78074 + 153277 +
                // 29767 = 261118, which shifts down to 254.
                e[0] = static_cast<uint8_t>((ry[r] + gy[g] + by[b]) >> 10);
                // 131072 is 128 << 10. It centres the chroma and keeps the sum positive before the
                // shift.
                e[1] = static_cast<uint8_t>((rcb[r] + gcb[g] + half[b] + 131072) >> 10);
                e[2] = static_cast<uint8_t>((half[r] + gcr[g] + bcr[b] + 131072) >> 10);
            }
    return t;
}

// Built by the first caller; the others wait until it is complete.
const uint8_t* table() {
    // A failed allocation is remembered as null too, so it is not tried again.
    static const uint8_t* const t = buildTable();
    return t;
}

}  // namespace

bool colorTableSelected() {
    static const bool on = kelEnv::getInt("PXS_COLOR_CONVERSION", 0) == 1;
    return on;
}

void bgrToYccTable(const uint8_t* src, int pixelSize, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const uint8_t* t = table();
    if (!t) {  // no memory for the table: the computed conversion instead
        kernels().rgbToYcc(src, pixelSize, true, n, y, cb, cr);
        return;
    }
    for (int i = 0; i < n; ++i, src += pixelSize) {
        // The index must match the loop order of buildTable: B slowest, R fastest, three bytes per
        // colour.
        const uint8_t* e = t + (size_t(src[0]) << 16 | size_t(src[1]) << 8 | src[2]) * 3;
        y[i] = e[0];
        cb[i] = e[1];
        cr[i] = e[2];
    }
}

}  // namespace jcl

extern "C" int kelBGRToYCbCr_JPEG_8u_C3P3R(const uint8_t* src, int srcStride, uint8_t* planes[3], int planeStride,
                                           int width, int height) {
    if (!jcl::table()) return -4;
    for (int r = 0; r < height; ++r)
        jcl::bgrToYccTable(src + size_t(r) * srcStride, 3, width, planes[0] + size_t(r) * planeStride,
                           planes[1] + size_t(r) * planeStride, planes[2] + size_t(r) * planeStride);
    return 0;
}
