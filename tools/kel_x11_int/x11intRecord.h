// The window requests that kel_x11_int intercepts with RECORD, applied to its
// cache: CreateWindow, DestroyWindow, ReparentWindow and ConfigureWindow.
//
// The bytes come from other clients, in their own byte order; every field is
// read only when the request really holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x11intCache.h"

namespace x11int {

// Core request opcodes that are intercepted.
constexpr uint8_t kCreateWindow = 1;
constexpr uint8_t kDestroyWindow = 4;
constexpr uint8_t kReparentWindow = 7;
constexpr uint8_t kConfigureWindow = 12;

// Applies one request; swapped: the client's byte order differs from ours.
void applyRequest(WindowCache& cache, const unsigned char* data, size_t size, bool swapped);

}  // namespace x11int
