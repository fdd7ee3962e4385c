// Frame lock: where the host GL offers the swap-group extension, the tiles of
// a wall swap their buffers in lock-step. A drawable joins a swap group and
// the group is bound to a swap barrier shared by the wall's machines. The
// handler wraps the extension's four entry points; QVRaiseWindow decides when
// to call them (once per run it finds out whether frame lock is supported).
#pragma once

#include "wlnLocalRecords.h"

class IFramelockHandler {
public:
    virtual bool init(LocalDrawableInfo* drawable) = 0;
    virtual bool queryMaxSwapGroups(LocalDrawableInfo* drawable, GLuint* maxGroups, GLuint* maxBarriers) = 0;
    virtual bool querySwapGroup(LocalDrawableInfo* drawable, GLuint* group, GLuint* barrier) = 0;
    virtual bool joinSwapGroup(LocalDrawableInfo* drawable, GLuint group) = 0;
    virtual bool bindSwapBarrier(LocalDrawableInfo* drawable, GLuint group, GLuint barrier) = 0;

protected:
    ~IFramelockHandler() = default;
};

class FramelockHandler final : public IFramelockHandler {
public:
    // True when the extension string of the drawable's display names the
    // extension; then the four entry points are taken from the live table.
    bool init(LocalDrawableInfo* drawable) override;
    // Each calls its entry point and is true when it returned exactly 1; false
    // without a call while the entry point is missing.
    bool queryMaxSwapGroups(LocalDrawableInfo* drawable, GLuint* maxGroups, GLuint* maxBarriers) override;
    bool querySwapGroup(LocalDrawableInfo* drawable, GLuint* group, GLuint* barrier) override;
    bool joinSwapGroup(LocalDrawableInfo* drawable, GLuint group) override;
    bool bindSwapBarrier(LocalDrawableInfo* drawable, GLuint group, GLuint barrier) override;

    bool initialised = false;  // the one attempt to initialise was made
    bool supported = false;    // init and the maximum counts succeeded

    typedef Bool (*JoinSwapGroup)(Display*, GLXDrawable, GLuint);
    typedef Bool (*BindSwapBarrier)(Display*, GLuint, GLuint);
    typedef Bool (*QuerySwapGroup)(Display*, GLXDrawable, GLuint*, GLuint*);
    typedef Bool (*QueryMaxSwapGroups)(Display*, int, GLuint*, GLuint*);
    JoinSwapGroup joinSwapGroupNV = nullptr;
    BindSwapBarrier bindSwapBarrierNV = nullptr;
    QuerySwapGroup querySwapGroupNV = nullptr;
    QueryMaxSwapGroups queryMaxSwapGroupsNV = nullptr;
};

// True when a space-separated extension string names the extension.
bool wlnHasExtension(const char* extensions, const char* name);
