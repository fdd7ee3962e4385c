/*
 * Builds the list of host names, in order, from the environment and a line-by-line reading of the
 * wall file. The pixel node's entry is put in before the file is read, so it keeps the first place
 * and also counts when the list is tested for being empty. The list owns its strings. On failure,
 * entries already appended stay in it, so the caller frees them either way.
 */
#include "wlnWallHosts.h"

#include <cstdlib>
#include <cstring>

#include "kelEnv.h"
#include "wlnAllocation.h"
#include "wlnModeFlags.h"
#include "wlnRuntimeMessages.h"
#include "wlnWallFile.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void appendCopy(kelList<char*>& hosts, const char* s, size_t n) {
    if (hosts.append(wlnCopyString(s, n)) == nullptr) allocFailure(__FILE__, __LINE__);
}

}  // namespace

bool wlnReadWallHosts(FILE* wall, const char* name, kelList<char*>& hosts) {
    char* line = nullptr;
    size_t size = 0;
    int number = 0;
    bool ok = true;
    while (ok && getline(&line, &size, wall) >= 0) {
        ++number;
        // Lines that hold no entry are skipped after the count went up, so messages give the
        // line's true number in the file.
        if (!wlnIsWallEntry(line)) continue;
        char why[512];
        if (!wlnCheckWallEntry(line, why, sizeof why)) {
            wln::say::badWallEntry(name, number, why);
            ok = false;
            break;
        }
        const char* p = line;
        while (isBlank(*p))
            ++p;
        // The entry has passed the check above, which is why the colon is used without a null
        // test.
        const char* colon = std::strchr(p, ':');
        const char* end = colon;
        // Blanks before the colon go as well: " node1 :0.0" yields the five characters "node1".
        while (end > p && isBlank(end[-1]))
            --end;
        appendCopy(hosts, p, end - p);
    }
    // getline reuses and enlarges one buffer for all lines, so a single free covers the loop's
    // every way out.
    free(line);
    // Without a single server the transport could only say that server 1 is
    // out of range; the file is what is wrong (it may be a directory, too).
    if (ok && hosts.empty()) {
        wln::say::noWallLines(name);
        ok = false;
    }
    return ok;
}

bool wlnCollectHosts(kelList<char*>& hosts) {
    char wallName[1024];
    kelEnv::getString("WLN_DISPLAY", wallName, sizeof wallName, "");
    if (wallName[0] == '\0') {
        wln::say::noWallFileSet();
        return false;
    }
    FILE* wall = fopen(wallName, "r");
    if (wall == nullptr) {
        wln::say::cannotOpenWallFile(wallName);
        return false;
    }
    if (WLN_WLNPXS_ENABLE_VAR) {
        char local[1024];
        kelEnv::getString("WLN_LOCAL_ADDRESS", local, sizeof local, "");
        const char* entry = local[0] != '\0' ? local : "the_libGL.so";
        appendCopy(hosts, entry, std::strlen(entry));
    }
    const bool ok = wlnReadWallHosts(wall, wallName, hosts);
    fclose(wall);
    return ok;
}

void wlnFreeHosts(kelList<char*>& hosts) {
    for (char* h : hosts)
        free(h);
    // The pointers dangle after the loop; emptying the list keeps them from being used or freed
    // again.
    hosts.clear();
}
