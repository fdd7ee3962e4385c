/*
 * Forwards each call of the DMX interface unchanged to the client library, and keeps the pointer
 * that decides whether callers of wlnDmx() reach that library or a replacement.
 */
#include "wlnDmx.h"

namespace {

class LibraryDmx final : public WlnDmx {
public:
    Bool queryExtension(Display* dpy, int* eventBase, int* errorBase) override {
        return DMXQueryExtension(dpy, eventBase, errorBase);
    }
    Bool getScreenCount(Display* dpy, int* count) override { return DMXGetScreenCount(dpy, count); }
    Bool getScreenAttributes(Display* dpy, int screen, DMXScreenAttributes* attr) override {
        return DMXGetScreenAttributes(dpy, screen, attr);
    }
    Bool getDesktopAttributes(Display* dpy, DMXDesktopAttributes* attr) override {
        return DMXGetDesktopAttributes(dpy, attr);
    }
    Bool getWindowAttributes(Display* dpy, Window window, int* screenCount, int available,
                             DMXWindowAttributes* attr) override {
        return DMXGetWindowAttributes(dpy, window, screenCount, available, attr);
    }
};

LibraryDmx libraryDmx;
WlnDmx* current = &libraryDmx;

}  // namespace

WlnDmx& wlnDmx() {
    return *current;
}

// Only the pointer is kept, without a lock: a replacement must outlive its use, and should be set
// while no other thread is making DMX calls.
void wlnSetDmx(WlnDmx* dmx) {
    current = dmx != nullptr ? dmx : &libraryDmx;
}
