// The socket transport's records: the framing mark that the application side
// puts in the reserved word of the data header (wlnstream::DataHeader), and the
// words of the set-up records.
#pragma once

#include <cstdint>
#include <vector>

namespace wlnsock {

constexpr int CONTACT_RECORD_SIZE = 12;
constexpr int PEER_ID_RECORD_SIZE = 4;

// The application side records its framing in the data header's reserved word,
// which readers that do not know it ignore: a server can then see that its own
// settings frame the stream differently.
constexpr uint16_t FRAMING_MARKED = 0x8000;
constexpr uint16_t FRAMING_SLICED = 0x0001;
constexpr uint16_t FRAMING_FROM_FIRST = 0x0002;  // displayFrom 0
uint16_t framingMark(bool sliced, int displayFrom);
// Whether a reserved word is a framing mark: the mark bit and nothing but the
// mark's own bits. Any other word is what other senders put there, and is
// ignored like the reserved word it is.
inline bool isFramingMark(uint16_t reserved) {
    return (reserved & FRAMING_MARKED) && (reserved & ~(FRAMING_MARKED | FRAMING_SLICED | FRAMING_FROM_FIRST)) == 0;
}

// A small whole buffer leaves with its data header in one block, so that it
// goes out in one segment and its receiver wakes once, not twice: the header
// and `length` bytes of data copied into scratch. Buffers above the limit are
// sent in two parts.
constexpr int32_t JOIN_LIMIT = 16384;
const uint8_t* joinHeader(std::vector<uint8_t>& scratch, const uint8_t* header, const uint8_t* data, int32_t length);

// Set-up records travel in the writer's byte order (both ends are little-endian).
void putWord(uint8_t* p, int32_t v);
int32_t getWord(const uint8_t* p);

}  // namespace wlnsock
