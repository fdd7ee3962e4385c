/*
 * Turns the transport settings of the environment into a loaded shared library and the two
 * functions the server needs from it. The path is stored in the caller's struct before anything is
 * opened, so it is there for messages even when loading fails. Opening and the two symbol lookups
 * follow in order, and the first that fails prints its message and ends the attempt.
 */
#include "wlnTransportPlugin.h"

#include <dlfcn.h>

#include <cstring>

#include "kelEnv.h"
#include "wlnRuntimeMessages.h"

namespace {

#if defined(__LP64__)
const char kLibSuffix[] = "64";
#else
const char kLibSuffix[] = "";
#endif

const char* dlText() {
    // dlerror hands out the last error once and clears it, so this has to run right after the dl
    // call that failed; with nothing pending it returns null.
    const char* e = dlerror();
    return e ? e : "(none)";
}

}  // namespace

std::string wlnTransportPluginPath() {
    char root[1024];
    char which[1024];
    // Unset, the root is the installation's place that the build was
    // configured for, as KEL_ROOT's is.
    kelEnv::getString("WLN_ROOT", root, sizeof root, KEL_DEFAULT_ROOT);
    kelEnv::getString("WLN_TRANSPORT", which, sizeof which, "");
    const char* library = nullptr;
    if (which[0] == '\0' || std::strcmp(which, "MPI") == 0) {
        library = "libwlntrn_srv_mpi.so.1";
    } else if (std::strcmp(which, "OPENMPI") == 0) {
        library = "libwlntrn_srv_openmpi.so.1";
    } else if (std::strcmp(which, "SOCKET") == 0) {
        library = "libwlntrn_srv_socket.so.1";
    } else {
        // Any other value is taken as the library's path and WLN_ROOT plays no part in it.
        return which;
    }
    // With root /opt/wln and SOCKET, a 64-bit build gives
    // /opt/wln/lib64/libwlntrn_srv_socket.so.1.
    return std::string(root) + "/lib" + kLibSuffix + "/" + library;
}

bool wlnOpenTransportPlugin(wlnTransportPlugin* plugin) {
    plugin->path = wlnTransportPluginPath();
    const char* path = plugin->path.c_str();
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not at some later call.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        char which[1024];
        kelEnv::getString("WLN_TRANSPORT", which, sizeof which, "");
        // The last argument is true when the path was composed from a short name and false when
        // the user's value was the path itself.
        wln::say::transportNotOpened(path, dlText(), plugin->path != which);
        return false;
    }
    plugin->create = reinterpret_cast<dl_create_server_transport_t>(dlsym(lib, "dl_create_server_transport"));
    if (plugin->create == nullptr) {
        wln::say::transportSymbolMissing("dl_create_server_transport", path, dlText());
        return false;
    }
    plugin->release = reinterpret_cast<dl_release_server_transport_t>(dlsym(lib, "dl_release_server_transport"));
    if (plugin->release == nullptr) {
        wln::say::transportSymbolMissing("dl_release_server_transport", path, dlText());
        return false;
    }
    return true;
}
