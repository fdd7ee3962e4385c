// The JPEG rows of the codec benchmark (codecs_jpeg.cpp).
#pragma once

#include "bench_util.h"

void registerJpegBenchmarks();
void printJpegRows(const wlnbench::RatioReporter& reporter, bool table);
