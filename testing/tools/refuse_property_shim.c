/* Makes the X server refuse one property write, as a display that denies the
 * caller would: preloaded into a program, it sends the write of the property
 * named by WLN_TEST_REFUSE_PROPERTY to a window that does not exist, so that
 * the server answers with an error. Every other write goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <X11/Xlib.h>

typedef int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);

/* Only the program under test gets the stand-in. */
__attribute__((constructor)) static void forgetPreload(void) {
    unsetenv("LD_PRELOAD");
}

int XChangeProperty(Display* dpy, Window w, Atom property, Atom type, int format, int mode, const unsigned char* data,
                    int nelements) {
    static ChangeProperty real;
    if (!real) real = (ChangeProperty)dlsym(RTLD_NEXT, "XChangeProperty");
    const char* refuse = getenv("WLN_TEST_REFUSE_PROPERTY");
    if (refuse && *refuse) {
        char* name = XGetAtomName(dpy, property);
        if (name && strcmp(name, refuse) == 0) w = 0x1fffffff;
        if (name) XFree(name);
    }
    return real(dpy, w, property, type, format, mode, data, nelements);
}
