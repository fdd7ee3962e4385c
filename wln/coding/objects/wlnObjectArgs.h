// Reading a command's arguments within its buffer, and the two steps of the
// answer pattern the object decoders need (who answers, the one release).
#pragma once

#include "kelTypes.h"

namespace wlnobj {

// Reads the arguments of one command. A read that would pass the end reports
// the command once and fails, and so does every later read: a decoder checks
// ok() once after reading.
class Args {
 public:
  Args(int op, char* p, char* end) : op_(op), p_(p), end_(end) {}

  kelUINT32 word();
  kelINT32 int32() { return static_cast<kelINT32>(word()); }
  kelUINT8 byte();
  // A pointer-sized field of W bytes, reversed as one value; signed.
  template <int W>
  kelINT64 pointer();
  // n bytes where they lie (none when n <= 0); null after a failure.
  char* bytes(kelINT64 n);
  // n elements of size bytes, reversed where they lie under needswap.
  char* elements(kelINT64 n, int size);

  bool ok() const { return p_ != nullptr; }
  char* next() const { return p_; }
  // What is left of the buffer; 0 after a failure.
  kelINT64 left() const { return p_ == nullptr ? 0 : end_ - p_; }

 private:
  bool need(kelINT64 n);

  int op_;
  char* p_;
  char* end_;
};

// True on the server that computes a single answer (never while replaying).
bool answering(bool root = false);
// The one release of a reply phase on every server, except while replaying.
void releaseReply();

}  // namespace wlnobj
