// gltest: a double-buffered GLX window with a star field flying towards the
// viewer around a rotating two-sided logo, until Escape. It links the system's
// GL directly, so that run under the capture library it becomes a command
// stream for a wall.
//
// Exit status: 0 after Escape, 1 when the display cannot be opened, 2 when no
// GLX context can be had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gltestLogo.h"
#include "gltestSettings.h"
#include "kelVersion.h"

namespace {

using namespace gltest;

const char* const kVersion = KEL_RELEASE;
const char* const kTitle = "Quvera Corvane gltest";

// State shared by the drawing functions. fieldX is written by reshape and read by randomStar; the
// back logo needs no texture name here because it lives in texture object 0.
struct Scene {
    Settings settings;
    int fieldX = kStarFieldY;  // half-width; follows the window
    std::vector<Star> stars;
    GLuint frontTexture = 0;
    float angle = 0.0f;
};

// Returning at all is the point: Xlib's default error handler ends the process.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Uses the fieldX of the moment, so after a resize the stars already flying keep their positions
// and just their replacements spread over the new width.
Star randomStar(const Scene& s) {
    return newStar(s.fieldX, kStarFieldY, s.settings.warp, [] { return static_cast<unsigned>(std::rand()); });
}

// Rebuilds the projection, then reads the matrix back: element 0 is glFrustum's horizontal scale,
// 2 * near / (right - left), from which starFieldX gets the new half-width. Leaves GL_MODELVIEW
// selected, which drawFrame relies on for its own glLoadIdentity calls.
void reshape(Scene& s, int w, int h) {
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const Frustum f = frustumFor(w, h);
    glFrustum(f.left, f.right, f.bottom, f.top, f.nearPlane, f.farPlane);
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    s.fieldX = starFieldX(w, m[0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Fills whichever texture is bound, so the caller binds first. The minifying filter must be set:
// its default expects mipmaps, and with level 0 alone the texture would be incomplete.
void uploadLogo(const LogoImage& image, GLenum format) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Uploaded from a copy, as an application would from a decoded file.
    auto* copy = static_cast<unsigned char*>(std::malloc(image.size()));
    if (copy == nullptr) return;
    std::memcpy(copy, image.data(), image.size());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kLogoWidth, kLogoHeight, 0, format, GL_UNSIGNED_BYTE, copy);
    // glTexImage2D has read the pixels by the time it returns, so the copy can go.
    std::free(copy);
}

void initGL(Scene& s) {
    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &s.frontTexture);
    glBindTexture(GL_TEXTURE_2D, s.frontTexture);
    uploadLogo(kLogoFront, GL_RGBA);
    // The back goes into the default texture object 0, with its bytes given in BGRA order;
    // drawFrame binds 0 again to draw it.
    glBindTexture(GL_TEXTURE_2D, 0);
    uploadLogo(kLogoBack, GL_BGRA);
    // Fragments with alpha of 0.1 or less are dropped before they write depth, so stars drawn
    // later show through the clear parts of the logo.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.1f);
}

// Draws and shows one frame, then moves the stars and the logo on for the next. The step is per
// frame, not per unit of time, so the speed follows the frame rate.
void drawFrame(Scene& s, Display* dpy, Window win) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0, 0, -5);
    glRotatef(s.angle, 0, 1, 0);

    glEnable(GL_TEXTURE_2D);
    glColor3ub(255, 255, 255);
    glBindTexture(GL_TEXTURE_2D, s.frontTexture);
    // These corners run clockwise seen from +z, so culling hides this side at angle 0 and shows it
    // between 90 and 270 degrees. Its s coordinate is mirrored so that the picture reads the right
    // way round from behind.
    glBegin(GL_QUADS);
    glTexCoord2f(1, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(-1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 0);
    glVertex2f(1, -1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    // Counter-clockwise from +z: the side seen at angle 0. Culling keeps the two coplanar quads
    // from competing for the same depth.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();

    glDisable(GL_TEXTURE_2D);
    // Drops the logo's shift and rotation; star positions are in eye coordinates, with the viewer
    // at z = 0.
    glLoadIdentity();
    glBegin(GL_LINES);
    for (const Star& st : s.stars) {
        // GL_LINES takes vertices in pairs, so the inner points are sent twice to join three
        // segments. With speed 0.5 and z = -20 the trail runs red at -25, green at -23, blue at
        // -21 and white at -20.
        if (s.settings.rainbow) {
            glColor3ub(255, 0, 0);
            glVertex3f(st.x, st.y, st.z - 10 * st.speed);
            glColor3ub(95, 255, 95);
            glVertex3f(st.x, st.y, st.z - 6 * st.speed);
            glVertex3f(st.x, st.y, st.z - 6 * st.speed);
            glColor3ub(95, 95, 255);
            glVertex3f(st.x, st.y, st.z - 2 * st.speed);
            glVertex3f(st.x, st.y, st.z - 2 * st.speed);
            glColor3ub(255, 255, 255);
            glVertex3f(st.x, st.y, st.z);
        } else {
            glColor3ub(0, 0, 0);
            glVertex3f(st.x, st.y, st.z - 10 * st.speed);
            glColor3ub(255, 255, 255);
            glVertex3f(st.x, st.y, st.z);
        }
    }
    glEnd();

    glXSwapBuffers(dpy, win);
    for (Star& st : s.stars) {
        st.z += st.speed;
        // Past the eye: replaced in place, so the number of stars stays constant.
        if (st.z > 0) st = randomStar(s);
    }
    s.angle += 1.0f;
    if (s.angle > 360.0f) s.angle = 0.0f;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("\nQuvera* Corvane gltest %s\n", kVersion);
    std::printf("-h for options\n\n");
    Scene scene;
    scene.settings = parseArguments(argc, argv, stdout, stderr);
    std::fflush(stdout);
    if (scene.settings.outcome == Settings::Outcome::Help) return 0;
    // A refused command line shares exit status 2 with a missing GLX context.
    if (scene.settings.outcome == Settings::Outcome::Refused) return 2;

    // A null name makes Xlib use the DISPLAY variable; XDisplayName resolves it the same way for
    // the message.
    const char* name = scene.settings.displayGiven ? scene.settings.display.c_str() : nullptr;
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) {
        std::fprintf(stderr, "Unable to open display (%s), exiting!\n", XDisplayName(name));
        return 1;
    }
    int attributes[] = {GLX_RGBA,
                        GLX_RED_SIZE,
                        1,
                        GLX_GREEN_SIZE,
                        1,
                        GLX_BLUE_SIZE,
                        1,
                        GLX_ALPHA_SIZE,
                        1,
                        GLX_DOUBLEBUFFER,
                        GLX_DEPTH_SIZE,
                        2,
                        None};
    XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
    // A missing visual also leaves ctx null, so the one check below covers both failures.
    GLXContext ctx = vi ? glXCreateContext(dpy, vi, nullptr, True) : nullptr;
    if (ctx == nullptr) {
        std::fprintf(stderr, "Unable to create GLXContext, exiting!\n");
        if (vi) XFree(vi);
        XCloseDisplay(dpy);
        return 2;
    }
    const Window root = RootWindow(dpy, DefaultScreen(dpy));
    XSetWindowAttributes swa{};
    // The chosen visual may differ from the root's; the window then needs a colormap of that
    // visual and an explicit border pixel, or creation fails with BadMatch.
    swa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    swa.background_pixel = 0;
    swa.border_pixel = 0;
    swa.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    const Window win = XCreateWindow(dpy, root, 0, 0, kStartSize, kStartSize, 0, vi->depth, InputOutput, vi->visual,
                                     CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &swa);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 0;
    hints.y = 0;
    hints.width = kStartSize;
    hints.height = kStartSize;
    XSetStandardProperties(dpy, win, kTitle, kTitle, None, argv, argc, &hints);
    XFree(vi);

    XMapWindow(dpy, win);
    glXMakeCurrent(dpy, win, ctx);
    if (scene.settings.vsync) {
        using SwapInterval = int (*)(int);
        auto swapInterval =
            reinterpret_cast<SwapInterval>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")));
        if (swapInterval) {
            // Some GLX implementations refuse it with an X error (Mesa's software
            // path on Xvfb does); the program then simply runs without vsync.
            XSync(dpy, False);
            // The XSync before this delivers earlier errors to the normal handler; the one after
            // the call brings in its error while it is still ignored.
            XErrorHandler previous = XSetErrorHandler(ignoreXError);
            swapInterval(1);
            XSync(dpy, False);
            XSetErrorHandler(previous);
        }
    }
    initGL(scene);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    scene.stars.resize(scene.settings.stars);
    for (Star& st : scene.stars)
        st = randomStar(scene);
    // Sets the projection for the first frame, without waiting for a ConfigureNotify.
    reshape(scene, kStartSize, kStartSize);

    for (bool running = true; running;) {
        // Queued events are all handled before the next frame is drawn; XPending does not block,
        // so the animation runs on without input.
        if (!XPending(dpy)) {
            drawFrame(scene, dpy, win);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress) {
            char text[8] = {};
            KeySym sym;
            // Tests the translated character, not the key, so Ctrl+[ ends the program too.
            if (XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr) == 1 && text[0] == '\033') {
                running = false;
            }
        } else if (ev.type == ConfigureNotify) {
            reshape(scene, ev.xconfigure.width, ev.xconfigure.height);
        }
    }

    scene.stars.clear();
    scene.stars.shrink_to_fit();
    // Released first, because destroying a context that is still current is put off until it no
    // longer is.
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, ctx);
    XDestroyWindow(dpy, win);
    XFreeColormap(dpy, swa.colormap);
    XCloseDisplay(dpy);
    return 0;
}
