// The plug-in's entry and its wrappers of the projection and viewport calls.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wlnOverloadPlugin.h"
#include "wlnStereo.h"

using wlnplugin::entry;

namespace {

// Both tables as they were when the plug-in loaded: the live table's entries
// before the wrappers went in, and the real GL.
wlnProc previous[NUM_GL_FUNCTIONS];
// Wrappers that should pass through whatever was installed earlier call previous; those that must
// reach GL itself call real.
wlnProc real[NUM_GL_FUNCTIONS];

// Contexts whose projection stack has the adjusted copy on top.
std::vector<void*> pushedIn;

void* currentContext() {
    return entry<void* (*)()>(real, wlnOp_glXGetCurrentContext)();
}

// Asks GL instead of reading info->matrixMode, which is a single value shared by all contexts
// while GL keeps a mode per context.
GLint currentMode() {
    GLint mode = GL_MODELVIEW;
    entry<void (*)(GLenum, GLint*)>(real, wlnOp_glGetIntegerv)(GL_MATRIX_MODE, &mode);
    return mode;
}

// Goes to the earlier entry, not the live one, so a temporary switch leaves the recorded
// matrixMode alone.
void setMode(GLenum mode) {
    entry<void (*)(GLenum)>(previous, wlnOp_glMatrixMode)(mode);
}

// Removes the adjusted copy, when this context has one.
void popAdjusted() {
    void* context = currentContext();
    for (size_t i = 0; i < pushedIn.size(); ++i) {
        if (pushedIn[i] == context) {
            // Order in pushedIn carries no meaning, so the last element fills the gap; this also
            // works when the match is itself the last.
            pushedIn[i] = pushedIn.back();
            pushedIn.pop_back();
            // glPopMatrix acts on the current stack, so callers must already be in projection
            // mode.
            entry<void (*)()>(previous, wlnOp_glPopMatrix)();
            return;
        }
    }
}

// Pushes the adjusted copy of the application's projection; in projection mode.
void applyView() {
    wlnStereoInfo* info = stereoInfo();
    double m[16] = {};
    entry<void (*)(GLenum, GLdouble*)>(previous, wlnOp_glGetDoublev)(GL_PROJECTION_MATRIX, m);
    // The push duplicates the top, so the application's own matrix stays underneath and only the
    // copy is altered below.
    entry<void (*)()>(previous, wlnOp_glPushMatrix)();
    pushedIn.push_back(currentContext());
    // The unaltered copy stays pushed and recorded even without a usable frustum, so the next
    // popAdjusted still finds exactly one matrix to remove.
    if (!getFrustumFromMatrix(m, info)) return;

    // With near 1, far 100, m[0] = 1 and no settings, width is 2, focal is 1 and separation is
    // 1/30, so the shift is 1/30 * 0.5 / 2, about 0.0083.
    if (info->role == WLN_STEREO_LEFT) m[8] += info->shift;
    if (info->role == WLN_STEREO_RIGHT) m[8] -= info->shift;
    entry<void (*)(const GLdouble*)>(real, wlnOp_glLoadMatrixd)(m);

    auto translate = entry<void (*)(GLfloat, GLfloat, GLfloat)>(real, wlnOp_glTranslatef);
    auto rotate = entry<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(previous, wlnOp_glRotatef);
    // These calls multiply onto the matrix just loaded, so the offset or turn acts on eye
    // coordinates before the projection does.
    switch (info->role) {
    case WLN_STEREO_LEFT:
        translate(static_cast<GLfloat>(0.5 * info->separation), 0, 0);
        break;
    case WLN_STEREO_RIGHT:
        translate(static_cast<GLfloat>(-0.5 * info->separation), 0, 0);
        break;
    case WLN_CAVE_LEFT:
        rotate(-15, 0, 1, 0);
        break;
    case WLN_CAVE_RIGHT:
        rotate(15, 0, 1, 0);
        break;
    default:
        break;
    }
}

// Any call that changes the matrix: in projection mode it works on the
// application's own matrix, and the adjusted copy follows.
template <int Op, class Fn>
struct Projection;

// The argument types come from the GL prototype and Op picks the slot, so one template serves
// every wrapped matrix call.
template <int Op, class... A>
struct Projection<Op, void (*)(A...)> {
    static void call(A... a) {
        const bool projection = currentMode() == GL_PROJECTION;
        // The copy must go before the call, or the change would land on it. For glPopMatrix on a
        // stack A, B, B', this removes B', the call removes B, and applyView then pushes A'.
        if (projection) popAdjusted();
        entry<void (*)(A...)>(previous, Op)(a...);
        if (projection) applyView();
    }
};

void matrixModeWrapper(GLenum mode) {
    setMode(mode);
    stereoInfo()->matrixMode = static_cast<int>(mode);
}

void viewportWrapper(GLint x, GLint y, GLsizei width, GLsizei height) {
    const GLint mode = currentMode();
    // popAdjusted and applyView need the projection stack, whatever mode the application is in;
    // its mode is put back at the end.
    if (mode != GL_PROJECTION) setMode(GL_PROJECTION);
    popAdjusted();
    entry<void (*)(GLint, GLint, GLsizei, GLsizei)>(previous, wlnOp_glViewport)(x, y, width, height);
    applyView();
    if (mode != GL_PROJECTION) setMode(static_cast<GLenum>(mode));
}

// Indexed by the role's value, so the order must match the enum.
const char* const kRoleNames[] = {"", "STEREO_LEFT", "STEREO_RIGHT", "CAVE_LEFT", "CAVE_RIGHT"};

}  // namespace

WLN_PLUGIN_EXPORT int Overload(wlnProc* live, wlnProc* realTable) {
    const char* name = wlnplugin::displayName(live);
    if (name == nullptr) {
        std::fprintf(stderr, "Stereo overload: unable to get display name from system info, aborting overload...\n");
        return 1;
    }
    std::free(myDisplayName);
    myDisplayName = strdup(name);

    wlnStereoInfo* info = stereoInfo();
    // The parser writes a role only when a keyword matches, so NONE afterwards means nothing was
    // found. Its return value can't tell, being 1 for a matching line without a keyword too.
    info->role = WLN_STEREO_NONE;
    parser();
    if (info->role == WLN_STEREO_NONE) {
        std::fprintf(stderr,
                     "--WLN renderer on display %s: no viewpoint found in config file, aborting stereo "
                     "overloads...\n",
                     myDisplayName);
        return 0;
    }
    std::fprintf(stderr, "--WLN renderer on display %s has viewpoint %s\n", myDisplayName, kRoleNames[info->role]);
    getProtuberance();

    // Must come before the installs; otherwise previous would hold the wrappers and each would
    // call itself.
    std::memcpy(previous, live, sizeof previous);
    std::memcpy(real, realTable, sizeof real);
    pushedIn.clear();
#define WLN_STEREO_WRAP(fn) wlnplugin::install(live, wlnOp_##fn, &Projection<wlnOp_##fn, decltype(&::fn)>::call)
    WLN_STEREO_WRAP(glFrustum);
    WLN_STEREO_WRAP(glLoadIdentity);
    WLN_STEREO_WRAP(glLoadMatrixd);
    WLN_STEREO_WRAP(glLoadMatrixf);
    WLN_STEREO_WRAP(glMultMatrixd);
    WLN_STEREO_WRAP(glMultMatrixf);
    WLN_STEREO_WRAP(glOrtho);
    WLN_STEREO_WRAP(glPopMatrix);
    WLN_STEREO_WRAP(glPushMatrix);
    WLN_STEREO_WRAP(glRotated);
    WLN_STEREO_WRAP(glRotatef);
    WLN_STEREO_WRAP(glScaled);
    WLN_STEREO_WRAP(glScalef);
    WLN_STEREO_WRAP(glTranslated);
    WLN_STEREO_WRAP(glTranslatef);
#undef WLN_STEREO_WRAP
    wlnplugin::install(live, wlnOp_glMatrixMode, &matrixModeWrapper);
    wlnplugin::install(live, wlnOp_glViewport, &viewportWrapper);
    return 0;
}
