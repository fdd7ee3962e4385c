// The GLX half of the host GL model: two framebuffer configurations and
// their visual, contexts (each with its own GL state; buffer objects and
// lists shared by contexts created to share) and the current one, and
// drawables that are only names. A context destroyed while current lives on until it is released, as
// GLX keeps it: GL goes on using the selection and feedback buffers it was
// given meanwhile.
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/glx.h>
#include <GL/glxext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wlnHostGLModelState.h"

namespace wlntest::glmodel {

namespace {

// Answers GLX calls from the model's own tables, taking little more from the display than its
// default screen and visual. Configuration handles are addresses of two static entries and context
// handles are addresses of objects that gModel owns, so a handle is checked by searching for it,
// never by following it. Switching contexts goes through makeCurrent, which also frees a destroyed
// context once another or none replaces it. Creating and switching use gModel directly, so a model
// must exist before those calls. Drawables get a fresh number and no record.
struct Config {
    int id;
    int doubleBuffer;
};
// The addresses of these elements are the handles given out, so the array must keep static
// storage.
Config kConfigs[2] = {{0x21, 1}, {0x22, 0}};
constexpr int kDepth = 24;

// The visual of a configuration is the display's own.
Visual* visualOf(Display* display) {
    return DefaultVisual(display, DefaultScreen(display));
}

Config* configOf(GLXFBConfig config) {
    for (Config& c : kConfigs) {
        // Compared as an address and not dereferenced, so an unknown handle just gives null.
        if (reinterpret_cast<GLXFBConfig>(&c) == config) return &c;
    }
    return nullptr;
}

GLXFBConfig handleOf(Config& c) {
    return reinterpret_cast<GLXFBConfig>(&c);
}

// GLX reads an attribute list to its None; the value of `attribute` when the
// list gives it.
bool listValue(const int* list, int attribute, int* value) {
    bool found = false;
    // Entries are pairs, and reading goes on past a match to the terminator, so a repeated
    // attribute yields its last value. A null list gives false and leaves *value as it was.
    for (const int* p = list; p != nullptr && *p != None; p += 2) {
        if (p[0] == attribute) {
            found = true;
            *value = p[1];
        }
    }
    return found;
}

// glXChooseVisual's list has boolean attributes without a value; read to its end.
void readVisualList(const int* list) {
    for (const int* p = list; p != nullptr && *p != None; ++p) {
        // These four stand alone; another attribute is followed by a value, which the extra step
        // skips. GLX_RGBA, GLX_DEPTH_SIZE, 24, None takes two passes. Without the skip, a value of
        // 0 would be taken for the end of the list.
        if (*p != GLX_USE_GL && *p != GLX_RGBA && *p != GLX_DOUBLEBUFFER && *p != GLX_STEREO) ++p;
    }
}

XVisualInfo* newVisualInfo(Display* display) {
    Visual* visual = visualOf(display);
    // From the C allocator, because a GLX caller releases the result with XFree. Fields not set
    // below stay zero.
    auto* vi = static_cast<XVisualInfo*>(std::calloc(1, sizeof(XVisualInfo)));
    vi->visual = visual;
    vi->visualid = visual->visualid;
    vi->screen = DefaultScreen(display);
    vi->depth = kDepth;
    vi->c_class = visual->c_class;
    vi->red_mask = visual->red_mask;
    vi->green_mask = visual->green_mask;
    vi->blue_mask = visual->blue_mask;
    vi->colormap_size = visual->map_entries;
    vi->bits_per_rgb = visual->bits_per_rgb;
    return vi;
}

GLXFBConfig* configList(bool onlyDouble, bool onlySingle, int* n) {
    // Sized for both configurations even when the filter keeps one. The caller owns the array.
    auto* list = static_cast<GLXFBConfig*>(std::malloc(sizeof(GLXFBConfig) * 2));
    int count = 0;
    for (Config& c : kConfigs) {
        if ((onlyDouble && !c.doubleBuffer) || (onlySingle && c.doubleBuffer)) continue;
        list[count++] = handleOf(c);
    }
    if (n != nullptr) *n = count;
    return list;
}

GLXFBConfig* modelGetFBConfigs(Display* display, int, int* n) {
    if (display == nullptr) return nullptr;
    return configList(false, false, n);
}

GLXFBConfig* modelChooseFBConfig(Display* display, int, const int* attributes, int* n) {
    if (display == nullptr) return nullptr;
    int doubleBuffer = 0;
    // GLX_DOUBLEBUFFER is the one attribute that narrows the choice: 1 gives the first
    // configuration, 0 the second, and a list without it gives both. The others are read and
    // ignored.
    const bool given = listValue(attributes, GLX_DOUBLEBUFFER, &doubleBuffer);
    return configList(given && doubleBuffer != 0, given && doubleBuffer == 0, n);
}

int modelGetFBConfigAttrib(Display* display, GLXFBConfig config, int attribute, int* value) {
    const Config* c = configOf(config);
    if (display == nullptr || c == nullptr) return GLX_BAD_ATTRIBUTE;
    // An attribute the switch does not name answers 0 with Success; only a null display or an
    // unknown configuration is an error.
    int v = 0;
    switch (attribute) {
    case GLX_FBCONFIG_ID:
        v = c->id;
        break;
    case GLX_VISUAL_ID:
        // Both configurations report the same visual, so a visual does not tell them apart.
        v = static_cast<int>(visualOf(display)->visualid);
        break;
    case GLX_DOUBLEBUFFER:
        v = c->doubleBuffer;
        break;
    case GLX_BUFFER_SIZE:
        // The sum of the four 8-bit color channels below.
        v = 32;
        break;
    case GLX_RED_SIZE:
    case GLX_GREEN_SIZE:
    case GLX_BLUE_SIZE:
    case GLX_ALPHA_SIZE:
    case GLX_STENCIL_SIZE:
        v = 8;
        break;
    case GLX_DEPTH_SIZE:
        v = kDepth;
        break;
    case GLX_RENDER_TYPE:
        v = GLX_RGBA_BIT;
        break;
    case GLX_DRAWABLE_TYPE:
        v = GLX_WINDOW_BIT | GLX_PIXMAP_BIT | GLX_PBUFFER_BIT;
        break;
    case GLX_X_RENDERABLE:
        v = True;
        break;
    case GLX_X_VISUAL_TYPE:
        v = GLX_TRUE_COLOR;
        break;
    case GLX_CONFIG_CAVEAT:
    case GLX_TRANSPARENT_TYPE:
        v = GLX_NONE;
        break;
    case GLX_MAX_PBUFFER_WIDTH:
    case GLX_MAX_PBUFFER_HEIGHT:
        v = 4096;
        break;
    case GLX_MAX_PBUFFER_PIXELS:
        v = 4096 * 4096;
        break;
    default:
        break;
    }
    *value = v;
    return Success;
}

XVisualInfo* modelGetVisualFromFBConfig(Display* display, GLXFBConfig config) {
    if (display == nullptr || configOf(config) == nullptr) return nullptr;
    return newVisualInfo(display);
}

XVisualInfo* modelChooseVisual(Display* display, int, int* attributes) {
    if (display == nullptr) return nullptr;
    // The list has no effect on the answer; it is walked so that the client's memory is read as
    // GLX would read it.
    readVisualList(attributes);
    return newVisualInfo(display);
}

// A context shares buffer objects and lists with `share` and every context
// that shares with it; a handle that names no context is refused.
GLXContext newContext(Display* display, GLXContext share) {
    if (display == nullptr) return nullptr;
    const Context* with = contextOf(share);
    // contextOf gives null both for no share and for a bad handle, so the handle itself is tested
    // too. With no share, the new context gets a share group of its own.
    if (share != nullptr && with == nullptr) return nullptr;
    gModel->contexts.push_back(std::make_unique<Context>(with));
    // The vector holds pointers, so the context keeps its address, and the handle stays valid,
    // when the vector grows or loses another entry.
    return reinterpret_cast<GLXContext>(gModel->contexts.back().get());
}

GLXContext modelCreateContext(Display* display, XVisualInfo* visual, GLXContext share, Bool) {
    if (visual == nullptr) return nullptr;
    return newContext(display, share);
}

GLXContext modelCreateNewContext(Display* display, GLXFBConfig config, int, GLXContext share, Bool) {
    if (configOf(config) == nullptr) return nullptr;
    return newContext(display, share);
}

void modelDestroyContext(Display*, GLXContext handle) {
    Context* c = contextOf(handle);
    if (c == nullptr || c->destroyed) return;
    if (c == current()) {
        // Only marked: the context stays in the list, so contextOf still finds it and its state
        // stays usable. makeCurrent frees it once another context, or none, takes its place.
        c->destroyed = true;
    } else {
        forgetContext(c);
    }
}

Bool modelMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext handle) {
    if (display == nullptr) return False;
    if (handle == nullptr) {
        // Releasing the current context takes no drawables; a null context given with one is
        // refused and the current context stays.
        if (draw != None || read != None) return False;
        makeCurrent(nullptr, None, None);
        return True;
    }
    Context* c = contextOf(handle);
    // A destroyed context is accepted only while it is still current, for example to change its
    // drawables. Once released it is gone from the list and contextOf gives null.
    if (c == nullptr || (c->destroyed && c != current()) || draw == None || read == None) return False;
    makeCurrent(c, draw, read);
    return True;
}

Bool modelMakeCurrent(Display* display, GLXDrawable drawable, GLXContext handle) {
    return modelMakeContextCurrent(display, drawable, drawable, handle);
}

GLXContext modelGetCurrentContext() {
    return reinterpret_cast<GLXContext>(current());
}
GLXDrawable modelGetCurrentDrawable() {
    return current() != nullptr ? current()->draw : None;
}
GLXDrawable modelGetCurrentReadDrawable() {
    return current() != nullptr ? current()->read : None;
}

void modelCopyContext(Display*, GLXContext, GLXContext, unsigned long) {}
void modelSwapBuffers(Display*, GLXDrawable) {}

XID newXid() {
    // Incremented before use, so the first id is 0x4000001. Ids are not reused, even after a
    // drawable is destroyed.
    return ++gModel->nextXid;
}

GLXPbuffer modelCreatePbuffer(Display* display, GLXFBConfig config, const int* attributes) {
    int unused = 0;
    // Called only to read the client's list to its end: the loop stops at None before it could
    // match, so nothing is found and unused stays 0.
    listValue(attributes, None, &unused);
    return display != nullptr && configOf(config) != nullptr ? newXid() : None;
}
GLXPixmap modelCreatePixmap(Display* display, GLXFBConfig config, Pixmap pixmap, const int* attributes) {
    int unused = 0;
    listValue(attributes, None, &unused);
    return display != nullptr && configOf(config) != nullptr && pixmap != None ? newXid() : None;
}
GLXPixmap modelCreateGLXPixmap(Display* display, XVisualInfo* visual, Pixmap pixmap) {
    return display != nullptr && visual != nullptr && pixmap != None ? newXid() : None;
}
GLXWindow modelCreateWindow(Display* display, GLXFBConfig config, Window window, const int* attributes) {
    int unused = 0;
    listValue(attributes, None, &unused);
    return display != nullptr && configOf(config) != nullptr && window != None ? newXid() : None;
}
// Creation leaves no record of a drawable, so there is nothing to release.
void modelDestroyDrawable(Display*, XID) {}

void modelQueryDrawable(Display*, GLXDrawable, int, unsigned int* value) {
    *value = 0;
}

int modelQueryContext(Display*, GLXContext handle, int, int* value) {
    // The handle is checked, but the attribute is not looked at: each query of a known context
    // answers 0.
    if (contextOf(handle) == nullptr) return GLX_BAD_CONTEXT;
    *value = 0;
    return Success;
}

void modelSelectEvent(Display*, GLXDrawable, unsigned long) {}
void modelGetSelectedEvent(Display*, GLXDrawable, unsigned long* mask) {
    *mask = 0;
}

Bool modelQueryExtension(Display* display, int* errorBase, int* eventBase) {
    if (display == nullptr) return False;
    if (errorBase != nullptr) *errorBase = 0;
    if (eventBase != nullptr) *eventBase = 0;
    return True;
}

Bool modelQueryVersion(Display* display, int* major, int* minor) {
    if (display == nullptr) return False;
    // Together with the minor number this reports GLX 1.4. Either pointer may be null.
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 4;
    return True;
}

const char* modelQueryExtensionsString(Display*, int) {
    return "GLX_ARB_create_context GLX_SGI_video_sync";
}
const char* modelQueryServerString(Display*, int, int) {
    return "model";
}
const char* modelGetClientString(Display*, int) {
    return "model";
}

int modelGetVideoSyncSGI(unsigned int* count) {
    *count = 0;
    return 0;
}
int modelWaitVideoSyncSGI(int, int, unsigned int* count) {
    *count = 0;
    return 0;
}

// GL makes one list per glyph.
void modelUseXFont(Font, int, int count, int listBase) {
    Context* c = current();
    if (c == nullptr || count <= 0) return;
    if (count > kMaxListNames) return fault("glXUseXFont makes %d lists", count);
    // Summed in 64 bits because the end can pass what int holds: base 2147483647 with a count of 2
    // ends at 2147483648, which is still a valid list name.
    const int64_t last = int64_t{listBase} + count - 1;
    if (listBase < 0 || last > 0xffffffffLL) return;
    // Names are reserved without contents, so calling a glyph that had no list before finds
    // nothing to run.
    reserveListNames(c, static_cast<GLuint>(listBase), static_cast<GLuint>(last));
}

}  // namespace

Context* contextOf(GLXContext handle) {
    if (gModel == nullptr || handle == nullptr) return nullptr;
    for (const auto& c : gModel->contexts) {
        // A destroyed context that is still current is found too; callers that must refuse it test
        // destroyed themselves.
        if (reinterpret_cast<GLXContext>(c.get()) == handle) return c.get();
    }
    return nullptr;
}

void forgetContext(Context* c) {
    // Cleared before the erase frees the context, or current() would return a dangling pointer.
    if (gModel->current == c) gModel->current = nullptr;
    auto& all = gModel->contexts;
    // At most one entry matches. The share group is held by shared_ptr, so its buffers and lists
    // outlive this context while another one uses them.
    all.erase(std::remove_if(all.begin(), all.end(), [c](const auto& p) { return p.get() == c; }), all.end());
}

void makeCurrent(Context* c, GLXDrawable draw, GLXDrawable read) {
    Context* before = gModel->current;
    // Set before the old context is dropped: forgetContext clears gModel->current only if it still
    // points at the context being freed, so the new one survives.
    gModel->current = c;
    if (c != nullptr) {
        c->draw = draw;
        c->read = read;
    }
    // before != c keeps a destroyed context alive when it is made current again over itself.
    if (before != nullptr && before != c && before->destroyed) forgetContext(before);
}

void installGLX(wlnProc* t) {
    WLN_MODEL_ENTRY(t, glXGetFBConfigs, modelGetFBConfigs);
    WLN_MODEL_ENTRY(t, glXChooseFBConfig, modelChooseFBConfig);
    WLN_MODEL_ENTRY(t, glXGetFBConfigAttrib, modelGetFBConfigAttrib);
    WLN_MODEL_ENTRY(t, glXGetVisualFromFBConfig, modelGetVisualFromFBConfig);
    WLN_MODEL_ENTRY(t, glXChooseVisual, modelChooseVisual);
    WLN_MODEL_ENTRY(t, glXCreateContext, modelCreateContext);
    WLN_MODEL_ENTRY(t, glXCreateNewContext, modelCreateNewContext);
    WLN_MODEL_ENTRY(t, glXDestroyContext, modelDestroyContext);
    WLN_MODEL_ENTRY(t, glXMakeCurrent, modelMakeCurrent);
    WLN_MODEL_ENTRY(t, glXMakeContextCurrent, modelMakeContextCurrent);
    WLN_MODEL_ENTRY(t, glXGetCurrentContext, modelGetCurrentContext);
    WLN_MODEL_ENTRY(t, glXGetCurrentDrawable, modelGetCurrentDrawable);
    WLN_MODEL_ENTRY(t, glXGetCurrentReadDrawable, modelGetCurrentReadDrawable);
    WLN_MODEL_ENTRY(t, glXCopyContext, modelCopyContext);
    WLN_MODEL_ENTRY(t, glXSwapBuffers, modelSwapBuffers);
    WLN_MODEL_ENTRY(t, glXCreatePbuffer, modelCreatePbuffer);
    // One function fills all four destroy entries. The entry macro's static_cast accepts it
    // because the GLX drawable types are all XID.
    WLN_MODEL_ENTRY(t, glXDestroyPbuffer, modelDestroyDrawable);
    WLN_MODEL_ENTRY(t, glXCreatePixmap, modelCreatePixmap);
    WLN_MODEL_ENTRY(t, glXDestroyPixmap, modelDestroyDrawable);
    WLN_MODEL_ENTRY(t, glXCreateGLXPixmap, modelCreateGLXPixmap);
    WLN_MODEL_ENTRY(t, glXDestroyGLXPixmap, modelDestroyDrawable);
    WLN_MODEL_ENTRY(t, glXCreateWindow, modelCreateWindow);
    WLN_MODEL_ENTRY(t, glXDestroyWindow, modelDestroyDrawable);
    WLN_MODEL_ENTRY(t, glXQueryDrawable, modelQueryDrawable);
    WLN_MODEL_ENTRY(t, glXQueryContext, modelQueryContext);
    WLN_MODEL_ENTRY(t, glXSelectEvent, modelSelectEvent);
    WLN_MODEL_ENTRY(t, glXGetSelectedEvent, modelGetSelectedEvent);
    WLN_MODEL_ENTRY(t, glXQueryExtension, modelQueryExtension);
    WLN_MODEL_ENTRY(t, glXQueryVersion, modelQueryVersion);
    WLN_MODEL_ENTRY(t, glXQueryExtensionsString, modelQueryExtensionsString);
    WLN_MODEL_ENTRY(t, glXQueryServerString, modelQueryServerString);
    WLN_MODEL_ENTRY(t, glXGetClientString, modelGetClientString);
    WLN_MODEL_ENTRY(t, glXGetVideoSyncSGI, modelGetVideoSyncSGI);
    WLN_MODEL_ENTRY(t, glXWaitVideoSyncSGI, modelWaitVideoSyncSGI);
    WLN_MODEL_ENTRY(t, glXUseXFont, modelUseXFont);
}

}  // namespace wlntest::glmodel

namespace wlntest {

GLXContext HostGLModel::createCurrentContext(GLXDrawable drawable) {
    // The context is owned by state_, while makeCurrent works on gModel, so this model must be the
    // one gModel points to. No display is needed, and the context shares with no other.
    state_->contexts.push_back(std::make_unique<glmodel::Context>());
    glmodel::Context* c = state_->contexts.back().get();
    glmodel::makeCurrent(c, drawable, drawable);
    return reinterpret_cast<GLXContext>(c);
}

}  // namespace wlntest
