// The demo application's scene: a small real application drawn through a
// DemoGL table and a DemoHost, the same calls whether Mesa draws it directly
// or the wall does. Each element has a switch, so that a wall whose server
// cannot decode an element's calls yet still shows the rest.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "demo_gl.h"

enum class SceneElement {
    Questions,  // glGetString / glGetIntegerv at start-up
    Flat,       // axis-aligned flat rectangles on pixel boundaries
    Shading,    // a smooth-shaded band
    Gears,      // lit, rotating gears compiled into display lists once
    Text,       // a bitmap text line on a plate, across a seam near the middle
    Texture,    // a textured quad (nearest texels, four pixels each)
    Image,      // a glDrawPixels image across the middle horizontal seam
    SyncSwap,   // swaps that every tile makes together
    ReadBack,   // the whole window read back before the last swap
};
constexpr int kSceneElementCount = 9;
const char* sceneElementName(SceneElement e);
// Parses "gears" etc.; false when the name is unknown.
bool sceneElementFromName(const std::string& name, SceneElement* e);

struct SceneOptions {
    int width = 1280;
    int height = 960;
    // The wall's columns and rows of tiles: the text line crosses a seam between them.
    int cols = 1;
    int rows = 1;
    int frames = 3;
    // Frames before this one are skipped (each frame sets all of its state, so
    // the last one alone gives the same picture).
    int firstFrame = 0;
    bool enabled[kSceneElementCount] = {true, true, true, true, true, true, true, true, true};
    // Fill-heavy: many full-window layers a frame (the benchmark's load).
    int fillLayers = 0;
    // Set (by a signal handler) to end the scene after the frame in progress.
    const volatile std::sig_atomic_t* stop = nullptr;

    bool on(SceneElement e) const { return enabled[static_cast<int>(e)]; }
    void set(SceneElement e, bool v) { enabled[static_cast<int>(e)] = v; }
};

// Rectangles of the window (top row first) that must match to the level,
// the rest within a tolerance: flat parts, the text line and the image.
struct Rect {
    int x, y, w, h;
};
std::vector<Rect> exactRegions(const SceneOptions& o);

// What the start-up questions and the run found.
struct SceneReport {
    std::string renderer;
    int maxTextureSize = 0;
    std::vector<uint8_t> readBack;  // RGB, top row first; empty unless read back
    int framesDrawn = 0;
    double frameSeconds = 0;  // from the first frame to the end of the last, start-up left out
    std::string error;        // first failure, empty when none
};

// The start-up alone: questions, display lists, glyphs and the texture.
SceneReport startScene(const DemoGL& gl, DemoHost& host, const SceneOptions& o);
// One frame drawn, not swapped.
void drawSceneFrame(const DemoGL& gl, const SceneOptions& o, int frame);

// Plays the whole scene: start-up and `frames` frames, each ended by a swap,
// the last one read back before it. The last frame stays on the window.
SceneReport playScene(const DemoGL& gl, DemoHost& host, const SceneOptions& o);
