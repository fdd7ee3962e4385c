// The render server's server transport: creating it from its plug-in
// (wlnTransportPlugin.h) into the pointer the decoders answer through
// (wlnTransportBinding.h), running its thread, and the one shutdown path that
// every way out of the program takes (end of stream, exit from anywhere,
// interrupt and quit signals through wlnSignals.h).
#pragma once

#include "kelList.h"
#include "wlnTransportBinding.h"

// Opens the plug-in that WLN_TRANSPORT and WLN_ROOT name, creates the transport
// with the program's arguments and the host list, runs its thread and waits for
// its start; then registers the exit handler and the signal handlers. False
// (after a message) when any of it fails.
bool createServerTransport(int argc, char** argv, kelList<char*>& hosts);

// Stops and releases the transport, once; any later call does nothing.
void TransportCleanup();

// The main thread's claim on the transport. A signal shuts the transport down
// on a thread of its own and releases it only once the main thread has let go
// of it: wlnDecodeEnter before the main thread first touches the transport
// (false when a shutdown already holds it), wlnDecodeLeave after the decode
// loop's last popBuffer.
bool wlnDecodeEnter();
void wlnDecodeLeave();

// True once a signal has started the shutdown; the process is about to end
// with WLN_EXIT_SETUP and the decode thread must not end it otherwise.
bool wlnSignalShutdown();
