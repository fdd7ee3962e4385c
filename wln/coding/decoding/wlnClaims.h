// Claim tables: how hand-written decoders take their opcodes.
//
// Opcodes of the claimed families (wlnFamilies.h: PEND, STA, GLX) have no
// generated decoder. Each concern that writes such decoders (stateful calls,
// GLX, display lists, private commands) lists them in a claim table of its own,
// one row per opcode, shaped like the rows of the opcode table:
//
//   const wlnClaim kGlxClaims[] = {
//       WLN_CLAIM(glXCreateContext, decodeCreateContext),
//       ...
//   };
//   WLN_CLAIM_TABLE(wlnGlxClaims, "glx", kGlxClaims);
//
// and registers the table in its CMakeLists.txt with wln_claim_table(wlnGlxClaims),
// which adds it to wlnAllClaimTables of the runtime. Every claimed-family opcode
// stands in exactly one table: those that nobody decodes yet stand in the table
// of the unclaimed (wlnUnclaimed.cpp), the visible list of what is still to
// write, until a concern moves their rows into its own table. A test of the
// runtime checks that over all registered tables; start-up installs them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wlnDispatch.h"

struct wlnClaim {
    int op;
    glWrapper decode;  // null: not written yet (the table of the unclaimed)
};

struct wlnClaimTable {
    const char* owner;
    const wlnClaim* claims;
    std::size_t count;
};

// The width of the pointer-sized stream fields that the claimed decoders read:
// the server's word size. The fuzz targets build the other width as well.
#ifndef WLN_STREAM_WORD_BYTES
#define WLN_STREAM_WORD_BYTES sizeof(void*)
#endif
constexpr int kClaimWordBytes = static_cast<int>(WLN_STREAM_WORD_BYTES);

#define WLN_CLAIM(name, decoder) \
    wlnClaim {                   \
        wlnOp_##name, (decoder)  \
    }
#define WLN_UNCLAIMED(name)   \
    wlnClaim {                \
        wlnOp_##name, nullptr \
    }
#define WLN_CLAIM_TABLE(var, owner, rows) \
    extern const wlnClaimTable var;       \
    const wlnClaimTable var = {owner, rows, sizeof(rows) / sizeof((rows)[0])}

// What is wrong with a set of claim tables, one line per fault: an opcode of a
// claimed family that no table or more than one table claims, a claim of an
// opcode whose decoder is not hand-written, an opcode out of range. Empty when
// every claimed-family opcode is claimed exactly once.
std::vector<std::string> wlnCheckClaims(const wlnClaimTable* const* tables, std::size_t count);

// Opcodes of the claimed families that no table gives a decoder, in opcode order.
std::vector<int> wlnUnclaimedOpcodes(const wlnClaimTable* const* tables, std::size_t count);

// Puts the decoder of every claim with one into glWrappers (rows without a
// decoder keep the unclaimed decoder). Claims that wlnCheckClaims faults are skipped.
void wlnInstallClaims(const wlnClaimTable* const* tables, std::size_t count);
