// Typed calls through the entry-point tables. The tables keep their entry
// points without signatures; the system GL and GLX headers give them back, so a
// call through a slot is checked like a direct call.
#pragma once

#include <type_traits>

#include "wlnOpTables.h"

// The live table: what decoders and the server's own code call, so that
// plug-ins and the server's overloads see the call.
#define WLN_LIVE(name) (reinterpret_cast<decltype(&::name)>(glOpTable[wlnOp_##name]))
// The real-GL table: the host library's entry point, below every overload.
#define WLN_SYSTEM(name) (reinterpret_cast<decltype(&::name)>(system_glOpTable[wlnOp_##name]))

// Writes an overload into its entry point's slot of a table; it goes in only
// with that entry point's signature.
#define WLN_OVERLOAD(table, entry, fn)                                                                               \
    do {                                                                                                             \
        static_assert(std::is_same_v<decltype(&::entry), decltype(&fn)>, #fn " must have the signature of " #entry); \
        (table)[wlnOp_##entry] = reinterpret_cast<wlnProc>(&fn);                                                     \
    } while (0)
