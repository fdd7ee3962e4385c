/*
 * Patches glOpTable with plug-ins and can take the patches out again. loadOverloads resets the
 * table through unloadOverloads, runs the built-in plug-ins and then those of the list file, each
 * through loadOverloadFile, so a later one finds the earlier ones' entries in the table. The
 * handles, both state flags and the tables are shared without locking, so calls must not overlap.
 */
#include "wlnOverloadLoader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelEnv.h"
#include "wlnExitStatus.h"
#include "wlnModeFlags.h"
#include "wlnRuntimeMessages.h"

kelLibLoader* overloadHandles[kMaxOverloadHandles];
int numOverloadHandles = 0;
int overloadsLoaded = 0;
int overloadsEnabled = 0;

const char* wlnGoogleEarthPluginPath = WLN_GOOGLEEARTH_PLUGIN;
const char* wlnGoogleEarthConfigPath = WLN_GOOGLEEARTH_CONFIG;
const char* wlnStereoPluginPath = WLN_STEREO_PLUGIN;
const char* wlnStereoConfigPath = WLN_STEREO_CONFIG;

namespace {

// Longest line or path the loader takes, as in the list file's format.
constexpr size_t kLineSize = 260;

void dropTrailingNewline(char* s) {
    size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] == '\n') s[n - 1] = '\0';
}

// A name in double quotes loses them; returns where the name begins.
char* unquote(char* s) {
    // Without an opening quote the name stays as it is, a closing quote included. The result
    // points into the caller's buffer, so "a b.so" in quotes comes back as the same storage, one
    // character further on.
    if (s[0] != '"') return s;
    ++s;
    size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] == '"') s[n - 1] = '\0';
    return s;
}

}  // namespace

kelLibLoader* loadOverloadFile(const char* path) {
    char buf[kLineSize] = "";
    // The terminator needs a place too: 259 characters fit, while 260 leave buf empty and end in
    // the message below.
    if (std::strlen(path) < kLineSize) std::strcpy(buf, path);
    dropTrailingNewline(buf);
    const char* name = unquote(buf);

    // An empty name (a path too long for the buffer, or a bare "") must not reach
    // the loader, which would hand back the program itself.
    if (name[0] == '\0') {
        wln::say::overloadNotLoaded(path, "empty or too long a name");
        return nullptr;
    }
    kelLibLoader* lib = new kelLibLoader(name, false, false);
    if (!lib->isValid()) {
        const char* why = kelLibLoader::getErrorString();
        wln::say::overloadNotLoaded(path, why ? why : "");
        delete lib;
        return nullptr;
    }
    auto entry = reinterpret_cast<wlnOverloadEntry>(lib->getSymbol("Overload"));
    if (entry == nullptr) {
        wln::say::overloadEntryMissing(path);
        delete lib;
        return nullptr;
    }
    int result = entry(glOpTable, system_glOpTable);
    if (result != 0) {
        // The plug-in's slots may be half installed; it is its own judge of that.
        wln::say::overloadReturned(path, result);
    }
    // The caller owns the handle. Deleting it closes the library while glOpTable may still point
    // into it, so the table has to be restored along with it.
    return lib;
}

void loadGoogleEarthOverload() {
    // Set before the load, because the plug-in's entry runs inside loadOverloadFile.
    kelEnv::setDefault("WLN_GECONFIG_FILE", wlnGoogleEarthConfigPath, true);
    // Stays open for the whole run; only its messages tell of a failure.
    loadOverloadFile(wlnGoogleEarthPluginPath);
}

void loadStereoOverload() {
    kelEnv::setDefault("WLN_STEREO_FILE", wlnStereoConfigPath, true);
    loadOverloadFile(wlnStereoPluginPath);
}

void unloadOverloads() {
    // Slots of comment and blank lines are null, which delete accepts. Built-in plug-ins have no
    // slot here and stay open.
    for (int i = numOverloadHandles - 1; i >= 0; --i) {
        delete overloadHandles[i];  // closes the library
        overloadHandles[i] = nullptr;
    }
    numOverloadHandles = 0;
    std::memcpy(glOpTable, defaultOpTable, sizeof(wlnProc) * NUM_GL_FUNCTIONS);
    overloadsLoaded = 0;
    overloadsEnabled = 0;
}

void toggleOverloads() {
    if (overloadsLoaded == 0) return;
    const size_t size = sizeof(wlnProc) * NUM_GL_FUNCTIONS;
    if (overloadsEnabled == 1) {
        // Saving the patched table lets the overloads return without running any entry again.
        // loadOverloads leaves both flags at 1, so the first toggle comes here and fills
        // backupOpTable before the other branch reads it.
        std::memcpy(backupOpTable, glOpTable, size);
        std::memcpy(glOpTable, defaultOpTable, size);
        overloadsEnabled = 0;
    } else {
        std::memcpy(glOpTable, backupOpTable, size);
        overloadsEnabled = 1;
    }
}

void loadOverloads(const char* listFile) {
    unloadOverloads();
    // The reset above also wiped the built-in plug-ins' entries, so they are installed again on
    // each reload, and before the list so that its plug-ins can wrap them.
    if (WLN_GOOGLEEARTH_MODE_VAR) loadGoogleEarthOverload();
    if (WLN_STEREO_MODE_VAR) loadStereoOverload();

    char name[kLineSize] = "";
    // A listFile that is not null shuts out WLN_OVERLOAD_FILE, even when it is empty.
    if (listFile != nullptr) {
        if (std::strlen(listFile) < kLineSize) std::strcpy(name, listFile);
    } else if (const char* env = getenv("WLN_OVERLOAD_FILE")) {
        if (std::strlen(env) < kLineSize) std::strcpy(name, env);
    }
    if (name[0] == '\0') return;
    const char* file = unquote(name);

    FILE* in = fopen(file, "r");
    if (in == nullptr) {
        wln::say::overloadListNotOpened(file);
        exit(WLN_EXIT_FAILURE);
    }
    numOverloadHandles = 0;
    char line[kLineSize];
    while (fgets(line, sizeof line, in) != nullptr) {
        // Tested only once another line has been read: a file of 256 lines passes, and a 257th
        // ends the program even if it is a comment.
        if (numOverloadHandles == kMaxOverloadHandles) {
            wln::say::overloadListTooLong(file, kMaxOverloadHandles);
            exit(WLN_EXIT_FAILURE);
        }
        if (line[0] != '#' && line[0] != '\n') {
            dropTrailingNewline(line);
            kelLibLoader* lib = loadOverloadFile(unquote(line));
            if (lib == nullptr) exit(WLN_EXIT_FAILURE);
            overloadHandles[numOverloadHandles] = lib;
        }
        numOverloadHandles += 1;
    }
    fclose(in);
    wln::say::overloadsLoaded(file);
    overloadsLoaded = 1;
    overloadsEnabled = 1;
}
