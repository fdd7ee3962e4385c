// The GLX context and drawable decoders of this build's pointer width.
#include "wlnClaims.h"
#include "wlnGlxDecoders.h"

namespace {

// Ties each GLX call name below to the decoder instantiation for a single stream width. W takes
// that width from kClaimWordBytes, so the rows cannot mix handle sizes; the explicit
// instantiations for 4 and 8 in the decoder sources provide the functions whose addresses stand
// here.
constexpr int W = kClaimWordBytes;

const wlnClaim kGlxClaims[] = {
    WLN_CLAIM(glXCreateContext, &wln::_glXCreateContext<W>),
    WLN_CLAIM(glXCreateGLXPixmap, &wln::_glXCreateGLXPixmap<W>),
    WLN_CLAIM(glXDestroyGLXPixmap, &wln::_glXDestroyGLXPixmap<W>),
    WLN_CLAIM(glXMakeCurrent, &wln::_glXMakeCurrent<W>),
    WLN_CLAIM(glXCreatePixmap, &wln::_glXCreatePixmap<W>),
    WLN_CLAIM(glXDestroyPixmap, &wln::_glXDestroyPixmap<W>),
    WLN_CLAIM(glXCreatePbuffer, &wln::_glXCreatePbuffer<W>),
    WLN_CLAIM(glXDestroyPbuffer, &wln::_glXDestroyPbuffer<W>),
    WLN_CLAIM(glXCreateNewContext, &wln::_glXCreateNewContext<W>),
    WLN_CLAIM(glXMakeContextCurrent, &wln::_glXMakeContextCurrent<W>),
};

}  // namespace

WLN_CLAIM_TABLE(wlnGlxClaims, "glx", kGlxClaims);
