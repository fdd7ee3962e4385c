// The vertex-program fix: the program lengths from its configuration file, the
// programs it recognises, and the rows it puts in place of the application's
// program-local parameters.
#include <gtest/gtest.h>

// Has to precede the GL headers, since glext.h declares its functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdint>
#include <string>

#include "plugin_harness.h"
#include "wlnOpcodes.h"

namespace wlntest {
namespace {

using Lengths = std::array<uint32_t, 3>;
using Row = std::array<float, 4>;

// Drives the plug-in through the live table and checks two things: the variables it exports, and
// the calls that arrive at the recording entries below it. The matrices and the bound program that
// it queries come from pluginGL(), which the tests set beforehand.
class EarthShaderFix : public PluginHarness {
protected:
    Lengths lengths() {
        return {*symbol<uint32_t>("firstGEarthProgramLength"), *symbol<uint32_t>("secondGEarthProgramLength"),
                *symbol<uint32_t>("thirdGEarthProgramLength")};
    }
    Lengths programs() {
        return {*symbol<uint32_t>("firstGEarthProgram"), *symbol<uint32_t>("secondGEarthProgram"),
                *symbol<uint32_t>("thirdGEarthProgram")};
    }
    // Loads with the default lengths (no configuration file).
    void loadDefaults() {
        // none.cfg is never written, so the plug-in finds no file at this path and falls back to
        // its defaults.
        setEnv("WLN_GECONFIG_FILE", dir_.file("none.cfg"));
        load("earth_shader_fix.so", "wall1:0.0");
    }
    void programString(GLsizei length) {
        // Only the length matters to these tests. The buffer is larger than the longest length
        // passed, 4867, so a reader of that many bytes stays inside it.
        static const char text[8192] = {};
        liveEntry<void (*)(GLenum, GLenum, GLsizei, const void*)>(wlnOp_glProgramStringARB)(
            GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, length, text);
    }
    // Sets a parameter through the live table; the four values that reached the
    // entry below the plug-in.
    Row localParameter(GLenum target, GLuint index, const Row& values) {
        Row copy = values;
        // Cleared so that the last recorded call, read below, belongs to this parameter and not to
        // an earlier one.
        recordedCalls().clear();
        liveEntry<void (*)(GLenum, GLuint, const GLfloat*)>(wlnOp_glProgramLocalParameter4fvARB)(target, index,
                                                                                                 copy.data());
        EXPECT_EQ(copy, values) << "the caller's values changed";
        const RecordedCall& c = recordedCalls().back();
        EXPECT_EQ(describe(c), "live glProgramLocalParameter4fvARB");
        EXPECT_EQ(argAs<GLuint>(c, 1), index);
        Row sent{};
        // The third argument is recorded as the bytes it pointed to, so the values can still be
        // read after the call. Four floats are expected, 16 bytes.
        EXPECT_EQ(c.args.at(2).data.size(), sizeof sent);
        std::memcpy(sent.data(), c.args[2].data.data(), sizeof sent);
        return sent;
    }
    // Distinct entries, so that a wrong row or order shows.
    void setMatrices() {
        for (int i = 0; i < 16; ++i) {
            // Projection becomes 1 to 16 in memory order; the model-view gets 0.5 * i, plus 2 on
            // the diagonal, so its first column is 2, 0.5, 1, 1.5.
            pluginGL().projection[i] = 1 + i;
            pluginGL().modelview[i] = (i % 5 == 0 ? 2.0 : 0.0) + 0.5 * i;
        }
    }
    // Row r of projection x model-view, summed in the plug-in's order.
    Row productRow(int r) {
        // Both matrices are column-major, so row r of the projection sits at r, 4 + r, 8 + r and
        // 12 + r. With setMatrices, the first value of row 0 is 1*2 + 5*0.5 + 9*1 + 13*1.5 = 33.
        // The inputs become floats before the sum because the tests compare for exact equality.
        Row v{};
        float p[16], mv[16];
        for (int i = 0; i < 16; ++i) {
            p[i] = static_cast<float>(pluginGL().projection[i]);
            mv[i] = static_cast<float>(pluginGL().modelview[i]);
        }
        for (int j = 0; j < 4; ++j) {
            v[j] = p[r] * mv[4 * j] + p[4 + r] * mv[4 * j + 1] + p[8 + r] * mv[4 * j + 2] + p[12 + r] * mv[4 * j + 3];
        }
        return v;
    }
    // The projection alone, without the model-view: row 0 after setMatrices is 1, 5, 9, 13.
    Row projectionRow(int r) {
        const double* p = pluginGL().projection;
        return {float(p[r]), float(p[4 + r]), float(p[8 + r]), float(p[12 + r])};
    }
};

// Lengths a file leaves out are expected to be 0; the defaults appear only when there is no file
// at all. A rejected value leaves an earlier one standing: 4294967296 is one past the 32-bit
// range, so the 8 from the line before it remains.
TEST_F(EarthShaderFix, LengthsFromTheConfigurationFile) {
    const struct {
        const char* what;
        std::optional<std::string> text;  // nullopt: no file
        Lengths lengths;
    } cases[] = {
        {"all three", "firstlength 1\nsecondlength 2\nthirdlength 3\n", {1, 2, 3}},
        {"only the first", "firstlength 100\n", {100, 0, 0}},
        {"no file: the defaults", std::nullopt, {4864, 4867, 4028}},
        {"a line of f that is no length line", "firstlength 5\nfoo 7\n", {5, 0, 0}},
        {"other lines ignored", "# lengths\n\nsecondlength\t42 trailing\n", {0, 42, 0}},
        {"later lines override", "thirdlength 1\nthirdlength 9\n", {0, 0, 9}},
        {"largest value", "firstlength 4294967295\n", {4294967295u, 0, 0}},
        {"too large for 32 bits", "firstlength 8\nfirstlength 4294967296\n", {8, 0, 0}},
        {"negative", "secondlength 8\nsecondlength -1\n", {0, 8, 0}},
        {"no digits", "thirdlength x\n", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same earth.cfg and loads a fresh copy of the plug-in, so no
        // length carries over from the case before.
        setEnv("WLN_GECONFIG_FILE", c.text ? writeFile("earth.cfg", *c.text) : dir_.file("none.cfg"));
        PluginLoad r = load("earth_shader_fix.so", "wall1:0.0");
        EXPECT_EQ(lengths(), c.lengths);
        // Keeps the first line with its newline. Without any newline, npos + 1 wraps to 0 and the
        // result is empty, which fails the comparison below.
        const std::string first = r.err.substr(0, r.err.find('\n') + 1);
        if (c.text) {
            EXPECT_EQ(first, "Loaded earth_shader_fix.cfg file. L1 = " + std::to_string(c.lengths[0]) + ", L2 = " +
                                 std::to_string(c.lengths[1]) + ", L3 = " + std::to_string(c.lengths[2]) + "\n");
        } else {
            EXPECT_EQ(first, "Failed to load earth_shader_fix.cfg file, attempting defaults.\n");
        }
    }
}

// The plug-in learns a program's name from whatever is bound when a string of a known length
// arrives, so each binding is set before its string is sent.
TEST_F(EarthShaderFix, RecognisesProgramsByTheLengthOfTheirString) {
    loadDefaults();
    pluginGL().programBinding = 7;
    programString(4867);
    EXPECT_EQ(programs(), (Lengths{0, 7, 0}));
    pluginGL().programBinding = 9;
    programString(4028);
    programString(100);  // unknown length: nothing learnt
    // The string of length 100 came while 9 was bound, and neither recorded name moved.
    EXPECT_EQ(programs(), (Lengths{0, 7, 9}));
    // The string went on unchanged; the bound program was asked of the live table.
    const RecordedCall& c = recordedCalls()[0];
    // Loading cleared the record, so entry 0 is the first string sent here, and the binding query
    // comes right after it.
    EXPECT_EQ(describe(c), "live glProgramStringARB");
    EXPECT_EQ(argAs<GLsizei>(c, 2), 4867);
    EXPECT_EQ(describe(recordedCalls()[1]), "live glGetProgramivARB");
    EXPECT_EQ(argAs<GLenum>(recordedCalls()[1], 1), static_cast<GLenum>(GL_PROGRAM_BINDING_ARB));
}

// The first and second programs take rows of projection x model-view from parameter 5 on; the
// third takes rows of the projection alone from parameter 1 on.
TEST_F(EarthShaderFix, ParametersOfKnownProgramsBecomeMatrixRows) {
    loadDefaults();
    setMatrices();
    pluginGL().programBinding = 7;
    programString(4864);  // first program
    pluginGL().programBinding = 8;
    programString(4867);  // second program
    pluginGL().programBinding = 9;
    programString(4028);  // third program
    const Row app = {0.5f, -1.0f, 2.0f, 3.0f};

    // The plug-in asks for the binding at every parameter call, so changing it here is enough to
    // switch programs.
    pluginGL().programBinding = 8;
    // Parameter 6 is one past the base of 5, hence row 1; the application's values are dropped.
    EXPECT_EQ(localParameter(GL_VERTEX_PROGRAM_ARB, 6, app), productRow(1));
    // One query for the binding and two for the matrices must come before the parameter goes on.
    EXPECT_EQ(describeCalls(), (std::vector<std::string>{"live glGetProgramivARB", "live glGetFloatv",
                                                         "live glGetFloatv", "live glProgramLocalParameter4fvARB"}));
    pluginGL().programBinding = 7;
    for (int index = 5; index <= 8; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(localParameter(GL_VERTEX_PROGRAM_ARB, index, app), productRow(index - 5));
    }
    pluginGL().programBinding = 9;
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(localParameter(GL_VERTEX_PROGRAM_ARB, index, app), projectionRow(index - 1));
    }
}

// The indices lie just outside the replaced ranges, 5 to 8 for the first program and 1 to 4 for
// the third. The fragment case uses a binding and index that would be replaced under the vertex
// target, so only the target can make the difference.
TEST_F(EarthShaderFix, OtherParametersPassUnchanged) {
    loadDefaults();
    setMatrices();
    pluginGL().programBinding = 7;
    programString(4864);
    pluginGL().programBinding = 9;
    programString(4028);
    const Row app = {0.5f, -1.0f, 2.0f, 3.0f};
    const struct {
        const char* what;
        GLenum target;
        int bound;
        GLuint index;
    } cases[] = {
        {"parameter 4 of the first program", GL_VERTEX_PROGRAM_ARB, 7, 4},
        {"parameter 9 of the first program", GL_VERTEX_PROGRAM_ARB, 7, 9},
        {"parameter 5 of the third program", GL_VERTEX_PROGRAM_ARB, 9, 5},
        {"parameter 0 of the third program", GL_VERTEX_PROGRAM_ARB, 9, 0},
        {"an unknown program", GL_VERTEX_PROGRAM_ARB, 3, 5},
        {"a fragment program", GL_FRAGMENT_PROGRAM_ARB, 7, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pluginGL().programBinding = c.bound;
        EXPECT_EQ(localParameter(c.target, c.index, app), app);
    }
}

// Before a program of a known length was loaded the recorded names are 0, so
// program 0 counts as the first one.
TEST_F(EarthShaderFix, ProgramZeroBeforeAnyProgramIsKnown) {
    // No string is sent after loading, so all three recorded names are still 0. Parameter 5 lies
    // outside the third program's range and gets the product row.
    loadDefaults();
    setMatrices();
    pluginGL().programBinding = 0;
    EXPECT_EQ(localParameter(GL_VERTEX_PROGRAM_ARB, 5, {1, 1, 1, 1}), productRow(0));
}

}  // namespace
}  // namespace wlntest
