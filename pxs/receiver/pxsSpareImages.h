// Decoded-image buffers kept from one frame to the next. The image of a TCP
// frame that goes back to the painter's pool is kept here, and the next frame
// to be decoded takes it, so that a steady stream decodes into buffers whose
// pages are already in place. A new frame-sized buffer faults each of its pages
// in while the decoder writes it; where page faults are dear (virtual
// machines) that costs more than the decoding itself, and the memory allocator
// hands such buffers out whenever it has given a freed one back to the system.
//
// Bounded: at most LIMIT buffers and BYTES bytes together. A buffer kept when
// the store is full pushes the oldest ones out; a buffer larger than BYTES is
// freed at once. Not locked: the painter guards it with its pool lock.
#pragma once

#include <cstdint>

class pxsSpareImages {
public:
    static constexpr int LIMIT = 4;
    static constexpr std::uint64_t BYTES = std::uint64_t(128) << 20;

    pxsSpareImages() = default;
    ~pxsSpareImages();
    pxsSpareImages(const pxsSpareImages&) = delete;
    pxsSpareImages& operator=(const pxsSpareImages&) = delete;

    // The newest buffer (malloc) of at least `size` bytes, with its capacity;
    // null when none is that large.
    unsigned char* take(std::uint64_t size, std::uint64_t& capacity);
    // Keeps the buffer (malloc, `capacity` bytes), or frees it.
    void keep(unsigned char* image, std::uint64_t capacity);

    int count() const { return _count; }
    std::uint64_t bytes() const { return _bytes; }

private:
    void dropOldest();

    struct Image {
        unsigned char* data;
        std::uint64_t capacity;
    };
    Image _images[LIMIT] = {};  // oldest first
    int _count = 0;
    std::uint64_t _bytes = 0;
};
