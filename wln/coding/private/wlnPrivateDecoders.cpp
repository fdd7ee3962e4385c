// Decoders of the private QV commands: window services, coordinates, overload
// and debugging switches and numbered general requests. Three pass their
// arguments to the QV entry points of the live table; the general request
// closes, maps or unmaps an application window's tile window or exchanges
// visual formats. The commands the render server does not serve (the stubs of
// the opcode table) carry no arguments.
//
// These commands are not GL: a list never compiles them, so bytes recorded
// around them replay nothing of theirs. Drawable identifiers are as wide as
// the application's pointers (W).
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "wlnClaims.h"
#include "wlnGlxStream.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnPrivateCommands.h"
#include "wlnSlots.h"
#include "wlnTileWindows.h"
#include "wlnVisualFormats.h"

namespace {

template <class Fn>
Fn live(int op) {
    return reinterpret_cast<Fn>(glOpTable[op]);
}

bool mapped(Window w) {
    for (Window m : mappedWindowsList()) {
        if (m == w) return true;
    }
    return false;
}

template <int W>
char* _QVRaiseWindow(char* p, char* end) {
    wln::GlxFields<W> f(wlnOp_QVRaiseWindow, p, end);
    if (!f.need(W)) return nullptr;
    XID drawable = f.handle();
    if (!gCallingDisplayList) live<void (*)(XID)>(wlnOp_QVRaiseWindow)(drawable);
    return f.pos();
}

char* _QVGetDisplayName(char* p, char*) {
    // The name stays the entry point's; nothing here keeps or frees it.
    if (!gCallingDisplayList) live<const char* (*)()>(wlnOp_QVGetDisplayName)();
    return p;
}

template <int W>
char* _QVInvalidateDrawable(char* p, char* end) {
    wln::GlxFields<W> f(wlnOp_QVInvalidateDrawable, p, end);
    if (!f.need(W)) return nullptr;
    XID drawable = f.handle();
    if (!gCallingDisplayList) live<void (*)(XID)>(wlnOp_QVInvalidateDrawable)(drawable);
    return f.pos();
}

char* _QVControlDebugging(char* p, char* end) {
    wln::GlxFields<4> f(wlnOp_QVControlDebugging, p, end);
    if (!f.need(8)) return nullptr;
    kelUINT32 what = f.u32();
    kelUINT32 value = f.u32();
    if (!gCallingDisplayList) live<void (*)(unsigned int, unsigned int)>(wlnOp_QVControlDebugging)(what, value);
    return f.pos();
}

template <int W>
char* _QVCommand(char* p, char* end) {
    wln::GlxFields<W> f(wlnOp_QVCommand, p, end);
    if (!f.need(8)) return nullptr;
    const kelUINT32 request = f.u32();
    f.u32();  // not used
    switch (request) {
    case kQVCloseWindow: {
        if (!f.need(W)) return nullptr;
        XID drawable = f.handle();
        if (!gCallingDisplayList) wlnCloseWindow(drawable);
        return f.pos();
    }
    case kQVExchangeVisualFormats:
        return exchangeVisualFormatsAt<W>(f.pos(), end);
    case kQVMapWindow: {
        if (!f.need(4 + W)) return nullptr;
        kelUINT32 map = f.u32();
        XID drawable = f.handle();
        if (!gCallingDisplayList) wlnMapWindow(drawable, map != 0);
        return f.pos();
    }
    default:
        printf("_QVCommand: Unrecognized ID passed.");
        fflush(stdout);
        return f.pos();
    }
}

}  // namespace

void wlnCloseWindow(XID drawable) {
    LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
    if (d == nullptr) return;
    Display* x = d->localDisplay != nullptr ? d->localDisplay->display : nullptr;
    if (x == nullptr && currLocalDisplay != nullptr) x = currLocalDisplay->display;
    if (d == currDrawableInfo && currContextInfo != nullptr && x != nullptr) {
        // The context lets go of the window before it goes.
        WLN_SYSTEM(glXMakeCurrent)(x, None, nullptr);
        setCurrContextInfo(nullptr);
    }
    const Window w = d->window;
    if (w != 0) {
        wlnUnlistMappedWindow(w);
        if (x != nullptr) {
            XDestroyWindow(x, w);
            XFlush(x);
        }
    }
    fprintf(stderr, "Server closing window %p\n", reinterpret_cast<void*>(w));
    // Windows inside this one went with it, and nothing may reach the record.
    auto& table = LocalDrawableTable2();
    for (auto it = table.begin(); it != table.end(); it.forward_i()) {
        LocalDrawableInfo* child = it->value;
        if (child == nullptr || child->rootInfo != d) continue;
        if (child->window != 0 && child->window != w) {
            wlnUnlistMappedWindow(child->window);
            child->window = 0;
        }
        child->rootInfo = nullptr;
    }
    removeLocalDrawableInfo(drawable);
    free(d);
}

void wlnMapWindow(XID drawable, bool map) {
    LocalDrawableInfo* d = findLocalDrawableInfo(drawable);
    if (d == nullptr || d->window == 0 || !mapped(d->window)) return;
    Display* x = d->localDisplay != nullptr ? d->localDisplay->display : nullptr;
    if (x == nullptr) return;
    if (map) {
        XMapWindow(x, d->window);
    } else {
        XUnmapWindow(x, d->window);
    }
    XFlush(x);
}

namespace {

template <int W>
struct PrivateClaims {
    static constexpr wlnClaim rows[] = {
        WLN_CLAIM(QVRaiseWindow, &_QVRaiseWindow<W>),
        WLN_CLAIM(QVGetDisplayName, &_QVGetDisplayName),
        WLN_CLAIM(QVInvalidateDrawable, &_QVInvalidateDrawable<W>),
        WLN_CLAIM(QVControlDebugging, &_QVControlDebugging),
        WLN_CLAIM(QVCommand, &_QVCommand<W>),
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == kPrivateClaimCount);
};

}  // namespace

template <int W>
const wlnClaim* wlnPrivateClaimRows() {
    return PrivateClaims<W>::rows;
}
template const wlnClaim* wlnPrivateClaimRows<4>();
template const wlnClaim* wlnPrivateClaimRows<8>();

extern const wlnClaimTable wlnPrivateClaims;
constexpr wlnClaimTable wlnPrivateClaims = {"private", PrivateClaims<kClaimWordBytes>::rows, kPrivateClaimCount};
