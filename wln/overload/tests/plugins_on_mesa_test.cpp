// The plug-ins in the render server's own entry-point tables: bound to Mesa by
// the server's binding, loaded by its overload loader from a list file, and
// driven through the live table the way the decoders call it, on a private
// Xvfb. What reaches GL shows in the picture and in GL's state, and glGetError
// stays clean after every plug-in's calls. Each case runs in a child process,
// since the tables are the process's own.
#include <gtest/gtest.h>
// After the test framework: Xlib's macros would break its headers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "colour_spot.h"
#include "picture.h"
#include "temp_dir.h"
#include "wlnDispatch.h"
#include "wlnGLLibrary.h"
#include "wlnOpTables.h"
#include "wlnOpcodes.h"
#include "wlnOverloadLoader.h"
#include "xvfb.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 200;

// An entry of the live table with the prototype of the GL function of that name.
#define LIVE(name) reinterpret_cast<decltype(&::name)>(glOpTable[wlnOp_##name])

// A failed check in the child: reported on standard error, counted.
int failures = 0;
#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            fprintf(stderr, "check failed: %s: ", #cond); \
            fprintf(stderr, __VA_ARGS__);                 \
            fprintf(stderr, "\n");                        \
            ++failures;                                   \
        }                                                 \
    } while (0)

void checkNoGLError(const char* where) {
    GLenum e = LIVE(glGetError)();
    CHECK(e == GL_NO_ERROR, "GL error 0x%x after %s", e, where);
}

struct Window {
    Display* display = nullptr;
    ::Window window = 0;
    XVisualInfo* visual = nullptr;
    GLXContext context = nullptr;
};

// The tables as start-up binds them, without the server's own overloads in
// between: the plug-ins wrap Mesa's entry points directly, and the test's
// window needs no tile.
void bindPluginsOverMesa() {
    for (wlnProc& slot : glOpTable)
        slot = reinterpret_cast<wlnProc>(&_undefinedFunction);
    systemGLLibrary = loadGLLibrary(WLN_TEST_MESA_GL);
    std::memcpy(system_glOpTable, glOpTable, sizeof glOpTable);
    std::memcpy(defaultOpTable, glOpTable, sizeof glOpTable);
    loadOverloads(nullptr);
}

// A window and context made with the GLX entries of the live table.
bool openWindow(const std::string& name, Window& w) {
    w.display = XOpenDisplay(name.c_str());
    if (w.display == nullptr) return false;
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    w.visual = LIVE(glXChooseVisual)(w.display, DefaultScreen(w.display), attrs);
    if (w.visual == nullptr) return false;
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(w.display, DefaultRootWindow(w.display), w.visual->visual, AllocNone);
    w.window = XCreateWindow(w.display, DefaultRootWindow(w.display), 0, 0, kWidth, kHeight, 0, w.visual->depth,
                             InputOutput, w.visual->visual, CWColormap, &swa);
    XMapWindow(w.display, w.window);
    w.context = LIVE(glXCreateContext)(w.display, w.visual, nullptr, True);
    return w.context != nullptr && LIVE(glXMakeCurrent)(w.display, w.window, w.context);
}

wlntest::Image readBack() {
    std::vector<uint8_t> px(kWidth * kHeight * 3);
    LIVE(glFinish)();
    LIVE(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
    LIVE(glReadPixels)(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return wlntest::fromGLReadPixels(kWidth, kHeight, px.data());
}

using overloadtest::findColour;
using overloadtest::Spot;

class PluginsOnMesa : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(x_.running()) << x_.error();
    }
    // Binds the tables to Mesa, which loads the plug-ins of the list (after the
    // display-name plug-in) with `env` set, opens a window as `name`, runs body.
    wlntest::ChildResult run(const std::string& name, const std::vector<std::string>& plugins,
                             const std::map<std::string, std::string>& env, const std::function<void(Window&)>& body) {
        std::string text = std::string(WLN_TEST_BELOW_PLUGINS) + "\n";
        for (const std::string& p : plugins)
            text += std::string(WLN_TEST_PLUGIN_DIR) + "/" + p + "\n";
        const std::string list = dir_.file("overloads.list");
        FILE* f = fopen(list.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        const std::string display = x_.display();
        return wlntest::runInChild(
            [&] {
                setenv("WLN_OVERLOAD_FILE", list.c_str(), 1);
                setenv("WLN_TEST_DISPLAY_NAME", name.c_str(), 1);
                for (const auto& [k, v] : env)
                    setenv(k.c_str(), v.c_str(), 1);
                bindPluginsOverMesa();
                Window w;
                if (!openWindow(display, w)) {
                    fprintf(stderr, "no GL window\n");
                    return 2;
                }
                LIVE(glViewport)(0, 0, kWidth, kHeight);
                LIVE(glClearColor)(0, 0, 0, 1);
                LIVE(glClear)(GL_COLOR_BUFFER_BIT);
                checkNoGLError("set-up");
                body(w);
                return failures == 0 ? 0 : 1;
            },
            std::chrono::seconds(60));
    }
    std::string writeFile(const std::string& name, const std::string& text) {
        const std::string path = dir_.file(name);
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return path;
    }

    wlntest::TempDir dir_{"wln_overload_mesa_"};
    wlntest::Xvfb x_;
};

TEST_F(PluginsOnMesa, ColoursInvertedOnAServer) {
    auto r = run("wall1:0.0", {"negate_colors_server.so"}, {}, [](Window&) {
        LIVE(glColor3f)(0.25f, 1.0f, 0.0f);
        LIVE(glRectf)(-1, -1, 0, 1);
        LIVE(glColor3ub)(64, 255, 0);  // not wrapped: drawn as given
        LIVE(glRectf)(0, -1, 1, 1);
        checkNoGLError("drawing");
        wlntest::Image img = readBack();
        const uint8_t* left = img.px(kWidth / 4, kHeight / 2);
        const uint8_t* right = img.px(3 * kWidth / 4, kHeight / 2);
        CHECK(left[0] == 191 && left[1] == 0 && left[2] == 255, "left %d %d %d", left[0], left[1], left[2]);
        CHECK(right[0] == 64 && right[1] == 255 && right[2] == 0, "right %d %d %d", right[0], right[1], right[2]);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PluginsOnMesa, PointBatchEnlargedAndSizeRestored) {
    auto r = run("wall1:0.0", {"fat_points_server.so"}, {{"WLN_BIG_POINTS_SIZE", "5"}}, [](Window&) {
        LIVE(glMatrixMode)(GL_PROJECTION);
        LIVE(glLoadIdentity)();
        LIVE(glOrtho)(0, kWidth, 0, kHeight, -1, 1);
        LIVE(glMatrixMode)(GL_MODELVIEW);
        LIVE(glPointSize)(1);
        LIVE(glColor3f)(1, 1, 1);
        LIVE(glBegin)(GL_POINTS);
        LIVE(glVertex2f)(20.5f, 20.5f);
        LIVE(glEnd)();
        checkNoGLError("the point batch");
        GLfloat size = 0;
        LIVE(glGetFloatv)(GL_POINT_SIZE, &size);
        CHECK(size == 1.0f, "point size after the batch %f", size);
        // A line batch keeps the size in force.
        LIVE(glBegin)(GL_LINES);
        LIVE(glVertex2f)(100, 100.5f);
        LIVE(glVertex2f)(150, 100.5f);
        LIVE(glEnd)();
        checkNoGLError("the line batch");
        wlntest::Image img = readBack();
        Spot point = findColour(wlntest::crop(img, 0, kHeight - 50, 50, 50), 255, 255, 255);
        CHECK(point.count == 25, "the point covers %d pixels", point.count);
        Spot line = findColour(wlntest::crop(img, 90, 90, 70, 20), 255, 255, 255);
        CHECK(line.count == 50, "the line covers %d pixels", line.count);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

// Local parameters of a program the plug-in recognises reach GL as the row of
// the matrices GL holds; others as the application gave them.
TEST_F(PluginsOnMesa, VertexProgramParametersBecomeMatrixRows) {
    const std::string program = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
    const std::string config = writeFile("earth.cfg", "firstlength " + std::to_string(program.size()) + "\n");
    auto r = run("wall1:0.0", {"earth_shader_fix.so"}, {{"WLN_GECONFIG_FILE", config}}, [&](Window&) {
        LIVE(glMatrixMode)(GL_PROJECTION);
        LIVE(glFrustum)(-1, 1, -1, 1, 1, 100);
        LIVE(glMatrixMode)(GL_MODELVIEW);
        LIVE(glTranslatef)(1, 2, 3);
        GLuint id = 0;
        LIVE(glGenProgramsARB)(1, &id);
        LIVE(glBindProgramARB)(GL_VERTEX_PROGRAM_ARB, id);
        LIVE(glProgramStringARB)
        (GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(program.size()), program.data());
        const GLfloat app[4] = {9, 9, 9, 9};
        LIVE(glProgramLocalParameter4fvARB)(GL_VERTEX_PROGRAM_ARB, 5, app);
        LIVE(glProgramLocalParameter4fvARB)(GL_VERTEX_PROGRAM_ARB, 4, app);
        checkNoGLError("the program and its parameters");
        GLfloat p[16], mv[16], row[4], other[4];
        LIVE(glGetFloatv)(GL_PROJECTION_MATRIX, p);
        LIVE(glGetFloatv)(GL_MODELVIEW_MATRIX, mv);
        LIVE(glGetProgramLocalParameterfvARB)(GL_VERTEX_PROGRAM_ARB, 5, row);
        LIVE(glGetProgramLocalParameterfvARB)(GL_VERTEX_PROGRAM_ARB, 4, other);
        checkNoGLError("the queries");
        for (int j = 0; j < 4; ++j) {
            const GLfloat want = p[0] * mv[4 * j] + p[4] * mv[4 * j + 1] + p[8] * mv[4 * j + 2] + p[12] * mv[4 * j + 3];
            CHECK(row[j] == want, "parameter 5 value %d: %f, want %f", j, row[j], want);
            CHECK(other[j] == 9, "parameter 4 value %d: %f", j, other[j]);
        }
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

// One scene as the left and as the right eye: points straight ahead at the
// zero-parallax distance (red), nearer (green) and farther (blue). Then the
// projection stack under the application's own push and pop, glPopAttrib and a
// second context.
std::map<std::string, Spot> stereoEye(Window& w) {
    LIVE(glViewport)(0, 0, kWidth, kHeight);
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glLoadIdentity)();
    LIVE(glFrustum)(-1, 1, -1, 1, 1, 100);
    LIVE(glMatrixMode)(GL_MODELVIEW);
    LIVE(glLoadIdentity)();
    LIVE(glPointSize)(3);
    LIVE(glBegin)(GL_POINTS);
    LIVE(glColor3f)(1, 0, 0);
    LIVE(glVertex3f)(0, 0.6f, -2);
    LIVE(glColor3f)(0, 1, 0);
    LIVE(glVertex3f)(0, 0, -1.5f);
    LIVE(glColor3f)(0, 0, 1);
    LIVE(glVertex3f)(0, -1.8f, -6);
    LIVE(glEnd)();
    checkNoGLError("the scene");
    wlntest::Image img = readBack();
    std::map<std::string, Spot> spots = {{"red", findColour(img, 255, 0, 0)},
                                         {"green", findColour(img, 0, 255, 0)},
                                         {"blue", findColour(img, 0, 0, 255)}};

    GLint depth = 0, mode = 0;
    LIVE(glGetIntegerv)(GL_PROJECTION_STACK_DEPTH, &depth);
    CHECK(depth == 2, "projection stack depth %d", depth);  // the application's and the copy

    // The application's own push and pop in projection mode.
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glPushMatrix)();
    LIVE(glPopMatrix)();
    checkNoGLError("push and pop");
    // glPopAttrib takes GL back to model-view mode behind the plug-in's back: a
    // model-view operation then leaves the projection alone.
    LIVE(glMatrixMode)(GL_MODELVIEW);
    LIVE(glPushAttrib)(GL_TRANSFORM_BIT);
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glPopAttrib)();
    GLdouble before[16], after[16];
    LIVE(glGetDoublev)(GL_PROJECTION_MATRIX, before);
    LIVE(glLoadIdentity)();
    LIVE(glGetDoublev)(GL_PROJECTION_MATRIX, after);
    LIVE(glGetIntegerv)(GL_MATRIX_MODE, &mode);
    CHECK(mode == GL_MODELVIEW, "matrix mode 0x%x", mode);
    CHECK(std::equal(before, before + 16, after), "the projection changed");
    checkNoGLError("glPopAttrib");

    // A second context has no copy of its own: nothing is popped there.
    GLXContext second = LIVE(glXCreateContext)(w.display, w.visual, nullptr, True);
    CHECK(second != nullptr, "no second context");
    LIVE(glXMakeCurrent)(w.display, w.window, second);
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glLoadIdentity)();
    checkNoGLError("the first projection call in a new context");
    LIVE(glGetIntegerv)(GL_PROJECTION_STACK_DEPTH, &depth);
    CHECK(depth == 2, "projection stack depth in the new context %d", depth);
    LIVE(glXMakeCurrent)(w.display, w.window, w.context);
    LIVE(glMatrixMode)(GL_PROJECTION);
    LIVE(glLoadIdentity)();
    checkNoGLError("back in the first context");
    LIVE(glGetIntegerv)(GL_PROJECTION_STACK_DEPTH, &depth);
    CHECK(depth == 2, "projection stack depth back in the first context %d", depth);
    return spots;
}

TEST_F(PluginsOnMesa, StereoEyesShowParallaxAroundTheZeroParallaxDepth) {
    const std::string config = writeFile("stereo.cfg", "wall1:0.0 STEREO_LEFT\nwall1:0.1 STEREO_RIGHT\n");
    std::map<std::string, std::map<std::string, Spot>> eyes;
    for (const char* name : {"wall1:0.0", "wall1:0.1"}) {
        SCOPED_TRACE(name);
        // A wide separation, so that the parallax spans pixels: focal distance 1,
        // zero parallax at 2.
        auto r = run(name, {"stereo_split.so"}, {{"WLN_STEREO_FILE", config}, {"WLN_STEREO_SEPARATION", "0.5"}},
                     [](Window& w) {
                         for (const auto& [colour, s] : stereoEye(w)) {
                             fprintf(stderr, "spot %s %d %.3f %.3f\n", colour.c_str(), s.count, s.x, s.y);
                         }
                     });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.err);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string word, colour;
            Spot s;
            if (in >> word >> colour >> s.count >> s.x >> s.y && word == "spot") eyes[name][colour] = s;
        }
    }
    const auto& left = eyes["wall1:0.0"];
    const auto& right = eyes["wall1:0.1"];
    for (const char* colour : {"red", "green", "blue"}) {
        ASSERT_EQ(left.count(colour), 1u) << colour;
        ASSERT_EQ(right.count(colour), 1u) << colour;
        EXPECT_EQ(left.at(colour).count, 9) << colour;
        EXPECT_EQ(right.at(colour).count, 9) << colour;
        EXPECT_EQ(left.at(colour).y, right.at(colour).y) << colour;
    }
    // Shift 0.125 of the half width; the eye offset 0.25 / distance of it.
    EXPECT_EQ(left.at("red").x, right.at("red").x);
    EXPECT_NEAR(left.at("green").x - right.at("green").x, 100 * (2 * (0.25 / 1.5 - 0.125)), 1.01);
    EXPECT_NEAR(left.at("blue").x - right.at("blue").x, 100 * (2 * (0.25 / 6 - 0.125)), 1.01);
}

}  // namespace
