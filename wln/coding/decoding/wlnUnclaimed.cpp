// The table of the unclaimed: every opcode of a claimed family (wlnFamilies.h)
// whose hand-written decoder is not written yet, grouped by the concern that
// will write it. Its decoder is the unclaimed decoder, which reports the call as
// unsupported and drops the rest of the buffer. A concern that writes a decoder
// moves the opcode's row from here into its own claim table (wlnClaims.h); the
// claim check fails while a row stands in both.
#include "wlnClaims.h"

// Every claimed-family opcode has its decoder now: the table is empty (an
// array of no rows is not C++, so it has none).
extern const wlnClaimTable wlnUnclaimedClaims;
const wlnClaimTable wlnUnclaimedClaims = {"unclaimed", nullptr, 0};
