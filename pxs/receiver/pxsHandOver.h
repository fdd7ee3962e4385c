// Who returns a message that the decompression thread holds: the decoder when
// the window gave the message up while it was decoding, the window otherwise.
// One atomic state decides; the decoder publishes its result and the decoded
// image with `finish`, and a window reads them only after `done()`.
#pragma once

#include <atomic>

class pxsHandOver {
public:
    void reset() {
        _ok = false;
        _state.store(DECODING, std::memory_order_relaxed);
    }
    // Decoder: records the result. True when the window still holds the message
    // (it is now done); false when it was abandoned and the decoder must return it.
    bool finish(bool ok) {
        _ok = ok;
        int expected = DECODING;
        return _state.compare_exchange_strong(expected, DONE, std::memory_order_acq_rel);
    }
    // Window: gives the message up. True when decoding had already finished and
    // the window must return the message itself.
    bool abandon() {
        int expected = DECODING;
        return !_state.compare_exchange_strong(expected, ABANDONED, std::memory_order_acq_rel);
    }
    bool done() const { return _state.load(std::memory_order_acquire) == DONE; }
    bool abandoned() const { return _state.load(std::memory_order_acquire) == ABANDONED; }
    // Meaningful once done() is true.
    bool ok() const { return _ok; }

private:
    enum { DECODING, DONE, ABANDONED };
    std::atomic<int> _state{DECODING};
    bool _ok = false;
};
