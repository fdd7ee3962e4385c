/*
 * Checks claim tables against the opcode families and copies their decoders into glWrappers.
 * Checking and installing both rely on a list of owners per opcode, built afresh on each call, so
 * that they agree on what counts as a duplicate. Installing does not report anything: run
 * wlnCheckClaims on the same tables to learn why a claim was skipped.
 */
#include "wlnClaims.h"

namespace {

// The range test must stay first, since it guards the opFamilies lookup and lets callers pass an
// op straight from a table.
bool claimable(int op) {
    return op >= 0 && op < NUM_GL_FUNCTIONS && wlnKindOf(opFamilies[op]) == WLN_KIND_CLAIMED;
}

// The owners that claim each opcode, in table order.
std::vector<std::vector<const char*>> owners(const wlnClaimTable* const* tables, std::size_t count) {
    // Rows without a decoder count as claims too, and a table that lists an opcode twice appears
    // twice.
    std::vector<std::vector<const char*>> by(NUM_GL_FUNCTIONS);
    for (std::size_t t = 0; t < count; ++t) {
        for (std::size_t i = 0; i < tables[t]->count; ++i) {
            int op = tables[t]->claims[i].op;
            if (op >= 0 && op < NUM_GL_FUNCTIONS) by[op].push_back(tables[t]->owner);
        }
    }
    return by;
}

}  // namespace

std::vector<std::string> wlnCheckClaims(const wlnClaimTable* const* tables, std::size_t count) {
    std::vector<std::string> faults;
    for (std::size_t t = 0; t < count; ++t) {
        for (std::size_t i = 0; i < tables[t]->count; ++i) {
            int op = tables[t]->claims[i].op;
            if (op < 0 || op >= NUM_GL_FUNCTIONS) {
                faults.push_back(std::string(tables[t]->owner) + " claims opcode " + std::to_string(op) +
                                 ", which does not exist");
            } else if (!claimable(op)) {
                faults.push_back(std::string(tables[t]->owner) + " claims " + opNames[op] +
                                 ", whose decoder is not hand-written");
            }
        }
    }
    std::vector<std::vector<const char*>> by = owners(tables, count);
    // Walks the opcodes, not the rows, because an opcode missing from every table has no row to
    // find it by.
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (!claimable(op)) continue;
        if (by[op].empty()) {
            faults.push_back(std::string(opNames[op]) + " is claimed by no table");
        } else if (by[op].size() > 1) {
            std::string who;
            for (const char* o : by[op])
                who += std::string(who.empty() ? "" : ", ") + o;
            faults.push_back(std::string(opNames[op]) + " is claimed more than once: " + who);
        }
    }
    return faults;
}

std::vector<int> wlnUnclaimedOpcodes(const wlnClaimTable* const* tables, std::size_t count) {
    std::vector<bool> decoded(NUM_GL_FUNCTIONS, false);
    for (std::size_t t = 0; t < count; ++t) {
        for (std::size_t i = 0; i < tables[t]->count; ++i) {
            const wlnClaim& c = tables[t]->claims[i];
            // A row with a null decoder leaves its opcode in the result, although wlnCheckClaims
            // accepts it as claimed.
            if (claimable(c.op) && c.decode != nullptr) decoded[c.op] = true;
        }
    }
    std::vector<int> ops;
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (claimable(op) && !decoded[op]) ops.push_back(op);
    }
    return ops;
}

void wlnInstallClaims(const wlnClaimTable* const* tables, std::size_t count) {
    std::vector<std::vector<const char*>> by = owners(tables, count);
    for (std::size_t t = 0; t < count; ++t) {
        for (std::size_t i = 0; i < tables[t]->count; ++i) {
            const wlnClaim& c = tables[t]->claims[i];
            // With two claims for one opcode neither is installed, so table order never picks a
            // winner. claimable comes first because it also keeps the index into by in range.
            if (claimable(c.op) && by[c.op].size() == 1 && c.decode != nullptr) glWrappers[c.op] = c.decode;
        }
    }
}
