// Opcodes of the command stream: numbering, names and decoder families, all
// expanded from opcodes.def.
#pragma once

#include "kelTypes.h"

enum { NUM_GL_FUNCTIONS = 1466 };

// One enumerator per opcode: wlnOp_glAccum = 0 ... wlnOp_QVCommand = 1465.
enum wlnOpcode : int {
#define WLN_OP(chunk, op, name, ...) wlnOp_##name = op,
#include "opcodes.def"
#undef WLN_OP
};

// What the decoder table holds for an opcode.
enum wlnFamily : kelUINT8 {
  WLN_FAMILY_ORD,    // ordinary decoder generated from the prototype and layout
  WLN_FAMILY_PEND,   // ordinary, hand-written decoder not yet in place
  WLN_FAMILY_STA,    // stateful decoder
  WLN_FAMILY_GLX,    // GLX context and drawable decoder
  WLN_FAMILY_FWD,    // forwarder to another opcode's decoder
  WLN_FAMILY_UNS,    // unsupported stub
  WLN_FAMILY_LOC,    // local-only stub, both lines
  WLN_FAMILY_LOC1,   // local-only stub, first line only
  WLN_FAMILY_IGN,    // ignored
  WLN_FAMILY_DIAG,   // diagnostic stub
  WLN_FAMILY_FATAL,  // the fatal stub
};

// Exact C name of each opcode's entry point, used to bind the entry points.
extern const char* const opNames[NUM_GL_FUNCTIONS];
extern const wlnFamily opFamilies[NUM_GL_FUNCTIONS];
// Target opcode of each forwarder, -1 elsewhere.
extern const kelINT32 opForwardTargets[NUM_GL_FUNCTIONS];
