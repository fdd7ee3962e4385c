// The Debian package of the build: made with cpack from the install rules,
// unpacked with dpkg -x into a scratch root, and run from there. Its version
// is the one its programs report; its dependencies are those of the libraries
// its files link and of the host GL the server loads at run time, the MPI
// plug-ins in packages of their own, each tied to the same version.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string field(const std::string& deb, const char* name) {
    const auto r = wlntest::runChild({"dpkg-deb", "-f", deb, name});
    return r.exited && r.status == 0 ? r.out : "";
}

TEST(DebianPackage, UnpackedServerPrintsItsUsage) {
    wlntest::TempDir tmp{"wln_package_"};
    ASSERT_TRUE(tmp.ok());
    wlntest::ChildOptions o;
    o.timeout = 280s;
    o.workDir = tmp.path();
    const auto made = wlntest::runChild({WLN_TEST_CPACK, "-G", "DEB", "--config",
                                         std::string(WLN_TEST_BINARY_DIR) + "/CPackConfig.cmake", "-B", tmp.path()},
                                        o);
    ASSERT_TRUE(made.exited && made.status == 0) << made.out << made.err;

    const std::string system = tmp.path() + "/quvera-kel_" WLN_TEST_VERSION "_amd64.deb";
    ASSERT_TRUE(fs::exists(system)) << made.out;
    EXPECT_EQ(field(system, "Version"), WLN_TEST_VERSION "\n");
    const std::string depends = field(system, "Depends");
    // libgl1: the render server loads the host GL (libGL.so.1) at run time.
    for (const char* lib : {"libx11-6", "libxext6", "libxtst6", "libdmx1", "libstdc++6", "libgl1"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
    EXPECT_EQ(depends.find("libopenmpi"), std::string::npos) << depends;
    // The demo draws its direct picture on an Xvfb of its own.
    EXPECT_NE(field(system, "Recommends").find("xvfb"), std::string::npos);
    const struct {
        const char* package;
        const char* library;
    } flavours[] = {{"quvera-kel-openmpi", "libopenmpi3"}, {"quvera-kel-mpich", "libmpich12"}};
    for (const auto& f : flavours) {
        const std::string deb = tmp.path() + "/" + f.package + "_" WLN_TEST_VERSION "_amd64.deb";
        EXPECT_EQ(field(deb, "Version"), WLN_TEST_VERSION "\n") << f.package;
        const std::string flavourDepends = field(deb, "Depends");
        EXPECT_NE(flavourDepends.find(f.library), std::string::npos) << flavourDepends;
        EXPECT_NE(flavourDepends.find("quvera-kel (= " WLN_TEST_VERSION ")"), std::string::npos) << flavourDepends;
    }

    const std::string root = tmp.path() + "/root";
    const auto unpacked = wlntest::runChild({"dpkg", "-x", system, root}, o);
    ASSERT_TRUE(unpacked.exited && unpacked.status == 0) << unpacked.err;
    const std::string prefix = root + WLN_TEST_PREFIX;
    const auto help = wlntest::runChild({prefix + "/bin/wln_server", "--help"});
    ASSERT_TRUE(help.exited) << help.err;
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "usage: wln_server [-h | --help | transport arguments]");
    EXPECT_TRUE(fs::exists(prefix + "/lib64/libwlntrn_srv_socket.so.1"));
    EXPECT_TRUE(fs::exists(prefix + "/codecs/lib64/libkel_jcl.so"));
    // The programs report the package's version.
    const auto gltest = wlntest::runChild({prefix + "/bin/gltest", "-h"});
    EXPECT_NE(gltest.out.find("gltest " WLN_TEST_VERSION "\n"), std::string::npos) << gltest.out;
    const auto demo = wlntest::runChild({prefix + "/bin/wln_demo", "--help"});
    EXPECT_TRUE(demo.exited && demo.status == 2) << demo.err;
    EXPECT_EQ(demo.err.rfind("usage: wln_demo ", 0), 0u) << demo.err;
}

}  // namespace
