/*
 * Turns a buffer of commands into calls: decodeBuffer reads each 16-bit opcode, looks it up in
 * glWrappers and lets that decoder consume its arguments and say where the next command starts.
 * Both decoder tables are built from opcodes.def, so a row's family decides what runs. A null
 * return from a decoder ends the buffer.
 */
#include "wlnDispatch.h"

#include <cstdio>
#include <cstdlib>

#include "wlnByteOrder.h"
#include "wlnDecodeMessages.h"
#include "wlnDecoders.h"
#include "wlnExitStatus.h"
#include "wlnStubs.h"

kelUINT32 lastOps[100];
kelINT32 lastOpsKnt = -1;

char* _undefinedFunction(char*, char*) {
    wln::say::unresolvedCall();
    exit(WLN_EXIT_FAILURE);
}

char* wlnCommandOverrun(int op, kelINT64 needed, kelINT64 left) {
    wln::say::commandOverrun(opNames[op], static_cast<long long>(needed - left), static_cast<long long>(left));
    return nullptr;
}

namespace wln {

void printUnsupported(int op) {
    say::unsupportedCall(opNames[op]);
}

}  // namespace wln

#define WLN_WRAPPER(fam, kind, stub, op, name, target) WLN_WRAPPER_##kind(stub, op, name, target)
#define WLN_WRAPPER_ORDINARY(stub, op, name, target) &_##name
#define WLN_WRAPPER_CLAIMED(stub, op, name, target) &::wln::unclaimedDecoder<op>
#define WLN_WRAPPER_FORWARD(stub, op, name, target) &::wln::forwarder<target>
#define WLN_WRAPPER_STUB(stub, op, name, target) &::wln::stub<op>
// Initialisers are positional, so the rows of opcodes.def must stand in opcode order.
glWrapper glWrappers[NUM_GL_FUNCTIONS] = {
#define WLN_OP(unit, op, name, fam, target, ...) WLN_FAMILY_ROW_##fam(WLN_WRAPPER, op, name, target),
#include "opcodes.def"
#undef WLN_OP
};

const glWrapper* wlnOrdinaryDecoders(int pointerWidth) {
    struct Tables {
        glWrapper w4[NUM_GL_FUNCTIONS] = {};
        glWrapper w8[NUM_GL_FUNCTIONS] = {};
        Tables() {
#define WLN_FILL(k) wlnFillOrdinaryDecoders##k(w4, w8);
            WLN_FOR_EACH_DECODER_UNIT(WLN_FILL)
#undef WLN_FILL
        }
    };
    // Filled once, on the first call; a width other than 4 gets the 8-byte table.
    static const Tables tables;
    return pointerWidth == 4 ? tables.w4 : tables.w8;
}

bool decodeBuffer(char* begin, kelINT32 length) {
    char* end = begin + (length > 0 ? length : 0);
    char* p = begin;
    kelUINT32 op = 0;
    lastOpsKnt = -1;
    while (p < end) {
        lastOpsKnt += 1;
        if (end - p < 2) {
            wln::say::opcodeCut();
            return false;
        }
        op = static_cast<kelUINT32>(wln::loadWord<2>(p, needswap != 0));
        // The ring wraps: command 100 of a buffer overwrites slot 0.
        lastOps[lastOpsKnt % 100] = op;
        // Checked before op indexes glWrappers or opNames.
        if (op >= NUM_GL_FUNCTIONS) {
            wln::say::badOpcode(static_cast<int>(op), static_cast<int>(NUM_GL_FUNCTIONS));
            return true;
        }
        char* args = p + 2;
        char* next = glWrappers[op](args, end);
        if (next == nullptr) {
            return false;  // reported by the decoder; the rest of the buffer is dropped
        }
        // Equality is fine, since stubs take no arguments; going further back could decode the
        // same bytes forever.
        if (next < args) {
            wln::say::decoderWentBack(opNames[op], static_cast<long long>(args - next));
            return false;
        }
        p = next;
    }
    if (p == end) {
        return true;
    }
    // Reached only when a decoder returned a position past the end.
    wln::say::decoderMissedTheEnd(p, end, static_cast<int>(static_cast<unsigned short>(op)));
    return false;
}
