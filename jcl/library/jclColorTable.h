// The system's own B, G, R to YCbCr conversion through one process-wide table
// of every colour (48 MiB, built on first use), chosen by PXS_COLOR_CONVERSION=1.
#pragma once

#include <cstdint>

namespace jcl {

// Whether PXS_COLOR_CONVERSION selects the table; read once per process.
bool colorTableSelected();
// n pixels of pixelSize bytes (B, G, R first) to three planes through the table.
void bgrToYccTable(const uint8_t* src, int pixelSize, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);

}  // namespace jcl

extern "C" __attribute__((visibility("default"))) int kelBGRToYCbCr_JPEG_8u_C3P3R(const uint8_t* src, int srcStride,
                                                                                  uint8_t* planes[3], int planeStride,
                                                                                  int width, int height);
