// The distributed multi-head X server's client calls, behind an interface of
// our own: the product uses the X.Org client library, tests put a fake in its
// place (no such X server exists where the tests run).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/dmxext.h>

class WlnDmx {
public:
    virtual ~WlnDmx() = default;
    virtual Bool queryExtension(Display* dpy, int* eventBase, int* errorBase) = 0;
    virtual Bool getScreenCount(Display* dpy, int* count) = 0;
    virtual Bool getScreenAttributes(Display* dpy, int screen, DMXScreenAttributes* attr) = 0;
    virtual Bool getDesktopAttributes(Display* dpy, DMXDesktopAttributes* attr) = 0;
    virtual Bool getWindowAttributes(Display* dpy, Window window, int* screenCount, int available,
                                     DMXWindowAttributes* attr) = 0;
};

// The calls in use: the client library unless a replacement was set.
WlnDmx& wlnDmx();
// Replaces the calls (tests); null restores the client library. Not owned.
void wlnSetDmx(WlnDmx* dmx);
