/*
 * Keeps released image buffers for reuse, oldest first in a packed array, bounded by a count and a
 * byte total. keep() takes ownership of a malloc'd buffer and take() hands it on.
 */
#include "pxsSpareImages.h"

#include <cstdlib>

pxsSpareImages::~pxsSpareImages() {
    while (_count > 0)
        dropOldest();
}

unsigned char* pxsSpareImages::take(std::uint64_t size, std::uint64_t& capacity) {
    // Newest first, and the first that is large enough wins, even if a tighter fit exists.
    for (int i = _count - 1; i >= 0; --i) {
        if (_images[i].capacity < size) continue;
        unsigned char* image = _images[i].data;
        capacity = _images[i].capacity;
        _bytes -= capacity;
        for (int j = i + 1; j < _count; ++j)
            _images[j - 1] = _images[j];
        --_count;
        return image;
    }
    return nullptr;
}

void pxsSpareImages::keep(unsigned char* image, std::uint64_t capacity) {
    if (!image) return;
    if (capacity == 0 || capacity > BYTES) {
        std::free(image);
        return;
    }
    // Ends at the latest when empty, since capacity alone fits within BYTES.
    while (_count == LIMIT || _bytes + capacity > BYTES)
        dropOldest();
    _images[_count++] = Image{image, capacity};
    _bytes += capacity;
}

void pxsSpareImages::dropOldest() {
    std::free(_images[0].data);
    _bytes -= _images[0].capacity;
    for (int j = 1; j < _count; ++j)
        _images[j - 1] = _images[j];
    --_count;
}
