// The decoders of the application's GLX contexts and off-screen drawables:
// context creation, the two make-current calls, GLX pixmaps and pbuffers.
//
// They turn the application's identifiers into local objects: the tile display
// of the application display (created at its first mention), the server
// visual or configuration matched to the application's format, the local GL
// context, the drawable records; the make-current calls then go, still with
// the application's identifiers, through the live table to the tile-window
// overloads. Only glXCreatePbuffer answers.
//
// Each decoder is a template over the width W (4 or 8) of the stream's
// pointer-sized fields; the claim table holds those of this build. A command
// that does not fit in its buffer is reported and the rest dropped; a display
// that cannot be opened, a format without a server match or sizes that X would
// refuse make the command create nothing (after a message), and a pbuffer
// that could not be made is still answered (with zeros) and released, so that
// the application never waits for ever.
#pragma once

#include <X11/X.h>

#include <string>

#include "wlnDispatch.h"

struct LocalDisplay;

namespace wln {

template <int W>
char* _glXCreateContext(char* p, char* end);
template <int W>
char* _glXCreateNewContext(char* p, char* end);
template <int W>
char* _glXMakeCurrent(char* p, char* end);
template <int W>
char* _glXMakeContextCurrent(char* p, char* end);
template <int W>
char* _glXCreatePixmap(char* p, char* end);
template <int W>
char* _glXCreateGLXPixmap(char* p, char* end);
template <int W>
char* _glXDestroyPixmap(char* p, char* end);
template <int W>
char* _glXDestroyGLXPixmap(char* p, char* end);
template <int W>
char* _glXCreatePbuffer(char* p, char* end);
template <int W>
char* _glXDestroyPbuffer(char* p, char* end);

// The tile display of an application display: found, or created with the
// name. Null (after a message) when it cannot be had. `named`: the command
// carries the application's name for the display, which must match.
LocalDisplay* glxDisplay(XID displayId, const std::string& name, bool named = true);

}  // namespace wln
