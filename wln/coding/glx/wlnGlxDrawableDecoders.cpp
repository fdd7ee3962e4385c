// GLX pixmaps and pbuffers: created and destroyed on the tile display, found
// again through the application's identifiers by the make-current overloads.
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wlnAllocation.h"
#include "wlnGlxDecoders.h"
#include "wlnGlxStream.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnSlots.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"
#include "wlnXErrors.h"

namespace wln {

namespace {

// Sizes X and GLX accept for a drawable; the stream's values are checked
// against them before they reach X.
constexpr kelINT64 kMaxDrawableSize = 32767;

// The 64-bit parameters keep a large unsigned stream value as it is: 4294967295 stays that number
// and is refused instead of turning into -1. 32767 is the last size that passes.
bool sizeAcceptable(kelINT64 width, kelINT64 height) {
    return width >= 1 && width <= kMaxDrawableSize && height >= 1 && height <= kMaxDrawableSize;
}

// Pbuffer sizes that were not given are 0, GLX's default.
bool pbufferSizeAcceptable(int width, int height) {
    // The values are signed here, so a negative size such as -1 has to be caught by the lower
    // bound.
    return width >= 0 && width <= kMaxDrawableSize && height >= 0 && height <= kMaxDrawableSize;
}

// XListDepths may return null, for instance for an invalid screen; the loop is then skipped and
// the depth counts as unsupported.
bool depthOfScreen(Display* display, int screen, kelUINT32 depth) {
    int count = 0;
    int* depths = XListDepths(display, screen, &count);
    bool found = false;
    for (int i = 0; depths != nullptr && i < count; ++i)
        found = found || depths[i] == static_cast<int>(depth);
    if (depths != nullptr) XFree(depths);
    return found;
}

// The display of a drawable command without a name of its own.
LocalDisplay* drawableDisplay(XID displayId) {
    // The name only matters if this command is the first to mention the display; named = false
    // keeps a display opened under another name from being reported.
    return glxDisplay(displayId, ":0.0", false);
}

// The local X pixmap of an application X pixmap: the one made for it before,
// or a new one; 0 (after a message) when X refuses.
Pixmap localXPixmap(LocalDisplay* l, XID appPixmap, kelUINT32 width, kelUINT32 height, kelUINT32 depth,
                    const char* call) {
    // The table is keyed by the application's pixmap, so several GLX pixmaps over one X pixmap
    // share the local one. Size and depth are not consulted when it is found.
    auto& xpixmaps = LocalXPixmapTable();
    auto it = xpixmaps.find(appPixmap);
    if (it != xpixmaps.end()) return it->value->pixmap;
    // X requests carry 16-bit sizes, so an unchecked width of 65537 would arrive as 1 instead of
    // being refused.
    if (!sizeAcceptable(width, height) || !depthOfScreen(l->display, l->screen, depth)) {
        fprintf(stderr, "Attention WLN: %s of %u x %u pixels and depth %u refused\n", call, width, height, depth);
        return 0;
    }
    // XCreatePixmap returns an identifier at once, whether or not the server accepts it. Refusal
    // shows only as an X error, and the count taken beforehand separates it from older ones.
    const unsigned long before = wlnXErrorCount();
    // The pixmap belongs to the tile's screen; its root window names that screen.
    Pixmap pixmap = XCreatePixmap(l->display, RootWindow(l->display, l->screen), width, height, depth);
    if (wlnXErrorSince(l->display, before)) {
        fprintf(stderr, "WLN Error: %s: the tile display refused the X pixmap\n", call);
        return 0;
    }
    auto* r = static_cast<LocalXPixmapRecord*>(malloc(sizeof(LocalXPixmapRecord)));
    if (r == nullptr) allocFailure(__FILE__, __LINE__);
    *r = LocalXPixmapRecord{pixmap, static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth)};
    if (xpixmaps.insert(appPixmap, r) == xpixmaps.end()) allocFailure(__FILE__, __LINE__);
    return pixmap;
}

// Expects `before` to have been taken ahead of the GLX call. Both tests are needed, since a
// nonzero identifier may still belong to a request the server refused. On failure the X pixmap
// stays in its own table, and a repeated command uses it again.
void registerPixmap(XID glxId, XID appPixmap, Pixmap pixmap, GLXPixmap glxPixmap, Display* display,
                    unsigned long before, const char* call) {
    if (glxPixmap == 0 || wlnXErrorSince(display, before)) {
        fprintf(stderr, "WLN Error: %s: the tile display refused GLX pixmap 0x%lx\n", call,
                static_cast<unsigned long>(glxId));
        return;
    }
    auto* r = static_cast<LocalPixmapRecord*>(malloc(sizeof(LocalPixmapRecord)));
    if (r == nullptr) allocFailure(__FILE__, __LINE__);
    *r = LocalPixmapRecord{appPixmap, pixmap, glxPixmap};
    if (LocalPixmapTable().insert(glxId, r) == LocalPixmapTable().end()) allocFailure(__FILE__, __LINE__);
}

// A destroy command: the display and the application's identifier of an
// off-screen drawable; an identifier without a record is reported.
template <int W, class Table, class Destroy>
char* destroyDrawable(int op, char* p, char* end, Table& table, Destroy destroy, const char* problem) {
    GlxFields<W> f(op, p, end);
    if (!f.need(2 * W)) return nullptr;
    const XID displayId = f.handle();
    const XID id = f.handle();
    auto it = table.find(id);
    // The record is looked up first, so an unknown identifier never causes a tile display to be
    // opened.
    LocalDisplay* l = it != table.end() ? drawableDisplay(displayId) : nullptr;
    if (l == nullptr) {
        // Reached for an unknown identifier and for a display that cannot be had; in the second
        // case the record stays in the table.
        fputs(problem, stderr);
        fflush(stderr);
        return f.pos();
    }
    // The order matters: the destroy call still reads the record, and the iterator must stay valid
    // until the entry is erased after the free.
    destroy(l->display, it->value);
    free(it->value);
    table.erase(it);
    return f.pos();
}

// The application's pbuffer attribute names are small numbers.
std::vector<int> pbufferAttributes(const std::vector<int>& words, int* width, int* height) {
    // Translates name and value pairs and notes the size for the caller's check. For example {1,
    // 256, 2, 128} becomes {GLX_PBUFFER_WIDTH, 256, GLX_PBUFFER_HEIGHT, 128, 0} with width 256 and
    // height 128. A last word without a partner is ignored, and of a repeated size the last one is
    // reported.
    std::vector<int> list;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const int name = words[i];
        const int value = words[i + 1];
        switch (name) {
        case 1:
            list.insert(list.end(), {GLX_PBUFFER_WIDTH, value});
            *width = value;
            break;
        case 2:
            list.insert(list.end(), {GLX_PBUFFER_HEIGHT, value});
            *height = value;
            break;
        case 3:
            list.insert(list.end(), {GLX_LARGEST_PBUFFER, value});
            break;
        case 4:
            list.insert(list.end(), {GLX_PRESERVED_CONTENTS, value});
            break;
        // These names are accepted but not passed on, and give no warning.
        case 5:
        case 6:
        case 7:
            break;
        // An unknown pair is left out of the list; the pbuffer is still created from the rest.
        default:
            printf("KEL WLN Warning: Unrecognized attribute in glXCreatePbuffer.\n");
            break;
        }
    }
    // GLX reads the list up to a zero name. The list therefore has at least this element, and its
    // data() can be passed even when no attribute was given.
    list.push_back(0);
    return list;
}

// The answer of glXCreatePbuffer: five values of the new pbuffer, zeros when
// it could not be made, in the application's byte order.
void answerPbuffer(Display* display, GLXPbuffer pbuffer) {
    if (transport == nullptr) return;
    // Only the member that replies queries and sends the values; the release below is done by
    // every member that has a transport.
    if (transport->replyMember) {
        auto* answer = static_cast<kelUINT32*>(calloc(5, sizeof(kelUINT32)));
        if (answer == nullptr) allocFailure(__FILE__, __LINE__);
        const int attributes[5] = {GLX_WIDTH, GLX_HEIGHT, GLX_PRESERVED_CONTENTS, GLX_LARGEST_PBUFFER, GLX_FBCONFIG_ID};
        for (int i = 0; i < 5; ++i) {
            unsigned int value = 0;
            // Without a pbuffer there is no query, so display may be null then and the zero stays
            // as the answer.
            if (pbuffer != 0) WLN_LIVE(glXQueryDrawable)(display, pbuffer, attributes[i], &value);
            // Swapping is per 32-bit word: a width of 256 (0x00000100) goes out as 0x00010000.
            answer[i] = needswap != 0 ? __builtin_bswap32(value) : value;
        }
        transport->server_send_fixed(5 * sizeof(kelUINT32), answer);
    }
    transport->server_release();
}

}  // namespace

// The two pixmap commands differ in the format (a configuration, or a visual
// for the older call) and in the attribute words only the newer one carries.
template <int W, bool WithConfig>
char* decodePixmap(char* p, char* end) {
    const char* call = WithConfig ? "glXCreatePixmap" : "glXCreateGLXPixmap";
    GlxFields<W> f(WithConfig ? wlnOp_glXCreatePixmap : wlnOp_glXCreateGLXPixmap, p, end);
    // Three handles, four 32-bit fields and, in the newer command, the attribute count: 40 or 44
    // bytes for W = 8.
    if (!f.need(3 * W + (WithConfig ? 20 : 16))) return nullptr;
    const XID displayId = f.handle();
    const kelUINT32 formatId = f.u32();
    const XID appPixmap = f.handle();
    const kelUINT32 width = f.u32();
    const kelUINT32 height = f.u32();
    const kelUINT32 depth = f.u32();
    const XID glxId = f.handle();
    kelUINT32 n = 0;
    std::vector<int> attributes;
    if constexpr (WithConfig) {
        n = f.u32();
        // n is widened before the multiplication. In 32 bits, n = 0x40000000 would give 0 bytes
        // and pass the check.
        if (!f.need(4 * static_cast<kelINT64>(n))) return nullptr;
        attributes = f.attributes(n);
    }

    LocalDisplay* l = drawableDisplay(displayId);
    if (l == nullptr) return f.pos();
    // Tested before anything is created, so a repeated identifier leaves no new X pixmap behind.
    if (LocalPixmapTable().find(glxId) != LocalPixmapTable().end()) {
        fprintf(stderr, "Attention WLN: GLX pixmap 0x%lx exists already\n", static_cast<unsigned long>(glxId));
        return f.pos();
    }
    // The application's format as matched to one of the tile's.
    GLXFBConfig config = nullptr;
    XVisualInfo* visual = nullptr;
    if constexpr (WithConfig) {
        config = serverConfigOfFormat(formatId);
    } else {
        ServerVisualInfo* sv = getServerVisualInfo(l->display, formatId);
        visual = sv != nullptr ? sv->visualInfo : nullptr;
    }
    // Each instantiation fills only one of the two, so both being null means that the
    // application's format has no match.
    if (config == nullptr && visual == nullptr) {
        fprintf(stderr, "WLN ERROR: client visual format %03X not found on the server!\n", formatId);
        return f.pos();
    }
    Pixmap pixmap = localXPixmap(l, appPixmap, width, height, depth, call);
    // localXPixmap has already reported the reason.
    if (pixmap == 0) return f.pos();
    // Taken after the X pixmap was made, so only errors of the GLX request count against the GLX
    // pixmap.
    const unsigned long before = wlnXErrorCount();
    GLXPixmap glxPixmap = 0;
    if constexpr (WithConfig) {
        glxPixmap = WLN_LIVE(glXCreatePixmap)(l->display, config, pixmap, n != 0 ? attributes.data() : nullptr);
    } else {
        glxPixmap = WLN_LIVE(glXCreateGLXPixmap)(l->display, visual, pixmap);
    }
    registerPixmap(glxId, appPixmap, pixmap, glxPixmap, l->display, before, call);
    return f.pos();
}

template <int W>
char* _glXCreatePixmap(char* p, char* end) {
    return decodePixmap<W, true>(p, end);
}

template <int W>
char* _glXCreateGLXPixmap(char* p, char* end) {
    return decodePixmap<W, false>(p, end);
}

template <int W>
char* _glXDestroyPixmap(char* p, char* end) {
    return destroyDrawable<W>(
        wlnOp_glXDestroyPixmap, p, end, LocalPixmapTable(),
        [](Display* d, LocalPixmapRecord* r) {
            WLN_LIVE(glXDestroyPixmap)
            (d, r->glxPixmap);
        },
        "Attention WLN: Problem in glXDestroyPixmap serverside\n");
}

// Works on the same table as _glXDestroyPixmap, because both create commands register there; only
// the live entry called differs.
template <int W>
char* _glXDestroyGLXPixmap(char* p, char* end) {
    return destroyDrawable<W>(
        wlnOp_glXDestroyGLXPixmap, p, end, LocalPixmapTable(),
        [](Display* d, LocalPixmapRecord* r) {
            WLN_LIVE(glXDestroyGLXPixmap)
            (d, r->glxPixmap);
        },
        "Attention WLN: Problem in glXDestroyGLXPixmap serverside\n");
}

template <int W>
char* _glXCreatePbuffer(char* p, char* end) {
    GlxFields<W> f(wlnOp_glXCreatePbuffer, p, end);
    // Three handles, the reserved one included, and three 32-bit fields: 24 bytes for W = 4, 36
    // for W = 8.
    if (!f.need(3 * W + 12)) return nullptr;
    const XID displayId = f.handle();
    f.handle();  // reserved
    const kelUINT32 configId = f.u32();
    const XID pbufferId = f.handle();
    const kelUINT32 answerWanted = f.u32();
    const kelUINT32 n = f.u32();
    // The extra 4 bytes are the name length m, read right after the attribute words.
    if (!f.need(4 * static_cast<kelINT64>(n) + 4)) return nullptr;
    std::vector<int> words = f.attributes(n);
    // The last element is dropped before the pairs are translated; pbufferAttributes adds the
    // closing 0 itself.
    words.pop_back();
    const kelUINT32 m = f.u32();
    if (!f.need(m)) return nullptr;
    const std::string name = f.name(m);

    Display* display = nullptr;
    GLXPbuffer pbuffer = 0;
    LocalDisplay* l = glxDisplay(displayId, name);
    // Unlike the pixmap commands, a missing display or configuration does not return early here:
    // the application may be waiting for the answer at the end.
    if (l != nullptr) display = l->display;
    GLXFBConfig config = serverConfigOfFormat(configId);
    if (config == nullptr) fprintf(stderr, "WLN ERROR: client visual format %03X not found on the server!\n", configId);
    int width = 0;
    int height = 0;
    const std::vector<int> list = pbufferAttributes(words, &width, &height);
    // A known identifier keeps its pbuffer, but this command is answered with zeros, since the
    // local variable stays 0.
    const bool known = LocalPbufferTable2().find(pbufferId) != LocalPbufferTable2().end();
    if (known) {
        fprintf(stderr, "Attention WLN: pbuffer 0x%lx exists already\n", static_cast<unsigned long>(pbufferId));
    } else if (!pbufferSizeAcceptable(width, height)) {
        fprintf(stderr, "Attention WLN: glXCreatePbuffer of %d x %d pixels refused\n", width, height);
    } else if (display != nullptr && config != nullptr) {
        const unsigned long before = wlnXErrorCount();
        pbuffer = WLN_LIVE(glXCreatePbuffer)(display, config, list.data());
        if (pbuffer == 0 || wlnXErrorSince(display, before)) {
            fprintf(stderr, "WLN Error: the tile display refused pbuffer 0x%lx\n",
                    static_cast<unsigned long>(pbufferId));
            // GLX may have returned an identifier although the server refused it; clearing it
            // keeps answerPbuffer from querying it.
            pbuffer = 0;
        } else {
            auto* r = static_cast<LocalPbufferRecord*>(malloc(sizeof(LocalPbufferRecord)));
            if (r == nullptr) allocFailure(__FILE__, __LINE__);
            *r = LocalPbufferRecord{0, pbuffer};
            if (LocalPbufferTable2().insert(pbufferId, r) == LocalPbufferTable2().end())
                allocFailure(__FILE__, __LINE__);
        }
    }
    // Comes last, so that the values are read from the finished pbuffer. Nothing is sent while a
    // display list is being called, or when the command did not ask with exactly 1. A nonzero
    // pbuffer implies a valid display here.
    if (!gCallingDisplayList && answerWanted == 1) answerPbuffer(display, pbuffer);
    return f.pos();
}

// Looks in the pbuffer table only, so a GLX pixmap's identifier is not found through this command.
template <int W>
char* _glXDestroyPbuffer(char* p, char* end) {
    return destroyDrawable<W>(
        wlnOp_glXDestroyPbuffer, p, end, LocalPbufferTable2(),
        [](Display* d, LocalPbufferRecord* r) {
            WLN_LIVE(glXDestroyPbuffer)
            (d, r->pbuffer);
        },
        "Attention WLN: Problem in glXDestroyPbuffer serverside\n");
}

// Instantiating these decoders also generates the shared templates decodePixmap and
// destroyDrawable for both widths, so they need no lines of their own.
#define WLN_GLX_WIDTHS(fn)                    \
    template char* fn<4>(char* p, char* end); \
    template char* fn<8>(char* p, char* end);
WLN_GLX_WIDTHS(_glXCreatePixmap)
WLN_GLX_WIDTHS(_glXCreateGLXPixmap)
WLN_GLX_WIDTHS(_glXDestroyPixmap)
WLN_GLX_WIDTHS(_glXDestroyGLXPixmap)
WLN_GLX_WIDTHS(_glXCreatePbuffer)
WLN_GLX_WIDTHS(_glXDestroyPbuffer)

}  // namespace wln
