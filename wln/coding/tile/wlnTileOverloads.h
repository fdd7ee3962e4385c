// The tiling overloads of the tile transform, written into an entry-point
// table (the live one at start-up): viewport, scissor, attribute stack, state
// queries, matrix mode, images and points in every mode; the matrix and
// raster-position overloads in wall mode only; the scaled bitmap in wall mode
// unless bitmaps stay unscaled. The choice follows the mode flags at the time
// of the call.
#pragma once

#include "wlnOpTables.h"

void wlnInstallTileOverloads(wlnProc* table);
