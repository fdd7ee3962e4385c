/*
 * Builds the opcode-indexed GL entry table in layers: a fatal default, pixel-streaming entries
 * when requested, the GL library, the server's overloads, then plug-ins. Each layer works on what
 * the earlier ones left, so the order of steps decides which entry wins. Copies taken between
 * layers preserve the table as it stood before the overloads and before the plug-ins.
 */
#include "wlnGLLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelEnv.h"
#include "wlnDispatch.h"
#include "wlnExitStatus.h"
#include "wlnOverloadLoader.h"
#include "wlnRuntimeMessages.h"
#include "wlnServerOverloads.h"

kelLibLoader* systemGLLibrary = nullptr;
kelLibLoader* pxsGLLibrary = nullptr;

const char* wlnSystemGLLibraryPath = WLN_SYSTEM_GL_LIBRARY;
const char* wlnFallbackGLLibraryPath = WLN_FALLBACK_GL_LIBRARY;

namespace {

const wlnProc kFatal = reinterpret_cast<wlnProc>(&_undefinedFunction);

#if defined(__LP64__)
const char kPxsFormat[] = "%s/pxs/lib64/libGL_PXS.so.1.0.0";
#else
const char kPxsFormat[] = "%s/pxs/lib/libGL_PXS.so.1.0.0";
#endif

}  // namespace

// On failure this returns null with glOpTable untouched, so the caller can try another path.
kelLibLoader* loadGLLibrary(const char* path) {
    kelLibLoader* lib = new kelLibLoader(path, false, false);
    if (!lib->isValid()) {
        wln::say::libraryNotLoaded(path, kelLibLoader::getErrorString());
        delete lib;
        return nullptr;
    }
    // Only slots still fatal are filled, so pixel-streaming entries survive; a name the library
    // lacks keeps the fatal handler, not null.
    for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
        if (glOpTable[i] == kFatal) {
            if (void* sym = lib->getSymbol(opNames[i])) {
                glOpTable[i] = reinterpret_cast<wlnProc>(sym);
            }
        }
    }
    return lib;
}

void initOpTables(bool client, bool pixelStreaming) {
    isClient = client;
    for (wlnProc& slot : glOpTable)
        slot = kFatal;

    if (pixelStreaming) {
        char root[1024];
        kelEnv::getString("KEL_ROOT", root, sizeof root, KEL_DEFAULT_ROOT);
        char path[1200];
        snprintf(path, sizeof path, kPxsFormat, root);
        kelLibLoader* lib = new kelLibLoader(path, false, false);
        if (!lib->isValid()) {
            wln::say::libraryNotLoaded(path, kelLibLoader::getErrorString());
            delete lib;
            wln::say::pixelSenderNotOpened(path);
            exit(WLN_EXIT_SETUP);
        }
        for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
            char name[128];
            // An opcode named glFlush is looked up as pxs_glFlush; without that symbol the slot
            // stays fatal for loadGLLibrary to fill.
            snprintf(name, sizeof name, "pxs_%s", opNames[i]);
            if (void* sym = lib->getSymbol(name)) {
                glOpTable[i] = reinterpret_cast<wlnProc>(sym);
            }
        }
        pxsGLLibrary = lib;
    }

    systemGLLibrary = loadGLLibrary(wlnSystemGLLibraryPath);
    if (systemGLLibrary == nullptr) {
        systemGLLibrary = loadGLLibrary(wlnFallbackGLLibraryPath);
    }
    if (systemGLLibrary == nullptr) {
        wln::say::hostGLNotOpened(wlnSystemGLLibraryPath, wlnFallbackGLLibraryPath);
        exit(WLN_EXIT_FAILURE);
    }

    // Must follow the GL library load, because pxs_init receives that loader.
    if (pixelStreaming) {
        void* init = pxsGLLibrary->getSymbol("pxs_init");
        if (init == nullptr) {
            wln::say::pixelSenderInitMissing();
            exit(WLN_EXIT_SETUP);
        }
        reinterpret_cast<void (*)(void*)>(init)(systemGLLibrary);
    }

    // Taken before installServerOverloads changes glOpTable, so these entries bypass every
    // overload.
    std::memcpy(system_glOpTable, glOpTable, sizeof glOpTable);
    installServerOverloads(glOpTable);
    // defaultOpTable is the table before any plug-in.
    std::memcpy(defaultOpTable, glOpTable, sizeof glOpTable);
    loadOverloads(nullptr);
}
