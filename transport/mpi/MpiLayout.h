// How the MPI transports lay out a job and its messages, independent of the
// MPI library: world rank 0 is the application side, ranks 1 to N the render
// servers (server index = rank - 1). Headers travel down a binary tree of
// world ranks; a buffer's bytes travel as one slice per server.
#pragma once

#include <cstdint>

#include "StreamRecords.h"

namespace wlnmpi {

// Message tags, shared by both sides.
enum Tag : int {
    TAG_HEADER = 1,         // data header, 8 bytes: rank 0 to ranks 1 and 2, every server to its children
    TAG_SLICE = 2,          // a server's own slice, from rank 0
    TAG_PEER_SLICE = 3,     // a slice passed between servers
    TAG_SYNC_ACK = 4,       // acknowledgement of a DATA_FLAG_SYNC buffer, server index 0 to rank 0
    TAG_ANSWER_FIXED = 5,   // reply communicator
    TAG_ANSWER_LENGTH = 6,  // reply communicator
    TAG_ANSWER_DATA = 7,    // reply communicator
    TAG_END = 8,            // a server has reached the end of the stream, to rank 0
};

// Where a server's headers come from and go to, as world ranks; 0 for "no child".
struct HeaderTree {
    int parent;
    int firstChild;
    int secondChild;
};

inline HeaderTree headerTree(int serverIndex, int worldSize) {
    HeaderTree t;
    t.parent = serverIndex / 2;
    t.firstChild = 2 * serverIndex + 3 < worldSize ? 2 * serverIndex + 3 : 0;
    t.secondChild = 2 * serverIndex + 4 < worldSize ? 2 * serverIndex + 4 : 0;
    return t;
}

// The start header the application side broadcasts: always little-endian.
inline void startHeaderBytes(uint32_t param, bool bigEndianHost, uint8_t out[wlnstream::START_HEADER_SIZE]) {
    wlnstream::StartHeader h;
    h.param = param;
    h.constant = 1;
    h.bigEndian = bigEndianHost ? 1 : 0;
    wlnstream::encodeStartHeader(h, out);
}

}  // namespace wlnmpi
