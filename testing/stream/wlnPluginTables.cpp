// Answers GL and GLX queries from one in-memory state that stands behind two function tables.
// fillPluginTables resets that state, has fillRecordingTable fill both tables, then overwrites ten
// slots in each with Answering functions. Those record the call under their table's tag first and
// then read or change the state. Because the state is shared, a matrix mode set through one table
// decides what a push or pop through the other does.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "wlnPluginTables.h"

#include <cstring>

#include "wlnOpcodes.h"

namespace wlntest {

PluginGLState& pluginGL() {
    static PluginGLState state;
    return state;
}

namespace {

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

template <class T>
RecordedArg scalar(T v) {
    // The value's bytes go to the start of bits and the rest stays zero: on a little-endian host
    // 1.0f gives bits 0x3F800000 and size 4.
    RecordedArg r;
    r.size = sizeof v;
    std::memcpy(&r.bits, &v, sizeof v);
    return r;
}

// Records a call of Op on table Tag with its scalar arguments.
template <int Tag, int Op, class... A>
void record(A... a) {
    RecordedCall c;
    c.op = Op;
    c.table = Tag;
    (c.args.push_back(scalar(a)), ...);
    recordedCalls().push_back(std::move(c));
}

// Fills n values of type T for a query of pname; false for a name the state
// does not know (the output is then left alone).
template <class T>
bool answer(GLenum pname, T* out) {
    PluginGLState& s = pluginGL();
    const double* m = nullptr;
    switch (pname) {
    case GL_PROJECTION_MATRIX:
        m = s.projection;
        break;
    case GL_MODELVIEW_MATRIX:
        m = s.modelview;
        break;
    case GL_POINT_SIZE:
        out[0] = static_cast<T>(s.pointSize);
        return true;
    case GL_MATRIX_MODE:
        out[0] = static_cast<T>(s.matrixMode);
        return true;
    case GL_PROJECTION_STACK_DEPTH:
        out[0] = static_cast<T>(s.projectionDepth);
        return true;
    default:
        return false;
    }
    // Only the two matrix names get here, so out needs room for 16 values. The cast truncates for
    // GLint, here as above: a point size of 1.5 is answered as 1.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<T>(m[i]);
    return true;
}

template <int Tag>
struct Answering {
    static const char* displayName() {
        record<Tag, wlnOp_QVGetDisplayName>();
        return pluginGL().displayName;
    }
    static void* currentContext() {
        record<Tag, wlnOp_glXGetCurrentContext>();
        return reinterpret_cast<void*>(pluginGL().context);
    }
    static void getDoublev(GLenum pname, GLdouble* out) {
        record<Tag, wlnOp_glGetDoublev>(pname);
        // The result is dropped: a pname that answer does not know is still recorded, but the
        // caller's buffer keeps what it held.
        answer(pname, out);
    }
    static void getFloatv(GLenum pname, GLfloat* out) {
        record<Tag, wlnOp_glGetFloatv>(pname);
        answer(pname, out);
    }
    static void getIntegerv(GLenum pname, GLint* out) {
        record<Tag, wlnOp_glGetIntegerv>(pname);
        answer(pname, out);
    }
    static void getProgramiv(GLenum target, GLenum pname, GLint* out) {
        record<Tag, wlnOp_glGetProgramivARB>(target, pname);
        // Any other target or pname is recorded as well, with out left untouched.
        if (target == GL_VERTEX_PROGRAM_ARB && pname == GL_PROGRAM_BINDING_ARB) {
            out[0] = pluginGL().programBinding;
        }
    }
    static void matrixMode(GLenum mode) {
        record<Tag, wlnOp_glMatrixMode>(mode);
        pluginGL().matrixMode = static_cast<int>(mode);
    }
    static void pushMatrix() {
        record<Tag, wlnOp_glPushMatrix>();
        // Pushes in other matrix modes are recorded but not counted.
        if (pluginGL().matrixMode == GL_PROJECTION) ++pluginGL().projectionDepth;
    }
    static void popMatrix() {
        record<Tag, wlnOp_glPopMatrix>();
        PluginGLState& s = pluginGL();
        if (s.matrixMode != GL_PROJECTION) return;
        // The depth stays at 1 or above: push, pop, pop in projection mode takes it from 1 to 2, 1
        // and 1, with one underflow counted.
        if (s.projectionDepth > 1) {
            --s.projectionDepth;
        } else {
            ++s.underflows;
        }
    }
    static void viewport(GLint x, GLint y, GLsizei w, GLsizei h) { record<Tag, wlnOp_glViewport>(x, y, w, h); }

    // Has to run after fillRecordingTable, which would otherwise replace these entries with plain
    // recorders.
    static void install(wlnProc* t) {
        t[wlnOp_QVGetDisplayName] = reinterpret_cast<wlnProc>(&displayName);
        t[wlnOp_glXGetCurrentContext] = reinterpret_cast<wlnProc>(&currentContext);
        t[wlnOp_glGetDoublev] = reinterpret_cast<wlnProc>(&getDoublev);
        t[wlnOp_glGetFloatv] = reinterpret_cast<wlnProc>(&getFloatv);
        t[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&getIntegerv);
        t[wlnOp_glGetProgramivARB] = reinterpret_cast<wlnProc>(&getProgramiv);
        t[wlnOp_glMatrixMode] = reinterpret_cast<wlnProc>(&matrixMode);
        t[wlnOp_glPushMatrix] = reinterpret_cast<wlnProc>(&pushMatrix);
        t[wlnOp_glPopMatrix] = reinterpret_cast<wlnProc>(&popMatrix);
        t[wlnOp_glViewport] = reinterpret_cast<wlnProc>(&viewport);
    }
};

}  // namespace

void fillPluginTables(wlnProc* live, wlnProc* real) {
    PluginGLState& s = pluginGL();
    // Value initialization leaves both matrices all zero, since the struct gives them no default,
    // so the identity is copied in afterwards.
    s = PluginGLState{};
    std::memcpy(s.projection, kIdentity, sizeof kIdentity);
    std::memcpy(s.modelview, kIdentity, sizeof kIdentity);
    fillRecordingTable(live, kLiveTable);
    fillRecordingTable(real, kRealTable);
    Answering<kLiveTable>::install(live);
    Answering<kRealTable>::install(real);
    recordedCalls().clear();
}

}  // namespace wlntest
