// Tile windows and the GLX overloads that bind contexts to them.
//
// For every application window that draws with GL, each render server makes
// an X window of its own on its tile display: the tile window. It covers the
// part of the enlarged application window that falls on the tile, has no
// window-manager decoration, and is mapped only when the application's window
// should be visible. The GLX decoders record the application's drawables and
// contexts and call these overloads through the live table, still with the
// application's identifiers (the display argument carries the application's
// display identifier); the overloads find the local objects and call the
// host's GLX through the real-GL table.
//
// Hardest part: nothing the application names may end the server. A display
// without a record ends it (as the tile display rules demand), but the
// decoders never call an overload for a display they could not open; a
// drawable whose tile window could not be made is not made current (window 0
// would bind the context to nothing); a swap, event selection or destruction
// of an unknown drawable does nothing; destroying a context or a window frees
// its records and clears every pointer to them.
//
// Main thread only.
#pragma once

#include <GL/glx.h>

#include "wlnLocalRecords.h"
#include "wlnOpTables.h"

// Drawables whose tile window handling has completed, from 1; decides which
// window is mapped first (WLN_INITIAL_SCALED_WINDOW).
extern int windowCount;

// Creates (or, on the pixel node and in DMX mode, finds) the drawable's tile
// window on currLocalDisplay and maps the first one; messages and no window
// when the display, the drawable or its server visual is missing.
void init_local_drawable(LocalDrawableInfo* info);

// The overloads, with the entry points' own signatures.
Bool server_glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context);
Bool server_glXMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context);
void server_glXSelectEvent(Display* display, GLXDrawable drawable, unsigned long mask);
// Swaps the tile window of an application drawable: what a swap decoder
// reaches through the live table. Unknown drawables and drawables without a
// window (pbuffers, pixmaps) are left alone.
void server_glXSwapBuffers(Display* display, GLXDrawable drawable);
void server_glXDestroyWindow(Display* display, GLXWindow window);
void server_glXDestroyContext(Display* display, GLXContext context);
void server_glXCopyContext(Display* display, GLXContext source, GLXContext destination, unsigned long mask);

// Writes the seven overloads into a table.
void wlnInstallGlxOverloads(wlnProc* table);

// Puts a window into mappedWindowsList at its place (ascending, no duplicates).
void wlnListMappedWindow(Window window);
// Takes a window off mappedWindowsList.
void wlnUnlistMappedWindow(Window window);

// Starts the window count and the scaling settings over (tests).
void wlnResetTileWindows();
