// The replay of display lists as the layers below the list recorder meet it:
// the flag that decoders test while a recorded list is decoded again, and the
// hook through which tile-state changes mark the list being compiled.
//
// The recorder (lists/) sets both; it lies above every layer that reads them.
// Main (decode) thread only.
#pragma once

typedef struct __GLXcontextRec* GLXContext;

// True while a recorded list is replayed through decodeBuffer: decoders answer
// nothing and release nothing meanwhile.
extern bool gCallingDisplayList;

// Marks the list the context compiles, if any, for replay through the
// decoders. The recorder installs it when it starts its first recording;
// null until then, when no list can be open. Not among the program's exported
// data: plug-ins see only what they saw before it existed.
[[gnu::visibility("hidden")]] extern void (*wlnMarkListReplay)(GLXContext ctx);
