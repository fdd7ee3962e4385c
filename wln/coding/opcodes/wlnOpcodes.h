// Opcodes of the command stream: numbering, names, decoder families and
// forwarder targets, all expanded from opcodes.def, which the build generates
// from opcodes.table.
#pragma once

#include "kelTypes.h"
#include "wlnFamilies.h"

// One enumerator per opcode: wlnOp_glAccum = 0 ... wlnOp_QVCommand = 1465.
enum wlnOpcode : int {
#define WLN_OP(unit, op, name, ...) wlnOp_##name = op,
#include "opcodes.def"
#undef WLN_OP
};

// The number of opcodes: one per record of the table.
enum {
    NUM_GL_FUNCTIONS = 0
#define WLN_OP(...) +1
#include "opcodes.def"
#undef WLN_OP
};

// What the decoder table holds for an opcode (wlnFamilies.h).
enum wlnFamily : kelUINT8 {
#define WLN_FAMILY_ENUM(fam, ...) WLN_FAMILY_##fam,
    WLN_FAMILIES(WLN_FAMILY_ENUM)
#undef WLN_FAMILY_ENUM
};

enum wlnFamilyKind : kelUINT8 { WLN_KIND_ORDINARY, WLN_KIND_CLAIMED, WLN_KIND_FORWARD, WLN_KIND_STUB };

constexpr wlnFamilyKind wlnKindOf(wlnFamily family) {
    switch (family) {
#define WLN_FAMILY_KIND(fam, kind, ...) \
    case WLN_FAMILY_##fam:              \
        return WLN_KIND_##kind;
        WLN_FAMILIES(WLN_FAMILY_KIND)
#undef WLN_FAMILY_KIND
    }
    return WLN_KIND_STUB;
}

// Exact C name of each opcode's entry point, used to bind the entry points.
extern const char* const opNames[NUM_GL_FUNCTIONS];
extern const wlnFamily opFamilies[NUM_GL_FUNCTIONS];
// Target opcode of each forwarder, -1 elsewhere.
extern const kelINT32 opForwardTargets[NUM_GL_FUNCTIONS];
