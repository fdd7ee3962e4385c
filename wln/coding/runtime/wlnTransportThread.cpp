#include "wlnTransportThread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kelMutex.h"
#include "kelThread.h"
#include "wlnExitStatus.h"
#include "wlnRuntimeMessages.h"
#include "wlnSignals.h"
#include "wlnTransportPlugin.h"

namespace {

// The transport's thread; the plug-in supplies its body.
class TransportThread : public kelThread<ServerTransport> {
public:
    TransportThread() = default;
    ~TransportThread() override = default;
};

TransportThread transportThread;

dl_release_server_transport_t releaseFn = nullptr;

// Never destroyed: the exit handler and the signal thread may need it while
// static objects are being destroyed.
kelMutex& cleanupMutex() {
    static kelMutex* m = new kelMutex;
    return *m;
}
bool cleanupTaken = false;  // under cleanupMutex

// Where the main thread stands with respect to the transport.
enum { kDecodeOutside = 0, kDecodeInside = 1, kDecodeClosed = 2 };
std::atomic<int> decodeState{kDecodeOutside};
std::atomic<bool> signalShutdown{false};

// How long a signal's shutdown waits for the main thread to let go of the
// transport before it ends the process without releasing it.
constexpr auto kDecodeLeaveWait = std::chrono::seconds(2);

bool waitForDecodeToLeave() {
    int expected = kDecodeOutside;
    if (decodeState.compare_exchange_strong(expected, kDecodeClosed)) return true;
    auto deadline = std::chrono::steady_clock::now() + kDecodeLeaveWait;
    while (decodeState.load() != kDecodeClosed) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// After terminate the thread's body has ended or is about to; joining it keeps
// the thread from outliving the transport. A body that does not end in time is
// left alone, and so is a clean-up running on the transport thread itself.
void collectTransportThread() {
    if (!transportThread.started() || pthread_equal(pthread_self(), transportThread.getHandle())) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (transportThread.isRunning()) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    transportThread.join();
}

// Stops and releases the transport exactly once. On a signal the main thread
// may still be inside the transport, so the pointer stays set and the object
// alive until that thread has let go of it; one that does not in time (stuck
// in a GL call) keeps it, and the process ends regardless.
void cleanup(bool fromSignal) {
    cleanupMutex().lock();
    ServerTransport* t = transport;
    if (t == nullptr || cleanupTaken) {
        cleanupMutex().unlock();
        return;
    }
    cleanupTaken = true;
    if (!fromSignal) transport = nullptr;
    cleanupMutex().unlock();

    t->terminate();
    collectTransportThread();
    if (fromSignal) {
        if (!waitForDecodeToLeave()) return;
        cleanupMutex().lock();
        transport = nullptr;
        cleanupMutex().unlock();
    }
    if (releaseFn != nullptr) releaseFn(t);
}

// On a signal: the transport is shut down on the signal's thread.
void shutdownOnSignal() {
    signalShutdown.store(true);
    cleanup(true);
}

}  // namespace

bool createServerTransport(int argc, char** argv, kelList<char*>& hosts) {
    if (transport != nullptr) {
        wln::say::transportCreatedTwice();
        exit(WLN_EXIT_SETUP);
    }
    wlnTransportPlugin plugin;
    if (!wlnOpenTransportPlugin(&plugin)) return false;
    releaseFn = plugin.release;

    ServerTransport* t = plugin.create(argc, argv, 3, hosts);
    if (t == nullptr) {
        wln::say::transportNotCreated(plugin.path.c_str());
        return false;
    }
    transport = t;
    bool started = transportThread.start(t, &ServerTransport::svc) && t->waitForStart();
    if (!started) {
        wln::say::transportNotStarted();
        delete t;
        transport = nullptr;
        return false;
    }

    atexit(TransportCleanup);
    wlnInstallSignalHandlers(&shutdownOnSignal);
    return true;
}

void TransportCleanup() {
    cleanup(false);
}

bool wlnDecodeEnter() {
    int expected = kDecodeOutside;
    return decodeState.compare_exchange_strong(expected, kDecodeInside);
}

void wlnDecodeLeave() {
    decodeState.store(kDecodeClosed);
}

bool wlnSignalShutdown() {
    return signalShutdown.load();
}
