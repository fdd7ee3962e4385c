// The interface a host viewer uses: plain functions and variables exported by
// name from libpxs_receiver.
//
// Order of calls: PXS_Startup for each window that shows a stream (the first
// call must return before any other call is made); when frameReady names a
// window, the host notes it - the call comes from one of the library's threads
// (painter, decoder or receiver), always with the painter's window lock held
// (so never two at once), and the host must not call back into the library
// from it -
// and later copies the frame out with PXS_RenderFrame from a thread of its
// own; PXS_Shutdown for each window that closes; kel_receiver_lib_fini (also
// run when the library is unloaded) stops everything.
#pragma once

#include "pxsRegion.h"

#define PXS_RECEIVER_EXPORT __attribute__((visibility("default")))

extern "C" {
typedef void (*PXS_FrameReadyFn)(unsigned long window);

PXS_RECEIVER_EXPORT extern int viewerWidth;
PXS_RECEIVER_EXPORT extern int viewerHeight;
PXS_RECEIVER_EXPORT extern int g_at_least_one_image;

// Registers the window for the stream the payload names (a text of `length`
// bytes) and starts a receiver for a payload not seen before. 1 when the call
// was taken, 0 when it was refused (no payload, or a negative length).
PXS_RECEIVER_EXPORT int PXS_Startup(unsigned long window, const char* host, void* payload, int length,
                                    PXS_FrameReadyFn callback);
// Copies the window's newest frame into the host's buffer (4-byte pixels,
// stride pixels per row) within the region.
PXS_RECEIVER_EXPORT void PXS_RenderFrame(unsigned long window, void* buffer, int stride, PXS_Region* region);
PXS_RECEIVER_EXPORT void PXS_Shutdown(unsigned long window);
// Colour shifts are not supported; any arguments are ignored.
PXS_RECEIVER_EXPORT void PXS_SetRgbShifts();
PXS_RECEIVER_EXPORT void kel_receiver_lib_fini();
PXS_RECEIVER_EXPORT void sig_handler(int);
}

// For tests: receivers the host's maps name (windows, payloads).
int pxsMappedWindows();
int pxsMappedPayloads();
