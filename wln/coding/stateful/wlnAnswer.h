// The answer pattern: how every decoder whose call the application side waits
// on talks back through the server transport.
//
//   1. Read every argument of the call, within the buffer, whatever follows,
//      so that the stream stays in step.
//   2. While a display list is replayed: nothing more (no GL call, no answer,
//      no release); the application side waits for nothing then.
//   3. On the answering server (the transport's reply member, or the root of
//      the answering group for the few calls that exactly one server may
//      answer on every transport): compute the answer into a fresh zeroed heap
//      block, convert it to the application's byte order and hand it to the
//      transport, which frees it after sending.
//   4. On every server: release the reply phase once.
//
// Hardest part: the release. The transport thread serves a buffer's answers
// until the first release and only then reads the next buffer; a missing
// release stalls the wall, a second one answers the wrong request. answerCall
// is the one place that releases for the query decoders, so each decoder
// releases exactly once by construction.
//
// Main (decode) thread only.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "kelTypes.h"
#include "wlnAllocation.h"
#include "wlnDispatch.h"
#include "wlnListReplay.h"

namespace wln {

enum class Answerer {
    Member,  // every server that sends single answers
    Root,    // the one root of the answering group (glGetError, glRenderMode)
};

// True when this server computes the answer (false while replaying).
bool answering(Answerer who = Answerer::Member);

// The end of the pattern on every server but while replaying: one release.
void releaseReply();

// Steps 2 to 4 around compute(), which runs only on the answering server and
// hands its answer over itself (sendFixed, sendVariable). Returns next.
template <class Compute>
char* answerCall(char* next, Compute&& compute, Answerer who = Answerer::Member) {
    if (gCallingDisplayList) return next;
    if (answering(who)) compute();
    releaseReply();
    return next;
}

// A zeroed answer block of at least one byte; out of memory ends the program
// through allocFailure.
void* answerAlloc(size_t bytes);

// Reverses `count` values of `size` bytes (1, 2, 4 or 8) at data when the
// stream is in the other byte order, then queues the first count * size bytes
// as a fixed or variable answer. data belongs to the transport afterwards.
void sendFixed(void* data, kelINT64 count, int size);
void sendVariable(void* data, kelINT64 count, int size);

// A string and its zero byte as a variable answer; null answers the empty one.
void sendString(const char* s);

// Reads the arguments of one command within its buffer. A read that would pass
// the end reports the command (its opcode) once and fails; every later read
// fails too, so a decoder checks ok() once after reading.
class ArgReader {
public:
    ArgReader(int op, char* p, char* end) : op_(op), p_(p), end_(end) {}

    kelUINT32 word();
    kelINT32 int32() { return static_cast<kelINT32>(word()); }
    float f32();
    double f64();
    // A pointer-sized field of W bytes, reversed as one value.
    template <int W>
    kelUINT64 pointer();
    // The same as a signed value (offsets and sizes): a 4-byte field is
    // extended with its sign.
    template <int W>
    kelINT64 signedPointer();
    kelUINT8 byte();
    // n bytes left where they lie (none when n <= 0); null after a failure.
    char* bytes(kelINT64 n);
    // n elements of size bytes, reversed where they lie under needswap.
    char* elements(kelINT64 n, int size);

    bool ok() const { return p_ != nullptr; }
    // Bytes left in the buffer; 0 after a failure.
    kelINT64 left() const { return p_ == nullptr ? 0 : end_ - p_; }
    // The position after what was read; null after a failure.
    char* next() const { return p_; }

private:
    bool need(kelINT64 n);

    int op_;
    char* p_;
    char* end_;
};

// At most `length` bytes of a name from the stream, zero-terminated, in a
// malloc'd copy (a name without its zero byte is cut at its length).
char* copyName(const char* bytes, kelINT64 length);

}  // namespace wln
