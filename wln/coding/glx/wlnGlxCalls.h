// The GLX calls besides contexts and off-screen drawables: buffer swap with the application's pointer and
// the frame barrier, fonts, version, extension and string queries,
// configuration and drawable queries, window creation and destruction, event
// selection, memory allocation, video sync and swap interval.
//
// Application identifiers (displays, drawables, contexts) mean nothing to the
// host GLX: the server's own overloads in the live table translate them. While
// a slot still holds the host's entry, a decoder that would hand it such an
// identifier does not call it: the call is dropped with a message (once per
// entry point) and an answer is zeros. Likewise a missing record, window 0
// or a null configuration never reaches the host GLX.
//
// Decoders with pointer-sized stream fields are templates over the width W
// of those fields (4 or 8); the claim table holds the ones of this build.
#pragma once

#include <string>

#include <X11/Xlib.h>

#include "wlnDispatch.h"

namespace wln {

template <int W>
const glWrapper* glxDecodersOfWidth();  // indexed by opcode; null where none

// The last pointer position received with a swap (application window pixels,
// origin at the top left).
extern int lastPointerX, lastPointerY;

// Waits until the tile's X server has taken everything sent on its connection
// (XSync); a synchronised swap calls it between the swap and the barrier.
// Tests without an X server put their own in.
extern void (*syncTileDisplay)(Display* display);

// The bitmap size on one axis for a drawable scale: 1 at most, 50 at most.
int pointerBitmapSize(float scale);

// The font factor for a drawable's x scale, and the pattern of the font name
// scaled by it (fields 7, 8 and 10 of the XLFD name multiplied).
float fontScaleFactor(float scale);
std::string scaledFontPattern(const char* fontName, float factor);

}  // namespace wln
