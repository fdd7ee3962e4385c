// Gathered parts as the scripted transports hand them to a requester.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace wlntest {

// `parts` parts of `part` bytes each, already in `results` (malloc). The
// requester gets results and, for a variable kind, a new array of one length
// per part; whatever it has no place for is freed.
inline void handOverParts(void* results, bool variable, int parts, size_t part, void** resultsOut, int** lengthsOut) {
    if (resultsOut)
        *resultsOut = results;
    else
        std::free(results);
    if (!variable) return;
    int* lengths = static_cast<int*>(std::malloc(sizeof(int) * parts));
    for (int k = 0; lengths && k < parts; ++k)
        lengths[k] = static_cast<int>(part);
    if (lengthsOut)
        *lengthsOut = lengths;
    else
        std::free(lengths);
}

}  // namespace wlntest
