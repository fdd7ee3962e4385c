// A window of an X server and a Mesa context current on it, made through the
// real-GL table (which the test has bound to Mesa), for the decoder tests that
// need GL to do what it does. ok() is false when any step failed.
#pragma once

#include <GL/glx.h>

#include <string>

namespace answertest {

class MesaWindow {
public:
    MesaWindow(const std::string& displayName, int size);
    ~MesaWindow();
    MesaWindow(const MesaWindow&) = delete;
    MesaWindow& operator=(const MesaWindow&) = delete;

    bool ok() const { return context_ != nullptr && current_; }
    Display* display() const { return display_; }

private:
    Display* display_ = nullptr;
    XVisualInfo* visual_ = nullptr;
    Colormap colormap_ = 0;
    Window window_ = 0;
    GLXContext context_ = nullptr;
    bool current_ = false;
};

}  // namespace answertest
