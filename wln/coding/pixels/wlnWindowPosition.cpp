// Decodes the viewport and window-position calls of the stream. The window-position forms share
// one template that reads the elements, maps x and y from application to tile coordinates, sets
// GL's position, stores it and marks an open display list. The viewport call passes its rectangle
// to GL as received, and also carries the application window's size, from which it works out
// whether scaling has to be updated.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnWindowPosition.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstring>

#include "wlnAnswer.h"
#include "wlnAppWindow.h"
#include "wlnListReplay.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnIntRange.h"
#include "wlnSlots.h"
#include "wlnTileViewport.h"

namespace {

// The element types of the window-position forms as they travel.
enum class Elem { Double, Float, Int, Short };

// A failed read may yield 0 here; windowPos checks the reader once after its last element, before
// any value is used.
double readElem(wln::ArgReader& r, Elem e) {
    switch (e) {
    case Elem::Double:
        return r.f64();
    case Elem::Float:
        return r.f32();
    case Elem::Int:
        return r.int32();
    case Elem::Short: {
        const char* s = r.elements(1, 2);
        if (s == nullptr) return 0;
        int16_t v;
        // The bytes are copied out because a stream position need not be aligned for a 16-bit
        // value.
        std::memcpy(&v, s, 2);
        return v;
    }
    }
    return 0;
}

// Reads N elements of type E, maps (x, y), sets GL's window position and keeps
// it. Every form hands GL the mapped integers through the double or integer
// entry of its size: the short forms use the integer entry, so that a wall
// wider than 32767 pixels does not wrap.
template <int Op, int N, Elem E>
char* windowPos(char* p, char* end) {
    // Op selects the call's own entry for the reader, so each form needs its own instantiation
    // even where N and E are equal.
    wln::ArgReader r(Op, p, end);
    double v[3] = {0, 0, 0};
    for (int i = 0; i < N; ++i)
        v[i] = readElem(r, E);
    if (!r.ok()) return nullptr;
    int mx = 0;
    int my = 0;
    wlnMapWindowPos(v[0], v[1], &mx, &my);
    // Depth is not mapped; forms with two elements store 0 for it.
    const double z = N == 3 ? v[2] : 0.0;
    if constexpr (E == Elem::Double) {
        if constexpr (N == 2) {
            WLN_LIVE(glWindowPos2d)(mx, my);
        } else {
            WLN_LIVE(glWindowPos3d)(mx, my, z);
        }
    } else if constexpr (E == Elem::Float) {
        if constexpr (N == 2) {
            WLN_LIVE(glWindowPos2f)(static_cast<float>(mx), static_cast<float>(my));
        } else {
            WLN_LIVE(glWindowPos3f)(static_cast<float>(mx), static_cast<float>(my), static_cast<float>(z));
        }
    } else {
        if constexpr (N == 2) {
            WLN_LIVE(glWindowPos2i)(mx, my);
        } else {
            // z came from an int or a short, which a double holds exactly, so the cast loses
            // nothing.
            WLN_LIVE(glWindowPos3i)(mx, my, static_cast<int>(z));
        }
    }
    storeWindowPos(mx, my, z, 1.0);
    // The position is in this tile's pixels: a list that sets it replays
    // through the decoders.
    markOpenDisplayList();
    return r.next();
}

}  // namespace

void wlnMapWindowPos(double x, double y, int* mx, int* my) {
    *mx = wlnTruncatedInt(x);
    *my = wlnTruncatedInt(y);
    // The table entry is called as a function of two int pointers and changes the values in place,
    // so both must be converted to int beforehand. Its real signature has to match this cast.
    reinterpret_cast<int (*)(int*, int*)>(glOpTable[wlnOp_QVCoordsClientToServer])(mx, my);
}

char* _glViewport(char* p, char* end) {
    wln::ArgReader r(wlnOp_glViewport, p, end);
    const kelINT32 x = r.int32();
    const kelINT32 y = r.int32();
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const kelINT32 appWidth = r.int32();
    const kelINT32 appHeight = r.int32();
    if (!r.ok()) return nullptr;
    // A replayed viewport leaves the recorded window sizes alone and asks for no scaling update.
    if (gCallingDisplayList) {
        updateScalingNeeded = 0;
    } else {
        glV_currAppWidth = appWidth;
        glV_currAppHeight = appHeight;
        bool changed = false;
        if (glV_currAppWidth != currAppWidth) {
            currAppWidth = glV_currAppWidth;
            changed = true;
        }
        if (glV_currAppHeight != currAppHeight) {
            currAppHeight = glV_currAppHeight;
            changed = true;
        }
        // The flag is written on each call, not only raised: going from 800 x 600 to 1024 x 600
        // sets it to 1, and the same size again sets it back to 0.
        updateScalingNeeded = changed ? 1 : 0;
    }
    WLN_LIVE(glViewport)(x, y, width, height);
    return r.next();
}

char* _glWindowPos2d(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos2d, 2, Elem::Double>(p, end);
}
char* _glWindowPos2dv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos2dv, 2, Elem::Double>(p, end);
}
char* _glWindowPos2fv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos2fv, 2, Elem::Float>(p, end);
}
char* _glWindowPos2iv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos2iv, 2, Elem::Int>(p, end);
}
char* _glWindowPos2sv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos2sv, 2, Elem::Short>(p, end);
}
char* _glWindowPos3d(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos3d, 3, Elem::Double>(p, end);
}
char* _glWindowPos3dv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos3dv, 3, Elem::Double>(p, end);
}
char* _glWindowPos3fv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos3fv, 3, Elem::Float>(p, end);
}
char* _glWindowPos3iv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos3iv, 3, Elem::Int>(p, end);
}
char* _glWindowPos3sv(char* p, char* end) {
    return windowPos<wlnOp_glWindowPos3sv, 3, Elem::Short>(p, end);
}
