#include "wlnRuntimeMessages.h"

#include <cstdio>

namespace wln::say {

void banner(int wordBits) {
  printf("WLN: render server, %d-bit build\n", wordBits);
  printf("WLN: use and distribution are subject to the licence of this installation.\n");
  fflush(stdout);
}

void noWallFileSet() {
  fprintf(stderr, "KEL WLN ERROR: WLN_DISPLAY not set. Cannot find wall configuration file, Exiting\n");
}

void cannotOpenWallFile(const char* name) {
  fprintf(stderr, "KEL WLN ERROR: cannot open wall configuration file: %s\n", name);
}

void cannotInitServer() { fprintf(stderr, "WLN ERROR: cannot init rendering server.\n"); }

void vsyncEnabled() { fprintf(stderr, "WLN: Server VSync Enabled\n"); }

void pixelStreamingEnabled(int pid) { fprintf(stderr, "WLN: WLNPXS Enabled on %d\n", pid); }

void pixelStreamingOptimized(int pid) { fprintf(stderr, "WLN: WLNPXS Optimize on %d\n", pid); }

void modeEnabled(const char* flag) { fprintf(stderr, "WLN: %s enabled\n", flag); }

void libraryNotLoaded(const char* path, const char* why) {
  fprintf(stderr, "WLN: unable to load library file %s: %s\n", path, why);
}

void pixelSenderNotOpened(const char* path) {
  fprintf(stderr, "Error WLN: could not open PXS shared lib (%s)\n", path);
}

void hostGLNotOpened(const char* first, const char* fallback) {
  fprintf(stderr, "Error WLN: could not open OpenGL shared lib in %s or %s\n", first, fallback);
}

void pixelSenderInitMissing() { fprintf(stderr, "ERROR loading wlnpxs library.\n"); }

void overloadNotLoaded(const char* path, const char* why) {
  fprintf(stderr, "WLN: unable to load overlay file %s: %s\n", path, why);
}

void overloadEntryMissing(const char* path) {
  fprintf(stderr, "WLN: unable to access Overlay function in file %s\n", path);
}

void overloadReturned(const char* path, int result) {
  fprintf(stderr, "WLN Warning: Overload of %s returned %d\n", path, result);
}

void overloadListNotOpened(const char* file) {
  fprintf(stderr, "Error WLN: unable to open overlay list file (%s)\n", file);
}

void overloadListTooLong(const char* file, int lines) {
  fprintf(stderr, "Error WLN: overlay list file (%s) has more than %d lines\n", file, lines);
}

void overloadsLoaded(const char* file) { fprintf(stderr, "WLN: Overloads loaded from <%s>\n", file); }

void transportCreatedTwice() {
  fprintf(stderr, "ERROR KEL WLN - createServerTransport called twice.\n");
}

void transportNotOpened(const char* path, const char* why) {
  fprintf(stderr, "KEL WLN ERROR: unable to dlopen %s, Error is %s\n", path, why);
}

void transportSymbolMissing(const char* symbol, const char* path, const char* why) {
  fprintf(stderr, "KEL WLN ERROR: unable to dlsym %s from %s, Error is %s\n", symbol, path, why);
}

void transportNotCreated(const char* path) {
  fprintf(stderr, "KEL WLN ERROR: unable to dl_create_server_transport from %s.\n", path);
}

void transportNotStarted() { fprintf(stderr, "ERROR KEL WLN - createServerTransport failed.\n"); }

void noSignalPipe(const char* why) {
  fprintf(stderr, "WLN Warning: no signal pipe (%s); interrupts end the server abruptly\n", why);
}

void noSignalThread() {
  fprintf(stderr, "WLN Warning: no signal thread; interrupts end the server abruptly\n");
}

}  // namespace wln::say
