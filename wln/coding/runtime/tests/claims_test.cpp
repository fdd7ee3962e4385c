// The program's claim tables: every opcode of a claimed family stands in
// exactly one of them (what nobody decodes yet in decoding/wlnUnclaimed.cpp).
#include <gtest/gtest.h>

#include <string>

#include "wlnAllClaimTables.h"

namespace {

TEST(ProgramClaims, EachHandWrittenOpcodeClaimedExactlyOnce) {
    for (const std::string& fault : wlnCheckClaims(wlnAllClaimTables, wlnAllClaimTablesCount)) {
        ADD_FAILURE() << fault;
    }
}

}  // namespace
