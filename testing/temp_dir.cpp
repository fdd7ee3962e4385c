#include "temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace wlntest {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    std::string made(buf.data());
    // mkdtemp's mode passes through the umask; the tests rely on exactly 0700.
    if (chmod(made.c_str(), 0700) != 0) {
        std::error_code ec;
        std::filesystem::remove(made, ec);
        return;
    }
    _path = made;
}

TempDir::~TempDir() {
    // WLN_TEST_KEEP leaves the directory for a look after a failed test.
    if (_path.empty() || std::getenv("WLN_TEST_KEEP")) return;
    // remove_all deletes links themselves, not what they point to.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

}  // namespace wlntest
