// The unit in which the command stream travels. The application side, every
// transport plug-in and the render server compile this one definition, so the
// field order and types are part of the plug-in interface (checked in
// TransportLayout.cpp).
#pragma once

#include <cstdint>

// Header flags of a data header.
enum : uint16_t {
    DATA_FLAG_SYNC = 1,     // the application waits for an acknowledgement
    DATA_FLAG_REPLIES = 2,  // the servers answer this buffer in a reply phase
    // The application side takes part in the buffer's all-gather: each server's
    // all-gather also hands its own part to the application side, as a gather.
    DATA_FLAG_ALL_GATHER = 4,
};

class DataBuffer {
public:
    // Largest capacity a buffer may have. Lengths come from the stream, so a
    // request above this is refused rather than handed to the allocator.
    static constexpr int32_t MAX_CAPACITY = 1 << 30;

    // Allocates `capacity` bytes. When the allocation fails (or the capacity is
    // negative or above MAX_CAPACITY) data stays null and capacity 0; callers
    // check valid().
    DataBuffer(int32_t capacity, int unused = 0);
    ~DataBuffer();

    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    bool valid() const { return data != nullptr; }

    // Ready for filling: the whole capacity is usable, swap marker cleared,
    // header flags kept.
    void setup();
    // Ready for decoding `len` received bytes. Returns swap.
    bool setup_inc(int32_t len, uint16_t flags, bool swap);

    // Bytes filled so far (sending side).
    int32_t filled() const { return static_cast<int32_t>(cursor - data); }

    uint8_t* data = nullptr;
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    uint16_t headerFlags = 0;
    uint16_t swapBytes = 0;
};
