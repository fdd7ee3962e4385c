/*
 * Builds the small byte records of the socket transport: the framing mark, a header joined to its
 * data, and set-up words stored without a byte swap.
 */
#include "HeaderCodec.h"

#include <cstring>

#include "kelByteOrder.h"

namespace wlnsock {

// Sliced with displayFrom 0 gives 0x8003; unsliced with any other displayFrom gives 0x8000.
uint16_t framingMark(bool sliced, int displayFrom) {
    return static_cast<uint16_t>(FRAMING_MARKED | (sliced ? FRAMING_SLICED : 0) |
                                 (displayFrom == 0 ? FRAMING_FROM_FIRST : 0));
}

// The result points into `scratch` and holds until that vector next changes. `length` must not be
// negative; 0 yields the header alone.
const uint8_t* joinHeader(std::vector<uint8_t>& scratch, const uint8_t* header, const uint8_t* data, int32_t length) {
    constexpr size_t headerSize = 8;
    scratch.resize(headerSize + static_cast<size_t>(length));
    std::memcpy(scratch.data(), header, headerSize);
    if (length > 0) std::memcpy(scratch.data() + headerSize, data, static_cast<size_t>(length));
    return scratch.data();
}

void putWord(uint8_t* p, int32_t v) {
    kel::storeWord<4>(p, static_cast<uint32_t>(v), false);
}

int32_t getWord(const uint8_t* p) {
    return static_cast<int32_t>(kel::loadWord<4>(p, false));
}

}  // namespace wlnsock
