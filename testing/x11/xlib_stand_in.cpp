// A stand-in for the X client library calls the render server makes on its
// tile display, for programs that decode streams without an X server (the
// decode fuzz targets). Linked into the program, these definitions take the
// place of the library's: every display opens, with one screen of 24-bit
// TrueColor; windows, pixmaps, colormaps and graphics contexts are numbers
// that nothing draws into; of the fonts only "fixed" and "variable" exist, as
// on every X server, and no pattern lists any; no X error ever comes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kDepth = 24;
constexpr XID kRoot = 0x100;

XID nextId = 0x200000;

Visual& trueColor() {
    static Visual v = [] {
        Visual x{};
        x.visualid = 0x21;
        x.c_class = TrueColor;
        x.red_mask = 0xff0000;
        x.green_mask = 0xff00;
        x.blue_mask = 0xff;
        x.bits_per_rgb = 8;
        x.map_entries = 256;
        return x;
    }();
    return v;
}

XErrorHandler errorHandler = nullptr;

}  // namespace

extern "C" {

Display* XOpenDisplay(_Xconst char*) {
    auto* d = static_cast<_XPrivDisplay>(std::calloc(1, sizeof(std::remove_pointer_t<_XPrivDisplay>)));
    auto* s = static_cast<Screen*>(std::calloc(1, sizeof(Screen)));
    s->display = reinterpret_cast<Display*>(d);
    s->root = kRoot;
    s->width = kScreenWidth;
    s->height = kScreenHeight;
    s->root_depth = kDepth;
    s->root_visual = &trueColor();
    s->cmap = 0x20;
    s->white_pixel = 0xffffff;
    d->nscreens = 1;
    d->screens = s;
    d->default_screen = 0;
    d->fd = -1;
    return reinterpret_cast<Display*>(d);
}

int XCloseDisplay(Display* display) {
    if (display == nullptr) return 0;
    std::free(reinterpret_cast<_XPrivDisplay>(display)->screens);
    std::free(display);
    return 0;
}

int XSync(Display*, Bool) {
    return 0;
}
int XFlush(Display*) {
    return 0;
}
int XFree(void* data) {
    std::free(data);
    return 1;
}

XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    XErrorHandler before = errorHandler;
    errorHandler = handler;
    return before;
}

int XGetErrorText(Display*, int, char* buffer, int length) {
    if (length > 0) std::strncpy(buffer, "no error", static_cast<size_t>(length - 1))[length - 1] = '\0';
    return 0;
}

int XGetErrorDatabaseText(Display*, _Xconst char*, _Xconst char*, _Xconst char* fallback, char* buffer, int length) {
    if (length > 0) {
        std::strncpy(buffer, fallback != nullptr ? fallback : "", static_cast<size_t>(length - 1))[length - 1] = '\0';
    }
    return 0;
}

Window XCreateWindow(Display*, Window, int, int, unsigned int, unsigned int, unsigned int, int, unsigned int, Visual*,
                     unsigned long, XSetWindowAttributes*) {
    return ++nextId;
}

int XDestroyWindow(Display*, Window) {
    return 1;
}

int XMoveResizeWindow(Display*, Window, int, int, unsigned int, unsigned int) {
    return 1;
}

int XMapWindow(Display*, Window) {
    return 1;
}
int XMapRaised(Display*, Window) {
    return 1;
}
int XUnmapWindow(Display*, Window) {
    return 1;
}

Colormap XCreateColormap(Display*, Window, Visual*, int) {
    return ++nextId;
}

Pixmap XCreatePixmap(Display*, Drawable, unsigned int, unsigned int, unsigned int) {
    return ++nextId;
}

int* XListDepths(Display*, int, int* count) {
    auto* depths = static_cast<int*>(std::malloc(sizeof(int)));
    depths[0] = kDepth;
    *count = 1;
    return depths;
}

char** XListFonts(Display*, _Xconst char*, int, int* count) {
    *count = 0;
    return nullptr;
}
int XFreeFontNames(char** names) {
    std::free(names);
    return 1;
}
XFontStruct* XLoadQueryFont(Display*, _Xconst char* name) {
    if (name == nullptr || (std::strcmp(name, "fixed") != 0 && std::strcmp(name, "variable") != 0)) return nullptr;
    auto* font = static_cast<XFontStruct*>(std::calloc(1, sizeof(XFontStruct)));
    font->fid = ++nextId;
    return font;
}
int XFreeFont(Display*, XFontStruct* font) {
    std::free(font);
    return 1;
}

// A graphics context is a pointer the server only hands back.
GC XCreateGC(Display*, Drawable, unsigned long, XGCValues*) {
    return static_cast<GC>(std::calloc(1, 64));
}
int XFreeGC(Display*, GC gc) {
    std::free(gc);
    return 1;
}
int XSetFont(Display*, GC, Font) {
    return 1;
}
int XDrawRectangle(Display*, Drawable, GC, int, int, unsigned int, unsigned int) {
    return 1;
}
int XFillRectangle(Display*, Drawable, GC, int, int, unsigned int, unsigned int) {
    return 1;
}
int XDrawImageString(Display*, Drawable, GC, int, int, _Xconst char*, int) {
    return 1;
}
void XSetWMNormalHints(Display*, Window, XSizeHints*) {}

Status XLookupColor(Display*, Colormap, _Xconst char*, XColor* exact, XColor* screen) {
    std::memset(exact, 0, sizeof *exact);
    std::memset(screen, 0, sizeof *screen);
    return 1;
}
Status XAllocColor(Display*, Colormap, XColor* color) {
    color->pixel = 0;
    return 1;
}
Status XAllocNamedColor(Display*, Colormap, _Xconst char*, XColor* screen, XColor* exact) {
    std::memset(exact, 0, sizeof *exact);
    std::memset(screen, 0, sizeof *screen);
    return 1;
}

}  // extern "C"
