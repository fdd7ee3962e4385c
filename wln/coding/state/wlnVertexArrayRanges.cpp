/*
 * Maps client pointers to server pointers in a flat table searched from the front, whose first
 * nVertexArrayRanges rows are the ones in use.
 */
#include "wlnVertexArrayRanges.h"

#include <cstdio>

void* LocalVertexArrayRangeTable[MAX_VERTEXARRAYRANGES][2];
int nVertexArrayRanges = 0;

void* findVertexArrayRange(void* client) {
    for (int i = 0; i < nVertexArrayRanges; ++i) {
        if (LocalVertexArrayRangeTable[i][0] == client) return LocalVertexArrayRangeTable[i][1];
    }
    return nullptr;
}

int addVertexArrayRange(void* client, void* server) {
    for (int i = 0; i < nVertexArrayRanges; ++i) {
        // A client pointer that is already present keeps its old server pointer.
        if (LocalVertexArrayRangeTable[i][0] == client) return 0;
    }
    // The last slot stays free, as the table has always been used.
    if (nVertexArrayRanges + 1 > MAX_VERTEXARRAYRANGES - 1) {
        // With 128 rows, the 127th pair still fits and the 128th is refused.
        fprintf(stderr, "Error: %s %d: MAX_VERTEXARRAYRANGES exceeded\n", __FILE__, __LINE__);
        return -1;
    }
    LocalVertexArrayRangeTable[nVertexArrayRanges][0] = client;
    LocalVertexArrayRangeTable[nVertexArrayRanges][1] = server;
    ++nVertexArrayRanges;
    return 1;
}
