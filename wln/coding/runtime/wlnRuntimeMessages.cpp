/*
 * Formats the runtime's messages and writes them out, the banner and the usage text to standard
 * output and the rest to standard error. The functions keep no state, decide nothing and return to
 * the caller, which chooses whether to go on or to end the program. String arguments go straight
 * to %s, so they must not be null; loadOverloadFile, for one, passes an empty string when the
 * loader gives no reason.
 */
#include "wlnRuntimeMessages.h"

#include <cstdio>

#include "wlnWallFile.h"

namespace wln::say {

void banner(int wordBits) {
    printf("WLN: render server, %d-bit build\n", wordBits);
    printf("WLN: use and distribution are subject to the licence of this installation.\n");
    // Standard output is fully buffered when it goes to a file or pipe; without the flush the
    // banner could appear after later messages on standard error.
    fflush(stdout);
}

// The text announces the exit, but the function returns; ending the process is left to the caller.
void noWallFileSet() {
    fprintf(stderr, "KEL WLN ERROR: WLN_DISPLAY not set. Cannot find wall configuration file, Exiting\n");
}

void cannotOpenWallFile(const char* name) {
    fprintf(stderr, "KEL WLN ERROR: cannot open wall configuration file: %s\n", name);
}

void badWallEntry(const char* name, int line, const char* why) {
    fprintf(stderr, "KEL WLN ERROR: wall configuration file %s, line %d: %s\n", name, line, why);
}

void noWallLines(const char* name) {
    fprintf(stderr, "KEL WLN ERROR: wall configuration file %s holds no wall lines (an entry is %s)\n", name,
            wlnWallEntryForm);
}

// The three %s take, in order, the wall entry's form, the default root and the library folder's
// suffix, so on a 64-bit build the last reads lib64. A change to the text must keep arguments and
// conversions in step.
void usage() {
    printf(
        "usage: wln_server [-h | --help | transport arguments]\n"
        "The render server of one tile of a wall: it takes the application's GL stream\n"
        "from its transport and draws it on the tile's X display. The application side's\n"
        "transport starts it (the socket start command, or the MPI start script); the\n"
        "transport's own arguments pass through.\n"
        "\n"
        "Environment:\n"
        "  WLN_DISPLAY    the wall file (required): one line per render server, in the\n"
        "                 order of the transport's hosts, '#' starting a comment:\n"
        "                   %s\n"
        "                 for example \"node1:0.0 2560 1920 0 960 1280 960 plain\": the\n"
        "                 tile's X display, the whole wall's size, the tile's place and\n"
        "                 size in it (y from the bottom; a tile width of 0 takes the\n"
        "                 screen's size); offsets follow a mode word beginning with 'p'\n"
        "  WLN_TRANSPORT  SOCKET, OPENMPI, MPI (the default, MPICH), or a plug-in's path\n"
        "  WLN_ROOT       the installation's root (default %s): the transport\n"
        "                 plug-ins are $WLN_ROOT/lib%s/libwlntrn_srv_<kind>.so.1\n",
        wlnWallEntryForm, KEL_DEFAULT_ROOT,
#if defined(__LP64__)
        "64"
#else
        ""
#endif
    );
}

void cannotInitServer() {
    fprintf(stderr, "WLN ERROR: cannot init rendering server.\n");
}

// setUpVSync prints this only when the flag is on and glXSwapIntervalSGI was found, so with
// WLN_VSYNC=1 a missing line means the lookup gave nothing.
void vsyncEnabled() {
    fprintf(stderr, "WLN: Server VSync Enabled\n");
}

// Printed as soon as the variable is read, so it also appears when the optimize flag then turns
// this mode off again.
void pixelStreamingEnabled(int pid) {
    fprintf(stderr, "WLN: WLNPXS Enabled on %d\n", pid);
}

void pixelStreamingOptimized(int pid) {
    fprintf(stderr, "WLN: WLNPXS Optimize on %d\n", pid);
}

// Takes the variable's name as text, so one function serves each mode that needs no process
// number.
void modeEnabled(const char* flag) {
    fprintf(stderr, "WLN: %s enabled\n", flag);
}

void libraryNotLoaded(const char* path, const char* why) {
    fprintf(stderr, "WLN: unable to load library file %s: %s\n", path, why);
}

void pixelSenderNotOpened(const char* path) {
    fprintf(stderr, "Error WLN: could not open PXS shared lib (%s)\n", path);
}

void hostGLNotOpened(const char* first, const char* fallback) {
    fprintf(stderr, "Error WLN: could not open OpenGL shared lib in %s or %s\n", first, fallback);
}

void pixelSenderInitMissing() {
    fprintf(stderr, "ERROR loading wlnpxs library.\n");
}

// The overload messages speak of "overlay" in several places where the code says overload; search
// logs for that word.
void overloadNotLoaded(const char* path, const char* why) {
    fprintf(stderr, "WLN: unable to load overlay file %s: %s\n", path, why);
}

void overloadEntryMissing(const char* path) {
    fprintf(stderr, "WLN: unable to access Overlay function in file %s\n", path);
}

// Only a warning: loadOverloadFile still returns the library, and loading goes on.
void overloadReturned(const char* path, int result) {
    fprintf(stderr, "WLN Warning: Overload of %s returned %d\n", path, result);
}

void overloadListNotOpened(const char* file) {
    fprintf(stderr, "Error WLN: unable to open overlay list file (%s)\n", file);
}

// Here lines is the limit, not the number of lines found: a file of 300 lines is reported as
// having more than 256.
void overloadListTooLong(const char* file, int lines) {
    fprintf(stderr, "Error WLN: overlay list file (%s) has more than %d lines\n", file, lines);
}

// Comes only after the whole list was read, since a plug-in that fails to load ends the program
// earlier.
void overloadsLoaded(const char* file) {
    fprintf(stderr, "WLN: Overloads loaded from <%s>\n", file);
}

void transportCreatedTwice() {
    fprintf(stderr, "ERROR KEL WLN - createServerTransport called twice.\n");
}

void transportNotOpened(const char* path, const char* why, bool underRoot) {
    fprintf(stderr, "KEL WLN ERROR: unable to dlopen %s, Error is %s\n", path, why);
    // The hint about WLN_ROOT helps only when the path was built from it; for a plug-in named by
    // its own path it would mislead.
    if (underRoot)
        fprintf(stderr, "KEL WLN ERROR: set WLN_ROOT to the installation's root, the folder that holds lib%s/\n",
#if defined(__LP64__)
                "64"
#else
                ""
#endif
        );
}

void transportSymbolMissing(const char* symbol, const char* path, const char* why) {
    fprintf(stderr, "KEL WLN ERROR: unable to dlsym %s from %s, Error is %s\n", symbol, path, why);
}

void transportNotCreated(const char* path) {
    fprintf(stderr, "KEL WLN ERROR: unable to dl_create_server_transport from %s.\n", path);
}

void transportNotStarted() {
    fprintf(stderr, "ERROR KEL WLN - createServerTransport failed.\n");
}

void noSignalPipe(const char* why) {
    fprintf(stderr, "WLN Warning: no signal pipe (%s); interrupts end the server abruptly\n", why);
}

void noSignalThread() {
    fprintf(stderr, "WLN Warning: no signal thread; interrupts end the server abruptly\n");
}

}  // namespace wln::say
