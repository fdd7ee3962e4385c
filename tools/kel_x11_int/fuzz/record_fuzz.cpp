// Fuzzes the intercepted window requests: a stream of requests of any length,
// content and byte order goes into one cache, and every answer stays within
// what the cache can hold (no parent walk runs away).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "x11intCache.h"
#include "x11intRecord.h"

using namespace x11int;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WindowCache cache(0);
    cache.update({1, 0, 0, 0, 640, 480, 33});
    // Each piece: a length byte (in 4-byte units, as RECORD hands them), a
    // byte-order byte, then the request.
    size_t pos = 0;
    while (pos + 2 <= size) {
        const size_t len = static_cast<size_t>(data[pos]) * 4;
        const bool swapped = data[pos + 1] & 1;
        pos += 2;
        const size_t take = len < size - pos ? len : size - pos;
        applyRequest(cache, data + pos, take, swapped);
        pos += take;
    }
    for (uint32_t id : {1u, 2u, 0x400001u, 0x400002u}) {
        for (uint32_t op : {0u, 1u, 2u}) {
            const WindowInfo a = cache.answer({op, id});
            if (op > 1 && (a.window || a.parent || a.x || a.y || a.width || a.height || a.visual)) std::abort();
            if (op == 1 && a.parent != 0) std::abort();
        }
    }
    return 0;
}
