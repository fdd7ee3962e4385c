// A private scratch directory for one test: created under /tmp with mode 0700
// whatever the umask, and removed with everything in it when the object goes.
// Removal never follows a symbolic link out of the directory; with WLN_TEST_KEEP
// set in the environment the directory is left for a look after a failed test.
#pragma once

#include <string>

namespace wlntest {

class TempDir {
public:
    // /tmp/<prefix>XXXXXX
    explicit TempDir(const std::string& prefix = "wln_test_");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // False when the directory could not be made; path() is empty then.
    bool ok() const { return !_path.empty(); }
    const std::string& path() const { return _path; }
    // <path>/<name>
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

}  // namespace wlntest
