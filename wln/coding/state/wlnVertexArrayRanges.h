// Client vertex-array ranges and the server memory that stands for them: the
// GLX memory calls add and free pairs, the vertex-array-range decoder finds the
// server memory of a client pointer.
//
// Main (decode) thread only.
#pragma once

enum { MAX_VERTEXARRAYRANGES = 128 };
extern void* LocalVertexArrayRangeTable[MAX_VERTEXARRAYRANGES][2];
extern int nVertexArrayRanges;
// The server pointer of a client pointer; null when it has none.
void* findVertexArrayRange(void* client);
// 1 when the pair was added, 0 when the client pointer is already present,
// -1 (after a message) when the table is full.
int addVertexArrayRange(void* client, void* server);
