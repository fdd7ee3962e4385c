/*
 * Runs the server's GLX decoders inside the test process, without a server program. GlxCommands
 * encodes commands back to back into one buffer and notes where each starts; run() then passes
 * each to the decoder that glxDecoder() picks and checks that it consumed exactly its own bytes.
 * The decoders work on process-wide state, so prepareTest() puts the flags and the transport into
 * a known state, and releaseGlxObjects() empties the object tables. The swap shim functions reach
 * into the GL library that bindHostOnce() selects.
 */
#include "glx_test_support.h"

#include <cstdlib>
#include <fstream>

#include "wlnByteOrder.h"
#include "wlnDisplayListHooks.h"
#include "wlnGLLibrary.h"
#include "wlnGlxDecoders.h"
#include "wlnModeFlags.h"
#include "wlnQVEntryPoints.h"
#include "wlnSlots.h"
#include "wlnTileWindows.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"

namespace glxtest {

namespace {

// The layout tests hand the decoders fake host objects, all below this value;
// real contexts, pixmaps and pbuffers lie above it.
constexpr uintptr_t kFakeHandles = 0x10000;

// Zero lies below the limit too, so a null handle is not passed to a destroy call. 0x71 counts as
// fake, 0x10000 already as real.
bool real(XID handle) {
    return handle >= kFakeHandles;
}
// Compares the pointer's value without following it, which is what allows made-up contexts.
bool real(GLXContext c) {
    return reinterpret_cast<uintptr_t>(c) >= kFakeHandles;
}

// Empties a table, passing each non-null value to freeOne before its entry goes. It starts again
// from begin() after every erase, so it does not step an iterator whose entry is gone.
template <class Table, class Free>
void drain(Table& table, Free freeOne) {
    for (auto it = table.begin(); it != table.end(); it = table.begin()) {
        if (it->value != nullptr) freeOne(it->value);
        table.erase(it);
    }
}

// Looks up a function of the loaded GL library; null when no library is loaded. F is taken on
// trust by the cast, so it must match the signature the shim exports.
template <class F>
F shimEntry(const char* name) {
    return reinterpret_cast<F>(systemGLLibrary != nullptr ? systemGLLibrary->getSymbol(name) : nullptr);
}

}  // namespace

// The static flag limits this to one binding per process. The overload setting is removed and the
// shim's path set before initOpTables(), so that the tables are initialised with both in place.
void bindHostOnce() {
    static bool bound = false;
    if (bound) return;
    bound = true;
    unsetenv("WLN_OVERLOAD_FILE");
    wlnSystemGLLibraryPath = WLN_TEST_SWAP_SHIM;
    initOpTables(false, false);
}

// Does nothing when the shim is not there; swapShimCalls() makes that visible by returning "(no
// shim)".
void swapShimSet(int offer, unsigned group, unsigned barrier, unsigned maxGroups, unsigned maxBarriers, int result) {
    auto set = shimEntry<void (*)(int, unsigned, unsigned, unsigned, unsigned, int)>("wlnSwapShimSet");
    if (set != nullptr) set(offer, group, barrier, maxGroups, maxBarriers, result);
}

std::string swapShimCalls() {
    auto calls = shimEntry<const char* (*)()>("wlnSwapShimCalls");
    return calls != nullptr ? calls() : "(no shim)";
}

void writeWallFile(const std::string& path, const std::string& display, const std::string& fields) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // WLN_DISPLAY names it. Display ":5" with fields "3840 1080 0 0 1920 1080 plain" gives the
    // line ":5.0 3840 1080 0 0 1920 1080 plain".
    std::ofstream(path) << display << ".0 " << fields << "\n";
    setenv("WLN_DISPLAY", path.c_str(), 1);
}

void prepareTest(walltest::TestTransport* t) {
    setenv("WLN_BANNER_TIME", "0", 1);
    unsetenv("WLN_INITIAL_SCALED_WINDOW");
    unsetenv("WLN_KEEP_ASPECT_RATIO");
    // Only the pointer is kept, so the caller's transport has to outlive the commands it runs.
    transport = t;
    WLN_WLN_ENABLE_VAR = true;
    WLN_DMX_ENABLE_VAR = false;
    WLN_WLNPXS_ENABLE_VAR = false;
    WLN_FLICKER_REDUCTION_VAR = false;
    kel_wln_render_on_client = false;  // the server's own formats stand for the application's
    gSwapOnRetrace = true;
    gCallingDisplayList = false;
    // Undoes a run() with a byte-reversed encoder, which sets the flag and leaves it set.
    setNeedSwap(0);
    wlnResetTileWindows();
    wlnResetQVEntryPoints();
}

LocalDisplay* openTileDisplay() {
    LocalDisplay* l = wln::glxDisplay(kDisplay, kDisplayName);
    if (l == nullptr) return nullptr;
    // The formats are set up for the very display and screen that the wall file gave;
    // serverWindowFormat() reads them, so it is called after this.
    ServerVisualFormats::init(l->display, l->screen);
    ServerVisualFormats::match(l->display, l->screen);
    return l;
}

uint32_t serverWindowFormat() {
    for (const ServerFormat* f : ServerVisualFormats::serverFormatList()) {
        const VisualFormat& v = f->format;
        // The null test on visualInfo has to stay ahead of the depth test at the end, which
        // follows that pointer.
        if (v.doubleBuffer == 1 && f->visualInfo != nullptr && (v.renderType & GLX_RGBA_BIT) != 0 &&
            (v.drawableType & (GLX_WINDOW_BIT | GLX_PBUFFER_BIT | GLX_PIXMAP_BIT)) ==
                (GLX_WINDOW_BIT | GLX_PBUFFER_BIT | GLX_PIXMAP_BIT) &&
            v.redSize == 8 && v.alphaSize == 0 && f->visualInfo->depth == 24) {
            return v.fbconfigId;
        }
    }
    return 0;
}

void releaseGlxObjects() {
    Display* x = nullptr;
    for (LocalDisplay* l : localDisplayList) {
        if (x == nullptr) x = l->display;
        // GLX puts off destroying a context while it is current, so it is released on every
        // display before the tables are drained. The first display found serves for all the
        // destroy calls; with none, only the records are freed.
        WLN_SYSTEM(glXMakeCurrent)(l->display, None, nullptr);
    }
    drain(LocalContextTable(), [&](LocalContextInfo* c) {
        if (x != nullptr && real(c->glxContext)) WLN_SYSTEM(glXDestroyContext)(x, c->glxContext);
        for (AttribStackEntry* e = c->attrStack; e != nullptr;) {
            // Read before the free, since the link lies inside the entry being freed.
            AttribStackEntry* below = e->previous;
            free(e);
            e = below;
        }
        free(c);
    });
    drain(LocalPixmapTable(), [&](LocalPixmapRecord* r) {
        if (x != nullptr && real(r->glxPixmap)) WLN_SYSTEM(glXDestroyGLXPixmap)(x, r->glxPixmap);
        free(r);
    });
    drain(LocalPbufferTable2(), [&](LocalPbufferRecord* r) {
        if (x != nullptr && real(r->pbuffer)) WLN_SYSTEM(glXDestroyPbuffer)(x, r->pbuffer);
        free(r);
    });
    // Only the record is freed here; the X pixmap itself is left to whoever made it.
    drain(LocalXPixmapTable(), [](LocalXPixmapRecord* r) { free(r); });
    // Waits until the X server has handled the destroy requests, so that an error they cause shows
    // up here and not in a later test.
    if (x != nullptr) XSync(x, False);
    wlnResetQVEntryPoints();
    gCallingDisplayList = false;
}

// Commands.

GlxCommands& GlxCommands::begin(int op) {
    // An offset and not a pointer, because the buffer may move as it grows.
    starts_.push_back(e_.buffer().size());
    e_.op(op);
    return *this;
}

namespace {
void nameField(wlntest::StreamEncoder& e, const std::string& name) {
    e.u32(static_cast<uint32_t>(name.size() + 1));
    e.raw(name.c_str(), name.size() + 1);
}
}  // namespace

GlxCommands& GlxCommands::createContext(XID display, uint32_t visual, XID share, XID context, const std::string& name) {
    begin(wlnOp_glXCreateContext);
    e_.ptr(display).u32(visual).ptr(share).ptr(context).u32(1);
    nameField(e_, name);
    return *this;
}

GlxCommands& GlxCommands::createNewContext(XID display, uint32_t config, uint32_t renderType, XID share, XID context,
                                           const std::string& name) {
    begin(wlnOp_glXCreateNewContext);
    e_.ptr(display).u32(config).u32(renderType).ptr(share).ptr(context).u32(1);
    nameField(e_, name);
    return *this;
}

GlxCommands& GlxCommands::makeCurrent(XID display, uint32_t visual, XID drawable, XID context, int width, int height,
                                      uint32_t value, int x, int y, XID parent, const std::string& name) {
    begin(wlnOp_glXMakeCurrent);
    e_.ptr(display).u32(visual).ptr(drawable).ptr(context).i32(width).i32(height).u32(value).i32(x).i32(y);
    e_.ptr(parent).ptr(0);
    nameField(e_, name);
    return *this;
}

GlxCommands& GlxCommands::makeContextCurrent(XID display, uint32_t readVisual, uint32_t drawVisual, XID draw, XID read,
                                             XID context, int readW, int readH, uint32_t readValue, int drawW,
                                             int drawH, uint32_t drawValue, const std::string& name) {
    begin(wlnOp_glXMakeContextCurrent);
    // Mind the crossed order: the read visual goes before the draw visual, but the draw drawable
    // before the read one. The sizes below are again read first, then draw.
    e_.ptr(display).u32(readVisual).u32(drawVisual).ptr(draw).ptr(read).ptr(context);
    e_.i32(readW).i32(readH).u32(readValue).i32(drawW).i32(drawH).u32(drawValue);
    nameField(e_, name);
    return *this;
}

GlxCommands& GlxCommands::createPixmap(XID display, uint32_t config, XID xPixmap, uint32_t w, uint32_t h,
                                       uint32_t depth, XID glxPixmap, const std::vector<int32_t>& attributes) {
    begin(wlnOp_glXCreatePixmap);
    e_.ptr(display).u32(config).ptr(xPixmap).u32(w).u32(h).u32(depth).ptr(glxPixmap);
    e_.counted(attributes);
    return *this;
}

GlxCommands& GlxCommands::createGLXPixmap(XID display, uint32_t visual, XID xPixmap, uint32_t w, uint32_t h,
                                          uint32_t depth, XID glxPixmap) {
    begin(wlnOp_glXCreateGLXPixmap);
    e_.ptr(display).u32(visual).ptr(xPixmap).u32(w).u32(h).u32(depth).ptr(glxPixmap);
    return *this;
}

GlxCommands& GlxCommands::destroyPixmap(XID display, XID glxPixmap) {
    begin(wlnOp_glXDestroyPixmap);
    e_.ptr(display).ptr(glxPixmap);
    return *this;
}

GlxCommands& GlxCommands::destroyGLXPixmap(XID display, XID glxPixmap) {
    begin(wlnOp_glXDestroyGLXPixmap);
    e_.ptr(display).ptr(glxPixmap);
    return *this;
}

GlxCommands& GlxCommands::createPbuffer(XID display, uint32_t config, XID pbuffer, uint32_t answer,
                                        const std::vector<int32_t>& attributes, const std::string& name) {
    begin(wlnOp_glXCreatePbuffer);
    // The null pointer between display and config has no parameter of its own.
    e_.ptr(display).ptr(0).u32(config).ptr(pbuffer).u32(answer);
    e_.counted(attributes);
    nameField(e_, name);
    return *this;
}

GlxCommands& GlxCommands::destroyPbuffer(XID display, XID pbuffer) {
    begin(wlnOp_glXDestroyPbuffer);
    e_.ptr(display).ptr(pbuffer);
    return *this;
}

bool GlxCommands::run() {
    std::vector<char>& b = e_.buffer();
    if (e_.reversed()) setNeedSwap(1);
    for (size_t i = 0; i < starts_.size(); ++i) {
        char* start = b.data() + starts_[i];
        // A command ends where the next one starts, and the last one at the end of the buffer.
        char* end = i + 1 < starts_.size() ? b.data() + starts_[i + 1] : b.data() + b.size();
        const int op = static_cast<int>(wln::loadWord<2>(start, e_.reversed()));
        // Length without the two opcode bytes: destroyPbuffer() with 8-byte pointers takes 18
        // bytes and gives 16. After a failure it still holds the length of the command that
        // failed.
        lastLength_ = static_cast<int>(end - start - 2);
        // A decoder returns the position after its last field, so reading too little or too much
        // both show as a mismatch and stop the run.
        if (glxDecoder(op, e_.pointerWidth())(start + 2, end) != end) return false;
    }
    return true;
}

// A new GlxCommands method needs its case here as well, since run() calls the returned pointer
// directly.
glWrapper glxDecoder(int op, int width) {
// The macro returns, which is why the cases need no break. Any width other than 4 selects the
// 8-byte decoder.
#define WLN_BY_WIDTH(fn) return width == 4 ? &wln::fn<4> : &wln::fn<8>
    switch (op) {
    case wlnOp_glXCreateContext:
        WLN_BY_WIDTH(_glXCreateContext);
    case wlnOp_glXCreateNewContext:
        WLN_BY_WIDTH(_glXCreateNewContext);
    case wlnOp_glXMakeCurrent:
        WLN_BY_WIDTH(_glXMakeCurrent);
    case wlnOp_glXMakeContextCurrent:
        WLN_BY_WIDTH(_glXMakeContextCurrent);
    case wlnOp_glXCreatePixmap:
        WLN_BY_WIDTH(_glXCreatePixmap);
    case wlnOp_glXCreateGLXPixmap:
        WLN_BY_WIDTH(_glXCreateGLXPixmap);
    case wlnOp_glXDestroyPixmap:
        WLN_BY_WIDTH(_glXDestroyPixmap);
    case wlnOp_glXDestroyGLXPixmap:
        WLN_BY_WIDTH(_glXDestroyGLXPixmap);
    case wlnOp_glXCreatePbuffer:
        WLN_BY_WIDTH(_glXCreatePbuffer);
    case wlnOp_glXDestroyPbuffer:
        WLN_BY_WIDTH(_glXDestroyPbuffer);
    default:
        return nullptr;
    }
#undef WLN_BY_WIDTH
}

}  // namespace glxtest
