// The point and colour plug-ins: the size of point batches and the inversion
// of glColor3f, as the calls reach the two tables.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "wlnOpcodes.h"

namespace wlntest {
namespace {

class FatPoints : public PluginHarness {
protected:
    void begin(GLenum mode) { liveEntry<void (*)(GLenum)>(wlnOp_glBegin)(mode); }
    void end() { liveEntry<void (*)()>(wlnOp_glEnd)(); }
};

// A positive finite number is taken as the size; zero, a negative value, nan, inf and plain text
// fall back to 2 with a warning, while an unset variable gives 2 silently.
TEST_F(FatPoints, SizeSetting) {
    const struct {
        std::optional<std::string> value;
        float size;
        bool warns;
    } cases[] = {
        {std::nullopt, 2.0f, false}, {"5", 5.0f, false},  {"0.5", 0.5f, false}, {"0", 2.0f, true}, {"-3", 2.0f, true},
        {"big", 2.0f, true},         {"nan", 2.0f, true}, {"inf", 2.0f, true},  {"", 2.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        setEnv("WLN_BIG_POINTS_SIZE", c.value);
        // The variable has to be set before the load, since pointSize must already hold the value
        // here, before any batch.
        PluginLoad r = load("fat_points_server.so", "wall1:0.0");
        EXPECT_EQ(*symbol<float>("pointSize"), c.size);
        EXPECT_EQ(r.err.find("WLN Big Points Warning: wrong point size: ") != std::string::npos, c.warns) << r.err;
        // The batch is drawn with that size.
        begin(GL_POINTS);
        // Call 0 is the glGetFloatv that saves the size in force, so the new size is call 1; the
        // index relies on each load leaving an empty record.
        const RecordedCall& set = recordedCalls().at(1);
        EXPECT_EQ(describe(set), "real glPointSize");
        EXPECT_EQ(argAs<float>(set, 0), c.size);
    }
}

TEST_F(FatPoints, BatchRestoresTheSizeAfterItsEnd) {
    load("fat_points_server.so", "wall1:0.0");
    // 3 differs from the default of 2, so the two glPointSize calls can be told apart: 3 is saved,
    // 2 set, 3 set again. GL allows neither the query nor glPointSize between glBegin and glEnd,
    // hence the order checked below.
    pluginGL().pointSize = 3.0f;
    begin(GL_POINTS);
    EXPECT_EQ(*symbol<float>("oldPointSize"), 3.0f);
    end();
    EXPECT_EQ(describeCalls(), (std::vector<std::string>{"real glGetFloatv", "real glPointSize", "live glBegin",
                                                         "live glEnd", "real glPointSize"}));
    const std::vector<RecordedCall>& calls = recordedCalls();
    EXPECT_EQ(argAs<GLenum>(calls[0], 0), static_cast<GLenum>(GL_POINT_SIZE));
    EXPECT_EQ(argAs<float>(calls[1], 0), 2.0f);
    EXPECT_EQ(argAs<GLenum>(calls[2], 0), static_cast<GLenum>(GL_POINTS));
    EXPECT_EQ(argAs<float>(calls[4], 0), 3.0f);
    EXPECT_EQ(*symbol<float>("oldPointSize"), 0.0f);

    // Other primitives pass through, and their end restores nothing.
    recordedCalls().clear();
    // oldPointSize is back at 0 by now, and the end of this batch must not send a stale size to
    // GL.
    begin(GL_LINES);
    end();
    EXPECT_EQ(describeCalls(), (std::vector<std::string>{"live glBegin", "live glEnd"}));
}

class Colors : public PluginHarness {
protected:
    using Color = std::array<float, 3>;
    // The colour that reaches the entry below the plug-ins.
    Color throughLiveTable(const Color& c) {
        recordedCalls().clear();
        liveEntry<void (*)(float, float, float)>(wlnOp_glColor3f)(c[0], c[1], c[2]);
        EXPECT_EQ(describeCalls(), std::vector<std::string>{"live glColor3f"});
        // A failed EXPECT above does not leave the helper, and back() on an empty record would be
        // undefined.
        if (recordedCalls().empty()) return {};
        const RecordedCall& call = recordedCalls().back();
        return {argAs<float>(call, 0), argAs<float>(call, 1), argAs<float>(call, 2)};
    }
};

TEST_F(Colors, Color3fIsInvertedWhereThePluginActs) {
    const struct {
        const char* plugin;
        const char* name;
    } cases[] = {
        {"negate_colors_server.so", "wall1:0.0"},
        {"negate_colors.so", "wall1:0.0"},
        {"negate_colors.so", "client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " as " + c.name);
        load(c.plugin, c.name);
        // Each component c becomes 1 - c, so 0.25 gives 0.75; these values are exact in binary,
        // which lets the test compare for equality.
        EXPECT_EQ(throughLiveTable({0.25f, 1.0f, 0.0f}), (Color{0.75f, 0.0f, 1.0f}));
    }
}

// A plug-in loaded later wraps the one before it: two inversions give the
// colour back.
TEST_F(Colors, LaterPluginsWrapEarlierOnes) {
    load("negate_colors_server.so", "wall1:0.0");
    // The second plug-in replaces the glColor3f entry that already holds the first one's wrapper,
    // so 0.25 becomes 0.75 and then 0.25 again.
    EXPECT_EQ(stack("negate_colors.so").liveChanged, std::vector<int>{wlnOp_glColor3f});
    EXPECT_EQ(throughLiveTable({0.25f, 1.0f, 0.0f}), (Color{0.25f, 1.0f, 0.0f}));
}

}  // namespace
}  // namespace wlntest
