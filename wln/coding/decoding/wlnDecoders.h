// Declarations of the generated decoders, named after their entry points with a
// leading underscore (_glAccum for glAccum).
#pragma once

#include "wlnDispatch.h"

#define WLN_OP(chunk, op, name, fam, ...) WLN_DECLARE_##fam(name)
#define WLN_DECLARE_ORD(name) char* _##name(char* p, char* end);
#define WLN_DECLARE_PEND(name)
#define WLN_DECLARE_STA(name)
#define WLN_DECLARE_GLX(name)
#define WLN_DECLARE_FWD(name)
#define WLN_DECLARE_UNS(name)
#define WLN_DECLARE_LOC(name)
#define WLN_DECLARE_LOC1(name)
#define WLN_DECLARE_IGN(name)
#define WLN_DECLARE_DIAG(name)
#define WLN_DECLARE_FATAL(name)
#include "opcodes.def"
#undef WLN_OP

void wlnFillOrdinaryDecoders0(glWrapper* w4, glWrapper* w8);
void wlnFillOrdinaryDecoders1(glWrapper* w4, glWrapper* w8);
void wlnFillOrdinaryDecoders2(glWrapper* w4, glWrapper* w8);
void wlnFillOrdinaryDecoders3(glWrapper* w4, glWrapper* w8);
