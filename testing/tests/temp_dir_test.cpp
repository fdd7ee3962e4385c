/*
 * Checks wlntest::TempDir over its lifetime: an inner scope creates the directory and inspects or
 * fills it, and the path saved outside that scope shows whether the destructor removed it. A
 * second TempDir holds link targets that must survive.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(p.c_str(), &st) == 0;
}

TEST(TempDir, ModeIs0700WhateverTheUmask) {
    // Under 0777 a plain mkdir with 0700 would give mode 0000.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        std::string path;
        {
            wlntest::TempDir dir("wln_tmpdir_");
            // Restored before the first assertion, since a failed ASSERT returns at once and would
            // leave the process with the changed mask.
            umask(old);
            ASSERT_TRUE(dir.ok());
            path = dir.path();
            EXPECT_EQ(path.rfind("/tmp/wln_tmpdir_", 0), 0u) << path;
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(dir.file("x"), path + "/x");
        }
        EXPECT_FALSE(exists(path));
    }
}

// Nested content goes; what links inside point to stays.
TEST(TempDir, RemovesEverythingInsideButNoLinkTarget) {
    wlntest::TempDir outside;
    ASSERT_TRUE(outside.ok());
    const std::string keptFile = outside.file("kept");
    const std::string keptDir = outside.file("keptdir");
    std::ofstream(keptFile) << "kept";
    ASSERT_EQ(mkdir(keptDir.c_str(), 0700), 0);
    std::ofstream(keptDir + "/inner") << "inner";

    std::string path;
    {
        wlntest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
        // b is unwritable but empty, so removing it needs write permission on a, not b.
        ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0500), 0);
        std::ofstream(dir.file("a/file")) << "x";
        ASSERT_EQ(symlink(keptFile.c_str(), dir.file("a/toFile").c_str()), 0);
        ASSERT_EQ(symlink(keptDir.c_str(), dir.file("toDir").c_str()), 0);
        ASSERT_EQ(symlink("/nonexistent/target", dir.file("dangling").c_str()), 0);
    }
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists(keptFile));
    EXPECT_TRUE(exists(keptDir + "/inner"));
}

}  // namespace
