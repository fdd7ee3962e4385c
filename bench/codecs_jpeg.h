// The JPEG rows of the codec benchmark (codecs_jpeg.cpp).
#pragma once

#include "bench_util.h"

void registerJpegBenchmarks();
// One row per configuration and direction, grouped by direction.
void printJpegRows(const wlnbench::RatioReporter& reporter, wlnbench::Table& table);
