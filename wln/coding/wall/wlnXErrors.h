// The render server's X error handler. Xlib's default handler ends the
// process at the first X error; a render server serves a whole wall and must
// not end because one call from the stream named something X refused. The
// handler reports the error and counts it, so that a caller that needs to know
// whether its call failed can sync and compare counts.
#pragma once

#include <X11/Xlib.h>

// Installs the handler, once; later calls do nothing.
void wlnInstallXErrorHandler();

// X errors reported so far in this process.
unsigned long wlnXErrorCount();

// Waits until the display has handled every request sent so far and tells
// whether an X error was reported since the count was `before`.
bool wlnXErrorSince(Display* display, unsigned long before);
