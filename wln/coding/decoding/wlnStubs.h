// The stubs of the decoder table: what the decoder of an opcode without a real
// decoder does (wlnFamilies.h says which family gets which). A stub takes no
// arguments from the stream and returns where it started, except the
// unclaimed decoder of a hand-written decoder's opcode, which cannot know its
// command's size and so drops the rest of the buffer.
#pragma once

#include <cstdio>

#include "wlnDecodeMessages.h"
#include "wlnDispatch.h"

namespace wln {

void printUnsupported(int op);

template <int Op>
char* unsupportedStub(char* p, char*) {
    printUnsupported(Op);
    fflush(stderr);
    return p;
}

// Local-only calls: the first line alone for GLX, both lines for GL.
template <int Op>
char* localOnlyGLXStub(char* p, char*) {
    say::localOnlyCall(opNames[Op]);
    return p;
}

template <int Op>
char* localOnlyStub(char* p, char* end) {
    localOnlyGLXStub<Op>(p, end);
    return unsupportedStub<Op>(p, end);
}

template <int Op>
char* ignoredStub(char* p, char*) {
    return p;
}

template <int Op>
char* procAddressStub(char* p, char*) {
    say::shouldNeverGetHere("glXGetProcAddress_decode", __LINE__);
    return p;
}

template <int Op>
char* fatalStub(char* p, char* end) {
    return _undefinedFunction(p, end);
}

// The decoder of a claimed family's opcode that no table claims.
template <int Op>
char* unclaimedDecoder(char*, char*) {
    printUnsupported(Op);
    fflush(stderr);
    return nullptr;
}

template <int Target>
char* forwarder(char* p, char* end) {
    return glWrappers[Target](p, end);
}

}  // namespace wln
