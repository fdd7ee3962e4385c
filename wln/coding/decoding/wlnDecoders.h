// Declarations of the generated decoders, named after their entry points with a
// leading underscore (_glAccum for glAccum), and of the functions that fill the
// tables of both pointer widths, one per decoder unit.
#pragma once

#include "wlnDecoderUnits.h"
#include "wlnDispatch.h"

#define WLN_DECLARE(fam, kind, stub, name) WLN_DECLARE_##kind(name)
#define WLN_DECLARE_ORDINARY(name) char* _##name(char* p, char* end);
#define WLN_DECLARE_CLAIMED(name)
#define WLN_DECLARE_FORWARD(name)
#define WLN_DECLARE_STUB(name)
#define WLN_OP(unit, op, name, fam, ...) WLN_FAMILY_ROW_##fam(WLN_DECLARE, name)
#include "opcodes.def"
#undef WLN_OP

#define WLN_DECLARE_FILL(k) void wlnFillOrdinaryDecoders##k(glWrapper* w4, glWrapper* w8);
WLN_FOR_EACH_DECODER_UNIT(WLN_DECLARE_FILL)
#undef WLN_DECLARE_FILL
