// The render server's private QV entry points: raise an application window on
// the wall (and lock the tiles' swaps together where the host can), tell a
// plug-in where it runs, and convert coordinates between the application
// window and this tile. Their decoders call them through the live table, and
// plug-ins call them directly.
#pragma once

#include <X11/X.h>

#include "wlnFramelock.h"
#include "wlnOpTables.h"

void server_QVRaiseWindow(XID drawable);
// This tile's display name (":0.0" on the pixel node), computed at the first
// call and kept: callers never free it.
const char* server_QVGetDisplayName();
int server_QVGetXState();
int server_QVCoordsServerToClient(int* x, int* y);
int server_QVCoordsClientToServer(int* x, int* y);
int server_QVGetWindowSize(int* width, int* height);
void server_QVControlOverloads();
void server_QVInvalidateDrawable(XID drawable);
void server_QVControlDebugging(unsigned int what, unsigned int value);
void server_QVBandwidthTest();

// Writes the ten implementations into a table (opcodes 1455 to 1464).
void wlnInstallQVEntryPoints(wlnProc* table);

// The frame-lock handler, once QVRaiseWindow has come as far as frame lock;
// null before.
extern FramelockHandler* framelockHandler;
// The drawable the last QVRaiseWindow of drawable 0 chose.
extern XID lastRaisedDrawable;

// Forgets the handler and the raise order (tests).
void wlnResetQVEntryPoints();
