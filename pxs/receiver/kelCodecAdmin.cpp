/*
 * Builds the one shared codec registry on demand, fills it from the plug-in files of a directory,
 * and answers lookups by identifier. Both loading routes end in load(), which opens the library,
 * checks its version, calls its factory and files the manager. A manager's code lives in its
 * library, so the registry owns both and lets the manager go first. Selecting a codec for TCP or
 * UDP is a separate step that asks the manager's compressor what it supports.
 */
#include "kelCodecAdmin.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kelEnv.h"
#include "kelUtil.h"

#ifndef KEL_DEFAULT_ROOT
#define KEL_DEFAULT_ROOT "/opt/Quvera/kel"
#endif

namespace {

const char* const V = "PXS_VERBOSE";

// Guards only the creation and deletion of the instance; a pointer handed out is used after the
// lock is released.
std::mutex adminGuard;
kelCodecAdmin* adminInstance = nullptr;

}  // namespace

kelCodecAdmin* getCodecAdmin() {
    std::lock_guard<std::mutex> lock(adminGuard);
    if (!adminInstance) adminInstance = new kelCodecAdmin;
    return adminInstance;
}

// A later getCodecAdmin() starts with an empty registry, so the codecs must be loaded again.
void killCodecAdmin() {
    std::lock_guard<std::mutex> lock(adminGuard);
    delete adminInstance;
    adminInstance = nullptr;
}

const char* kelCodecAdmin::defaultSubdir() {
    return sizeof(void*) == 8 ? "lib64/" : "lib/";
}

kelCodecAdmin::kelCodecAdmin(const char* subdir) {
    kellprintf(1, V, "kelCodecAdmin::kelCodecAdmin()\n");
    std::snprintf(_subdir, sizeof _subdir, "%s", subdir ? subdir : "");
}

kelCodecAdmin::~kelCodecAdmin() {
    kellprintf(1, V, "kelCodecAdmin::~kelCodecAdmin()\n");
    // Managers first: none of their code may run after its library is gone.
    for (auto it = codecs.begin(); it != codecs.end(); it.forward_i())
        if (it->value) it->value->release();
    kelLibLoader* lib = nullptr;
    while (libraries.removeFirst(&lib))
        delete lib;
}

void kelCodecAdmin::getCodecDir(char* buffer, unsigned size) const {
    if (!buffer || size == 0) return;
    char root[1024];
    kelEnv::getString("KEL_ROOT", root, sizeof root, KEL_DEFAULT_ROOT);
    std::snprintf(buffer, size, "%s/codecs/%s", root, _subdir);
}

// A directory that cannot be opened yields 0 and does not end the process. Otherwise the result
// counts all registered managers, including those filed before this call.
unsigned kelCodecAdmin::loadCodecs() {
    char dir[1024];
    getCodecDir(dir, sizeof dir);
    DIR* d = opendir(dir);
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        std::size_t n = std::strlen(e->d_name);
        // The length test comes first: it keeps the suffix pointer inside the name and skips a
        // file called just ".so".
        if (n <= 3 || std::strcmp(e->d_name + n - 3, ".so") != 0) continue;
        char path[1024];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= int(sizeof path))
            continue;  // a path that does not fit is not opened cut short
        load(e->d_name, path);
    }
    closedir(d);
    return codecs.size();
}

kelCodecMgr* kelCodecAdmin::loadCodec(const char* fileName) {
    char dir[1024];
    char path[2048];
    getCodecDir(dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s%s", dir, fileName ? fileName : "");
    return load(fileName, path);
}

// The message is a printf format that receives name, got and the expected version in that order; a
// shorter format ignores the rest.
void kelCodecAdmin::fail(const char* message, const char* name, int got) {
    std::fprintf(stderr, message, name, got, KEL_CODEC_INTERFACE_VERSION);
    std::fprintf(stderr, "KEL PXS: Initialization failed ... exiting\n");
    std::fflush(stderr);
    // Other threads of the host may run: end without running exit handlers.
    _exit(20);
}

kelCodecMgr* kelCodecAdmin::load(const char* name, const char* path) {
    if (!name) name = "";
    auto* lib = new kelLibLoader(path, true, false);
    if (!lib->isValid()) {
        // The folder it was looked for in: the path up to the file's name.
        const char* slash = std::strrchr(path, '/');
        // For "/a/b.so" the last slash is at index 2, so 3 characters are printed: "/a/".
        const int folder = slash ? int(slash - path + 1) : 0;
        char line[2400];
        std::snprintf(line, sizeof line, "KEL PXS: Unable to load codec library: '%s' in %.*s\n", name, folder, path);
        fail("%s", line);
    }
    // The version is compared before the factory is looked up, so no manager is created through a
    // different interface.
    auto version = reinterpret_cast<kelCodecVersionFn>(lib->getSymbol(KEL_CODEC_VERSION_SYMBOL));
    if (!version) fail("KEL PXS: Unknown Codec library found: '%s'\n", name);
    if (version() != KEL_CODEC_INTERFACE_VERSION)
        fail("KEL PXS: Incompatible Codec versions for library '%s' (got %d, expected %d)\n", name, version());
    auto create = reinterpret_cast<kelCreateCodecMgrFn>(lib->getSymbol(KEL_CODEC_CREATE_SYMBOL));
    if (!create) fail("KEL PXS: Unable to locate manager factory function for library '%s'\n", name);
    kelCodecMgr* mgr = create();
    if (!mgr) fail("KEL PXS: Unable to create manager object for library '%s'\n", name);
    unsigned id = mgr->id();
    // The identifier is known only once the manager exists, so a duplicate is undone here: manager
    // first, then library, and the caller gets the registered one.
    auto it = codecs.find(id);
    if (it != codecs.end()) {
        mgr->release();
        delete lib;
        return it->value;
    }
    libraries.append(lib);
    codecs.insert(id, mgr);
    return mgr;
}

kelCodecMgr* kelCodecAdmin::getCodec(unsigned id) {
    // Bits 16 to 23 alone decide: 0x12E70003 shifted gives 0x12E7, masked 0xE7, so it is looked up
    // as the tiles codec.
    if (((id >> 16) & 0xFF) == 0xE7) id = KEL_CODEC_TILES;
    auto it = codecs.find(id);
    return it == codecs.end() ? nullptr : it->value;
}

namespace {

// The manager when its compressor reports the capability `which` (0: whole
// frames over TCP, 1: packets over UDP).
kelCodecMgr* capable(kelCodecMgr* mgr, int which) {
    // Null passes through, so selecting by an unregistered identifier ends in a refusal.
    if (!mgr) return nullptr;
    kelCompressor* comp = mgr->getCompressor();
    if (!comp) return nullptr;
    bool flags[3] = {false, false, false};
    comp->getInfo(flags[0], flags[1], flags[2]);
    return flags[which] ? mgr : nullptr;
}

}  // namespace

// A refusal returns null and leaves the earlier selection in place.
kelCodecMgr* kelCodecAdmin::setCodecTCP(kelCodecMgr* mgr) {
    if (kelCodecMgr* m = capable(mgr, 0)) return codecTCP = m;
    return nullptr;
}

kelCodecMgr* kelCodecAdmin::setCodecUDP(kelCodecMgr* mgr) {
    if (kelCodecMgr* m = capable(mgr, 1)) return codecUDP = m;
    return nullptr;
}
