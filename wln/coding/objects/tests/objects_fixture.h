// The fixture of the object decoder tests: the recording table in glOpTable
// with a host's buffer state behind it,
// a transport of the test's own, the wall state restored afterwards and the
// buffer records freed; and a stream helper that decodes one command's
// arguments in either byte order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "wall_test_support.h"
#include "wlnByteOrder.h"
#include "wlnClientArrays.h"
#include "wlnDispatch.h"
#include "wlnFakeBufferHost.h"
#include "wlnLocalRecords.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"
#include "wlnTransportBinding.h"

namespace objtest {

// Frees every buffer record and its copy, and empties the table.
inline void dropBufferRecords() {
    auto& table = LocalBufferTable();
    for (auto it = table.begin(); it != table.end(); it = table.begin()) {
        if (it->value != nullptr) free(it->value->data);
        free(it->value);
        table.erase(it);
    }
}

class ObjectsTest : public testing::Test {
protected:
    ObjectsTest() {
        transport = &transport_;
        wlnForgetClientArrayState();
    }
    ~ObjectsTest() override {
        dropBufferRecords();
        wlnForgetClientArrayState();
    }

    // Decodes the arguments `write` puts on a stream of the given byte order
    // and pointer width with `decode`; the bytes consumed, or -1 when the
    // decoder dropped the command. A few bytes of a next command follow.
    long consumed(glWrapper decode, bool reversed, int width, const std::function<void(wlntest::StreamEncoder&)>& write,
                  long* written = nullptr, long cut = 0) {
        wlntest::StreamEncoder e(reversed, width);
        write(e);
        const long size = e.size();
        if (written != nullptr) *written = size;
        e.u32(0xA5A5A5A5u);
        needswap = reversed ? 1 : 0;
        char* p = e.data();
        char* r = decode(p, p + size - cut + (cut > 0 ? 0 : 4));
        return r == nullptr ? -1 : r - p;
    }

    walltest::WallState state_;
    walltest::TestTransport transport_{0, true};
    wlntest::ScopedRecordingTable recording_;
    wlntest::FakeBufferHost host_;
};

// A GL entry point replaced for a test: the slot of `op` in a table (the
// live one unless another is named) holds fn until the end of the scope.
class Slot {
public:
    template <class Fn>
    Slot(int op, Fn fn, wlnProc* table = glOpTable) : table_(table), op_(op), saved_(table[op]) {
        table[op] = reinterpret_cast<wlnProc>(fn);
    }
    ~Slot() { table_[op_] = saved_; }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    wlnProc* table_;
    int op_;
    wlnProc saved_;
};

}  // namespace objtest
