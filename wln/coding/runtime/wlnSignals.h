// Interrupt and quit signals of the render server. The handler only notes the
// signal; a thread of its own acts on it, since the shutdown is neither
// async-signal-safe nor bounded in time: it runs the shutdown, then the handler
// that was installed before ours, and ends the process with WLN_EXIT_SETUP.
#pragma once

// Installs the handlers for SIGINT and SIGQUIT, with shutdown as the work to do
// on the first signal. Without a pipe or a thread (reported) the default
// handling stays in place, which ends the server abruptly.
void wlnInstallSignalHandlers(void (*shutdown)());
