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
    WLN_UNCLAIMED(glBitmap),
    WLN_UNCLAIMED(glCopyPixels),
    WLN_UNCLAIMED(glDrawPixels),
    WLN_UNCLAIMED(glGetPixelMapfv),
    WLN_UNCLAIMED(glGetPixelMapuiv),
    WLN_UNCLAIMED(glGetPixelMapusv),
    WLN_UNCLAIMED(glGetPolygonStipple),
    WLN_UNCLAIMED(glGetTexImage),
    WLN_UNCLAIMED(glPixelMapfv),
    WLN_UNCLAIMED(glPixelMapuiv),
    WLN_UNCLAIMED(glPixelMapusv),
    WLN_UNCLAIMED(glPolygonStipple),
    WLN_UNCLAIMED(glReadPixels),
    WLN_UNCLAIMED(glTexImage1D),
    WLN_UNCLAIMED(glTexImage2D),
    WLN_UNCLAIMED(glTexSubImage1D),
    WLN_UNCLAIMED(glTexSubImage2D),
    WLN_UNCLAIMED(glColorTable),
    WLN_UNCLAIMED(glColorSubTable),
    WLN_UNCLAIMED(glConvolutionFilter1D),
    WLN_UNCLAIMED(glConvolutionFilter2D),
    WLN_UNCLAIMED(glGetConvolutionFilter),
    WLN_UNCLAIMED(glGetSeparableFilter),
    WLN_UNCLAIMED(glSeparableFilter2D),
    WLN_UNCLAIMED(glGetHistogram),
    WLN_UNCLAIMED(glGetMinmax),
    WLN_UNCLAIMED(glTexImage3D),
    WLN_UNCLAIMED(glTexSubImage3D),
    WLN_UNCLAIMED(glCompressedTexImage3D),
    WLN_UNCLAIMED(glCompressedTexImage2D),
    WLN_UNCLAIMED(glCompressedTexImage1D),
    WLN_UNCLAIMED(glCompressedTexSubImage3D),
    WLN_UNCLAIMED(glCompressedTexSubImage2D),
    WLN_UNCLAIMED(glCompressedTexSubImage1D),
    WLN_UNCLAIMED(glGetCompressedTexImage),
};

}  // namespace

WLN_CLAIM_TABLE(wlnUnclaimedClaims, "unclaimed", kUnclaimed);
