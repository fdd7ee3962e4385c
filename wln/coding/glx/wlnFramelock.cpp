/*
 * Calls the swap-group functions with the tile's own display and window. init has to run first,
 * since it alone fills the function pointers, and any of them may stay null even when it succeeds,
 * because entryOf turns the fatal stub into null.
 */
#include "wlnFramelock.h"

#include <cstring>

#include "wlnDispatch.h"
#include "wlnLocalDisplay.h"
#include "wlnOpTables.h"

namespace {

// The drawable's tile display; the current one for records that were made
// before their display was known.
Display* displayOf(const LocalDrawableInfo* d) {
    const LocalDisplay* l = d != nullptr && d->localDisplay != nullptr ? d->localDisplay : currLocalDisplay;
    return l != nullptr ? l->display : nullptr;
}

// A slot the host library could not fill holds the fatal stub: no entry point.
template <class F>
F entryOf(int op) {
    wlnProc p = glOpTable[op];
    if (p == reinterpret_cast<wlnProc>(&_undefinedFunction)) return nullptr;
    return reinterpret_cast<F>(p);
}

}  // namespace

bool wlnHasExtension(const char* extensions, const char* name) {
    if (extensions == nullptr) return false;
    const size_t n = std::strlen(name);
    // A hit inside a longer name does not count: in "GLX_NV_swap_group2 GLX_NV_swap_group" the
    // first hit ends at the '2', and the search goes on behind it to the second. The name must not
    // be empty, as the search advances by its length.
    for (const char* p = extensions; (p = std::strstr(p, name)) != nullptr; p += n) {
        // The start of the string is tested first, so that p[-1] is never read in front of it.
        const bool starts = p == extensions || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

bool FramelockHandler::init(LocalDrawableInfo* drawable) {
    Display* display = displayOf(drawable);
    auto query = entryOf<const char* (*)(Display*, int)>(wlnOp_glXQueryExtensionsString);
    if (display == nullptr || query == nullptr) return false;
    // Screen 0 is asked, as in queryMaxSwapGroups.
    if (!wlnHasExtension(query(display, 0), "GLX_NV_swap_group")) return false;
    joinSwapGroupNV = entryOf<JoinSwapGroup>(wlnOp_glXJoinSwapGroupNV);
    bindSwapBarrierNV = entryOf<BindSwapBarrier>(wlnOp_glXBindSwapBarrierNV);
    querySwapGroupNV = entryOf<QuerySwapGroup>(wlnOp_glXQuerySwapGroupNV);
    queryMaxSwapGroupsNV = entryOf<QueryMaxSwapGroups>(wlnOp_glXQueryMaxSwapGroupsNV);
    return true;
}

bool FramelockHandler::queryMaxSwapGroups(LocalDrawableInfo* drawable, GLuint* maxGroups, GLuint* maxBarriers) {
    if (queryMaxSwapGroupsNV == nullptr) return false;
    return queryMaxSwapGroupsNV(displayOf(drawable), 0, maxGroups, maxBarriers) == 1;
}

bool FramelockHandler::querySwapGroup(LocalDrawableInfo* drawable, GLuint* group, GLuint* barrier) {
    if (querySwapGroupNV == nullptr) return false;
    return querySwapGroupNV(displayOf(drawable), drawable->window, group, barrier) == 1;
}

bool FramelockHandler::joinSwapGroup(LocalDrawableInfo* drawable, GLuint group) {
    if (joinSwapGroupNV == nullptr) return false;
    return joinSwapGroupNV(displayOf(drawable), drawable->window, group) == 1;
}

bool FramelockHandler::bindSwapBarrier(LocalDrawableInfo* drawable, GLuint group, GLuint barrier) {
    if (bindSwapBarrierNV == nullptr) return false;
    // A barrier is bound to a whole group, so the drawable only supplies the display.
    return bindSwapBarrierNV(displayOf(drawable), group, barrier) == 1;
}
