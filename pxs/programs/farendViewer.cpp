/*
 * Picks a window by the start of its Xlib name and returns its ID. A recursive search over the
 * window tree finds the match, and a short descent from it settles which window the caller gets.
 */
#include "farendViewer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

unsigned long farendFindViewerWindow(Display* display, const char* viewerTitle) {
    if (!display) return 0;
    const std::string title = viewerTitle && viewerTitle[0] ? viewerTitle : "VNC: ";
    // Depth first, children in the server's order, down to 8 levels.
    std::function<Window(Window, int)> search = [&](Window parent, int depth) -> Window {
        // The root's children are tested at depth 1, so level 8 is the last one tested.
        if (depth > 8) return 0;
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                // Only the title's length is compared: "VNC: " matches "VNC: host:1".
                if (std::strncmp(name, title.c_str(), title.size()) == 0) found = children[i];
                XFree(name);
            }
            if (!found) found = search(children[i], depth + 1);
        }
        if (children) XFree(children);
        return found;
    };
    Window match = search(DefaultRootWindow(display), 1);
    if (!match) {
        std::fprintf(stderr, "PXS could not locate viewer window by default title\n");
        std::fprintf(stderr, "Try specifying PXS_VIEWER_TITLE or PXS_VIEWER_WINDOWID\n");
        return 0;
    }
    // A window without children ends the descent early, so a match with a single level below it
    // yields its first child, and a childless match yields itself.
    for (int i = 0; i < 2; ++i) {
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, match, &root, &up, &children, &count)) break;
        const Window first = count > 0 ? children[0] : 0;
        if (children) XFree(children);
        if (!first) break;
        match = first;
    }
    return match;
}
