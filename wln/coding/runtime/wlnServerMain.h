// The render server program: the start-up sequence (mode flags, host list,
// transport, tables, claims) and the receive-and-decode loop.
#pragma once

// The whole program; returns WLN_EXIT_DONE after the end of the stream.
// Failures before the loop end the process with exit (wlnExitStatus.h:
// WLN_EXIT_SETUP for the configuration and the transport, WLN_EXIT_FAILURE for
// the GL library and the plug-ins).
int wlnServerMain(int argc, char** argv);
