/*
 * Implements the QV calls of the render server and writes them into an opcode table. Raising a
 * window maps it, waits for X, then tries once per handler to set up frame lock and, where that
 * worked, joins the tile's drawable to a swap group and barrier. The coordinate and size calls
 * work on the current drawable and display, which a make-current must have set; otherwise they
 * return 0.
 */
#include "wlnQVEntryPoints.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnTileWindows.h"

// Allocated by the first raise that gets past its early returns, and freed only by
// wlnResetQVEntryPoints.
FramelockHandler* framelockHandler = nullptr;
// 0 means that none was chosen yet. Raising a drawable by its own identifier leaves this
// unchanged, so the cycle goes on from where it was.
XID lastRaisedDrawable = 0;

namespace {

// Filled by server_QVGetDisplayName; wlnResetQVEntryPoints leaves it as it is.
const char* cachedDisplayName = nullptr;

std::string hostName() {
    char name[257] = "";
    gethostname(name, 256);
    // gethostname need not terminate a name it had to cut, so the spare last byte is set here.
    name[256] = '\0';
    return name;
}

// The next drawable after the last one raised, in the table's walking order,
// from the first one again after the last.
LocalDrawableInfo* nextToRaise() {
    auto& table = LocalDrawableTable2();
    std::vector<LocalDrawableInfo*> order;
    for (auto it = table.begin(); it != table.end(); it.forward_i()) {
        if (it->value != nullptr) order.push_back(it->value);
    }
    if (order.empty()) return nullptr;
    size_t next = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // With three drawables and the last one raised at index 2, next is (2 + 1) % 3 = 0. If the
        // last one is no longer in the table, next stays 0 and the cycle starts over.
        if (lastRaisedDrawable != 0 && order[i]->drawableId == lastRaisedDrawable) {
            next = (i + 1) % order.size();
            break;
        }
    }
    lastRaisedDrawable = order[next]->drawableId;
    return order[next];
}

void raise(Display* display, Window window) {
    XMapRaised(display, window);
    wlnListMappedWindow(window);
}

bool listed(Window window) {
    for (Window w : mappedWindowsList()) {
        if (w == window) return true;
    }
    return false;
}

// Finds out once per run whether frame lock can be used.
void setUpFramelock(FramelockHandler* h, LocalDrawableInfo* d) {
    // Set before the tests, so that a failure is reported once and not tried again at the next
    // raise.
    h->initialised = true;
    h->supported = false;
    // Without swap on retrace, frame lock stays off and nothing is printed.
    if (!gSwapOnRetrace) return;
    if (!h->init(d)) {
        fprintf(stderr, "WLN: NVIDIA framelock: is not supported on the graphics hardware on %s\n", hostName().c_str());
        return;
    }
    GLuint maxGroups = 0;
    GLuint maxBarriers = 0;
    if (!h->queryMaxSwapGroups(d, &maxGroups, &maxBarriers)) {
        fprintf(stderr, "WLN: NVIDIA framelock: Error querying MaxSwapGroupsNV on %s\n", hostName().c_str());
        return;
    }
    if (maxGroups == 0 || maxBarriers == 0) {
        fprintf(stderr, "WLN: NVIDIA framelock: Insufficient number of swap groups (%d) and/or swap barriers (%d)\n",
                static_cast<int>(maxGroups), static_cast<int>(maxBarriers));
        return;
    }
    h->supported = true;
}

// Joins swap group 1 and binds it to barrier 1, repairing what is there.
void lockFrames(FramelockHandler* h, LocalDrawableInfo* d) {
    GLuint group = 0;
    GLuint barrier = 0;
    const bool ok = h->querySwapGroup(d, &group, &barrier);
    // A drawable already in group 1 on barrier 1 needs no call. With group 0 and barrier 0, or
    // after a failed query, only the last two steps run: join first, then bind.
    if (ok && barrier > 1) h->bindSwapBarrier(d, 1, 0);
    if (ok && group > 1) h->joinSwapGroup(d, 0);
    if (!(ok && group == 1)) h->joinSwapGroup(d, 1);
    if (!(ok && barrier == 1)) h->bindSwapBarrier(d, 1, 1);
}

// Guards the division in server_QVCoordsServerToClient: a scale of 0 or below counts as no
// transform.
bool haveTransform(const LocalDrawableInfo* d) {
    return d->scaleX > 0 && d->scaleY > 0;
}

// The tile pixel of an application coordinate: scaled, rounded and moved by
// the tile's origin, held to int's range (the stream's coordinates may lie
// far beyond any wall, and int arithmetic there would overflow).
int tilePixel(int application, double scale, float origin) {
    // Application 100 at scale 1.5 gives 150; with the tile's origin at 120 the result is 30.
    const double v = std::round(static_cast<double>(application) * scale) - static_cast<int>(origin);
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

void server_QVRaiseWindow(XID drawable) {
    LocalDisplay* l = currLocalDisplay;
    if (WLN_DMX_ENABLE_VAR || l == nullptr) return;
    LocalDrawableInfo* d = drawable != 0 ? findLocalDrawableInfo(drawable) : nextToRaise();
    if (d == nullptr) return;
    // A tile window inside its root's window shows only while the root is mapped. A root already
    // listed is not raised again.
    if (d->rootInfo != nullptr && d->rootInfo->window != 0 && !listed(d->rootInfo->window)) {
        raise(l->display, d->rootInfo->window);
    }
    if (d->window != 0) raise(l->display, d->window);
    XFlush(l->display);
    // Waits until X has processed the mapping before frame lock is queried on the window.
    XSync(l->display, False);

    if (framelockHandler == nullptr) framelockHandler = new FramelockHandler();
    if (!framelockHandler->initialised) setUpFramelock(framelockHandler, d);
    if (framelockHandler->supported && d->window != 0) lockFrames(framelockHandler, d);
}

const char* server_QVGetDisplayName() {
    if (cachedDisplayName == nullptr) cachedDisplayName = getTileDisplayName();
    return cachedDisplayName;
}

int server_QVGetXState() {
    return 0;
}

// The way back from tilePixel: the origin is added before dividing, so 30 with origin 120 and
// scale 1.5 gives 150 / 1.5 = 100.
int server_QVCoordsServerToClient(int* x, int* y) {
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (x == nullptr || y == nullptr || d == nullptr || l == nullptr || !haveTransform(d)) return 0;
    const double wallX = static_cast<double>(*x) + static_cast<int>(l->tile_x);
    const double wallY = static_cast<double>(*y) + static_cast<int>(l->tile_y);
    *x = static_cast<int>(std::lround(wallX / d->scaleX));
    *y = static_cast<int>(std::lround(wallY / d->scaleY));
    return 1;
}

int server_QVCoordsClientToServer(int* x, int* y) {
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (x == nullptr || y == nullptr || d == nullptr || l == nullptr || !haveTransform(d)) return 0;
    *x = tilePixel(*x, d->scaleX, l->tile_x);
    *y = tilePixel(*y, d->scaleY, l->tile_y);
    // The converted values are stored even when they lie off this tile; the result only tells
    // whether they are on it.
    return *x >= 0 && *x <= l->tile_width && *y >= 0 && *y <= l->tile_height ? 1 : 0;
}

// Read from the drawable's record without asking X; fractions are dropped.
int server_QVGetWindowSize(int* width, int* height) {
    LocalDrawableInfo* d = currDrawableInfo;
    if (width == nullptr || height == nullptr || d == nullptr) return 0;
    *width = static_cast<int>(d->localRect[2]);
    *height = static_cast<int>(d->localRect[3]);
    return 1;
}

// These four do nothing, but their slots are still filled, so a call through the table finds a
// function.
void server_QVControlOverloads() {}
void server_QVInvalidateDrawable(XID) {}
void server_QVControlDebugging(unsigned int, unsigned int) {}
void server_QVBandwidthTest() {}

// The casts drop the signatures, so a caller must cast a slot back to the exact type of its
// function; change both together.
void wlnInstallQVEntryPoints(wlnProc* t) {
    t[wlnOp_QVRaiseWindow] = reinterpret_cast<wlnProc>(&server_QVRaiseWindow);
    t[wlnOp_QVGetDisplayName] = reinterpret_cast<wlnProc>(&server_QVGetDisplayName);
    t[wlnOp_QVGetXState] = reinterpret_cast<wlnProc>(&server_QVGetXState);
    t[wlnOp_QVCoordsServerToClient] = reinterpret_cast<wlnProc>(&server_QVCoordsServerToClient);
    t[wlnOp_QVCoordsClientToServer] = reinterpret_cast<wlnProc>(&server_QVCoordsClientToServer);
    t[wlnOp_QVGetWindowSize] = reinterpret_cast<wlnProc>(&server_QVGetWindowSize);
    t[wlnOp_QVControlOverloads] = reinterpret_cast<wlnProc>(&server_QVControlOverloads);
    t[wlnOp_QVInvalidateDrawable] = reinterpret_cast<wlnProc>(&server_QVInvalidateDrawable);
    t[wlnOp_QVControlDebugging] = reinterpret_cast<wlnProc>(&server_QVControlDebugging);
    t[wlnOp_QVBandwidthTest] = reinterpret_cast<wlnProc>(&server_QVBandwidthTest);
}

// The next raise then allocates a new handler and tests for frame lock again.
void wlnResetQVEntryPoints() {
    delete framelockHandler;
    framelockHandler = nullptr;
    lastRaisedDrawable = 0;
}
