/* Stands in for the DMX client calls when preloaded into a program that talks to
 * an X server without DMX. WLN_TEST_DMX_SCREENS gives the screen count (unset:
 * the display is no DMX server); WLN_TEST_DMX_BAD_SCREEN names a screen whose
 * attributes cannot be read. */
#include <stdlib.h>
#include <string.h>
#include <X11/Xlib.h>
#include <X11/extensions/dmxext.h>

/* Only the program under test gets the stand-in: the programs it starts (of
 * either word size) must not inherit the preload. */
__attribute__((constructor)) static void forgetPreload(void) {
    unsetenv("LD_PRELOAD");
}

static int envInt(const char* name, int def) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : def;
}

Bool DMXQueryExtension(Display* dpy, int* event_base, int* error_base) {
    (void)dpy;
    if (envInt("WLN_TEST_DMX_SCREENS", -1) < 0) return False;
    *event_base = 0;
    *error_base = 0;
    return True;
}

Bool DMXGetScreenCount(Display* dpy, int* screen_count) {
    (void)dpy;
    int n = envInt("WLN_TEST_DMX_SCREENS", -1);
    if (n < 0) return False;
    *screen_count = n;
    return True;
}

Bool DMXGetScreenAttributes(Display* dpy, int screen, DMXScreenAttributes* attr) {
    (void)dpy;
    if (screen < 0 || screen >= envInt("WLN_TEST_DMX_SCREENS", -1) || screen == envInt("WLN_TEST_DMX_BAD_SCREEN", -1)) {
        return False;
    }
    memset(attr, 0, sizeof *attr);
    attr->screenWindowWidth = 640;
    attr->screenWindowHeight = 480;
    attr->rootWindowWidth = 640;
    attr->rootWindowHeight = 480;
    attr->logicalScreen = screen;
    return True;
}
