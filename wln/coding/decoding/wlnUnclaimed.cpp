// The table of the unclaimed: every opcode of a claimed family (wlnFamilies.h)
// whose hand-written decoder is not written yet, grouped by the concern that
// will write it. Its decoder is the placeholder, which reports the call as
// unsupported and drops the rest of the buffer. A concern that writes a decoder
// moves the opcode's row from here into its own claim table (wlnClaims.h); the
// claim check fails while a row stands in both.
#include "wlnClaims.h"

namespace {

const wlnClaim kUnclaimed[] = {
    // Stateful GL calls: answers, pixel data, client arrays, name maps
    WLN_UNCLAIMED(glCopyPixels),
    WLN_UNCLAIMED(glReadPixels),
};

}  // namespace

WLN_CLAIM_TABLE(wlnUnclaimedClaims, "unclaimed", kUnclaimed);
