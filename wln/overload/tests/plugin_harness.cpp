/*
 * Runs a plug-in's Overload against two recording tables and reports what it changed, printed and
 * called. load refills the tables first, while stack keeps them so that plug-ins pile up; both end
 * in run, which copies the library, opens it and compares the tables before and after. Environment
 * changes go through setEnv, which remembers the old values for TearDown to restore. symbolAddress
 * looks only in the library opened last.
 */
#include "plugin_harness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "wlnOpcodes.h"

namespace wlntest {

namespace {

// Variables the plug-ins read; every test starts without them.
const char* const kPluginVariables[] = {"WLN_STEREO_FILE", "WLN_STEREO_SEPARATION", "WLN_STEREO_PROTUBERANCE",
                                        "WLN_GECONFIG_FILE", "WLN_BIG_POINTS_SIZE"};

std::vector<int> changedSlots(const wlnProc* before, const wlnProc* after) {
    std::vector<int> slots;
    for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
        if (before[i] != after[i]) slots.push_back(i);
    }
    return slots;
}

}  // namespace

std::string describe(const RecordedCall& c) {
    return std::string(c.table == kRealTable ? "real " : "live ") + opNames[c.op];
}

std::vector<std::string> describeCalls() {
    std::vector<std::string> out;
    for (const RecordedCall& c : recordedCalls())
        out.push_back(describe(c));
    return out;
}

void PluginHarness::SetUp() {
    ASSERT_TRUE(dir_.ok());
    for (const char* name : kPluginVariables)
        setEnv(name, std::nullopt);
}

void PluginHarness::TearDown() {
    for (const auto& [name, value] : savedEnv_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void PluginHarness::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its value; a later one would otherwise store the
    // test's own setting as the original. The value is copied because setenv may invalidate the
    // pointer from getenv.
    if (!savedEnv_.count(name)) {
        const char* old = getenv(name.c_str());
        savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string PluginHarness::writeFile(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

PluginLoad PluginHarness::load(const std::string& plugin, const char* displayName) {
    // Refilling drops the wrappers of any plug-in loaded earlier in the test.
    fillPluginTables(live_, real_);
    pluginGL().displayName = displayName;
    return run(plugin);
}

PluginLoad PluginHarness::stack(const std::string& plugin) {
    return run(plugin);
}

PluginLoad PluginHarness::run(const std::string& plugin) {
    PluginLoad r;
    // A copy of its own: dlopen hands back an already loaded library, values and all.
    const std::string copy = dir_.file(std::to_string(copies_++) + "_" + plugin);
    std::error_code ec;
    std::filesystem::copy_file(std::string(WLN_TEST_PLUGIN_DIR) + "/" + plugin, copy, ec);
    EXPECT_FALSE(ec) << ec.message();
    // RTLD_LOCAL keeps the names of several loaded plug-ins apart, as each exports Overload;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (handle_ == nullptr) return r;
    auto entry = reinterpret_cast<int (*)(wlnProc*, wlnProc*)>(dlsym(handle_, "Overload"));
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return r;

    // Overload edits the tables in place, so the comparison needs copies taken beforehand.
    wlnProc liveBefore[NUM_GL_FUNCTIONS], realBefore[NUM_GL_FUNCTIONS];
    std::memcpy(liveBefore, live_, sizeof live_);
    std::memcpy(realBefore, real_, sizeof real_);
    recordedCalls().clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.result = entry(live_, real_);
    // C output may still sit in the buffer and would be missing from the captured text.
    fflush(stdout);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.liveChanged = changedSlots(liveBefore, live_);
    r.realChanged = changedSlots(realBefore, real_);
    r.calls = describeCalls();
    // The calls made while loading are kept in r.calls; clearing lets a test count its own from
    // index 0.
    recordedCalls().clear();
    return r;
}

void* PluginHarness::symbolAddress(const char* name) {
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    EXPECT_NE(p, nullptr) << name;
    return p;
}

}  // namespace wlntest
