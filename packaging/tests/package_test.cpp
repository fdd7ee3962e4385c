// The Debian package of the build: made with cpack from the install rules,
// unpacked with dpkg -x into a scratch root, and run from there. Its version
// is the one its programs report; its dependencies are those of the libraries
// its files link and of the host GL the server loads at run time, the MPI
// plug-ins in packages of their own, each tied to the same version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    // wln_enable's default preferences carry that version and name the
    // installed MPI start script.
    std::ifstream prefs(prefix + "/wlnprefs");
    const std::string prefsText((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    EXPECT_NE(prefsText.find("<Version>" WLN_TEST_VERSION "</Version>"), std::string::npos) << prefsText;
    EXPECT_NE(prefsText.find("<MPIComm>" WLN_TEST_PREFIX "/wln/bin/wln_mpi_start</MPIComm>"), std::string::npos)
        << prefsText;
    // The programs report the package's version.
    const auto gltest = wlntest::runChild({prefix + "/bin/gltest", "-h"});
    EXPECT_NE(gltest.out.find("gltest " WLN_TEST_VERSION "\n"), std::string::npos) << gltest.out;
    const auto demo = wlntest::runChild({prefix + "/bin/wln_demo", "--help"});
    EXPECT_TRUE(demo.exited && demo.status == 0) << demo.err;
    EXPECT_EQ(demo.out.rfind("usage: wln_demo ", 0), 0u) << demo.out;
    // The system's top folder stays the system's: no package claims it, so
    // that dpkg does not try to remove it with the package.
    const std::string top = std::string(WLN_TEST_PREFIX).substr(0, std::string(WLN_TEST_PREFIX).find('/', 1));
    for (const char* package : {"quvera-kel", "quvera-kel-openmpi", "quvera-kel-mpich"}) {
        const std::string deb = tmp.path() + "/" + package + "_" WLN_TEST_VERSION "_amd64.deb";
        const auto listed = wlntest::runChild({"dpkg-deb", "-c", deb});
        ASSERT_TRUE(listed.exited && listed.status == 0) << listed.err;
        EXPECT_EQ(listed.out.find(" ." + top + "/\n"), std::string::npos) << package << ":\n" << listed.out;
        EXPECT_NE(listed.out.find(" ." + std::string(WLN_TEST_PREFIX) + "/\n"), std::string::npos) << package;
        const auto control = wlntest::runChild({"dpkg-deb", "-I", deb, "preinst"});
        EXPECT_NE(control.out.find("mkdir -p \"" + top + "\""), std::string::npos) << package << control.out;
    }
}

}  // namespace
