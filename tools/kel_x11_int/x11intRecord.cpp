/*
 * Decodes intercepted X11 window requests and turns each into at most one change of the
 * WindowCache. applyRequest picks the handler by opcode, while Request does the bounds checks, the
 * byte order and the shift of long requests, so that handlers can use the plain protocol offsets.
 * The cache is called only after the needed fields have been read; a truncated request therefore
 * changes nothing. Request only points into the caller's bytes, which must outlive it.
 */
#include "x11intRecord.h"

namespace x11int {
namespace {

// A request's bytes with bounds and byte order.
class Request {
public:
    Request(const unsigned char* data, size_t size, bool swapped) : _data(data), _size(size), _swapped(swapped) {
        // A zero length field means the BIG-REQUESTS form: a 32-bit length
        // follows and every later field moves by 4 bytes.
        uint16_t length = 0;
        if (u16(2, length) && length == 0) _shift = 4;
    }

    bool u16(size_t offset, uint16_t& out) const {
        if (offset + 2 > _size) return false;
        const unsigned char* p = _data + offset;
        // The bytes are big-endian when the client differs from a little-endian host or agrees
        // with a big-endian one. On a little-endian host 01 02 reads as 0x0201, or as 0x0102 when
        // swapped.
        out = _swapped == littleEndianHost() ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        return true;
    }
    bool u32(size_t offset, uint32_t& out) const {
        if (offset + 4 > _size) return false;
        const unsigned char* p = _data + offset;
        if (_swapped == littleEndianHost()) {
            // Widened before the shift: as an int, a byte of 0x80 or more shifted by 24 would run
            // into the sign bit.
            out = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        } else {
            out = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        return true;
    }
    // Fields after the length word.
    bool field16(size_t offset, uint16_t& out) const { return u16(offset + _shift, out); }
    bool field32(size_t offset, uint32_t& out) const { return u32(offset + _shift, out); }

private:
    // The data arrive in the client's order; swapped says it is not ours.
    static bool littleEndianHost() {
        const uint16_t probe = 1;
        return *reinterpret_cast<const unsigned char*>(&probe) == 1;
    }

    const unsigned char* _data;
    size_t _size;
    bool _swapped;
    size_t _shift = 0;
};

void createWindow(WindowCache& cache, const Request& r) {
    uint32_t window, parent, visual;
    uint16_t x, y, width, height;
    if (!r.field32(4, window) || !r.field32(8, parent) || !r.field16(12, x) || !r.field16(14, y) ||
        !r.field16(16, width) || !r.field16(18, height) || !r.field32(24, visual)) {
        return;
    }
    WindowInfo info;
    info.window = window;
    info.parent = parent;
    // Positions are signed 16-bit values: 0xFFF6 must become -10, not 65526.
    info.x = static_cast<int16_t>(x);
    info.y = static_cast<int16_t>(y);
    info.width = width;
    info.height = height;
    // A 0 is stored as it is; inheritedVisual resolves it when a request is answered.
    info.visual = visual;
    cache.update(info);
}

void configureWindow(WindowCache& cache, const Request& r) {
    uint32_t window;
    uint16_t mask;
    if (!r.field32(4, window) || !r.field16(8, mask)) return;
    // A change of border width, sibling or stacking alone touches nothing that is cached.
    if ((mask & 0xF) == 0) return;
    WindowInfo info;
    info.window = window;
    // Everything starts at its keep value, so only fields named in the mask change. Decoded 16-bit
    // values cannot equal kKeepPosition or kKeepSize, and the kept parent makes update ignore a
    // window that is not cached.
    info.parent = kKeepParent;
    info.x = info.y = kKeepPosition;
    info.width = info.height = kKeepSize;
    info.visual = kKeepVisual;
    // One 32-bit slot per bit set, in bit order; the four that matter come first.
    size_t offset = 12;
    for (int bit = 0; bit < 4; ++bit) {
        // A clear bit takes no slot: mask 0x5 has x at offset 12 and width at 16.
        if (!(mask & (1u << bit))) continue;
        uint32_t value;
        if (!r.field32(offset, value)) return;
        offset += 4;
        switch (bit) {
        case 0:
            info.x = static_cast<int16_t>(value & 0xFFFF);
            break;
        case 1:
            info.y = static_cast<int16_t>(value & 0xFFFF);
            break;
        case 2:
            info.width = static_cast<int32_t>(value & 0xFFFF);
            break;
        case 3:
            info.height = static_cast<int32_t>(value & 0xFFFF);
            break;
        }
    }
    cache.update(info);
}

}  // namespace

void applyRequest(WindowCache& cache, const unsigned char* data, size_t size, bool swapped) {
    if (data == nullptr || size < 4) return;
    const Request r(data, size, swapped);
    uint32_t window, parent;
    uint16_t x, y;
    switch (data[0]) {
    case kCreateWindow:
        createWindow(cache, r);
        break;
    case kDestroyWindow:
        // Passed on for uncached windows too, because destroy also ends a lookup that is waiting
        // for this id.
        if (r.field32(4, window)) cache.destroy(window);
        break;
    case kReparentWindow:
        if (r.field32(4, window) && r.field32(8, parent) && r.field16(12, x) && r.field16(14, y)) {
            cache.reparent(window, parent, static_cast<int16_t>(x), static_cast<int16_t>(y));
        }
        break;
    case kConfigureWindow:
        configureWindow(cache, r);
        break;
    default:
        break;
    }
}

}  // namespace x11int
