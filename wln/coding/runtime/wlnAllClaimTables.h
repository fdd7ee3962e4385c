// Every claim table of the program's hand-written decoders, as registered with
// wln_claim_table() in the folders' CMakeLists.txt (the build generates the
// list). Start-up installs them; a test checks that they claim each opcode of a
// claimed family exactly once.
#pragma once

#include <cstddef>

#include "wlnClaims.h"

extern const wlnClaimTable* const wlnAllClaimTables[];
extern const std::size_t wlnAllClaimTablesCount;
