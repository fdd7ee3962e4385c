// The stereo and CAVE eye plug-in: which role the configuration file gives a
// display, the frustum arithmetic, and the calls its wrappers make on the two
// tables, the projection stack included.
#include <gtest/gtest.h>

// Has an effect only when defined before the GL headers, which test it to decide whether to
// declare the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_matrix.h"
#include "plugin_harness.h"
#include "wlnOpcodes.h"
#include "wlnStereo.h"

namespace wlntest {
namespace {

constexpr char kTile[] = "wall1:0.1";

using glmatrix::frustum;
using glmatrix::Matrix;
using glmatrix::ortho;

class Stereo : public PluginHarness {
protected:
    // Loads the plug-in as kTile with a configuration file of the given text.
    PluginLoad loadWith(const std::string& config, const char* name = kTile) {
        // The variable must name the file before the load, because the role is already settled
        // when load returns.
        setEnv("WLN_STEREO_FILE", writeFile("stereo.cfg", config));
        return load("stereo_split.so", name);
    }
    // The symbol is itself a pointer variable, hence the double dereference; it is looked up on
    // each call because one test may load the plug-in many times.
    int role() { return (*symbol<wlnStereoInfo*>("myStereoInfo"))->role; }

    void setProjection(const Matrix& m) { std::copy(m.begin(), m.end(), pluginGL().projection); }
    // The application's glFrustum(-1, 1, -1, 1, 1, 100) in projection mode; the
    // state already holds the matrix that call leaves in GL.
    void applicationFrustum() {
        // Matrix and mode are put in place before the call: the wrapper asks for the matrix mode
        // first and reads the projection back right after passing glFrustum on, so it finds this
        // matrix as the result.
        setProjection(frustum(-1, 1, -1, 1, 1, 100));
        pluginGL().matrixMode = GL_PROJECTION;
        liveEntry<void (*)(double, double, double, double, double, double)>(wlnOp_glFrustum)(-1, 1, -1, 1, 1, 100);
    }
    // Gives the first matching call, or null when there is none. The pointer leads into the record
    // itself, so it holds only until the record is cleared or grows.
    const RecordedCall* findCall(const std::string& what) {
        for (const RecordedCall& c : recordedCalls()) {
            if (describe(c) == what) return &c;
        }
        return nullptr;
    }
};

struct RoleCase {
    const char* what;
    std::string config;
    const char* name;
    int role;
};

TEST_F(Stereo, ConfigurationLineSelectsTheRole) {
    // A line of 3 MiB (3145728 characters) ahead of the selecting one: the reader must get past it
    // whole and not take a part of it for a line of its own.
    const std::string longLine(3 << 20, 'x');
    // The rules these cases fix: blanks before the name are skipped, and the name is compared as a
    // prefix, so wall1:0.1 also takes the line of wall1:0.10. The first line with the name and a
    // space after it somewhere ends the search, even without a keyword. Among several keywords in
    // that line the order STEREO_LEFT, STEREO_RIGHT, CAVE_LEFT, CAVE_RIGHT decides, the later one
    // winning wherever it stands.
    const RoleCase cases[] = {
        {"left", "wall1:0.1 STEREO_LEFT\n", kTile, WLN_STEREO_LEFT},
        {"right", "wall1:0.1 STEREO_RIGHT\n", kTile, WLN_STEREO_RIGHT},
        {"cave left", "wall1:0.1 CAVE_LEFT\n", kTile, WLN_CAVE_LEFT},
        {"cave right", "wall1:0.1 CAVE_RIGHT\n", kTile, WLN_CAVE_RIGHT},
        {"leading blanks", " \t wall1:0.1\tx STEREO_RIGHT\n", kTile, WLN_STEREO_RIGHT},
        {"other displays first", "wall1:0.0 STEREO_LEFT\nwall2:0.1 CAVE_LEFT\nwall1:0.1 CAVE_RIGHT", kTile,
         WLN_CAVE_RIGHT},
        {"the beginning is compared only", "wall1:0.10 STEREO_RIGHT\n", kTile, WLN_STEREO_RIGHT},
        {"the first selecting line decides", "wall1:0.1 STEREO_LEFT\nwall1:0.1 STEREO_RIGHT\n", kTile, WLN_STEREO_LEFT},
        {"a later keyword wins", "  wall1:0.1 CAVE_RIGHT STEREO_LEFT\n", kTile, WLN_CAVE_RIGHT},
        {"the keyword order in the line does not count", "wall1:0.1 STEREO_RIGHT STEREO_LEFT\n", kTile,
         WLN_STEREO_RIGHT},
        {"the name alone selects nothing", "wall1:0.1\nwall1:0.1 CAVE_LEFT\n", kTile, WLN_CAVE_LEFT},
        {"a selecting line without keyword", "wall1:0.1 LEFT\nwall1:0.1 STEREO_LEFT\n", kTile, WLN_STEREO_NONE},
        {"a keyword needs a space before it", "wall1:0.1\tSTEREO_LEFT\n", kTile, WLN_STEREO_NONE},
        {"a long line of another display", longLine + "\nwall1:0.1 STEREO_RIGHT\n", kTile, WLN_STEREO_RIGHT},
        {"no line for the display", "wall1:0.0 STEREO_LEFT\n", kTile, WLN_STEREO_NONE},
        {"empty file", "", kTile, WLN_STEREO_NONE},
    };
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.what);
        PluginLoad r = loadWith(c.config, c.name);
        EXPECT_EQ(role(), c.role);
        // Without a role the live table stays untouched, so such a display pays nothing for the
        // plug-in; each of the four roles replaces the same number of entries.
        EXPECT_EQ(r.liveChanged.size(), c.role == WLN_STEREO_NONE ? 0u : 17u);
    }
}

TEST_F(Stereo, ConfigurationFileName) {
    // The blank in the file name shows that the value is not cut at a space; the second case adds
    // surrounding quotes and a newline, which have to be stripped before the file is opened.
    const std::string path = writeFile("my stereo.cfg", "wall1:0.1 STEREO_RIGHT\n");
    struct Case {
        const char* what;
        std::optional<std::string> value;
        int role;
        std::string out;
    } cases[] = {
        {"plain", path, WLN_STEREO_RIGHT, ""},
        {"quoted, with a newline", "\"" + path + "\"\n", WLN_STEREO_RIGHT, ""},
        {"unset", std::nullopt, WLN_STEREO_NONE,
         "WLN Stereo overload: could not read environment variable WLN_STEREO_FILE\n"},
        {"missing file", dir_.file("none.cfg"), WLN_STEREO_NONE,
         "WLN Stereo overload: could not find file " + dir_.file("none.cfg") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setEnv("WLN_STEREO_FILE", c.value);
        PluginLoad r = load("stereo_split.so", kTile);
        EXPECT_EQ(role(), c.role);
        // These two messages go to standard output, unlike the role line and the settings
        // messages, which the next test finds on standard error. Neither failure stops the load;
        // the display just gets no role.
        EXPECT_EQ(r.out, c.out);
    }
}

// glFrustum(-1, 1, -1, 1, 1, 100) under the separation and protuberance
// settings: near 1, far 100, width 2 throughout.
TEST_F(Stereo, FrustumArithmeticFollowsTheSettings) {
    struct Case {
        const char* what;
        std::optional<std::string> separation, protuberance;
        double focal, separationValue, shift;
        std::string err;  // after the role line
    } cases[] = {
        {"defaults", std::nullopt, std::nullopt, 1, 1.0 / 30, 1.0 / 120, ""},
        {"protuberance 0.5", std::nullopt, "0.5", 50.5, 50.5 / 30, 1.0 / 120,
         "WLN Stereo: protuberance parameter set to 0.50\n"},
        {"protuberance 1", std::nullopt, "1", 100, 100.0 / 30, 1.0 / 120,
         "WLN Stereo: protuberance parameter set to 1.00\n"},
        {"protuberance out of range", std::nullopt, "1.5", 1, 1.0 / 30, 1.0 / 120,
         "WLN Stereo Warning: wrong protuberance value: 1.500000\n"},
        {"separation set", "0.25", std::nullopt, 1, 0.25, 0.0625, ""},
        {"separation and protuberance", "0.25", "0.5", 50.5, 0.25, 0.25 * 0.5 / 50.5 / 2,
         "WLN Stereo: protuberance parameter set to 0.50\n"},
        {"separation no number", "wide", std::nullopt, 1, 1.0 / 30, 1.0 / 120,
         "WLN Stereo Warning: wrong separation value: wide\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setEnv("WLN_STEREO_SEPARATION", c.separation);
        setEnv("WLN_STEREO_PROTUBERANCE", c.protuberance);
        PluginLoad r = loadWith("wall1:0.1 STEREO_LEFT\n");
        EXPECT_EQ(r.err, "--WLN renderer on display wall1:0.1 has viewpoint STEREO_LEFT\n" + c.err);
        // The load only reads the settings; the distances are worked out when a projection call
        // comes through, so this has to precede the look at the structure.
        applicationFrustum();
        const wlnStereoInfo* info = *symbol<wlnStereoInfo*>("myStereoInfo");
        ASSERT_EQ(info->valid, 1);
        // The matrix itself carries rounding of far and near.
        EXPECT_NEAR(info->nearDistance, 1, 1e-12);
        EXPECT_NEAR(info->farDistance, 100, 1e-10);
        EXPECT_NEAR(info->width, 2, 1e-12);
        EXPECT_NEAR(info->focal, c.focal, 1e-10);
        EXPECT_NEAR(info->separation, c.separationValue, 1e-7);
        EXPECT_NEAR(info->shift, c.shift, 1e-9);
    }
}

TEST_F(Stereo, ProjectionsThatAreNoUsableFrustum) {
    loadWith("wall1:0.1 STEREO_LEFT\n");
    auto analyse = symbol<int(const double*, wlnStereoInfo*)>("getFrustumFromMatrix");
    // Takes the matrix by value, so each case changes one element of its own copy and f stays
    // intact for the next.
    auto with = [](Matrix m, int i, double v) {
        m[i] = v;
        return m;
    };
    // In the glFrustum matrix near is m[14] / (m[10] - 1) and far is m[14] / (m[10] + 1). Here
    // m[10] is -101/99 and m[14] is -200/99, which give 1 and 100. An m[10] of 1 or -1 would
    // therefore divide by zero, and 0.5 gives near about 4.04 but far about -1.35.
    const auto f = frustum(-1, 1, -1, 1, 1, 100);
    const struct {
        const char* what;
        Matrix m;
        int valid;
    } cases[] = {
        {"frustum", f, 1},
        {"orthographic", ortho(-1, 1, -1, 1, 1, 100), 0},
        {"identity", ortho(-1, 1, -1, 1, 1, -1), 0},
        {"m[10] is 1", with(f, 10, 1.0), 0},
        {"m[10] is -1", with(f, 10, -1.0), 0},
        {"not a number", with(f, 5, NAN), 0},
        {"infinite", with(f, 14, INFINITY), 0},
        {"behind the eye", frustum(-1, 1, -1, 1, -1, 100), 0},
        {"far before near", with(f, 10, 0.5), 0},
        {"no width", with(f, 0, -1.0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wlnStereoInfo info{};
        // Starts with the opposite of the expected value, so a function that returned the right
        // answer without writing the field would be caught.
        info.valid = 1 - c.valid;
        EXPECT_EQ(analyse(c.m.data(), &info), c.valid);
        EXPECT_EQ(info.valid, c.valid);
    }
}

// The adjusted copy each role pushes on top of the application's frustum.
TEST_F(Stereo, EachRoleAdjustsTheProjection) {
    // The stereo roles shift the frustum through m[8] and then move the scene by half the
    // separation, (1/30) / 2 = 1/60, with opposite signs for the two eyes. The CAVE roles load the
    // matrix unchanged and turn it 15 degrees about the y axis, left and right in opposite
    // directions.
    const struct {
        const char* role;
        double m8;         // added to m[8]
        const char* last;  // the call after the matrix is loaded
        std::vector<float> lastArgs;
    } cases[] = {
        {"STEREO_LEFT", 1.0 / 120, "real glTranslatef", {1.0f / 60, 0, 0}},
        {"STEREO_RIGHT", -1.0 / 120, "real glTranslatef", {-1.0f / 60, 0, 0}},
        {"CAVE_LEFT", 0, "live glRotatef", {-15, 0, 1, 0}},
        {"CAVE_RIGHT", 0, "live glRotatef", {15, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        loadWith(std::string("wall1:0.1 ") + c.role + "\n");
        // One projection call runs through all steps: ask for the mode, compare the context, let
        // the application's call act on its own matrix, read the result, push, note the context
        // that now holds the copy, then load and move or turn the copy.
        applicationFrustum();
        // The first operation finds no copy of its own to remove.
        EXPECT_EQ(describeCalls(),
                  (std::vector<std::string>{"real glGetIntegerv", "real glXGetCurrentContext", "live glFrustum",
                                            "live glGetDoublev", "live glPushMatrix", "real glXGetCurrentContext",
                                            "real glLoadMatrixd", c.last}));
        const RecordedCall* mode = findCall("real glGetIntegerv");
        EXPECT_EQ(argAs<GLenum>(*mode, 0), static_cast<GLenum>(GL_MATRIX_MODE));
        EXPECT_EQ(argAs<GLenum>(*findCall("live glGetDoublev"), 0), static_cast<GLenum>(GL_PROJECTION_MATRIX));

        Matrix expected = frustum(-1, 1, -1, 1, 1, 100);
        expected[8] += c.m8;
        const RecordedCall* loaded = findCall("real glLoadMatrixd");
        // The size must be right before the memcpy below reads 16 doubles from the recorded bytes.
        ASSERT_EQ(loaded->args.at(0).data.size(), sizeof(double) * 16);
        Matrix got{};
        std::memcpy(got.data(), loaded->args[0].data.data(), sizeof(double) * 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_DOUBLE_EQ(got[i], expected[i]) << "m[" << i << "]";

        const RecordedCall& last = recordedCalls().back();
        ASSERT_EQ(last.args.size(), c.lastArgs.size());
        for (size_t i = 0; i < c.lastArgs.size(); ++i) {
            EXPECT_FLOAT_EQ(argAs<float>(last, i), c.lastArgs[i]) << i;
        }
        // The application's matrix lies below and the adjusted copy on top, so a later pop brings
        // the unshifted one back.
        EXPECT_EQ(pluginGL().projectionDepth, 2);
    }
}

// Where the two eyes agree: the matrix each eye loads and its translation,
// applied to points straight ahead. Zero parallax lies at twice the focal
// distance; nearer points show crossed parallax, farther ones uncrossed.
TEST_F(Stereo, ZeroParallaxAtTwiceTheFocalDistance) {
    // Projects a point straight ahead by hand and gives its x after the division by w. With m[11]
    // = -1 this is tx / distance - m[8]: for the left eye at focal 1 and distance 2, (1/60) / 2 -
    // 1/120 = 0.
    auto eyeX = [this](const char* role, double distance) {
        loadWith(std::string("wall1:0.1 ") + role + "\n");
        applicationFrustum();
        double m[16];
        std::memcpy(m, findCall("real glLoadMatrixd")->args.at(0).data.data(), sizeof m);
        const double tx = argAs<float>(*findCall("real glTranslatef"), 0);
        const double x = tx, z = -distance;  // eye space, after the translation
        return (m[0] * x + m[8] * z + m[12]) / (m[3] * x + m[11] * z + m[15]);
    };
    for (const char* protuberance : {"0", "0.2"}) {
        SCOPED_TRACE(protuberance);
        setEnv("WLN_STEREO_PROTUBERANCE", protuberance);
        // The same formula as in the plug-in's settings, for near 1 and far 100: 0.2 gives 20.8.
        // The default separation grows with it, so at 1.5 times the focal distance the eyes lie
        // 1/180 apart in both cases, far above the margin of 1e-4.
        const double focal = 1 + std::atof(protuberance) * 99;
        EXPECT_NEAR(eyeX("STEREO_LEFT", 2 * focal), eyeX("STEREO_RIGHT", 2 * focal), 1e-6);
        EXPECT_GT(eyeX("STEREO_LEFT", 1.5 * focal), eyeX("STEREO_RIGHT", 1.5 * focal) + 1e-4);
        EXPECT_LT(eyeX("STEREO_LEFT", 3 * focal), eyeX("STEREO_RIGHT", 3 * focal) - 1e-4);
    }
}

TEST_F(Stereo, OrthographicProjectionIsPushedUnchanged) {
    loadWith("wall1:0.1 STEREO_LEFT\n");
    setProjection(ortho(0, 640, 0, 480, -1, 1));
    pluginGL().matrixMode = GL_PROJECTION;
    // Even with nothing to adjust a copy is pushed, so the next projection call can remove one in
    // the same way as after a frustum; only the load and the translation are left out.
    liveEntry<void (*)(double, double, double, double, double, double)>(wlnOp_glOrtho)(0, 640, 0, 480, -1, 1);
    EXPECT_EQ(describeCalls(),
              (std::vector<std::string>{"real glGetIntegerv", "real glXGetCurrentContext", "live glOrtho",
                                        "live glGetDoublev", "live glPushMatrix", "real glXGetCurrentContext"}));
    EXPECT_EQ((*symbol<wlnStereoInfo*>("myStereoInfo"))->valid, 0);
}

TEST_F(Stereo, ModelViewCallsPassStraightOn) {
    loadWith("wall1:0.1 STEREO_LEFT\n");
    liveEntry<void (*)(float, float, float)>(wlnOp_glTranslatef)(1, 2, 3);
    // Only the question which matrix is current.
    EXPECT_EQ(describeCalls(), (std::vector<std::string>{"real glGetIntegerv", "live glTranslatef"}));
    EXPECT_FLOAT_EQ(argAs<float>(recordedCalls().back(), 2), 3.0f);
}

// The copy is removed only where it was pushed, and the mode that decides is
// the one GL has, not the one the plug-in saw set.
TEST_F(Stereo, PopsOnlyItsOwnCopyInTheCurrentContext) {
    loadWith("wall1:0.1 STEREO_RIGHT\n");
    // Fetched after the load, so that the three are the plug-in's wrappers and not the entries
    // below them.
    auto loadIdentity = liveEntry<void (*)()>(wlnOp_glLoadIdentity);
    auto pushMatrix = liveEntry<void (*)()>(wlnOp_glPushMatrix);
    auto popMatrix = liveEntry<void (*)()>(wlnOp_glPopMatrix);
    auto count = [](const std::string& what) {
        int n = 0;
        for (const std::string& s : describeCalls())
            n += s == what;
        return n;
    };

    liveEntry<void (*)(GLenum)>(wlnOp_glMatrixMode)(GL_PROJECTION);
    EXPECT_EQ((*symbol<wlnStereoInfo*>("myStereoInfo"))->matrixMode, GL_PROJECTION);
    loadIdentity();  // context 1: nothing to pop yet, one copy pushed
    EXPECT_EQ(count("live glPopMatrix"), 0);
    EXPECT_EQ(pluginGL().projectionDepth, 2);

    recordedCalls().clear();
    // The switch is played by changing the state directly: context 2 has a stack of its own with a
    // single matrix, and a pop there would be an underflow.
    pluginGL().context = 2;  // a context switch: context 2 has no copy
    pluginGL().projectionDepth = 1;
    loadIdentity();
    EXPECT_EQ(count("live glPopMatrix"), 0);
    EXPECT_EQ(pluginGL().projectionDepth, 2);

    recordedCalls().clear();
    pluginGL().context = 1;
    // The push goes from depth 2 to 1 (copy off), 2 (application's push), 3 (new copy); the pop
    // goes to 2 (copy off), 1 (application's pop) and 2 (new copy). It also shows that context 1's
    // copy was still remembered after context 2 got one.
    pushMatrix();  // the application's push keeps its own matrix below the copy
    popMatrix();
    EXPECT_EQ(count("live glPopMatrix"), 3);  // copy, application's pop, copy
    EXPECT_EQ(count("live glPushMatrix"), 3);
    EXPECT_EQ(pluginGL().projectionDepth, 2);

    // As after glPopAttrib: GL is back in model-view mode although the plug-in
    // last saw projection mode set.
    recordedCalls().clear();
    // Set behind the plug-in's back, so its noted matrixMode still says projection. Trusting that
    // note would pop and push on the model-view stack.
    pluginGL().matrixMode = GL_MODELVIEW;
    loadIdentity();
    EXPECT_EQ(describeCalls(), (std::vector<std::string>{"real glGetIntegerv", "live glLoadIdentity"}));
    EXPECT_EQ(pluginGL().underflows, 0);
}

TEST_F(Stereo, ViewportReappliesTheViewInProjectionMode) {
    loadWith("wall1:0.1 STEREO_LEFT\n");
    setProjection(frustum(-1, 1, -1, 1, 1, 100));
    auto viewport = liveEntry<void (*)(GLint, GLint, GLsizei, GLsizei)>(wlnOp_glViewport);
    // The state is in model-view mode here, so the wrapper switches to projection mode for its pop
    // and push and has to put the former mode back at the end.
    viewport(0, 0, 640, 480);
    EXPECT_EQ(describeCalls(),
              (std::vector<std::string>{"real glGetIntegerv", "live glMatrixMode", "real glXGetCurrentContext",
                                        "live glViewport", "live glGetDoublev", "live glPushMatrix",
                                        "real glXGetCurrentContext", "real glLoadMatrixd", "real glTranslatef",
                                        "live glMatrixMode"}));
    // A reference to the record itself, which is emptied by the clear further down, so its checks
    // must come before that.
    const std::vector<RecordedCall>& calls = recordedCalls();
    EXPECT_EQ(argAs<GLenum>(calls[1], 0), static_cast<GLenum>(GL_PROJECTION));
    EXPECT_EQ(argAs<GLint>(calls[3], 2), 640);
    EXPECT_EQ(argAs<GLint>(calls[3], 3), 480);
    EXPECT_EQ(argAs<GLenum>(calls.back(), 0), static_cast<GLenum>(GL_MODELVIEW));

    // Again, already in projection mode: the copy is replaced, no mode switch.
    pluginGL().matrixMode = GL_PROJECTION;
    recordedCalls().clear();
    // The first viewport call left a copy in this context, so now a glPopMatrix comes before
    // glViewport; without it each resize would leave one more matrix on the stack.
    viewport(0, 0, 320, 240);
    EXPECT_EQ(describeCalls(),
              (std::vector<std::string>{"real glGetIntegerv", "real glXGetCurrentContext", "live glPopMatrix",
                                        "live glViewport", "live glGetDoublev", "live glPushMatrix",
                                        "real glXGetCurrentContext", "real glLoadMatrixd", "real glTranslatef"}));
    EXPECT_EQ(pluginGL().underflows, 0);
}

}  // namespace
}  // namespace wlntest
