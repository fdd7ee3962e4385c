// The decoder families of the opcode table, and the one place that says what a
// family's decoder is.
//
// Every expansion of opcodes.def that depends on the family (the enumeration,
// the declarations and definitions of the ordinary decoders, the decoder table,
// the recording table of the tests) goes through the rows below, so a family
// changes its behaviour here and nowhere else. WLN_FAMILY_ROW_<family>(X, ...)
// expands to X(family, kind, stub, ...), passing its further arguments on:
//   ORDINARY  the decoder template writes the decoder from the prototype
//   CLAIMED   a hand-written decoder claims the opcode in a claim table
//             (wlnClaims.h); without one, the unclaimed decoder reports the call
//             and drops the rest of the buffer
//   FORWARD   the forwarder hands the call to its target's decoder
//   STUB      the stub template `stub` of the decoding core (wlnStubs.h)
// A use site passes an X that pastes the kind onto a prefix of its own, so it
// writes one case per kind, not one per family.
#pragma once

//                                   family kind      stub
#define WLN_FAMILY_ROW_ORD(X, ...) X(ORD, ORDINARY, none, __VA_ARGS__)
#define WLN_FAMILY_ROW_PEND(X, ...) X(PEND, CLAIMED, none, __VA_ARGS__)
#define WLN_FAMILY_ROW_STA(X, ...) X(STA, CLAIMED, none, __VA_ARGS__)
#define WLN_FAMILY_ROW_GLX(X, ...) X(GLX, CLAIMED, none, __VA_ARGS__)
#define WLN_FAMILY_ROW_FWD(X, ...) X(FWD, FORWARD, none, __VA_ARGS__)
#define WLN_FAMILY_ROW_UNS(X, ...) X(UNS, STUB, unsupportedStub, __VA_ARGS__)
#define WLN_FAMILY_ROW_LOC(X, ...) X(LOC, STUB, localOnlyStub, __VA_ARGS__)
#define WLN_FAMILY_ROW_LOC1(X, ...) X(LOC1, STUB, localOnlyGLXStub, __VA_ARGS__)
#define WLN_FAMILY_ROW_IGN(X, ...) X(IGN, STUB, ignoredStub, __VA_ARGS__)
#define WLN_FAMILY_ROW_DIAG(X, ...) X(DIAG, STUB, procAddressStub, __VA_ARGS__)
#define WLN_FAMILY_ROW_FATAL(X, ...) X(FATAL, STUB, fatalStub, __VA_ARGS__)

// Every family, in the order of the enumeration.
// clang-format off
#define WLN_FAMILIES(X) \
    WLN_FAMILY_ROW_ORD(X, ) \
    WLN_FAMILY_ROW_PEND(X, ) \
    WLN_FAMILY_ROW_STA(X, ) \
    WLN_FAMILY_ROW_GLX(X, ) \
    WLN_FAMILY_ROW_FWD(X, ) \
    WLN_FAMILY_ROW_UNS(X, ) \
    WLN_FAMILY_ROW_LOC(X, ) \
    WLN_FAMILY_ROW_LOC1(X, ) \
    WLN_FAMILY_ROW_IGN(X, ) \
    WLN_FAMILY_ROW_DIAG(X, ) \
    WLN_FAMILY_ROW_FATAL(X, )
// clang-format on
