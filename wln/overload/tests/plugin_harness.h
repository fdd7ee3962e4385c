// Loading one overload plug-in into the two recording tables a render server
// would hand it, the way the server's loader does: dlopen, "Overload", then the
// live table and the real-GL table. Every load takes a fresh copy of the
// library file, so that each case starts with the plug-in's values as they are
// before any load, in one process.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wlnOpTables.h"
#include "wlnPluginTables.h"
#include "wlnRecordingTable.h"

namespace wlntest {

struct PluginLoad {
    int result = 0;                  // what Overload answered
    std::vector<int> liveChanged;    // slots of the live table that changed
    std::vector<int> realChanged;    // slots of the real-GL table that changed
    std::string out, err;            // what the plug-in wrote while loading
    std::vector<std::string> calls;  // calls that reached the tables while loading
};

// A call as "live glFrustum" or "real glGetIntegerv"; scalar arguments are not
// shown, tests look at them through recordedCalls().
std::string describe(const RecordedCall& c);
std::vector<std::string> describeCalls();

// Scalar argument i of a recorded call as a T.
template <class T>
T argAs(const RecordedCall& c, size_t i) {
    T v{};
    std::memcpy(&v, &c.args.at(i).bits, sizeof v);
    return v;
}

class PluginHarness : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets (or, with nullopt, removes) a variable for this test only.
    void setEnv(const std::string& name, const std::optional<std::string>& value);
    std::string writeFile(const std::string& name, const std::string& text);

    // Fills both tables, lets QVGetDisplayName answer displayName (null: the
    // system information is missing) and loads the plug-in (its file name in the
    // plug-in folder, e.g. "stereo_split.so").
    PluginLoad load(const std::string& plugin, const char* displayName);
    // Loads a further plug-in on top of the tables as they are.
    PluginLoad stack(const std::string& plugin);

    // An exported symbol of the last plug-in loaded.
    template <class T>
    T* symbol(const char* name) {
        return reinterpret_cast<T*>(symbolAddress(name));
    }
    void* symbolAddress(const char* name);

    template <class Fn>
    Fn liveEntry(int op) {
        return reinterpret_cast<Fn>(live_[op]);
    }

    wlnProc live_[NUM_GL_FUNCTIONS];
    wlnProc real_[NUM_GL_FUNCTIONS];
    TempDir dir_{"wln_overload_plugin_"};

private:
    PluginLoad run(const std::string& plugin);
    std::map<std::string, std::optional<std::string>> savedEnv_;
    void* handle_ = nullptr;
    int copies_ = 0;
};

}  // namespace wlntest
