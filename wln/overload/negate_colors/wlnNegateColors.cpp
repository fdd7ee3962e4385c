// Colour inversion of glColor3f. Built twice: with WLN_SERVER_ONLY it stands
// aside on the application side ("client"), without it it inverts wherever it
// is loaded. No other colour entry point is changed.
#include <GL/gl.h>

#include <cstdio>

#include "wlnOverloadPlugin.h"

namespace {

wlnProc previousColor3f = nullptr;

void color3fWrapper(GLfloat r, GLfloat g, GLfloat b) {
    reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat)>(previousColor3f)(1.0f - r, 1.0f - g, 1.0f - b);
}

}  // namespace

WLN_PLUGIN_EXPORT int Overload(wlnProc* live, wlnProc* /*real*/) {
#ifdef WLN_SERVER_ONLY
    const char* name = wlnplugin::displayName(live);
    if (name == nullptr) {
        std::fprintf(stderr, "Failed to obtain WLN system info;\n");
        return 1;
    }
    if (wlnplugin::isClient(name)) {
        std::fprintf(stderr, "WLN client: aborting color inversion overload...\n");
        return 0;
    }
    std::fprintf(stderr, "WLN server rendering on display %s using color inversion overload... \n", name);
#endif
    wlnplugin::wrap(live, wlnOp_glColor3f, &color3fWrapper, previousColor3f);
    return 0;
}
