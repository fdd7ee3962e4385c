// Where the parts of a gather land: one length per part, read from the wire
// (so checked before they size anything), laid out back to back.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "DataBuffer.h"

namespace wlnreply {

// Largest answer, gather or all-gather total taken from the wire.
constexpr int64_t MAX_REPLY_BYTES = DataBuffer::MAX_CAPACITY;

// offsets[k] := the sum of lengths[0 .. k-1]; total := the sum of all. False
// when a length is negative or the total exceeds MAX_REPLY_BYTES.
template <class Offset>
bool placeParts(const int32_t* lengths, int count, Offset* offsets, int64_t& total) {
    total = 0;
    bool sane = true;
    for (int k = 0; k < count; ++k) {
        if (lengths[k] < 0) sane = false;
        offsets[k] = static_cast<Offset>(total);
        total += lengths[k] < 0 ? 0 : lengths[k];
    }
    return sane && total <= MAX_REPLY_BYTES;
}

// Hands gathered results and their lengths (both malloc'ed, either may be
// null) to the pointers a request names when `delivered`; frees what does not
// go to the caller.
template <class Request>
void handOverParts(Request* op, bool delivered, void* results, int* lengths) {
    if (delivered && op->results)
        *op->results = results;
    else
        std::free(results);
    if (delivered && op->lengths)
        *op->lengths = lengths;
    else
        std::free(lengths);
}

}  // namespace wlnreply
