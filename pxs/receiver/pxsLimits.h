// Caps on what the network may make the receiver allocate. Every size taken
// from a message is computed in 64 bits and compared with these before it sizes
// or addresses memory.
#pragma once

#include <cstdint>

// A decoded frame or UDP region: 8192 x 8192 pixels of 4 bytes. Also the most
// compressed data that frames still waiting for their end may hold together.
constexpr std::uint64_t PXS_MAX_IMAGE_BYTES = std::uint64_t(256) << 20;

// Frames whose end has not arrived yet, per connection; beyond it the oldest is dropped.
constexpr int PXS_MAX_OPEN_FRAMES = 16;

// Windows with a UDP frame being gathered, per connection.
constexpr unsigned PXS_MAX_UDP_WINDOWS = 64;

// Datagrams waiting to be filed, per connection: PXS_UDP_SKIP_THRESHOLD or its
// default, and never more than the cap whatever it asks for (6 MB of 1500-byte
// datagrams).
constexpr int PXS_UDP_SKIP_THRESHOLD_DEFAULT = 500;
constexpr int PXS_MAX_UDP_QUEUE = 4096;

// Bytes of a width x height image of 4-byte pixels; 0 when either is not
// positive or the image passes the cap.
inline std::uint64_t pxsImageBytes(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    return bytes > PXS_MAX_IMAGE_BYTES ? 0 : bytes;
}
