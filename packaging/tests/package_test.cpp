// The Debian package of the build: made with cpack from the install rules,
// unpacked with dpkg -x into a scratch root, and run from there. Its
// dependencies are those of the libraries its files link, the MPI plug-ins in
// packages of their own.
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
    const std::string depends = field(system, "Depends");
    for (const char* lib : {"libx11-6", "libxext6", "libxtst6", "libdmx1", "libstdc++6"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
    EXPECT_EQ(depends.find("libopenmpi"), std::string::npos) << depends;
    const std::string openmpi = field(tmp.path() + "/quvera-kel-openmpi_" WLN_TEST_VERSION "_amd64.deb", "Depends");
    EXPECT_NE(openmpi.find("libopenmpi3"), std::string::npos) << openmpi;
    const std::string mpich = field(tmp.path() + "/quvera-kel-mpich_" WLN_TEST_VERSION "_amd64.deb", "Depends");
    EXPECT_NE(mpich.find("libmpich12"), std::string::npos) << mpich;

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
}

}  // namespace
