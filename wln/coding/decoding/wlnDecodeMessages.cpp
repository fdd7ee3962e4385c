/*
 * Formats the decoders' diagnostics and prints them to stderr. The functions only print and
 * return: where a text speaks of exiting or dropping the buffer, the caller has to do it.
 */
#include "wlnDecodeMessages.h"

#include <cstdio>

namespace wln::say {

void unresolvedCall() {
    fprintf(stderr, "Error WLN: call made to unresolved OpenGL function\n");
    fprintf(stderr, "_undefinedFunction() exiting\n");
}

// Both figures are byte counts: missing is how far the command runs past the end, left is what the
// buffer still holds.
void commandOverrun(const char* name, long long missing, long long left) {
    fprintf(stderr,
            "Attention WLN: %s needs %lld more bytes than the %lld left in the buffer; "
            "dropping the rest of the buffer\n",
            name, missing, left);
}

void unsupportedCall(const char* name) {
    fprintf(stderr, "Attention WLN: Server call to unsupported function: %s\n", name);
}

void localOnlyCall(const char* name) {
    fprintf(stderr, "Attention WLN: local op %s should not be found on wire\n", name);
}

void shouldNeverGetHere(const char* where, int line) {
    fprintf(stderr, "SHOULD NEVER GET HERE!!! %s:%d\n", where, line);
}

void opcodeCut() {
    fprintf(stderr, "Attention WLN: buffer ends inside an opcode; dropping its last byte\n");
}

void badOpcode(int op, int count) {
    fprintf(stderr, "BAD OPCODE (%d), NUM_GL_FUNCTIONS = %d!!\n", op, count);
    fprintf(stderr, "Likely cause is an incorrect encoder/decoder\n");
}

// Expects the distance as a positive number, since the text already says that the decoder went
// back.
void decoderWentBack(const char* name, long long bytes) {
    fprintf(stderr,
            "Attention WLN: decoder of %s went back %lld bytes; dropping the rest of the "
            "buffer\n",
            name, bytes);
}

void decoderMissedTheEnd(const void* p, const void* end, int op) {
    fprintf(stderr, "something bad happened in decoder (%p, %p) (%d)\n", p, end, op);
    // Pushes the line out at once, even if stderr has been given a buffer.
    fflush(stderr);
}

void unknownType(const char* where, unsigned int type) {
    fprintf(stderr, "Attention WLN: **** UNKNOWN TYPE IN %s: 0x%X **** \n", where, type);
}

// Prints the value in hexadecimal and as a signed decimal: GL_FOG_COLOR shows as 0x00000b66 and
// 2918, and 0xffffffff as -1.
void unknownPname(const char* name, unsigned int pname) {
    fprintf(stderr, "Attention WLN: unknown enum in %s, pname = 0x%.8x\n", name, pname);
    fprintf(stderr, "Attention WLN: pname = %d\n", static_cast<int>(pname));
}

// index only labels the parameter in the text; the value printed is pname.
void unknownParam(const char* name, int index, unsigned int pname) {
    fprintf(stderr, "Attention WLN: unknown enum in %s, param%d = 0x%.8x\n", name, index, pname);
    fprintf(stderr, "Attention WLN: param%d = %d\n", index, static_cast<int>(pname));
}

}  // namespace wln::say
