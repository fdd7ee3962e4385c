// Entry-point tables: one function pointer per opcode, stored without its
// signature; the caller casts it to the opcode's prototype.
#pragma once

#include "wlnOpcodes.h"

typedef void (*wlnProc)(void);

extern wlnProc glOpTable[NUM_GL_FUNCTIONS];         // live: what decoders call
extern wlnProc system_glOpTable[NUM_GL_FUNCTIONS];  // the libraries' entry points
extern wlnProc defaultOpTable[NUM_GL_FUNCTIONS];    // plus the server's overloads
extern wlnProc backupOpTable[NUM_GL_FUNCTIONS];     // live table while plug-ins are off

extern bool isClient;
