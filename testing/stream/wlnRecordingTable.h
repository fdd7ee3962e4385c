// An entry-point table whose functions record their calls: the opcode, the bits
// of every scalar argument and a copy of the data behind every pointer.
#pragma once

#include <cstdint>
#include <vector>

#include "wlnDispatch.h"
#include "wlnOpTables.h"

namespace wlntest {

struct RecordedArg {
    bool pointer = false;
    uint64_t bits = 0;  // scalar: its bytes, zero-extended
    int size = 0;       // scalar: its size in bytes
    const void* address = nullptr;
    std::vector<unsigned char> data;  // pointer: copy of the pointed-to elements
};

struct RecordedCall {
    int op = -1;
    int table = 0;  // the tag of the table whose entry was called
    std::vector<RecordedArg> args;
};

// Calls recorded since the last clear.
std::vector<RecordedCall>& recordedCalls();

// Fills table with recording functions: the real prototype for every ordinary
// entry point, a no-argument recorder for every other slot. The tag (0 or 1)
// marks the calls, so that two tables can be told apart in one recording.
void fillRecordingTable(wlnProc* table, int tag = 0);

// For its lifetime glOpTable records (and the record is cleared); on
// destruction glOpTable, the decoder table glWrappers and the byte-order flag
// are as they were before. Tests keep one in their fixture, so that an
// assertion that ends a test early leaves no changed global state behind.
class ScopedRecordingTable {
public:
    ScopedRecordingTable();
    ~ScopedRecordingTable();
    ScopedRecordingTable(const ScopedRecordingTable&) = delete;
    ScopedRecordingTable& operator=(const ScopedRecordingTable&) = delete;

private:
    std::vector<wlnProc> ops_;
    std::vector<glWrapper> wrappers_;
    int needswap_;
};

}  // namespace wlntest
