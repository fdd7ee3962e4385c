// Typed calls through the entry-point tables. The tables keep their entry
// points without signatures; the system GL and GLX headers give them back, so a
// call through a slot is checked like a direct call.
#pragma once

#include "wlnOpTables.h"

// The live table: what decoders and the server's own code call, so that
// plug-ins and the server's overloads see the call.
#define WLN_LIVE(name) (reinterpret_cast<decltype(&::name)>(glOpTable[wlnOp_##name]))
// The real-GL table: the host library's entry point, below every overload.
#define WLN_SYSTEM(name) (reinterpret_cast<decltype(&::name)>(system_glOpTable[wlnOp_##name]))
