// Decodes GLX commands of the stream on the render server and runs them against the tile's
// display. A decoder with arguments reads its record through ArgReader, returns null if the reader
// failed, and otherwise acts and returns the position after the record. Calls go through live();
// where they would carry the application's identifiers, hostWouldGetAppIds is asked first. The
// queries look up local records instead and answer through answerCall. Claims<W> lists the
// decoders for one pointer width of the stream.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnGlxCalls.h"
#include "wlnGlxDecoders.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ServerTransport.h"
#include "wlnAnswer.h"
#include "wlnClaims.h"
#include "wlnDisplayListHooks.h"
#include "wlnExitStatus.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpTables.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"
#include "wlnTransportBinding.h"
#include "wlnVertexArrayRanges.h"
#include "wlnVisualFormats.h"

namespace wln {

// The position outlives a swap: decodeSwapBuffers writes it only when the record carries one, and
// drawPointer uses it at later swaps too.
int lastPointerX = 0, lastPointerY = 0;
// A replaceable hook. XSync waits until the X server has handled the requests sent so far; False
// keeps the events already queued.
void (*syncTileDisplay)(Display* display) = [](Display* display) { XSync(display, False); };

namespace {

// --- the pointer bitmaps ------------------------------------------------------

// A square one-bit bitmap, rows MSB-first and padded to whole bytes, row 0 at
// the bottom: the bits of the rows in `rows` and of the columns in `columns`,
// each limited to the runs [from, to] given.
template <int N>
struct Cross {
    // Rounds up to whole bytes: 10 pixels take 2, 25 take 4 and 50 take 7.
    static constexpr int kRowBytes = (N + 7) / 8;
    std::array<GLubyte, kRowBytes * N> bits{};

    constexpr void set(int row, int column) {
        // Column 9 of row 4 in the 10-pixel cross is byte 4 * 2 + 1 = 9, mask 0x80 >> 1 = 0x40.
        // Or-ing lets runs and arms overlap.
        bits[row * kRowBytes + column / 8] |= static_cast<GLubyte>(0x80 >> (column % 8));
    }
    // Rows r0..r1 over the column runs, and columns c0..c1 over the row runs.
    constexpr Cross(int r0, int r1, std::array<int, 4> runs) {
        for (int r = r0; r <= r1; ++r) {
            for (int c = 0; c < N; ++c) {
                if ((c >= runs[0] && c <= runs[1]) || (c >= runs[2] && c <= runs[3])) set(r, c);
            }
        }
    }
    // The delegated constructor draws the horizontal arm and this body adds the vertical one. Both
    // ends of a run are included: 0 to 9 and 15 to 24 leave 10 to 14 clear.
    constexpr Cross(int r0, int r1, std::array<int, 4> columnRuns, int c0, int c1, std::array<int, 4> rowRuns)
        : Cross(r0, r1, columnRuns) {
        for (int c = c0; c <= c1; ++c) {
            for (int r = 0; r < N; ++r) {
                if ((r >= rowRuns[0] && r <= rowRuns[1]) || (r >= rowRuns[2] && r <= rowRuns[3])) set(r, c);
            }
        }
    }
};

// A solid cross with arms 2 pixels thick.
constexpr Cross<10> pointerBitmap10(4, 5, {0, 9, 0, 9}, 4, 5, {0, 9, 0, 9});
// A cross 1 pixel thick with a hole of 5 pixels at its centre.
constexpr Cross<25> pointerBitmap25(12, 12, {0, 9, 15, 24}, 12, 12, {0, 9, 15, 24});
// A cross 4 pixels thick with an open centre.
constexpr Cross<50> pointerBitmap50(23, 26, {0, 19, 32, 49}, 24, 27, {0, 18, 31, 49});

// --- helpers ------------------------------------------------------------------

// The live slot still holds the host's entry, which would take application
// identifiers for its own handles: the call must not reach it.
bool hostWouldGetAppIds(int op) {
    // This comparison is the only test: once another entry is in the slot, the call goes ahead.
    if (glOpTable[op] != system_glOpTable[op]) return false;
    // One flag for each operation, so a call dropped in every frame is reported once.
    static bool told[NUM_GL_FUNCTIONS];
    if (!told[op]) {
        told[op] = true;
        fprintf(stderr, "Attention WLN: %s has no server entry for the application's identifiers; call dropped\n",
                opNames[op]);
    }
    return true;
}

// The slot is read at each call, so a replaced entry takes effect at once. F must be the entry's
// real signature; the cast checks nothing.
template <class F>
F live(int op) {
    return reinterpret_cast<F>(glOpTable[op]);
}

// Text with its length as read from the stream. No terminating zero is relied on: nameOf bounds
// its search by the length.
struct NameBlock {
    const char* bytes = nullptr;
    kelINT32 length = 0;
};

// The length comes first because it tells how many bytes follow. Nothing is checked here: the
// caller must test r.ok() before it uses the block.
NameBlock readNameBlock(ArgReader& r) {
    NameBlock b;
    b.length = r.int32();
    b.bytes = r.bytes(b.length);
    return b;
}

// Ends at the first zero byte or at the length, whichever comes first: ":0.0" padded with zeros to
// 8 bytes gives 4 characters. A null pointer or a length of zero or less gives an empty name.
std::string nameOf(const NameBlock& b) {
    return b.bytes != nullptr && b.length > 0 ? std::string(b.bytes, strnlen(b.bytes, static_cast<size_t>(b.length)))
                                              : std::string();
}

// The display record of an application display, made with the name given
// when there is none. The version, client-string and extensions-string
// queries name the display the application opened, which must be the
// record's (a different name is reported and the record answers).
LocalDisplay* displayRecord(XID id, const NameBlock& name, bool named = false) {
    return glxDisplay(id, nameOf(name), named);
}

// For commands whose record carries no display name; their decoders pass ":0.0" for a record that
// has to be made.
LocalDisplay* displayRecord(XID id, const char* name) {
    return glxDisplay(id, name, false);
}

Display* localDisplayOf(LocalDisplay* ld) {
    return ld != nullptr ? ld->display : nullptr;
}

// The values go out in the order given, 4 bytes each, whatever the stream's pointer width.
void sendWords(std::initializer_list<kelINT32> values) {
    kelINT32* out = static_cast<kelINT32*>(answerAlloc(values.size() * 4));
    size_t i = 0;
    for (kelINT32 v : values)
        out[i++] = v;
    sendFixed(out, static_cast<kelINT64>(values.size()), 4);
}

// --- decoders without an answer ------------------------------------------------

template <int W>
char* decodeChooseVisual(char* p, char* end) {
    ArgReader r(wlnOp_glXChooseVisual, p, end);
    XID display = r.pointer<W>();
    kelUINT32 visual = r.word();
    // Not used, but it must be read: the name block starts behind it.
    r.word();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    // The application's visual gets its server visual before a context or a
    // window uses it.
    if (Display* d = localDisplayOf(displayRecord(display, name))) getServerVisualInfo(d, visual);
    return r.next();
}

template <int W>
char* decodeCopyContext(char* p, char* end) {
    ArgReader r(wlnOp_glXCopyContext, p, end);
    unsigned long a[4];
    for (auto& v : a)
        v = r.pointer<W>();
    if (!r.ok()) return nullptr;
    if (!hostWouldGetAppIds(wlnOp_glXCopyContext)) {
        live<void (*)(unsigned long, unsigned long, unsigned long, unsigned long)>(wlnOp_glXCopyContext)(a[0], a[1],
                                                                                                         a[2], a[3]);
    }
    return r.next();
}

// glXDestroyContext, glXDestroyWindow: display and object identifiers.
template <int Op, int W, bool SkipZero>
char* decodeDestroy(char* p, char* end) {
    ArgReader r(Op, p, end);
    unsigned long display = r.pointer<W>();
    unsigned long object = r.pointer<W>();
    if (!r.ok()) return nullptr;
    // Only glXDestroyContext is claimed with SkipZero: a zero display or context ends here, while
    // glXDestroyWindow hands zeros on to the live entry.
    if (SkipZero && (display == 0 || object == 0)) return r.next();
    if (!hostWouldGetAppIds(Op)) live<void (*)(unsigned long, unsigned long)>(Op)(display, object);
    return r.next();
}

template <int W>
char* decodeSelectEvent(char* p, char* end) {
    ArgReader r(wlnOp_glXSelectEvent, p, end);
    unsigned long display = r.pointer<W>();
    unsigned long drawable = r.pointer<W>();
    unsigned long mask = r.pointer<W>();
    if (!r.ok()) return nullptr;
    if (!hostWouldGetAppIds(wlnOp_glXSelectEvent)) {
        live<void (*)(unsigned long, unsigned long, unsigned long)>(wlnOp_glXSelectEvent)(display, drawable, mask);
    }
    return r.next();
}

template <int W>
char* decodeCreateWindow(char* p, char* end) {
    ArgReader r(wlnOp_glXCreateWindow, p, end);
    unsigned long display = r.pointer<W>();
    // This field, the second pointer below and the three words are not passed on, yet each must be
    // read in its place so that the count and the attributes are found.
    r.pointer<W>();
    kelINT32 config = r.int32();
    unsigned long window = r.pointer<W>();
    r.pointer<W>();
    for (int i = 0; i < 3; ++i)
        r.word();
    kelINT32 count = r.int32();
    char* attributes = r.elements(count, 4);
    if (!r.ok()) return nullptr;
    if (!hostWouldGetAppIds(wlnOp_glXCreateWindow)) {
        // The configuration word widens to the pointer width with its sign.
        live<void (*)(unsigned long, long, unsigned long, const int*)>(wlnOp_glXCreateWindow)(
            display, static_cast<long>(config), window, count > 0 ? reinterpret_cast<const int*>(attributes) : nullptr);
    }
    return r.next();
}

// One word handed to the live slot.
template <int Op, class R>
char* decodeWordCall(char* p, char* end) {
    ArgReader r(Op, p, end);
    kelINT32 v = r.int32();
    if (!r.ok()) return nullptr;
    live<R (*)(int)>(Op)(v);
    return r.next();
}

// No arguments; the result, if any, is dropped.
template <int Op>
char* decodeNoArguments(char* p, char*) {
    live<void (*)()>(Op)();
    return p;
}

template <int W>
char* decodeAllocateMemoryNV(char* p, char* end) {
    ArgReader r(wlnOp_glXAllocateMemoryNV, p, end);
    kelINT32 size = r.int32();
    float readFrequency = r.f32();
    float writeFrequency = r.f32();
    float priority = r.f32();
    // The application's address is only a key here and is not dereferenced: paired with the
    // server's block, it lets decodeFreeMemoryNV find that block again.
    void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(r.pointer<W>()));
    if (!r.ok()) return nullptr;
    void* server = live<void* (*)(GLsizei, GLfloat, GLfloat, GLfloat)>(wlnOp_glXAllocateMemoryNV)(
        size, readFrequency, writeFrequency, priority);
    if (addVertexArrayRange(client, server) == 0) {
        fprintf(stderr, "GLXALLOCATEMEMORYNV DECODE: memory has already been allocated at this location.\n");
        fflush(stderr);
    }
    return r.next();
}

template <int W>
char* decodeFreeMemoryNV(char* p, char* end) {
    ArgReader r(wlnOp_glXFreeMemoryNV, p, end);
    void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(r.pointer<W>()));
    if (!r.ok()) return nullptr;
    // The last pair of the address counts; it goes, so that no address maps to
    // freed memory.
    for (int i = nVertexArrayRanges - 1; i >= 0; --i) {
        if (LocalVertexArrayRangeTable[i][0] != client) continue;
        live<void (*)(void*)>(wlnOp_glXFreeMemoryNV)(LocalVertexArrayRangeTable[i][1]);
        // The later pairs move down one place, so the table stays dense and in order: with 4 pairs
        // and i = 1, pairs 2 and 3 move to 1 and 2 and the count becomes 3. An address not in the
        // table frees nothing.
        for (int j = i; j + 1 < nVertexArrayRanges; ++j) {
            LocalVertexArrayRangeTable[j][0] = LocalVertexArrayRangeTable[j + 1][0];
            LocalVertexArrayRangeTable[j][1] = LocalVertexArrayRangeTable[j + 1][1];
        }
        --nVertexArrayRanges;
        break;
    }
    return r.next();
}

// --- fonts ------------------------------------------------------------------------

char* decodeUseXFont(char* p, char* end) {
    ArgReader r(wlnOp_glXUseXFont, p, end);
    kelINT32 first = r.int32();
    kelINT32 count = r.int32();
    kelINT32 listBase = r.int32();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    // The record names no display, so the current one loads the font and the current drawable
    // gives the scale. All fields are read by now, so a dropped call still returns the position
    // behind its record.
    LocalDrawableInfo* drawable = getCurrDrawableInfo();
    LocalDisplay* ld = getCurrLocalDisplay();
    if (drawable == nullptr || ld == nullptr || ld->display == nullptr) {
        fprintf(stderr, "Attention WLN: glXUseXFont without a current drawable; call dropped\n");
        return r.next();
    }
    if (count > kMaxListRange) {
        // GL makes a list of every glyph of the range.
        fprintf(stderr, "Attention WLN: glXUseXFont of %d lists refused (at most %d)\n", count, kMaxListRange);
        return r.next();
    }
    Display* d = ld->display;
    // Font names are X names: 255 characters at most.
    char* fontName = copyName(name.bytes, name.length > 256 ? 256 : name.length);
    std::string pattern = scaledFontPattern(fontName, fontScaleFactor(drawable->scaleX));
    int matches = 0;
    char** list = XListFonts(d, pattern.c_str(), 1, &matches);
    // The tries in turn are the first match of the scaled pattern, the name as sent, and "fixed";
    // if that fails too, the server exits. Without a match, tried is already the name as sent.
    const char* tried = list != nullptr && matches > 0 ? list[0] : fontName;
    XFontStruct* font = XLoadQueryFont(d, tried);
    if (font == nullptr) {
        fprintf(stderr, "Attention WLN: Scaled Font %s not found, using default font\n", tried);
        font = XLoadQueryFont(d, fontName);
    }
    if (font == nullptr) font = XLoadQueryFont(d, "fixed");
    // tried may point into this list, so the list is freed only after the last use of tried.
    if (list != nullptr) XFreeFontNames(list);
    std::free(fontName);
    if (font == nullptr) exit(WLN_EXIT_NO_FONT);
    live<void (*)(Font, int, int, int)>(wlnOp_glXUseXFont)(font->fid, first, count, listBase);
    note_display_list_names(static_cast<unsigned int>(listBase), count);
    // GL has made its lists from the glyphs; the font is not needed any more.
    XFreeFont(d, font);
    return r.next();
}

// --- decoders with an answer --------------------------------------------------------

template <int W>
char* decodeQueryExtension(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryExtension, p, end);
    XID display = r.pointer<W>();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    Display* d = localDisplayOf(displayRecord(display, name));
    return answerCall(r.next(), [&] {
        int errorBase = 0, eventBase = 0, result = 0;
        if (d != nullptr)
            result = live<Bool (*)(Display*, int*, int*)>(wlnOp_glXQueryExtension)(d, &errorBase, &eventBase);
        // The reader of the answer must know this order: the result comes first here but last in
        // decodeQueryVersion. Without a display all three words are 0.
        sendWords({result, errorBase, eventBase});
    });
}

template <int W>
char* decodeQueryVersion(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryVersion, p, end);
    XID display = r.pointer<W>();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    // The callback captures locals by reference, so it has to run before this decoder returns. The
    // same holds for the other callbacks with [&].
    return answerCall(r.next(), [&] {
        LocalDisplay* ld = displayRecord(display, name, true);
        int major = 0, minor = 0, result = 0;
        if (Display* d = localDisplayOf(ld)) {
            result = live<Bool (*)(Display*, int*, int*)>(wlnOp_glXQueryVersion)(d, &major, &minor);
        }
        sendWords({major, minor, result});
    });
}

template <int W>
char* decodeGetClientString(char* p, char* end) {
    ArgReader r(wlnOp_glXGetClientString, p, end);
    XID display = r.pointer<W>();
    kelINT32 which = r.int32();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        LocalDisplay* ld = displayRecord(display, name, true);
        Display* d = localDisplayOf(ld);
        sendString(d != nullptr ? live<const char* (*)(Display*, int)>(wlnOp_glXGetClientString)(d, which) : nullptr);
    });
}

template <int W>
char* decodeQueryServerString(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryServerString, p, end);
    XID display = r.pointer<W>();
    kelINT32 screen = r.int32();
    kelINT32 which = r.int32();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    // Tested after the reads, so that r.next() is right in both cases; the host is not asked for a
    // string here.
    if (kel_wln_render_on_client) return answerCall(r.next(), [] {});  // the application side answers
    return answerCall(r.next(), [&] {
        Display* d = localDisplayOf(displayRecord(display, name));
        sendString(d != nullptr
                       ? live<const char* (*)(Display*, int, int)>(wlnOp_glXQueryServerString)(d, screen, which)
                       : nullptr);
    });
}

template <int W>
char* decodeQueryExtensionsString(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryExtensionsString, p, end);
    XID display = r.pointer<W>();
    kelINT32 screen = r.int32();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        LocalDisplay* ld = displayRecord(display, name, true);
        Display* d = localDisplayOf(ld);
        sendString(d != nullptr ? live<const char* (*)(Display*, int)>(wlnOp_glXQueryExtensionsString)(d, screen)
                                : nullptr);
    });
}

template <int W>
char* decodeGetFBConfigAttrib(char* p, char* end) {
    ArgReader r(wlnOp_glXGetFBConfigAttrib, p, end);
    XID display = r.pointer<W>();
    kelUINT32 config = r.word();
    kelINT32 attribute = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        Display* d = localDisplayOf(displayRecord(display, ":0.0"));
        // The host GL needs its own handle, not the application's number. If the configuration or
        // the display is not found, the answer is 0.
        GLXFBConfig local = findLocalFBConfig(config);
        int value = 0;
        if (d != nullptr && local != nullptr) {
            live<int (*)(Display*, GLXFBConfig, int, int*)>(wlnOp_glXGetFBConfigAttrib)(d, local, attribute, &value);
        }
        sendWords({value});
    });
}

template <int W>
char* decodeQueryDrawable(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryDrawable, p, end);
    XID display = r.pointer<W>();
    XID drawable = r.pointer<W>();
    kelINT32 attribute = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        Display* d = localDisplayOf(displayRecord(display, ":0.0"));
        // A drawable the server has no record of has no window to ask about.
        LocalDrawableInfo* info = findLocalDrawableInfo(drawable);
        Window w = info != nullptr ? info->window : 0;
        unsigned int value = 0;
        if (d != nullptr && w != 0) {
            live<void (*)(Display*, GLXDrawable, int, unsigned int*)>(wlnOp_glXQueryDrawable)(d, w, attribute, &value);
        }
        sendWords({static_cast<kelINT32>(value)});
    });
}

template <int W>
char* decodeQueryContext(char* p, char* end) {
    ArgReader r(wlnOp_glXQueryContext, p, end);
    XID display = r.pointer<W>();
    XID context = r.pointer<W>();
    kelINT32 attribute = r.int32();
    if (!r.ok()) return nullptr;
    return answerCall(r.next(), [&] {
        Display* d = localDisplayOf(displayRecord(display, ":0.0"));
        LocalContextInfo* c = findLocalContextInfo(context);
        int value = 0;
        // A record may lack a host context; the value then stays 0 and is sent all the same.
        if (d != nullptr && c != nullptr && c->glxContext != nullptr) {
            live<int (*)(Display*, GLXContext, int, int*)>(wlnOp_glXQueryContext)(d, c->glxContext, attribute, &value);
        }
        sendWords({value});
    });
}

template <int W>
char* decodeGetSelectedEvent(char* p, char* end) {
    ArgReader r(wlnOp_glXGetSelectedEvent, p, end);
    XID display = r.pointer<W>();
    XID drawable = r.pointer<W>();
    NameBlock name = readNameBlock(r);
    if (!r.ok()) return nullptr;
    Display* d = localDisplayOf(displayRecord(display, name));
    return answerCall(r.next(), [&] {
        LocalDrawableInfo* info = findLocalDrawableInfo(drawable);
        unsigned long mask = 0;
        if (d != nullptr && info != nullptr && info->window != 0) {
            live<void (*)(Display*, GLXDrawable, unsigned long*)>(wlnOp_glXGetSelectedEvent)(d, info->window, &mask);
        }
        // One value as wide as the stream's pointer fields.
        kelUINT64 wide = mask;
        void* out = answerAlloc(W);
        // With 4-byte pointers only the low 32 bits of the mask go out.
        if constexpr (W == 4) {
            kelUINT32 narrow = static_cast<kelUINT32>(wide);
            std::memcpy(out, &narrow, 4);
        } else {
            std::memcpy(out, &wide, 8);
        }
        sendFixed(out, 1, W);
    });
}

char* decodeGetVideoSyncSGI(char* p, char*) {
    // The record has no arguments, so p is already the position after it.
    return answerCall(p, [] {
        unsigned int counter = 0;
        live<int (*)(unsigned int*)>(wlnOp_glXGetVideoSyncSGI)(&counter);
        sendWords({static_cast<kelINT32>(counter)});
    });
}

char* decodeWaitVideoSyncSGI(char* p, char* end) {
    ArgReader r(wlnOp_glXWaitVideoSyncSGI, p, end);
    kelINT32 divisor = r.int32();
    kelINT32 remainder = r.int32();
    if (!r.ok()) return nullptr;
    unsigned int counter = 0;
    // The wait runs in either case; only the answer depends on kel_wln_render_on_client. Unlike in
    // decodeQueryServerString, that case leaves without going through answerCall.
    live<int (*)(int, int, unsigned int*)>(wlnOp_glXWaitVideoSyncSGI)(divisor, remainder, &counter);
    if (kel_wln_render_on_client) return r.next();
    return answerCall(r.next(), [&] { sendWords({static_cast<kelINT32>(counter)}); });
}

// --- the swap -------------------------------------------------------------------------

template <int N>
void drawCross(const Cross<N>& cross, float x, float y) {
    // The cross's centre on the pointer: 5, 13 and 25 pixels from its corner.
    WLN_SYSTEM(glWindowPos2f)(x - (N + 1) / 2, y - (N + 1) / 2);
    // Offset and advance are 0, so the bitmap starts at the raster position set above and leaves
    // it unmoved.
    WLN_SYSTEM(glBitmap)(N, N, 0, 0, 0, 0, cross.bits.data());
}

void drawPointer(LocalDrawableInfo* swapped) {
    LocalDrawableInfo* current = getCurrDrawableInfo();
    // Without a current drawable and display nothing is drawn. The scale below, by contrast, is
    // that of the swapped drawable.
    if (current == nullptr || getCurrLocalDisplay() == nullptr) return;
    int sizeX = pointerBitmapSize(swapped->scaleX);
    int sizeY = pointerBitmapSize(swapped->scaleY);
    // Saves the colour, the raster position and the enables changed below. Pixel-store state is
    // not on this stack, so the unpack alignment is saved and put back by hand.
    WLN_SYSTEM(glPushAttrib)(GL_CURRENT_BIT | GL_ENABLE_BIT);
    WLN_SYSTEM(glDisable)(GL_LIGHTING);
    WLN_SYSTEM(glDisable)(GL_TEXTURE_2D);
    WLN_SYSTEM(glEnable)(GL_BLEND);
    GLint alignment = 4;
    WLN_SYSTEM(glGetIntegerv)(GL_UNPACK_ALIGNMENT, &alignment);
    // The bitmap rows are packed to bytes. With an alignment of 4, GL would take the 2-byte rows
    // of the 10-pixel cross to be 4 bytes apart and the 7-byte rows of the 50-pixel one 8.
    WLN_SYSTEM(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
    // Has to come before drawCross: glWindowPos2f takes the current colour over for the raster
    // position, and glBitmap draws with that one.
    WLN_SYSTEM(glColor4f)(1.0f, 1.0f, 1.0f, 0.6f);
    // Pointer rows count from the top, GL's from the bottom: with appWindow[3] at 600, a pointer y
    // of 100 becomes 500. The point travels as a 1 by 1 rectangle to fit the two rectangle
    // functions.
    float rect[4] = {static_cast<float>(lastPointerX), swapped->appWindow[3] - static_cast<float>(lastPointerY), 1, 1};
    float scaled[4] = {rect[0], rect[1], rect[2], rect[3]};
    scaleAndClipRect(rect[0], rect[1], rect[2], rect[3], scaled, nullptr);
    float tile[4] = {scaled[0], scaled[1], scaled[2], scaled[3]};
    rectToTileOrigin(scaled[0], scaled[1], scaled[2], scaled[3], tile);
    // Both sizes must be below the limit: scales 1.5 and 1.5 give 15 and 15 and so the 10-pixel
    // cross, while 1.5 and 2.5 give 15 and 25 and so the 25-pixel one.
    if (sizeX < 20 && sizeY < 20) {
        drawCross(pointerBitmap10, tile[0], tile[1]);
    } else if (sizeX < 40 && sizeY < 40) {
        drawCross(pointerBitmap25, tile[0], tile[1]);
    } else {
        drawCross(pointerBitmap50, tile[0], tile[1]);
    }
    WLN_SYSTEM(glPixelStorei)(GL_UNPACK_ALIGNMENT, alignment);
    WLN_SYSTEM(glPopAttrib)();
}

// Display, drawable, mode, a word read over, and, when this server draws the
// pointer, its flag and, when the flag is set, its position. Mode 3 is the
// application's synchronised swap: every server meets at the barrier after
// its own swap and then ends the reply phase.
template <int W>
char* decodeSwapBuffers(char* p, char* end) {
    ArgReader r(wlnOp_glXSwapBuffers, p, end);
    unsigned long display = r.pointer<W>();
    unsigned long drawable = r.pointer<W>();
    kelUINT32 mode = r.word();
    r.word();
    bool pointer = false;
    // These fields are in the record only when the server draws the pointer, so the writer of the
    // stream must go by the same setting, or the reads would not match the record.
    if (kel_wln_render_pointer) {
        kelUINT32 flag = r.word();
        if (flag != 0) {
            kelINT32 x = r.int32();
            kelINT32 y = r.int32();
            if (r.ok()) {
                lastPointerX = x;
                lastPointerY = y;
            }
        }
        // Set even when the flag is 0: the cross is then drawn at the last position received.
        pointer = true;
    }
    if (!r.ok()) return nullptr;
    // A swap replayed from a display list would meet the barrier outside any
    // reply phase: replayed swaps do nothing.
    if (gCallingDisplayList) return r.next();
    // The cross takes its size from the swapped drawable; a swap of a drawable
    // the server has no record of swaps nothing, and draws nothing either.
    if (pointer) {
        // Drawn before the swap, so that the cross is in the back buffer and appears together with
        // the frame.
        if (LocalDrawableInfo* swapped = findLocalDrawableInfo(drawable)) drawPointer(swapped);
    }
    if (!hostWouldGetAppIds(wlnOp_glXSwapBuffers)) {
        live<void (*)(unsigned long, unsigned long)>(wlnOp_glXSwapBuffers)(display, drawable);
    }
    // Runs even when the swap call was dropped above, so that the other servers do not wait at the
    // barrier for this one. Other modes return without a barrier.
    if (mode == 3 && transport != nullptr) {
        // The end of the barrier tells the application that every tile shows
        // the frame: the swap's pixels must have reached the tile's X server,
        // not only its connection's queue (the host GL may leave them there).
        if (LocalDisplay* l = FindLocalDisplay(static_cast<XID>(display)); l != nullptr && l->display != nullptr)
            syncTileDisplay(l->display);
        // Releasing first would end the reply phase while other tiles may still show the old
        // frame.
        transport->server_sync_display();
        transport->server_release();
    }
    return r.next();
}

// --- the claim table ---------------------------------------------------------------

template <int W>
struct Claims {
    // The operation number of a row is its index in the table of glxDecodersOfWidth. Decoders with
    // several template arguments stand in extra parentheses, because the preprocessor would split
    // them at the comma. Those without W read no pointer-wide field.
    static constexpr wlnClaim rows[] = {
        WLN_CLAIM(glXChooseVisual, decodeChooseVisual<W>),
        WLN_CLAIM(glXCopyContext, decodeCopyContext<W>),
        WLN_CLAIM(glXDestroyContext, (decodeDestroy<wlnOp_glXDestroyContext, W, true>)),
        WLN_CLAIM(glXGetCurrentContext, decodeNoArguments<wlnOp_glXGetCurrentContext>),
        WLN_CLAIM(glXGetCurrentDrawable, decodeNoArguments<wlnOp_glXGetCurrentDrawable>),
        WLN_CLAIM(glXQueryExtension, decodeQueryExtension<W>),
        WLN_CLAIM(glXQueryVersion, decodeQueryVersion<W>),
        WLN_CLAIM(glXSwapBuffers, decodeSwapBuffers<W>),
        WLN_CLAIM(glXUseXFont, decodeUseXFont),
        WLN_CLAIM(glXWaitGL, decodeNoArguments<wlnOp_glXWaitGL>),
        WLN_CLAIM(glXWaitX, decodeNoArguments<wlnOp_glXWaitX>),
        WLN_CLAIM(glXGetClientString, decodeGetClientString<W>),
        WLN_CLAIM(glXQueryServerString, decodeQueryServerString<W>),
        WLN_CLAIM(glXQueryExtensionsString, decodeQueryExtensionsString<W>),
        WLN_CLAIM(glXGetFBConfigAttrib, decodeGetFBConfigAttrib<W>),
        WLN_CLAIM(glXCreateWindow, decodeCreateWindow<W>),
        WLN_CLAIM(glXDestroyWindow, (decodeDestroy<wlnOp_glXDestroyWindow, W, false>)),
        WLN_CLAIM(glXQueryDrawable, decodeQueryDrawable<W>),
        WLN_CLAIM(glXGetCurrentReadDrawable, decodeNoArguments<wlnOp_glXGetCurrentReadDrawable>),
        WLN_CLAIM(glXGetCurrentDisplay, decodeNoArguments<wlnOp_glXGetCurrentDisplay>),
        WLN_CLAIM(glXQueryContext, decodeQueryContext<W>),
        WLN_CLAIM(glXSelectEvent, decodeSelectEvent<W>),
        WLN_CLAIM(glXGetSelectedEvent, decodeGetSelectedEvent<W>),
        WLN_CLAIM(glXAllocateMemoryNV, decodeAllocateMemoryNV<W>),
        WLN_CLAIM(glXFreeMemoryNV, decodeFreeMemoryNV<W>),
        WLN_CLAIM(glXSwapIntervalSGI, (decodeWordCall<wlnOp_glXSwapIntervalSGI, int>)),
        WLN_CLAIM(glXGetVideoSyncSGI, decodeGetVideoSyncSGI),
        WLN_CLAIM(glXWaitVideoSyncSGI, decodeWaitVideoSyncSGI),
        WLN_CLAIM(glXSet3DfxModeMESA, (decodeWordCall<wlnOp_glXSet3DfxModeMESA, Bool>)),
    };
};

}  // namespace

// Ten pixels for each unit of scale, cut to a whole number and held to 1 to 50: 2.57 gives 25. The
// upper limit is tested before the cast, since a float too large for an int must not be converted.
int pointerBitmapSize(float scale) {
    float s = scale * 10.0f;
    if (!(s > 1.0f)) return 1;  // also when s is not a number
    if (s >= 50.0f) return 50;
    return static_cast<int>(s);
}

float fontScaleFactor(float scale) {
    // Above 100 the scale is ignored, above 10 it is capped: 50 gives 10, but 150 gives 1.
    if (scale > 100.0f) return 1.0f;
    if (scale > 10.0f) return 10.0f;
    return scale;
}

// Scales the two resolutions and the average width of a font name and leaves its sizes open. With
// factor 2, "-adobe-courier-medium-r-normal--12-120-75-75-m-70-iso8859-1" becomes
// "-adobe-courier-medium-r-normal--*-*-150-150-*-140-*-*".
std::string scaledFontPattern(const char* fontName, float factor) {
    // The name without its leading '-', split at every run of '-': an empty
    // field of the name is no field.
    char work[256];
    snprintf(work, sizeof work, "%s", fontName != nullptr && fontName[0] != 0 ? fontName + 1 : "");
    const char* fields[13];
    int n = 0;
    char* q = work;
    // An empty add-style field, the double dash in most names, vanishes in this split, so the
    // fields after it stand one lower: the resolutions are 7 and 8 and the average width is 10.
    while (n < 13 && *q != 0) {
        fields[n++] = q;
        while (*q != 0 && *q != '-')
            ++q;
        while (*q == '-')
            *q++ = 0;
    }
    for (int i = n; i < 13; ++i)
        fields[i] = "*";
    auto scaled = [&](int i) {
        char* endp = nullptr;
        // A field that does not start with a number, such as the "*" put in for a missing one,
        // counts as 0. The product loses its fraction: 75 times 1.5 gives 112.
        long v = strtol(fields[i], &endp, 10);
        if (endp == fields[i]) v = 0;
        return static_cast<int>(static_cast<float>(v) * factor);
    };
    char pattern[256];
    // The double dash puts the empty add-style field back, so that the numbers land in their
    // proper places.
    snprintf(pattern, sizeof pattern, "-%s-%s-%s-%s-%s--*-*-%d-%d-*-%d-*-*", fields[0], fields[1], fields[2], fields[3],
             fields[4], scaled(7), scaled(8), scaled(10));
    return pattern;
}

template <int W>
const glWrapper* glxDecodersOfWidth() {
    // Built once, at the first call for this width, and kept until the program ends, so the
    // returned pointer stays valid. Operations without a row in Claims stay null.
    static const auto table = [] {
        std::array<glWrapper, NUM_GL_FUNCTIONS> t{};
        for (const wlnClaim& c : Claims<W>::rows)
            t[c.op] = c.decode;
        return t;
    }();
    return table.data();
}
// The template's body is in this source file, so other files can link only against the widths
// instantiated here.
template const glWrapper* glxDecodersOfWidth<4>();
template const glWrapper* glxDecodersOfWidth<8>();

}  // namespace wln

// Only the rows for kClaimWordBytes enter the claim table; glxDecodersOfWidth serves either width.
WLN_CLAIM_TABLE(wlnGlxCallClaims, "glx calls", wln::Claims<kClaimWordBytes>::rows);
