/*
 * Stands in for the render server of one tile inside the test process. A tile is first opened,
 * which builds its window, context and records, and is then made current, which points the
 * process-wide current records at it. Set-up calls go to the system table, but the first viewport
 * goes through the live one, so overloads must be installed before that.
 */
#include "tile_gl_support.h"

#include <cstdlib>
#include <fstream>

#include "wlnAppWindow.h"
#include "wlnGLLibrary.h"
#include "wlnSlots.h"
#include "wlnTileProjection.h"
#include "wlnTileViewport.h"
#include "wlnTransportBinding.h"

namespace tiletest {

GLTile::~GLTile() {
    if (display != nullptr) {
        // A context that is still current would outlive its destruction, so it is released first.
        WLN_SYSTEM(glXMakeCurrent)(display, 0, nullptr);
        if (glx != nullptr) WLN_SYSTEM(glXDestroyContext)(display, glx);
        if (window != 0) XDestroyWindow(display, window);
        XSync(display, False);
    }
    for (AttribStackEntry* e = context.attrStack; e != nullptr;) {
        // The link is read before its node is freed.
        AttribStackEntry* below = e->previous;
        free(e);
        e = below;
    }
}

bool GLTile::open(int index, XID drawableId, int w, int h) {
    // The transport poses as this tile's server only while the display is created. Index 0 gives
    // id 1, not the null XID.
    const int saved = transport->serverIndex;
    transport->serverIndex = index;
    local = CreateLocalDisplay(static_cast<XID>(index + 1), ":0");
    transport->serverIndex = saved;
    if (local == nullptr) return false;
    display = local->display;
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                   8,        GLX_DEPTH_SIZE,   16,           0};
    XVisualInfo* vi = WLN_SYSTEM(glXChooseVisual)(display, local->screen, attrs);
    if (vi == nullptr) return false;
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, RootWindow(display, local->screen), vi->visual, AllocNone);
    window = XCreateWindow(display, RootWindow(display, local->screen), 0, 0, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), 0, vi->depth, InputOutput, vi->visual, CWColormap, &wa);
    glx = WLN_SYSTEM(glXCreateContext)(display, vi, nullptr, True);
    XFree(vi);
    if (glx == nullptr) return false;
    drawable = getLocalDrawableInfo(drawableId);
    drawable->window = window;
    drawable->contextInfo = &context;
    context.glxContext = glx;
    newAttribStack(&context);
    return true;
}

void GLTile::makeCurrent(int appW, int appH) {
    currLocalDisplay = local;
    currDrawableInfo = drawable;
    currContextInfo = &context;
    currAppWidth = glV_currAppWidth = appW;
    currAppHeight = glV_currAppHeight = appH;
    WLN_SYSTEM(glXMakeCurrent)(display, window, glx);
    // Later calls only switch tiles: a second push would stack another projection.
    if (!first_) return;
    first_ = false;
    WLN_SYSTEM(glMatrixMode)(GL_PROJECTION);
    pushTileProjection();
    WLN_SYSTEM(glMatrixMode)(GL_MODELVIEW);
    updateScalingNeeded = 1;
    WLN_LIVE(glViewport)(0, 0, appW, appH);
}

void bindMesaOnce() {
    static bool bound = false;
    if (bound) return;
    bound = true;
    wlnSystemGLLibraryPath = WLN_TEST_MESA_GL;
    initOpTables(false, false);
}

void writeWallFile(const std::string& path, const std::string& lines) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(path) << lines;
    setenv("WLN_DISPLAY", path.c_str(), 1);
}

}  // namespace tiletest
