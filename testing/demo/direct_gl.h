// The demo application drawn directly by the host GL (Mesa) in one window of
// the wall's size: the picture the wall must match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo_gl.h"

typedef struct _XDisplay Display;

// The id of a double-buffered RGBA window configuration with a depth buffer on
// the default screen of `d` (0 when there is none): what the application
// chooses, on the direct display and on the tiles alike.
uint32_t demoWindowFormat(Display* d);

// What the demo asks of a window configuration, whether GLX describes it or a
// render server's list of formats: double-buffered RGBA with 8-bit red, a
// depth buffer, and no stencil, accumulation or multisample buffers.
struct DemoConfigTraits {
    int doubleBuffer, renderType, drawableType, redSize, depthSize, stencilSize, accumRedSize, samples;
};
bool demoConfigFits(const DemoConfigTraits& t);

class DirectHost : public DemoHost {
public:
    // A window of width x height at the origin of `displayName`'s default screen.
    DirectHost(const std::string& displayName, int width, int height);
    ~DirectHost() override;
    DirectHost(const DirectHost&) = delete;
    DirectHost& operator=(const DirectHost&) = delete;

    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    const DemoGL& gl() const;

    std::string glString(GLenum name) override;
    bool glInteger(GLenum pname, GLint* value) override;
    bool useXFont(const char* font, int first, int count, int listBase) override;
    bool swap(bool synchronised) override;
    std::vector<uint8_t> readPixels(int width, int height) override;

private:
    Display* _display = nullptr;
    unsigned long _window = 0;
    void* _context = nullptr;
    int _width, _height;
    std::string _error;
};
