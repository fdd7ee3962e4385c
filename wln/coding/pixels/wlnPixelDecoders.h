// Decoders of the GL calls that move images: the unpack family hands an image
// to GL (textures, bitmaps, colour tables, convolution filters, pixel maps,
// stipples), the pack family reads one back as an answer.
//
// An image travels in the stream unless a pixel buffer is bound, in which
// case the call carries an offset into that buffer and GL works there.
//
// Hardest part: GL walks client memory by the image's size and the pixel-store
// state (alignment, row length, skips, image height), not by what the stream
// says the block holds. Every in-stream image is checked against that
// footprint before GL sees it (a short block is refused and the call
// skipped), and every answer area is sized by it, so that GL never reads or
// writes past the memory it is given.
//
// Main (decode) thread only.
#pragma once

// clang-format off
#define WLN_PIXEL_DECODERS(X) \
    X(glBitmap) \
    X(glDrawPixels) \
    X(glPolygonStipple) \
    X(glPixelMapfv) \
    X(glPixelMapuiv) \
    X(glPixelMapusv) \
    X(glTexImage1D) \
    X(glTexImage2D) \
    X(glTexImage3D) \
    X(glTexSubImage1D) \
    X(glTexSubImage2D) \
    X(glTexSubImage3D) \
    X(glColorTable) \
    X(glColorSubTable) \
    X(glConvolutionFilter1D) \
    X(glConvolutionFilter2D) \
    X(glSeparableFilter2D) \
    X(glCompressedTexImage3D) \
    X(glCompressedTexImage2D) \
    X(glCompressedTexImage1D) \
    X(glCompressedTexSubImage3D) \
    X(glCompressedTexSubImage2D) \
    X(glCompressedTexSubImage1D) \
    X(glGetPixelMapfv) \
    X(glGetPixelMapuiv) \
    X(glGetPixelMapusv) \
    X(glGetPolygonStipple) \
    X(glGetTexImage) \
    X(glGetConvolutionFilter) \
    X(glGetSeparableFilter) \
    X(glGetHistogram) \
    X(glGetMinmax) \
    X(glGetCompressedTexImage)
// clang-format on

#define WLN_DECLARE_PIXEL_DECODER(name) char* _##name(char* p, char* end);
WLN_PIXEL_DECODERS(WLN_DECLARE_PIXEL_DECODER)
#undef WLN_DECLARE_PIXEL_DECODER

// Largest answer area a pack query lets GL write into: 256 MiB.
constexpr long long kWlnMaxPixelAnswer = 1ll << 28;
