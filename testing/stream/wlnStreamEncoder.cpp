/*
 * Appends to one buffer: word turns a value's byte order when the stream is reversed, raw copies
 * bytes unchanged.
 */
#include "wlnStreamEncoder.h"

#include "kelByteOrder.h"

namespace wlntest {

StreamEncoder& StreamEncoder::word(const void* v, int size) {
    // Limits size to 8 bytes; reversing this copy leaves the caller's value alone.
    char tmp[8];
    std::memcpy(tmp, v, size);
    if (reversed_) kel::reverseElements(tmp, 1, size);
    buf_.insert(buf_.end(), tmp, tmp + size);
    return *this;
}

StreamEncoder& StreamEncoder::raw(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    buf_.insert(buf_.end(), p, p + size);
    return *this;
}

}  // namespace wlntest
