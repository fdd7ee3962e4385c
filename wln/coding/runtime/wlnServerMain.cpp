#include "wlnServerMain.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "DataBuffer.h"
#include "kelSocket.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnExitStatus.h"
#include "wlnGLLibrary.h"
#include "wlnModeFlags.h"
#include "wlnReadModeFlags.h"
#include "wlnRuntimeMessages.h"
#include "wlnTransportThread.h"
#include "wlnWallHosts.h"

namespace {

#if defined(__LP64__)
constexpr int kWordBits = 64;
#else
constexpr int kWordBits = 32;
#endif

// Sets swap interval 1 when asked to; the lookup is made in any case.
void setUpVSync() {
    typedef void (*AnyProc)();
    typedef AnyProc (*GetProcAddress)(const unsigned char*);
    typedef int (*SwapInterval)(int);
    auto getProc = reinterpret_cast<GetProcAddress>(system_glOpTable[wlnOp_glXGetProcAddress]);
    AnyProc swapInterval = getProc(reinterpret_cast<const unsigned char*>("glXSwapIntervalSGI"));
    if (WLN_VSYNC_VAR && swapInterval != nullptr) {
        wln::say::vsyncEnabled();
        reinterpret_cast<SwapInterval>(swapInterval)(1);
    }
}

// The signal's thread ends the process with its own status.
[[noreturn]] void waitForSignalExit() {
    for (;;)
        pause();
}

void decodeLoop(ServerTransport* t) {
    while (DataBuffer* b = t->popBuffer()) {
        if (b->swapBytes == 1) setNeedSwap(1);
        char* data = reinterpret_cast<char*>(b->data);
        char* end = data + (b->length > 0 ? b->length : 0);
        wlnDisplayListBufferBegin(data, end);
        decodeBuffer(data, b->length);
        // Recording lets go of the buffer before it goes back to the transport.
        wlnDisplayListBufferEnd(end);
        t->finishBuffer(b);
    }
}

}  // namespace

int wlnServerMain(int argc, char** argv) {
    // A request for help, as the only argument, is answered before anything starts.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        wln::say::usage();
        return 0;
    }
    wlnReadModeFlags();
    kelSocket::initSockets();

    wln::say::banner(kWordBits);

    kelList<char*> hosts;
    if (!wlnCollectHosts(hosts)) exit(WLN_EXIT_SETUP);
    if (!createServerTransport(argc, argv, hosts)) {
        wln::say::cannotInitServer();
        exit(WLN_EXIT_SETUP);
    }
    wlnFreeHosts(hosts);

    // From here on the transport is this thread's until the loop ends; a signal
    // that came first owns it already and ends the process.
    if (!wlnDecodeEnter()) waitForSignalExit();
    ServerTransport* t = transport;

    if (WLN_WLNPXS_ENABLE_VAR) {
        WLN_WLNPXS_HAS_VAR = true;
        if (t->serverIndex == 0) {
            WLN_WLN_ENABLE_VAR = false;  // the pixel node renders untiled
        } else {
            WLN_WLNPXS_ENABLE_VAR = false;
        }
    }

    initOpTables(false, WLN_WLNPXS_ENABLE_VAR);
    wlnInstallClaims(wlnAllClaimTables, wlnAllClaimTablesCount);
    setUpVSync();
    setNeedSwap(0);

    decodeLoop(t);
    wlnDecodeLeave();
    if (wlnSignalShutdown()) waitForSignalExit();

    TransportCleanup();
    kelSocket::finiSockets();
    return WLN_EXIT_DONE;
}
