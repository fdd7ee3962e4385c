/*
 * Draws with the host's own GL in an X window and reads the picture back as RGB bytes. One
 * configuration search serves both the format query and the constructor. The constructor connects,
 * creates the window and makes a context current, in that order, stopping at the first failure
 * with a message in _error. The other GL methods act on that current context, so they need ok() to
 * hold and the constructor's thread.
 */
#include "direct_gl.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {

// Each entry of DEMO_GL_ENTRIES expands to one assignment; the leading :: takes the global GL
// function.
const DemoGL kDirectTable = [] {
    DemoGL t;
#define DEMO_GL_DIRECT(ret, name, params, args) t.name = &::name;
    DEMO_GL_ENTRIES(DEMO_GL_DIRECT)
#undef DEMO_GL_DIRECT
    return t;
}();

GLXFBConfig findConfig(Display* d, uint32_t* id) {
    int n = 0;
    GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &n);
    GLXFBConfig found = nullptr;
    *id = 0;
    for (int i = 0; i < n && found == nullptr; ++i) {
        auto attr = [&](int a) {
            int v = 0;
            glXGetFBConfigAttrib(d, configs[i], a, &v);
            return v;
        };
        XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
        // Depth is tested here because the traits carry none; it rules out 32-bit visuals.
        if (vi != nullptr && vi->depth == 24 &&
            demoConfigFits({attr(GLX_DOUBLEBUFFER), attr(GLX_RENDER_TYPE), attr(GLX_DRAWABLE_TYPE), attr(GLX_RED_SIZE),
                            attr(GLX_DEPTH_SIZE), attr(GLX_STENCIL_SIZE), attr(GLX_ACCUM_RED_SIZE),
                            attr(GLX_SAMPLES)})) {
            found = configs[i];
            *id = static_cast<uint32_t>(attr(GLX_FBCONFIG_ID));
        }
        if (vi != nullptr) XFree(vi);
    }
    // This frees only the array; the configuration handle in found stays valid.
    if (configs != nullptr) XFree(configs);
    return found;
}

}  // namespace

// The two types are bit masks, the rest plain values: a depth size of 16 or 24 passes, 0 does not.
bool demoConfigFits(const DemoConfigTraits& t) {
    return t.doubleBuffer == 1 && (t.renderType & GLX_RGBA_BIT) && (t.drawableType & GLX_WINDOW_BIT) &&
           t.redSize == 8 && t.depthSize >= 16 && t.stencilSize == 0 && t.accumRedSize == 0 && t.samples == 0;
}

uint32_t demoWindowFormat(Display* d) {
    uint32_t id = 0;
    findConfig(d, &id);
    return id;
}

DirectHost::DirectHost(const std::string& displayName, int width, int height) : _width(width), _height(height) {
    _display = XOpenDisplay(displayName.c_str());
    if (_display == nullptr) {
        _error = "cannot open display " + displayName;
        return;
    }
    uint32_t id = 0;
    GLXFBConfig config = findConfig(_display, &id);
    XVisualInfo* vi = config != nullptr ? glXGetVisualFromFBConfig(_display, config) : nullptr;
    if (vi == nullptr) {
        _error = "no double-buffered RGBA configuration with depth on " + displayName;
        return;
    }
    XSetWindowAttributes a{};
    // A visual other than the parent's needs its own colormap and border pixel, or XCreateWindow
    // fails with BadMatch.
    a.colormap = XCreateColormap(_display, RootWindow(_display, vi->screen), vi->visual, AllocNone);
    // Keeps a window manager from moving or framing the window.
    a.override_redirect = True;
    a.border_pixel = 0;
    _window = XCreateWindow(_display, RootWindow(_display, vi->screen), 0, 0, width, height, 0, vi->depth, InputOutput,
                            vi->visual, CWColormap | CWOverrideRedirect | CWBorderPixel, &a);
    XMapWindow(_display, _window);
    XSync(_display, False);
    XFree(vi);
    GLXContext ctx = glXCreateNewContext(_display, config, GLX_RGBA_TYPE, nullptr, True);
    if (ctx == nullptr || !glXMakeCurrent(_display, _window, ctx)) {
        _error = "cannot make a GL context current on " + displayName;
        return;
    }
    _context = ctx;
}

DirectHost::~DirectHost() {
    if (_display == nullptr) return;
    if (_context != nullptr) {
        glXMakeCurrent(_display, 0, nullptr);
        glXDestroyContext(_display, static_cast<GLXContext>(_context));
    }
    if (_window != 0) XDestroyWindow(_display, _window);
    XCloseDisplay(_display);
}

const DemoGL& DirectHost::gl() const {
    return kDirectTable;
}

std::string DirectHost::glString(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s != nullptr ? reinterpret_cast<const char*>(s) : "";
}

bool DirectHost::glInteger(GLenum pname, GLint* value) {
    glGetIntegerv(pname, value);
    return glGetError() == GL_NO_ERROR;
}

bool DirectHost::useXFont(const char* font, int first, int count, int listBase) {
    XFontStruct* f = XLoadQueryFont(_display, font);
    if (f == nullptr) return false;
    // Glyph first + i goes into list listBase + i: with first 32 and listBase 1000, glyph 65 is
    // list 1033. The lists outlive the font freed below.
    glXUseXFont(f->fid, first, count, listBase);
    XFreeFont(_display, f);
    return true;
}

bool DirectHost::swap(bool) {
    glXSwapBuffers(_display, _window);
    return true;
}

std::vector<uint8_t> DirectHost::readPixels(int width, int height) {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 3);
    // A swap leaves the back buffer undefined, so read before swapping.
    glReadBuffer(GL_BACK);
    // The default alignment of 4 would pad 333-pixel rows from 999 to 1000 bytes and overrun the
    // buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint8_t> top(bottomUp.size());
    const size_t row = static_cast<size_t>(width) * 3;
    // GL returns the bottom row first: at height 480, output row 0 comes from row 479.
    for (int y = 0; y < height; ++y)
        std::copy_n(&bottomUp[(height - 1 - y) * row], row, &top[y * row]);
    return top;
}
