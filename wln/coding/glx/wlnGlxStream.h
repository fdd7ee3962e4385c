// Reading the fields of a GLX command. GLX commands carry 32-bit words and
// pointer-sized handles (X and GLX identifiers), whose width W (4 or 8) is the
// application's; the decoders are templates over W so that both layouts are
// tested in every build. A handle wider than the server's XID keeps its low
// bits, as the application's identifiers fit the X protocol's 32 bits.
//
// Every field is checked against the end of the buffer before it is read: a
// command that does not fit is reported and the rest of the buffer dropped.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnDispatch.h"

// Reads 4 bytes at p (byte-reversed under needswap) and moves p on; false,
// with nothing read, when they would pass end.
inline bool wln_glx_read_uint32(char*& p, const char* end, kelUINT32* value) {
    return wln_read_uint32(p, end, value);
}

namespace wln {

template <int W>
class GlxFields {
public:
    GlxFields(int op, char* p, char* end) : op_(op), p_(p), end_(end) {}

    // Makes sure that n more bytes lie in the buffer; false after the report.
    bool need(kelINT64 n) {
        if (n < 0 || end_ - p_ < n) {
            wlnCommandOverrun(op_, n, end_ - p_);
            return false;
        }
        return true;
    }
    kelUINT32 u32() {
        kelUINT32 v = static_cast<kelUINT32>(loadWord<4>(p_, needswap != 0));
        p_ += 4;
        return v;
    }
    kelINT32 i32() { return static_cast<kelINT32>(u32()); }
    XID handle() {
        XID v = static_cast<XID>(loadWord<W>(p_, needswap != 0));
        p_ += W;
        return v;
    }
    // A display name of n bytes, NUL-terminated within them (checked by need).
    std::string name(kelUINT32 n) {
        std::string s(p_, strnlen(p_, n));
        p_ += n;
        return s;
    }
    // n attribute words, byte-reversed where they lie, copied with a closing 0.
    std::vector<int> attributes(kelUINT32 n) {
        std::vector<int> words;
        words.reserve(n + 1);
        for (kelUINT32 i = 0; i < n; ++i)
            words.push_back(static_cast<int>(u32()));
        words.push_back(0);
        return words;
    }
    char* pos() const { return p_; }

private:
    int op_;
    char* p_;
    char* end_;
};

}  // namespace wln
