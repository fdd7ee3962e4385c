/*
 * Opens a display, creates a window with a matching visual and colormap, and makes a GLX context
 * current on it. The constructor stops at the first null result, leaving later members at their
 * defaults, and the destructor tests those defaults to release just what was made.
 */
#include "mesa_window.h"

#include "wlnSlots.h"

namespace answertest {

MesaWindow::MesaWindow(const std::string& displayName, int size) {
    display_ = XOpenDisplay(displayName.c_str());
    if (display_ == nullptr) return;
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    visual_ = WLN_SYSTEM(glXChooseVisual)(display_, DefaultScreen(display_), attrs);
    if (visual_ == nullptr) return;
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(display_, DefaultRootWindow(display_), visual_->visual, AllocNone);
    colormap_ = swa.colormap;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, size, size, 0, visual_->depth, InputOutput,
                            visual_->visual, CWColormap, &swa);
    context_ = WLN_SYSTEM(glXCreateContext)(display_, visual_, nullptr, True);
    if (context_ == nullptr) return;
    current_ = WLN_SYSTEM(glXMakeCurrent)(display_, window_, context_);
    if (current_) WLN_SYSTEM(glViewport)(0, 0, size, size);
}

MesaWindow::~MesaWindow() {
    if (display_ == nullptr) return;
    // The context is released from the thread first, because GLX puts off destroying a context
    // that is still current.
    WLN_SYSTEM(glXMakeCurrent)(display_, 0, nullptr);
    if (context_ != nullptr) WLN_SYSTEM(glXDestroyContext)(display_, context_);
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (colormap_ != 0) XFreeColormap(display_, colormap_);
    if (visual_ != nullptr) XFree(visual_);
    XCloseDisplay(display_);
}

}  // namespace answertest
