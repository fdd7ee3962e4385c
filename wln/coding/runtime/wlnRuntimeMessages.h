// Every message of the render server's runtime, in one place: start-up, the
// host GL and pixel-sender libraries, mode flags, overload plug-ins, transport
// loading and signals. Each function writes one message exactly as the
// server's documents give it, to standard error unless it says otherwise;
// callers choose the exit status.
#pragma once

namespace wln::say {

// Start-up (standard output).
void banner(int wordBits);
// Start-up failures.
void noWallFileSet();
void cannotOpenWallFile(const char* name);
void badWallEntry(const char* name, int line, const char* why);
void noWallLines(const char* name);
void usage();
void cannotInitServer();
void vsyncEnabled();
// Mode flags.
void pixelStreamingEnabled(int pid);
void pixelStreamingOptimized(int pid);
void modeEnabled(const char* flag);
// GL and pixel-sender libraries.
void libraryNotLoaded(const char* path, const char* why);
void pixelSenderNotOpened(const char* path);
void hostGLNotOpened(const char* first, const char* fallback);
void pixelSenderInitMissing();
// Overload plug-ins.
void overloadNotLoaded(const char* path, const char* why);
void overloadEntryMissing(const char* path);
void overloadReturned(const char* path, int result);
void overloadListNotOpened(const char* file);
void overloadListTooLong(const char* file, int lines);
void overloadsLoaded(const char* file);
// Transport loading.
void transportCreatedTwice();
// underRoot: the path was formed from WLN_ROOT (the message then says to set it).
void transportNotOpened(const char* path, const char* why, bool underRoot);
void transportSymbolMissing(const char* symbol, const char* path, const char* why);
void transportNotCreated(const char* path);
void transportNotStarted();
// Signals.
void noSignalPipe(const char* why);
void noSignalThread();

}  // namespace wln::say
