/*
 * Expands opcodes.def into three arrays indexed by opcode; entries land by position, so the
 * records must stand in ascending order without gaps.
 */
#include "wlnOpcodes.h"

const char* const opNames[NUM_GL_FUNCTIONS] = {
#define WLN_OP(unit, op, name, ...) #name,
#include "opcodes.def"
#undef WLN_OP
};

const wlnFamily opFamilies[NUM_GL_FUNCTIONS] = {
#define WLN_OP(unit, op, name, fam, ...) WLN_FAMILY_##fam,
#include "opcodes.def"
#undef WLN_OP
};

const kelINT32 opForwardTargets[NUM_GL_FUNCTIONS] = {
#define WLN_OP(unit, op, name, fam, target, ...) target,
#include "opcodes.def"
#undef WLN_OP
};
