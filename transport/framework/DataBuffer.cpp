#include "DataBuffer.h"

#include <new>

DataBuffer::DataBuffer(int32_t cap, int) {
    if (cap < 0 || cap > MAX_CAPACITY) return;
    // At least one byte, so that an empty buffer still has a valid array.
    data = new (std::nothrow) uint8_t[cap > 0 ? cap : 1];
    if (data) {
        capacity = cap;
        cursor = data;
        end = data;
    }
}

DataBuffer::~DataBuffer() {
    delete[] data;
}

void DataBuffer::setup() {
    cursor = data;
    end = data + capacity;
    length = capacity;
    swapBytes = 0;
}

bool DataBuffer::setup_inc(int32_t len, uint16_t flags, bool swap) {
    // A received length never exceeds the array it was read into.
    if (len < 0) len = 0;
    if (len > capacity) len = capacity;
    length = len;
    cursor = data;
    end = data + len;
    headerFlags = flags;
    swapBytes = swap ? 1 : 0;
    return swap;
}
