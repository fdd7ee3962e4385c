/*
 * Each read first asks need() whether its bytes lie before the end. A shortfall reports the
 * command and sets the cursor to null, after which later reads give zero or null with no second
 * report. The two reply functions do nothing while a display list is replayed or without a
 * transport.
 */
#include "wlnObjectArgs.h"

#include "ServerTransport.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnTransportBinding.h"

namespace wlnobj {

bool Args::need(kelINT64 n) {
  if (p_ == nullptr) return false;
  if (n > end_ - p_) {
    wlnCommandOverrun(op_, n, end_ - p_);
    p_ = nullptr;
    return false;
  }
  return true;
}

kelUINT32 Args::word() {
  if (!need(4)) return 0;
  auto v = static_cast<kelUINT32>(wln::loadWord<4>(p_, needswap != 0));
  p_ += 4;
  return v;
}

kelUINT8 Args::byte() {
  if (!need(1)) return 0;
  return static_cast<kelUINT8>(*p_++);
}

template <int W>
kelINT64 Args::pointer() {
  if (!need(W)) return 0;
  kelUINT64 v = wln::loadWord<W>(p_, needswap != 0);
  p_ += W;
  // The cast to 32 bits keeps the sign: a field of 0xFFFFFFFF comes back as -1, not 4294967295.
  if constexpr (W == 4) return static_cast<kelINT32>(v);
  return static_cast<kelINT64>(v);
}
template kelINT64 Args::pointer<4>();
template kelINT64 Args::pointer<8>();

char* Args::bytes(kelINT64 n) {
  if (n < 0) n = 0;
  if (!need(n)) return nullptr;
  char* at = p_;
  p_ += n;
  return at;
}

char* Args::elements(kelINT64 n, int size) {
  if (n < 0) n = 0;
  // With 10 bytes left and size 4, a huge n becomes 10 / 4 + 1 = 3; 3 * 4 = 12 still passes the
  // end, so need() refuses it.
  if (n > 0 && n > (end_ - p_) / size + 1) n = (end_ - p_) / size + 1;  // keeps n * size from wrapping
  if (!need(n * size)) return nullptr;
  char* at = p_;
  if (needswap && size > 1) wln::reverseElements(at, n, size);
  p_ += n * size;
  return at;
}

bool answering(bool root) {
  if (gCallingDisplayList || transport == nullptr) return false;
  return root ? transport->replyRoot : transport->replyMember;
}

void releaseReply() {
  if (!gCallingDisplayList && transport != nullptr) transport->server_release();
}

}  // namespace wlnobj
