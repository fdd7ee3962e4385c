// A shared-memory X image of a farend window: the image, its segment and
// whether the X server has attached it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

struct FarendShmImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool serverAttached = false;
};
