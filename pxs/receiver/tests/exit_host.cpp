// A host viewer as an application writes one: it loads the receiver library,
// starts a receiver for window 5, waits for its first frame and leaves through
// exit(0), with "dlclose" first or (with "exit") leaving the unload to the run
// time. Status: 0 through exit(0); 2 usage; 3 the library; 4 no frame.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pxsReceiverInterface.h"

namespace {

std::atomic<int> g_frames{0};

void frameReady(unsigned long) {
    g_frames.fetch_add(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "exit") != 0 && std::strcmp(argv[3], "dlclose") != 0)) {
        std::fprintf(stderr, "usage: exit_host <library> <payload> exit|dlclose\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto start = reinterpret_cast<decltype(&PXS_Startup)>(dlsym(lib, "PXS_Startup"));
    if (!start) return 3;
    if (start(5, "127.0.0.1", argv[2], static_cast<int>(std::strlen(argv[2])), &frameReady) != 1) return 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_frames.load() == 0) return 4;
    if (std::strcmp(argv[3], "dlclose") == 0) dlclose(lib);
    std::exit(0);
}
