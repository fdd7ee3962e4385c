#include "wlnTileWindows.h"

#include <X11/extensions/dmxext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wlnAllocation.h"
#include "wlnAppWindow.h"
#include "wlnDisplayListHooks.h"
#include "wlnDmx.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnQueryDecoders.h"
#include "wlnSlots.h"
#include "wlnTileProjection.h"
#include "wlnTileTransform.h"
#include "wlnTileViewport.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"
#include "wlnXErrors.h"

int windowCount = 1;

namespace {

// The scaling settings are read once, at the first window or make-current.
bool scalingSettingsPending = true;

void readScalingSettingsOnce() {
    if (!scalingSettingsPending) return;
    scalingSettingsPending = false;
    readScalingSettings();
}

XID idOf(const void* p) {
    return static_cast<XID>(reinterpret_cast<uintptr_t>(p));
}

// The overloads receive the application's display identifier in the display
// argument; its tile display becomes the current one. A display the server
// has no tile display for is reported and the call dropped (null).
LocalDisplay* takeDisplay(Display* display, const char* call) {
    LocalDisplay* l = FindLocalDisplay(idOf(display));
    if (l == nullptr) {
        fprintf(stderr, "Attention WLN: %s names display 0x%lx, which has no tile display; call dropped\n", call,
                static_cast<unsigned long>(idOf(display)));
        return nullptr;
    }
    currLocalDisplay = l;
    return l;
}

GLXContext localContextOf(const LocalDrawableInfo* d) {
    return d->contextInfo != nullptr ? d->contextInfo->glxContext : nullptr;
}

bool sameRect(const float* a, const float* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Fits an existing tile window to the application window again.
void refitTileWindow(LocalDrawableInfo* d, LocalDisplay* l) {
    setTileTransform(d);
    float r[4];
    tileWindowRect(d, l, r);
    if (sameRect(r, d->localRect)) return;
    std::copy(r, r + 4, d->localRect);
    // Only windows of our own are moved: on the pixel node the window is the
    // application's, in DMX mode the multi-head server's.
    if (WLN_WLN_ENABLE_VAR && !WLN_DMX_ENABLE_VAR) {
        const TileWindowGeometry g = tileWindowGeometry(l, r);
        XMoveResizeWindow(l->display, d->window, g.x, g.y, g.width, g.height);
    }
}

// The first make-current of a context lays the tile projection over the
// application's and makes the whole application window the viewport, as GL's
// initial viewport would be.
void firstMakeCurrent() {
    LocalDrawableInfo* d = currDrawableInfo;
    if (d == nullptr || d->contextInfo == nullptr || !d->contextInfo->firstMakeCurrent) return;
    d->contextInfo->firstMakeCurrent = 0;
    if (!WLN_WLN_ENABLE_VAR) return;
    GLint mode = GL_MODELVIEW;
    WLN_SYSTEM(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    WLN_SYSTEM(glMatrixMode)(GL_PROJECTION);
    pushTileProjection();
    _updateTileScaling(0, 0, currAppWidth, currAppHeight);
    WLN_SYSTEM(glMatrixMode)(static_cast<GLenum>(mode));
}

void reportNoWindow(XID drawable) {
    fprintf(stderr, "WLN Error: drawable 0x%lx has no tile window; it is not made current\n",
            static_cast<unsigned long>(drawable));
}

Bool reportMakeCurrent(Bool result, XID drawable) {
    if (!result) {
        fprintf(stderr, "WLN Error: the tile display refused to make drawable 0x%lx current\n",
                static_cast<unsigned long>(drawable));
    }
    return result;
}

// The back-end window of this server's screen for a window of the DMX server.
Window dmxBackEndWindow(Window window, int screens) {
    if (dmxDisplay == nullptr || screens < 1) return 0;
    std::vector<DMXWindowAttributes> attributes(static_cast<size_t>(screens));
    int count = 0;
    if (!wlnDmx().getWindowAttributes(dmxDisplay, window, &count, screens, attributes.data())) return 0;
    const int index = transport != nullptr ? transport->serverIndex : 0;
    if (index < 0 || index >= count || index >= screens) return 0;
    return attributes[static_cast<size_t>(index)].window;
}

// Creates the tile window of a drawable in wall mode; 0 when X refuses.
Window createTileWindow(LocalDrawableInfo* d, LocalDisplay* l, XVisualInfo* vi) {
    Window root = RootWindow(l->display, l->screen);
    Window parent = d->rootInfo != nullptr && d->rootInfo->window != 0 ? d->rootInfo->window : root;
    const unsigned long before = wlnXErrorCount();
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(l->display, root, vi->visual, AllocNone);
    attributes.override_redirect = True;
    const unsigned long mask = CWColormap | CWOverrideRedirect;
    const TileWindowGeometry g = tileWindowGeometry(l, d->localRect);
    // The visual's own depth: a parent of another depth would make X refuse.
    Window w = XCreateWindow(l->display, parent, g.x, g.y, g.width, g.height, 0, vi->depth, InputOutput, vi->visual,
                             mask, &attributes);
    if (WLN_FLICKER_REDUCTION_VAR) {
        Window small =
            XCreateWindow(l->display, parent, 0, 0, 1, 1, 0, vi->depth, InputOutput, vi->visual, mask, &attributes);
        XMapWindow(l->display, small);
        XFlush(l->display);
        if (currContextInfo != nullptr) {
            WLN_SYSTEM(glXMakeCurrent)(l->display, small, currContextInfo->glxContext);
        }
    }
    if (wlnXErrorSince(l->display, before)) {
        fprintf(stderr, "WLN Error: the tile window of drawable 0x%lx could not be created\n",
                static_cast<unsigned long>(d->drawableId));
        return 0;
    }
    return w;
}

}  // namespace

void wlnListMappedWindow(Window window) {
    kelList<Window>& list = mappedWindowsList();
    std::vector<Window> windows(list.begin(), list.end());
    auto at = std::lower_bound(windows.begin(), windows.end(), window);
    if (at != windows.end() && *at == window) return;
    windows.insert(at, window);
    list.clear();
    for (Window w : windows) {
        if (list.append(w) == nullptr) allocFailure(__FILE__, __LINE__);
    }
}

void wlnUnlistMappedWindow(Window window) {
    kelList<Window>& list = mappedWindowsList();
    for (auto n = list.first(); n != list.sentinel(); n = n->next) {
        if (n->elem == window) {
            list.remove(n);
            return;
        }
    }
}

void wlnResetTileWindows() {
    windowCount = 1;
    scalingSettingsPending = true;
}

void init_local_drawable(LocalDrawableInfo* d) {
    LocalDisplay* l = currLocalDisplay;
    if (l == nullptr) {
        fprintf(stderr, "WLN Error: No Display in init_local_drawable\n");
        return;
    }
    if (d == nullptr) {
        fprintf(stderr, "WLN Error: No LocalDrawableInfo in init_local_drawable\n");
        return;
    }
    if (d->serverVisual == nullptr || d->serverVisual->visualInfo == nullptr) {
        fprintf(stderr, "WLN Error: No ServerVisualInfo in init_local_drawable\n");
        return;
    }
    d->rootInfo = _getLocalRoot(d);
    if (d->rootInfo == nullptr && WLN_WLN_ENABLE_VAR) d->appWindow[0] = d->appWindow[1] = 0;
    readScalingSettingsOnce();
    setTileTransform(d);
    tileWindowRect(d, l, d->localRect);

    if (WLN_DMX_ENABLE_VAR) {
        // The application window's position on the multi-head desktop.
        d->localRect[0] += d->appWindow[0];
        d->localRect[1] -= d->appWindow[1];
        int screens = 0;
        if (dmxDisplay == nullptr || !wlnDmx().getScreenCount(dmxDisplay, &screens)) screens = 0;
        d->window = dmxBackEndWindow(static_cast<Window>(d->drawableId), screens);
    } else if (WLN_WLNPXS_ENABLE_VAR) {
        d->window = static_cast<Window>(d->drawableId);
    } else if (WLN_WLN_ENABLE_VAR) {
        d->window = createTileWindow(d, l, d->serverVisual->visualInfo);
    }
    if (d->window == 0) {
        fprintf(stderr, "Error: %s %d: no localDrawable\n", __FILE__, __LINE__);
        return;
    }
    currDrawableInfo = d;
    if (!WLN_WLN_ENABLE_VAR) {
        ++windowCount;
        return;
    }
    if (windowCount == initialScaledWindow || (mappedWindowsList().empty() && windowCount > initialScaledWindow)) {
        XMapWindow(l->display, d->window);
        XFlush(l->display);
        wlnListMappedWindow(d->window);
    }
    ++windowCount;
}

namespace {

Bool makeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
    LocalDisplay* l = takeDisplay(display, "glXMakeCurrent");
    if (l == nullptr) return False;
    readScalingSettingsOnce();
    if (drawable == 0) {
        currDrawableInfo = nullptr;
        setCurrContextInfo(nullptr);
        return WLN_SYSTEM(glXMakeCurrent)(l->display, None, nullptr);
    }
    LocalDrawableInfo* d = getLocalDrawableInfo(drawable);
    currDrawableInfo = d;
    LocalContextInfo* c = nullptr;
    if (context != nullptr) {
        c = findLocalContextInfo(idOf(context));
        setCurrContextInfo(c);
        if (c == nullptr) {
            fprintf(stderr, "Error: %s %d: No local context\n", __FILE__, __LINE__);
            return False;
        }
        d->contextInfo = c;
    } else {
        setCurrContextInfo(nullptr);
    }
    GLXContext local = c != nullptr ? c->glxContext : nullptr;
    if (GLXPbuffer pbuffer = findLocalPbuffer(drawable)) {
        return reportMakeCurrent(WLN_SYSTEM(glXMakeCurrent)(l->display, pbuffer, local), drawable);
    }
    if (GLXPixmap pixmap = findLocalPixmap(drawable)) {
        return reportMakeCurrent(WLN_SYSTEM(glXMakeCurrent)(l->display, pixmap, local), drawable);
    }
    if (d->window != 0) {
        refitTileWindow(d, l);
    } else {
        init_local_drawable(d);
    }
    if (d->window == 0) {
        reportNoWindow(drawable);
        return False;
    }
    XFlush(l->display);
    Bool result = reportMakeCurrent(WLN_SYSTEM(glXMakeCurrent)(l->display, d->window, localContextOf(d)), drawable);
    if (result) firstMakeCurrent();
    if (currDrawableInfo != nullptr) currDrawableInfo->newDrawable = 0;
    return result;
}

Bool makeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context) {
    LocalDisplay* l = takeDisplay(display, "glXMakeContextCurrent");
    if (l == nullptr) return False;
    if (draw == 0 && read == 0) {
        // Releases the context; no record stands for drawable 0.
        currDrawableInfo = nullptr;
        setCurrContextInfo(nullptr);
        return WLN_SYSTEM(glXMakeContextCurrent)(l->display, None, None, nullptr);
    }
    LocalDrawableInfo* d = getLocalDrawableInfo(draw);
    currDrawableInfo = d;
    LocalDrawableInfo* r = getLocalDrawableInfo(read);
    LocalContextInfo* c = context != nullptr ? findLocalContextInfo(idOf(context)) : nullptr;
    setCurrContextInfo(c);
    if (context != nullptr && c == nullptr) {
        fprintf(stderr, "Error: %s %d: No local context\n", __FILE__, __LINE__);
        return False;
    }
    r->contextInfo = c;
    d->contextInfo = c;
    GLXContext local = c != nullptr ? c->glxContext : nullptr;

    // A window that is still missing is made; without one nothing is bound.
    auto windowOf = [&](LocalDrawableInfo* x) -> Window {
        if (x->window == 0) {
            init_local_drawable(x);
            currDrawableInfo = d;
        }
        return x->window;
    };
    const GLXPbuffer drawPbuffer = findLocalPbuffer(draw);
    const GLXPbuffer readPbuffer = findLocalPbuffer(read);
    if (drawPbuffer != 0 || readPbuffer != 0) {
        GLXDrawable drawLocal = drawPbuffer != 0 ? drawPbuffer : windowOf(d);
        GLXDrawable readLocal = readPbuffer != 0 ? readPbuffer : windowOf(r);
        if (drawLocal == 0 || readLocal == 0) {
            reportNoWindow(drawLocal == 0 ? draw : read);
            return False;
        }
        return reportMakeCurrent(WLN_SYSTEM(glXMakeContextCurrent)(l->display, drawLocal, readLocal, local), draw);
    }
    if (d->window != 0) {
        refitTileWindow(d, l);
    } else {
        init_local_drawable(d);
    }
    windowOf(r);
    currDrawableInfo = d;
    if (d->window == 0 || r->window == 0) {
        reportNoWindow(d->window == 0 ? draw : read);
        return False;
    }
    XFlush(l->display);
    Bool result =
        reportMakeCurrent(WLN_SYSTEM(glXMakeContextCurrent)(l->display, d->window, r->window, localContextOf(d)), draw);
    if (result) firstMakeCurrent();
    return result;
}

// The record of the context GL knows as `host`; null for none.
LocalContextInfo* contextOfHost(GLXContext host) {
    if (host == nullptr) return nullptr;
    auto& contexts = LocalContextTable();
    for (auto it = contexts.begin(); it != contexts.end(); it.forward_i()) {
        if (it->value != nullptr && it->value->glxContext == host) return it->value;
    }
    return nullptr;
}

// Runs a make-current and leaves the server's current context where GL's is
// then. A make-current GL refused (no tile window, an unknown context, a
// drawable the tile display does not take) leaves GL drawing in the context
// it had; the buffers the server files under its current context (selection
// and feedback buffers GL writes into, buffer bindings) must belong to that
// one, not to the context the stream asked for, which may be destroyed while
// GL still writes.
template <class Call>
Bool followingGL(Call call) {
    LocalContextInfo* contextBefore = currContextInfo;
    LocalDrawableInfo* drawableBefore = currDrawableInfo;
    const Bool result = call();
    if (system_glOpTable[wlnOp_glXGetCurrentContext] == nullptr) return result;
    const GLXContext host = WLN_SYSTEM(glXGetCurrentContext)();
    if ((currContextInfo != nullptr ? currContextInfo->glxContext : nullptr) == host) return result;
    if ((contextBefore != nullptr ? contextBefore->glxContext : nullptr) == host) {
        setCurrContextInfo(contextBefore);
        currDrawableInfo = drawableBefore;
    } else {
        setCurrContextInfo(contextOfHost(host));
    }
    return result;
}

}  // namespace

Bool server_glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
    return followingGL([&] { return makeCurrent(display, drawable, context); });
}

Bool server_glXMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context) {
    return followingGL([&] { return makeContextCurrent(display, draw, read, context); });
}

void server_glXSelectEvent(Display* display, GLXDrawable drawable, unsigned long mask) {
    LocalDisplay* l = takeDisplay(display, "glXSelectEvent");
    if (l == nullptr) return;
    LocalDrawableInfo* d = getLocalDrawableInfo(drawable);
    currDrawableInfo = d;
    if (d->window == 0) init_local_drawable(d);
    if (d->window == 0) return;
    WLN_SYSTEM(glXSelectEvent)(l->display, d->window, mask);
}

void server_glXSwapBuffers(Display* display, GLXDrawable drawable) {
    LocalDisplay* l = takeDisplay(display, "glXSwapBuffers");
    if (l == nullptr) return;
    LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
    if (d == nullptr || d->window == 0) return;
    WLN_SYSTEM(glXSwapBuffers)(l->display, d->window);
}

void server_glXDestroyWindow(Display* display, GLXWindow window) {
    LocalDisplay* l = takeDisplay(display, "glXDestroyWindow");
    if (l == nullptr) return;
    LocalDrawableInfo* d = findLocalDrawableInfo(window);
    if (d == nullptr) return;
    if (d == currDrawableInfo && currContextInfo != nullptr) {
        // The context must not go on drawing into a window that is gone.
        WLN_SYSTEM(glXMakeCurrent)(l->display, None, nullptr);
        setCurrContextInfo(nullptr);
    }
    if (WLN_DMX_ENABLE_VAR) {
        if (Window backEnd = dmxBackEndWindow(static_cast<Window>(window), 1)) {
            WLN_SYSTEM(glXDestroyWindow)(dmxDisplay, backEnd);
        }
    } else if (WLN_WLN_ENABLE_VAR) {
        if (d->window != 0) {
            wlnUnlistMappedWindow(d->window);
            XDestroyWindow(l->display, d->window);
            XFlush(l->display);
        }
    } else if (d->window != 0) {
        WLN_SYSTEM(glXDestroyWindow)(l->display, d->window);
    }
    // Windows inside this one went with it.
    auto& table = LocalDrawableTable2();
    for (auto it = table.begin(); it != table.end(); it.forward_i()) {
        LocalDrawableInfo* child = it->value;
        if (child == nullptr || child->rootInfo != d) continue;
        if (WLN_WLN_ENABLE_VAR && !WLN_DMX_ENABLE_VAR && child->window != 0) {
            wlnUnlistMappedWindow(child->window);
            child->window = 0;
        }
        child->rootInfo = nullptr;
    }
    removeLocalDrawableInfo(window);
    free(d);
}

void server_glXDestroyContext(Display* display, GLXContext context) {
    LocalDisplay* l = takeDisplay(display, "glXDestroyContext");
    if (l == nullptr) return;
    LocalContextInfo* c = findLocalContextInfo(idOf(context));
    if (c == nullptr) return;
    if (c->glxContext != nullptr && WLN_SYSTEM(glXGetCurrentContext)() == c->glxContext) {
        // GL keeps a current context alive and goes on writing selection hits
        // and feedback into its buffers, which are freed below: it is released
        // first, as the server forgets it anyway.
        WLN_SYSTEM(glXMakeCurrent)(l->display, None, nullptr);
    }
    WLN_SYSTEM(glXDestroyContext)(l->display, c->glxContext);
    // A context created later with the same handle starts without lists.
    forget_display_list_context(c->glxContext);
    for (AttribStackEntry* e = c->attrStack; e != nullptr;) {
        AttribStackEntry* below = e->previous;
        free(e);
        e = below;
    }
    auto& drawables = LocalDrawableTable2();
    for (auto it = drawables.begin(); it != drawables.end(); it.forward_i()) {
        if (it->value != nullptr && it->value->contextInfo == c) it->value->contextInfo = nullptr;
    }
    auto& contexts = LocalContextTable();
    auto entry = contexts.find(idOf(context));
    contexts.erase(entry);
    if (currContextInfo == c) setCurrContextInfo(nullptr);
    // GL wrote selection hits and feedback into buffers of the server's own
    // until its context went; they go with it.
    wln::wlnFreeContextBuffers(c);
    free(c);
}

void server_glXCopyContext(Display* display, GLXContext source, GLXContext destination, unsigned long mask) {
    LocalDisplay* l = takeDisplay(display, "glXCopyContext");
    if (l == nullptr) return;
    LocalContextInfo* s = findLocalContextInfo(idOf(source));
    LocalContextInfo* d = findLocalContextInfo(idOf(destination));
    if (s == nullptr || d == nullptr) {
        printf("ERROR: no Local Context info available in glXCopyContext (%p,%p)!\n", static_cast<void*>(source),
               static_cast<void*>(destination));
        return;
    }
    WLN_SYSTEM(glXCopyContext)(l->display, s->glxContext, d->glxContext, mask);
}

void wlnInstallGlxOverloads(wlnProc* t) {
    WLN_OVERLOAD(t, glXMakeCurrent, server_glXMakeCurrent);
    WLN_OVERLOAD(t, glXMakeContextCurrent, server_glXMakeContextCurrent);
    WLN_OVERLOAD(t, glXCopyContext, server_glXCopyContext);
    WLN_OVERLOAD(t, glXDestroyContext, server_glXDestroyContext);
    WLN_OVERLOAD(t, glXDestroyWindow, server_glXDestroyWindow);
    WLN_OVERLOAD(t, glXSelectEvent, server_glXSelectEvent);
    WLN_OVERLOAD(t, glXSwapBuffers, server_glXSwapBuffers);
}
