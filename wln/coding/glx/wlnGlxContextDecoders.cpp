// Context creation and the two make-current calls.
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnAllocation.h"
#include "wlnAppWindow.h"
#include "wlnArrayRecord.h"
#include "wlnGlxDecoders.h"
#include "wlnGlxStream.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnSlots.h"
#include "wlnVisualFormats.h"

namespace wln {

// Turns context creation and make-current commands into local records and live GLX calls. A
// decoder first reads its whole command, then gets the tile display from glxDisplay, which makes
// the record at the first mention. Creation translates format and share context to tile objects
// and registers the result in LocalContextTable. Make-current fills in the drawable records first
// and then passes on the application's identifiers, which the live entry resolves through those
// records. A null return means the command did not fit its buffer; f.pos() means it was consumed,
// even if it was dropped.
LocalDisplay* glxDisplay(XID displayId, const std::string& name, bool named) {
    if (LocalDisplay* l = FindLocalDisplay(displayId)) {
        // The application names a display by one name; another one is reported
        // once and the record stays as it was made.
        static bool reported = false;
        // Callers with named = false pass a substitute name, so a difference there means nothing.
        // The flag is static: one message for the whole process, not one per display.
        if (named && !reported && l->app_display_string != nullptr && name != l->app_display_string) {
            reported = true;
            fprintf(stderr, "Attention WLN: display 0x%lx was opened as \"%s\", not \"%s\"\n",
                    static_cast<unsigned long>(displayId), l->app_display_string, name.c_str());
        }
        return l;
    }
    LocalDisplay* l = CreateLocalDisplay(displayId, name.c_str());
    if (l == nullptr) {
        fprintf(stderr, "WLN Error: no tile display for display 0x%lx; the GLX call is dropped\n",
                static_cast<unsigned long>(displayId));
    }
    return l;
}

namespace {

// Registers a new context record for the local context; a context the tile
// display refused is reported and not registered.
void registerContext(XID contextId, GLXContext local, GLXContext share, Display* display) {
    // Waits until the tile's X server has handled the creation request, so that an X error from it
    // arrives here and not in the middle of a later command.
    XSync(display, False);
    if (local == nullptr) {
        fprintf(stderr, "WLN Error: the tile display refused to create context 0x%lx\n",
                static_cast<unsigned long>(contextId));
        return;
    }
    // calloc leaves at zero what is not set below.
    auto* c = static_cast<LocalContextInfo*>(calloc(1, sizeof(LocalContextInfo)));
    if (c == nullptr) allocFailure(__FILE__, __LINE__);
    c->contextId = contextId;
    c->glxContext = local;
    newAttribStack(c);
    c->firstMakeCurrent = 1;
    c->renderMode = GL_RENDER;
    wln::arrays::contextCreated(local, share);
    if (LocalContextTable().insert(contextId, c) == LocalContextTable().end()) allocFailure(__FILE__, __LINE__);
}

// An unknown share identifier gives null just as 0 does: the new context is then created without
// sharing instead of being dropped.
GLXContext shareOf(XID shareId) {
    if (shareId == 0) return nullptr;
    LocalContextInfo* s = findLocalContextInfo(shareId);
    return s != nullptr ? s->glxContext : nullptr;
}

// A drawable record as a make-current decoder creates it.
LocalDrawableInfo* newDrawable(XID id, int visualId, kelUINT32 value, XID parent, LocalDisplay* l) {
    // Fields not set here start at zero, the scale factors among them; a caller that wants other
    // values sets them after the return.
    auto* d = static_cast<LocalDrawableInfo*>(calloc(1, sizeof(LocalDrawableInfo)));
    if (d == nullptr) allocFailure(__FILE__, __LINE__);
    d->drawableId = id;
    d->visualId = visualId;
    d->parentId = parent;
    d->appValue = value;
    d->localDisplay = l;
    d->created = 1;
    d->newDrawable = 1;
    if (LocalDrawableTable2().insert(id, d) == LocalDrawableTable2().end()) allocFailure(__FILE__, __LINE__);
    return d;
}

void setAppWindow(LocalDrawableInfo* d, float x, float y, float w, float h) {
    d->appWindow[0] = x;
    d->appWindow[1] = y;
    d->appWindow[2] = w;
    d->appWindow[3] = h;
}

// The result only carries the application's number through a GLX signature. It points at nothing
// in this process and must not be dereferenced or given to Xlib.
Display* asDisplay(XID id) {
    return reinterpret_cast<Display*>(static_cast<uintptr_t>(id));
}
GLXContext asContext(XID id) {
    return reinterpret_cast<GLXContext>(static_cast<uintptr_t>(id));
}

}  // namespace

// The two context commands differ in their second and third fields: a visual,
// or a configuration and a render type.
template <int W, bool WithConfig>
char* decodeContext(char* p, char* end) {
    GlxFields<W> f(WithConfig ? wlnOp_glXCreateNewContext : wlnOp_glXCreateContext, p, end);
    // Three handles and three or four 32-bit fields: with W = 8 this is 36 bytes for the older
    // command and 40 for the newer. The name is checked separately, once its length n is known.
    if (!f.need(3 * W + (WithConfig ? 16 : 12))) return nullptr;
    const XID displayId = f.handle();
    const kelUINT32 formatId = f.u32();
    const int renderType = WithConfig ? f.i32() : 0;
    const XID shareId = f.handle();
    const XID contextId = f.handle();
    const Bool direct = static_cast<Bool>(f.u32());
    const kelUINT32 n = f.u32();
    if (!f.need(n)) return nullptr;
    const std::string name = f.name(n);

    LocalDisplay* l = glxDisplay(displayId, name);
    // A repeated identifier keeps its first context; the command counts as consumed.
    if (l == nullptr || findLocalContextInfo(contextId) != nullptr) return f.pos();
    GLXContext local = nullptr;
    GLXContext share = shareOf(shareId);
    if constexpr (WithConfig) {
        GLXFBConfig config = serverConfigOfFormat(formatId);
        // Without a record, a later command that names this context as its share partner gets null
        // from shareOf.
        if (config == nullptr) return f.pos();
        local = WLN_LIVE(glXCreateNewContext)(l->display, config, renderType, share, direct);
    } else {
        ServerVisualInfo* sv = getServerVisualInfo(l->display, formatId);
        if (sv == nullptr || sv->visualInfo == nullptr) return f.pos();
        local = WLN_LIVE(glXCreateContext)(l->display, sv->visualInfo, share, direct);
    }
    registerContext(contextId, local, share, l->display);
    return f.pos();
}

template <int W>
char* _glXCreateContext(char* p, char* end) {
    return decodeContext<W, false>(p, end);
}

template <int W>
char* _glXCreateNewContext(char* p, char* end) {
    return decodeContext<W, true>(p, end);
}

template <int W>
char* _glXMakeCurrent(char* p, char* end) {
    GlxFields<W> f(wlnOp_glXMakeCurrent, p, end);
    // Five handles and seven 32-bit fields, so 48 bytes for W = 4 and 68 for W = 8.
    if (!f.need(5 * W + 28)) return nullptr;
    const XID displayId = f.handle();
    const int visualId = f.i32();
    const XID drawable = f.handle();
    const XID context = f.handle();
    const int width = f.i32();
    const int height = f.i32();
    const kelUINT32 value = f.u32();
    const int x = f.i32();
    const int y = f.i32();
    const XID parent = f.handle();
    f.handle();  // reserved
    const kelUINT32 n = f.u32();
    if (!f.need(n)) return nullptr;
    const std::string name = f.name(n);

    // Set before the display lookup, so the size is updated even when the command is dropped or
    // releases the drawable.
    currAppWidth = width;
    currAppHeight = height;
    LocalDisplay* l = glxDisplay(displayId, name);
    if (l == nullptr) return f.pos();
    if (drawable != 0) {
        LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
        if (d == nullptr) {
            d = newDrawable(drawable, visualId, value, parent, l);
            d->scaleX = d->scaleY = d->projScaleX = d->projScaleY = 1.0f;
        }
        // Runs for existing records too, so a moved or resized window gets its new rectangle,
        // while visual, value and parent stay as first received.
        setAppWindow(d, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                     static_cast<float>(height));
    }
    WLN_LIVE(glXMakeCurrent)(asDisplay(displayId), drawable, asContext(context));
    return f.pos();
}

template <int W>
char* _glXMakeContextCurrent(char* p, char* end) {
    GlxFields<W> f(wlnOp_glXMakeContextCurrent, p, end);
    if (!f.need(4 * W + 36)) return nullptr;
    const XID displayId = f.handle();
    // The stream order is uneven: the read side comes first for visuals and sizes, the draw side
    // first for drawables. These lines must keep it.
    const int readVisual = f.i32();
    const int drawVisual = f.i32();
    const XID draw = f.handle();
    const XID read = f.handle();
    const XID context = f.handle();
    const int readWidth = f.i32();
    const int readHeight = f.i32();
    const kelUINT32 readValue = f.u32();
    const int drawWidth = f.i32();
    const int drawHeight = f.i32();
    const kelUINT32 drawValue = f.u32();
    const kelUINT32 n = f.u32();
    if (!f.need(n)) return nullptr;
    const std::string name = f.name(n);

    currAppWidth = drawWidth;
    currAppHeight = drawHeight;
    LocalDisplay* l = glxDisplay(displayId, name);
    if (l == nullptr) return f.pos();
    if (draw != 0) {
        LocalDrawableInfo* d = findLocalDrawableInfo(draw);
        if (d == nullptr) {
            d = newDrawable(draw, drawVisual, drawValue, 0, l);
            d->projScaleX = d->projScaleY = 1.0f;
        }
        setAppWindow(d, 0, 0, static_cast<float>(drawWidth), static_cast<float>(drawHeight));
    }
    // If read and draw are the same drawable, this finds the record handled just above, and the
    // read size overwrites the draw size in it.
    if (read != 0) {
        LocalDrawableInfo* r = findLocalDrawableInfo(read);
        if (r == nullptr) r = newDrawable(read, readVisual, readValue, 0, l);
        setAppWindow(r, 0, 0, static_cast<float>(readWidth), static_cast<float>(readHeight));
    }
    WLN_LIVE(glXMakeContextCurrent)(asDisplay(displayId), draw, read, asContext(context));
    return f.pos();
}

// The template bodies are visible only in this source file, so both widths are instantiated here
// for the claim table to link against.
#define WLN_GLX_WIDTHS(fn)                    \
    template char* fn<4>(char* p, char* end); \
    template char* fn<8>(char* p, char* end);
WLN_GLX_WIDTHS(_glXCreateContext)
WLN_GLX_WIDTHS(_glXCreateNewContext)
WLN_GLX_WIDTHS(_glXMakeCurrent)
WLN_GLX_WIDTHS(_glXMakeContextCurrent)

}  // namespace wln
