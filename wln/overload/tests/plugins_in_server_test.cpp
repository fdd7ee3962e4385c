// The five plug-ins in the render server program itself: listed in its
// overload list (above a test plug-in that reports what reaches the slots
// below), told where they run by the program's own QVGetDisplayName (the
// display of its wall-file entry), loaded by the program, which exports its own
// symbols, in either word size, and reached by its decoders from a scripted
// command stream. There is no GL context here: what shows is what reaches the
// slots below the plug-ins.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "recorded_stream.h"
#include "temp_dir.h"
#include "wlnOpcodes.h"
#include "wlnStreamEncoder.h"

namespace {

namespace fs = std::filesystem;

const std::string kPlugins[] = {"earth_shader_fix.so", "stereo_split.so", "fat_points_server.so",
                                "negate_colors_server.so", "negate_colors.so"};

TEST(PluginsInServer, LoadStackAndSeeTheDecodedCalls) {
    wlntest::TempDir tmp("wln_overload_server_");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.path();
    fs::create_directories(dir + "/wlnroot");
    fs::create_symlink(WLN_TEST_MESA_GL, dir + "/wlnroot/libGL.so");
    std::ofstream(dir + "/wall.cfg") << "localhost:0.0 1024 768 0 0 1024 768 plain\n";
    std::ofstream(dir + "/stereo.cfg") << "localhost:0.0 STEREO_LEFT\n";
    std::string list = std::string(WLN_TEST_BELOW_PLUGINS) + "\n";
    for (const std::string& p : kPlugins)
        list += std::string(WLN_TEST_PLUGIN_DIR) + "/" + p + "\n";
    std::ofstream(dir + "/overloads") << list;

    wlntest::StreamEncoder e;
    const float app[4] = {1, 2, 3, 4};
    e.op(wlnOp_glColor3f).f32(0.25f).f32(1.0f).f32(0.0f);
    e.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glEnd);
    e.op(wlnOp_glMatrixMode).u32(GL_PROJECTION);
    e.op(wlnOp_glFrustum).f64(-1).f64(1).f64(-1).f64(1).f64(1).f64(100);
    e.op(wlnOp_glMatrixMode).u32(GL_MODELVIEW);
    // Nothing is bound without a context, so program 0 counts as each of the
    // known programs: parameter 5 is replaced by a row of the (empty) matrices,
    // parameter 9 is nobody's and passes on.
    e.op(wlnOp_glProgramLocalParameter4fvARB).u32(GL_VERTEX_PROGRAM_ARB).u32(5).array(app, 4);
    e.op(wlnOp_glProgramLocalParameter4fvARB).u32(GL_VERTEX_PROGRAM_ARB).u32(9).array(app, 4);
    wlntest::RecordedStream s;
    s.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    s.buffers.push_back({0, std::vector<uint8_t>(e.buffer().begin(), e.buffer().end())});
    ASSERT_TRUE(wlntest::writeRecordedStream(dir + "/stream.bin", s));

    wlntest::ChildOptions o;
    o.workDir = dir;
    o.timeout = std::chrono::seconds(30);
    o.env = {{"WLN_DISPLAY", dir + "/wall.cfg"},
             {"WLN_TRANSPORT", WLN_TEST_SRV_SCRIPT},
             {"WLN_SCRIPT_STREAM", dir + "/stream.bin"},
             {"WLN_SCRIPT_LOG", dir + "/transport.log"},
             {"WLN_OVERLOAD_FILE", dir + "/overloads"},
             {"WLN_TEST_DISPLAY_NAME", std::nullopt},
             {"WLN_TEST_OBSERVE", "1"},
             {"WLN_STEREO_FILE", dir + "/stereo.cfg"},
             {"WLN_GECONFIG_FILE", dir + "/none.cfg"},
             {"WLN_BIG_POINTS_SIZE", std::nullopt},
             {"WLN_STEREO_SEPARATION", std::nullopt},
             {"WLN_STEREO_PROTUBERANCE", std::nullopt},
             {"WLN_STEREO_MODE", std::nullopt},
             {"WLN_GOOGLEEARTH_MODE", std::nullopt},
             {"WLN_WLNPXS_ENABLE", std::nullopt},
             {"WLN_ROOT", std::nullopt}};
    std::vector<std::string> argv;
    if (std::string(WLN_TEST_EMULATOR) != "") argv.push_back(WLN_TEST_EMULATOR);
    argv.push_back(WLN_TEST_SERVER);
    wlntest::ChildResult r = wlntest::runChild(argv, o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;

    // Loaded in list order, each with its message.
    const std::string loads =
        "Failed to load earth_shader_fix.cfg file, attempting defaults.\n"
        "WLN server rendering on display localhost:0.0 using \"Google Earth(tm) Shaders\" Overload\n"
        "--WLN renderer on display localhost:0.0 has viewpoint STEREO_LEFT\n"
        "WLN server rendering on display localhost:0.0 using \"Big Points\" Overload... \n"
        "WLN server rendering on display localhost:0.0 using color inversion overload... \n"
        "WLN: Overloads loaded from <" +
        dir + "/overloads>\n";
    EXPECT_NE(r.err.find(loads), std::string::npos) << r.err;
    // The two colour plug-ins invert twice; the others pass the calls on.
    const std::string seen =
        "seen glColor3f 0.25 1 0\n"
        "seen glBegin 0\n"
        "seen glEnd\n"
        "seen glProgramLocalParameter4fvARB 0x8620 5 0 0 0 0\n"
        "seen glProgramLocalParameter4fvARB 0x8620 9 1 2 3 4\n";
    EXPECT_NE(r.err.find(loads + seen), std::string::npos) << r.err;
}

}  // namespace
