// Enlarged points: every glBegin(GL_POINTS) batch is drawn with a fixed point
// size, and the size in force before it comes back after its glEnd. The size
// goes to the real GL, past the render server's own scaling of point sizes.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "wlnOverloadPlugin.h"

extern "C" {
WLN_PLUGIN_VISIBLE float pointSize = 2.0f;
WLN_PLUGIN_VISIBLE float oldPointSize = 0.0f;  // 0: no size saved
}

namespace {

wlnProc previousBegin = nullptr;
wlnProc previousEnd = nullptr;
wlnProc realPointSize = nullptr;
wlnProc realGetFloatv = nullptr;

void beginWrapper(GLenum mode) {
    if (mode == GL_POINTS) {
        reinterpret_cast<void (*)(GLenum, GLfloat*)>(realGetFloatv)(GL_POINT_SIZE, &oldPointSize);
        reinterpret_cast<void (*)(GLfloat)>(realPointSize)(pointSize);
    }
    reinterpret_cast<void (*)(GLenum)>(previousBegin)(mode);
}

void endWrapper() {
    // The batch ends first: a point size set inside begin and end is an error
    // and would leave the large size in force.
    reinterpret_cast<void (*)()>(previousEnd)();
    if (oldPointSize != 0.0f) {
        reinterpret_cast<void (*)(GLfloat)>(realPointSize)(oldPointSize);
        oldPointSize = 0.0f;
    }
}

}  // namespace

WLN_PLUGIN_EXPORT int Overload(wlnProc* live, wlnProc* real) {
    const char* name = wlnplugin::displayName(live);
    if (name == nullptr) {
        std::fprintf(stderr, "Failed to obtain WLN system info;\n");
        return 1;
    }
    if (wlnplugin::isClient(name)) return 0;
    std::fprintf(stderr, "WLN server rendering on display %s using \"Big Points\" Overload... \n", name);

    if (const char* s = std::getenv("WLN_BIG_POINTS_SIZE")) {
        float v = 0.0f;
        if (wlnplugin::parseNumber(s, v) && v > 0.0f) {
            pointSize = v;
        } else {
            std::fprintf(stderr, "WLN Big Points Warning: wrong point size: %s\n", s);
        }
    }

    realPointSize = real[wlnOp_glPointSize];
    realGetFloatv = real[wlnOp_glGetFloatv];
    wlnplugin::wrap(live, wlnOp_glBegin, &beginWrapper, previousBegin);
    wlnplugin::wrap(live, wlnOp_glEnd, &endWrapper, previousEnd);
    return 0;
}
