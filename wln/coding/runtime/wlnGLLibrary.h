// Binding of the entry-point tables to the host GL library and, with pixel
// streaming, to the pixel-sender library.
#pragma once

#include "kelLibLoader.h"
#include "wlnOpTables.h"

extern kelLibLoader* systemGLLibrary;
extern kelLibLoader* pxsGLLibrary;

// Host GL library paths, first choice and fall-back (set at configure time;
// writable so that tests can point them elsewhere before binding).
extern const char* wlnSystemGLLibraryPath;
extern const char* wlnFallbackGLLibraryPath;

// Opens a GL library and binds the slots of glOpTable that still hold the fatal
// stub; nullptr (after reporting) when it does not open.
kelLibLoader* loadGLLibrary(const char* path);

// Binds all tables; ends the program when a library is missing (status 1 for
// the host GL library, 20 for the pixel-sender library).
void initOpTables(bool isClient, bool pixelStreaming);
