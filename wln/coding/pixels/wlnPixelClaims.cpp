// The opcodes this folder decodes.
#include "wlnClaims.h"
#include "wlnPixelDecoders.h"
#include "wlnReadback.h"
#include "wlnWindowPosition.h"

namespace {

// Builds the table that ties pixel opcodes to their decoders. One part comes from
// WLN_PIXEL_DECODERS, which applies the macro to its list of names, so a name added there gets its
// entry here; readback, viewport and window position calls are written out by hand.
const wlnClaim kPixelClaims[] = {
#define WLN_PIXEL_CLAIM(name) WLN_CLAIM(name, _##name),
    WLN_PIXEL_DECODERS(WLN_PIXEL_CLAIM)
#undef WLN_PIXEL_CLAIM
        WLN_CLAIM(glReadPixels, _glReadPixels),
    WLN_CLAIM(glCopyPixels, _glCopyPixels),
    WLN_CLAIM(glViewport, _glViewport),
    WLN_CLAIM(glWindowPos2d, _glWindowPos2d),
    WLN_CLAIM(glWindowPos2dv, _glWindowPos2dv),
    WLN_CLAIM(glWindowPos2fv, _glWindowPos2fv),
    WLN_CLAIM(glWindowPos2iv, _glWindowPos2iv),
    WLN_CLAIM(glWindowPos2sv, _glWindowPos2sv),
    WLN_CLAIM(glWindowPos3d, _glWindowPos3d),
    WLN_CLAIM(glWindowPos3dv, _glWindowPos3dv),
    WLN_CLAIM(glWindowPos3fv, _glWindowPos3fv),
    WLN_CLAIM(glWindowPos3iv, _glWindowPos3iv),
    WLN_CLAIM(glWindowPos3sv, _glWindowPos3sv),
};

}  // namespace

WLN_CLAIM_TABLE(wlnPixelClaims, "pixels", kPixelClaims);
