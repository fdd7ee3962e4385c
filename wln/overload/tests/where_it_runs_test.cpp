// Every plug-in, loaded on a render server (a tile name), on the application
// side ("client") and without system information: which slots of the live
// table it replaces, that the real-GL table stays as it was, what it asks and
// what it says.
#include <gtest/gtest.h>

#include <vector>

#include "plugin_harness.h"
#include "wlnOpcodes.h"

namespace wlntest {
namespace {

// Expected only where stereo_split.so finds a viewpoint for its display name. The lists are
// compared with liveChanged as whole vectors, so a missing slot, an extra one or a different order
// fails the case.
const std::vector<int> kStereoSlots = {
    wlnOp_glFrustum,     wlnOp_glLoadIdentity, wlnOp_glLoadMatrixd, wlnOp_glLoadMatrixf, wlnOp_glMatrixMode,
    wlnOp_glMultMatrixd, wlnOp_glMultMatrixf,  wlnOp_glOrtho,       wlnOp_glPopMatrix,   wlnOp_glPushMatrix,
    wlnOp_glRotated,     wlnOp_glRotatef,      wlnOp_glScaled,      wlnOp_glScalef,      wlnOp_glTranslated,
    wlnOp_glTranslatef,  wlnOp_glViewport};
const std::vector<int> kProgramSlots = {wlnOp_glProgramStringARB, wlnOp_glProgramLocalParameter4fvARB};
// Both ends of a point batch are replaced together, since the size set for the batch has to be put
// back after it.
const std::vector<int> kPointSlots = {wlnOp_glBegin, wlnOp_glEnd};
const std::vector<int> kColorSlots = {wlnOp_glColor3f};
// Serves both for a plug-in that stands down and for the real-GL table, which must show no change
// in any case.
const std::vector<int> kNone = {};

// One call through the live table; asking twice, or through the other table, would not match.
const std::vector<std::string> kAsks = {"live QVGetDisplayName"};
// negate_colors.so never asks for the name, so its three cases expect the same slots and result
// even with a null name.
const std::vector<std::string> kAsksNothing = {};

// One plug-in in one place. Result 0 covers standing down on purpose, as for "client", as well as
// installing; 1 is expected only where a plug-in needs the name and gets null.
struct Case {
    const char* plugin;
    const char* name;  // what QVGetDisplayName answers
    std::vector<int> slots;
    int result;
    std::string err;  // everything the plug-in writes to standard error
    std::vector<std::string> calls;
};

class WhereItRuns : public PluginHarness {};

TEST_F(WhereItRuns, SlotsMessagesAndCallsByPlace) {
    // Only the tile has a viewpoint; the application side has no line.
    setEnv("WLN_STEREO_FILE", writeFile("stereo.cfg", "wall1:0.0 STEREO_LEFT\n"));
    // Only the first length is given, so the load message reports L1 = 10 and leaves L2 and L3 at
    // 0.
    setEnv("WLN_GECONFIG_FILE", writeFile("earth.cfg", "firstlength 10\n"));
    const std::string noInfo = "Failed to obtain WLN system info;\n";
    const Case cases[] = {
        {"stereo_split.so", "wall1:0.0", kStereoSlots, 0,
         "--WLN renderer on display wall1:0.0 has viewpoint STEREO_LEFT\n", kAsks},
        {"stereo_split.so", "client", kNone, 0,
         "--WLN renderer on display client: no viewpoint found in config file, aborting stereo "
         "overloads...\n",
         kAsks},
        {"stereo_split.so", nullptr, kNone, 1,
         "Stereo overload: unable to get display name from system info, aborting overload...\n", kAsks},
        {"earth_shader_fix.so", "wall1:0.0", kProgramSlots, 0,
         "Loaded earth_shader_fix.cfg file. L1 = 10, L2 = 0, L3 = 0\n"
         "WLN server rendering on display wall1:0.0 using \"Google Earth(tm) Shaders\" Overload\n",
         kAsks},
        {"earth_shader_fix.so", "client", kNone, 0, "", kAsks},
        {"earth_shader_fix.so", nullptr, kNone, 1, "Failed to obtain WLN system information. Overload aborted!\n",
         kAsks},
        {"fat_points_server.so", "wall1:0.0", kPointSlots, 0,
         "WLN server rendering on display wall1:0.0 using \"Big Points\" Overload... \n", kAsks},
        {"fat_points_server.so", "client", kNone, 0, "", kAsks},
        {"fat_points_server.so", nullptr, kNone, 1, noInfo, kAsks},
        {"negate_colors_server.so", "wall1:0.0", kColorSlots, 0,
         "WLN server rendering on display wall1:0.0 using color inversion overload... \n", kAsks},
        {"negate_colors_server.so", "client", kNone, 0, "WLN client: aborting color inversion overload...\n", kAsks},
        {"negate_colors_server.so", nullptr, kNone, 1, noInfo, kAsks},
        {"negate_colors.so", "wall1:0.0", kColorSlots, 0, "", kAsksNothing},
        {"negate_colors.so", "client", kColorSlots, 0, "", kAsksNothing},
        {"negate_colors.so", nullptr, kColorSlots, 0, "", kAsksNothing},
    };
    for (const Case& c : cases) {
        // A null name needs the substitute text, because appending a null pointer to a std::string
        // is undefined.
        SCOPED_TRACE(std::string(c.plugin) + " as " + (c.name ? c.name : "(no name)"));
        PluginLoad r = load(c.plugin, c.name);
        EXPECT_EQ(r.liveChanged, c.slots);
        EXPECT_EQ(r.realChanged, kNone);
        EXPECT_EQ(r.result, c.result);
        // Compared exactly, so the space before the newline in some messages counts, and an empty
        // text means the plug-in must stay silent.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.calls, c.calls);
    }
}

}  // namespace
}  // namespace wlntest
