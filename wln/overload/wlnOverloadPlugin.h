// What the overload plug-ins share: their entry, typed access to the slots of
// an entry-point table, where a plug-in runs, and reading a number setting.
//
// A plug-in receives two tables of NUM_GL_FUNCTIONS untyped entries: the live
// table, whose slots it may replace, and the real-GL table. Each replacement
// keeps the entry it replaced and calls it, so that plug-ins stack on the
// render server's own overloads and on each other. The plug-ins link nothing
// of the render server: the opcode numbers come from the opcode table's header.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wlnOpTables.h"
#include "wlnOpcodes.h"

// Exported functions; exported values are defined inside extern "C" { } with
// WLN_PLUGIN_VISIBLE.
#define WLN_PLUGIN_VISIBLE __attribute__((visibility("default")))
#define WLN_PLUGIN_EXPORT extern "C" WLN_PLUGIN_VISIBLE

namespace wlnplugin {

// The entry of a slot as a function of type Fn.
template <class Fn>
inline Fn entry(const wlnProc* table, int op) {
    return reinterpret_cast<Fn>(table[op]);
}

template <class Fn>
inline void install(wlnProc* table, int op, Fn fn) {
    table[op] = reinterpret_cast<wlnProc>(fn);
}

// Puts fn into a slot of the live table and keeps the entry it replaces, which
// fn is to call.
template <class Fn>
inline void wrap(wlnProc* live, int op, Fn fn, wlnProc& previous) {
    previous = live[op];
    install(live, op, fn);
}

// The name the live table's QVGetDisplayName answers: a tile's display name on
// a render server, "client" on the application side, null when the system
// information is missing. The text is not the caller's to free.
inline const char* displayName(const wlnProc* live) {
    return entry<const char* (*)()>(live, wlnOp_QVGetDisplayName)();
}

inline bool isClient(const char* name) {
    return std::strcmp(name, "client") == 0;
}

// A decimal floating-point setting, whole text a finite number, else false.
inline bool parseNumber(const char* text, float& out) {
    if (text == nullptr || text[0] == '\0') return false;
    char* end = nullptr;
    float v = std::strtof(text, &end);
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace wlnplugin
