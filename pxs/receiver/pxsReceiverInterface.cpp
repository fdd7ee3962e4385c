#include "pxsReceiverInterface.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "VYTPainter.h"
#include "decompressThread.h"
#include "farendRcvr.h"
#include "kelCodecAdmin.h"
#include "kelMap.h"
#include "kelUtil.h"

extern "C" {
int viewerWidth = 1600;
int viewerHeight = 1200;
int g_at_least_one_image = 0;
}

namespace {

const char* const V = "PXS_VERBOSE";

// The host's two maps and their lock. The lock is never held together with
// the receivers' lock.
struct HostMaps {
    std::mutex lock;
    kelMapBase<unsigned long, farendRcvr*>* windows = nullptr;
    kelMapBase<char*, farendRcvr*>* payloads = nullptr;  // keys: our own copies (malloc)
};

// Created on first use, freed by the library's shutdown.
std::mutex mapsGuard;
HostMaps* mapsInstance = nullptr;

HostMaps& maps() {
    std::lock_guard<std::mutex> guard(mapsGuard);
    if (!mapsInstance) mapsInstance = new HostMaps;
    return *mapsInstance;
}

std::mutex setupLock;
bool setupDone = false;
std::mutex finiLock;

// A payload as shown in the log: cut before its first ':', so that no key is written.
std::string shown(const char* payload) {
    std::string s = payload ? payload : "";
    return s.substr(0, s.find(':'));
}

void firstCall(const char* payloadKey, unsigned long window, PXS_FrameReadyFn callback) {
    std::lock_guard<std::mutex> guard(setupLock);
    if (setupDone) return;
    kellprintf(1, V, "PXS_Startup() payload is %s\n", shown(payloadKey).c_str());
    kellprintf(1, V, "PXS_Startup() window is %x\n", unsigned(window));
    setupDone = true;
    frameReady = callback;
    // No restart: a blocking call of a receiver thread returns on the signal.
    struct sigaction sa {};
    sa.sa_handler = &sig_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, nullptr);
    getCodecAdmin()->loadCodecs();
}

// Whether any window entry names the receiver; maps lock held.
bool hasWindow(HostMaps& m, farendRcvr* r) {
    for (auto it = m.windows->begin(); it != m.windows->end(); it.forward_i())
        if (it->value == r) return true;
    return false;
}

// Erases the payload entry under `it` and frees its key; maps lock held. The
// iterator is rewound.
void erasePayload(HostMaps& m, kelMapBase<char*, farendRcvr*>::iterator& it) {
    char* key = it->key;
    m.payloads->erase(it);
    std::free(key);
}

// Erases every payload entry for which drop(payload, receiver) holds and frees
// its key; maps lock held. An erase rewinds the walk to the first bucket.
template <class Drop>
void erasePayloadsIf(HostMaps& m, Drop drop) {
    if (!m.payloads) return;
    auto it = m.payloads->begin();
    while (it != m.payloads->end()) {
        if (drop(static_cast<const char*>(it->key), it->value)) erasePayload(m, it);
        if (it.forward_i() != 1) break;
    }
}

// Lets go of receivers whose streams have ended: no map names them afterwards,
// and they are joined and deleted outside both locks.
void joinCompleted() {
    std::vector<farendRcvr*> done = farendRcvr::takeCompleted();
    if (done.empty()) return;
    HostMaps& m = maps();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        for (farendRcvr* r : done) {
            if (m.windows)
                for (auto it = m.windows->begin(); it != m.windows->end(); it.forward_i())
                    if (it->value == r) it->value = nullptr;  // the window stays until PXS_Shutdown
            erasePayloadsIf(m, [r](const char*, farendRcvr* value) { return value == r; });
        }
    }
    for (farendRcvr* r : done) {
        kellprintf(1, V, "joinAllCompletedFarend() - joining %lx\n", (unsigned long)r);
        farendRcvr::joinAndDelete(r);
    }
}

}  // namespace

extern "C" void sig_handler(int) {}

extern "C" int PXS_Startup(unsigned long window, const char* host, void* payload, int length,
                           PXS_FrameReadyFn callback) {
    kellprintf(1, V, "PXS_Startup() win: %lx\n", window);
    if (!payload || length < 0) {
        kellprintf(1, V, "PXS_Startup() refusing a payload of length %d\n", length);
        return 0;
    }
    // The key is the first `length` bytes of the payload, up to a NUL; it is
    // looked up as it is stored.
    const char* text = static_cast<const char*>(payload);
    const std::string key(text, strnlen(text, std::size_t(length)));
    firstCall(key.c_str(), window, callback);
    // Receivers whose streams ended are forgotten first, so that their payload
    // starts a new one.
    joinCompleted();

    HostMaps& m = maps();
    farendRcvr* created = nullptr;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (!m.payloads) m.payloads = new kelMapBase<char*, farendRcvr*>(32);
        if (!m.windows) m.windows = new kelMapBase<unsigned long, farendRcvr*>(32);

        farendRcvr* rcvr = nullptr;
        auto found = m.payloads->find(const_cast<char*>(key.c_str()));
        if (found != m.payloads->end() && found->value && !found->value->mCompleted.load()) {
            rcvr = found->value;
            kellprintf(1, V, "PXS_Startup() retrieved old farendRcvr (%lx)\n", (unsigned long)rcvr);
        } else {
            if (found != m.payloads->end()) erasePayload(m, found);  // its receiver has ended
            kellprintf(1, V, "PXS_Startup() new sender detected via unique payload \t %s \n",
                       shown(key.c_str()).c_str());
            rcvr = created = new farendRcvr;
            m.payloads->insert(strdup(key.c_str()), rcvr);
            kellprintf(1, V, "PXS_Startup() created new farendRcvr (%lx)\n", (unsigned long)rcvr);
        }
        rcvr->mWindowsClosed.store(false);

        auto w = m.windows->find(window);
        if (w == m.windows->end()) {
            kellprintf(1, V, "PXS_Startup() server for window not found, entering this one (%lx)\n",
                       (unsigned long)rcvr);
            m.windows->insert(window, rcvr);
        } else if (w->value != rcvr) {
            kellprintf(1, V, "PXS_Startup() server for window changed to this one (%lx)\n", (unsigned long)rcvr);
            farendRcvr* old = w->value;
            w->value = rcvr;
            // The old receiver's last window went with it: it stops.
            if (old && !hasWindow(m, old)) old->mWindowsClosed.store(true);
            getVYTPainter()->restartWindowFrames(unsigned(window));
        }
        getVYTPainter()->createWindow(unsigned(window));

        erasePayloadsIf(m, [](const char* payload, farendRcvr* r) {
            if (!r || !r->mWindowsClosed.load()) return false;
            kellprintf(1, V, "PXS_Startup() removing farend %lx to clean up payload %s\n", (unsigned long)r,
                       shown(payload).c_str());
            r->deleteMe();
            return true;
        });
    }
    if (created) {
        created->initialize_via_vnc(host, key.c_str(), int(key.size()), callback);
        usleep(100000);
    }
    joinCompleted();
    kellprintf(1, V, "PXS_Startup(): finish\n");
    return 1;
}

extern "C" void PXS_RenderFrame(unsigned long window, void* buffer, int stride, PXS_Region* region) {
    getVYTPainter()->renderWindow(unsigned(window), buffer, stride, region);
}

extern "C" void PXS_Shutdown(unsigned long window) {
    kellprintf(1, V, "PXS_Shutdown() PXS_Receiver shutting down window %lx\n", window);
    getVYTPainter()->freeWindow(unsigned(window));
    HostMaps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = m.windows ? m.windows->find(window) : kelMapBase<unsigned long, farendRcvr*>::iterator{};
    if (!m.windows || w == m.windows->end()) {
        kellprintf(1, V, "PXS_Shutdown() ERROR  the window does not exist \n");
        return;
    }
    farendRcvr* r = w->value;
    m.windows->erase(w);
    if (r && !hasWindow(m, r)) {
        kellprintf(1, V, "PXS_Shutdown() farend %lx closed all windows, marking\n", (unsigned long)r);
        r->mWindowsClosed.store(true);
    }
    kellprintf(1, V, "PXS_Shutdown() finished\n");
}

extern "C" void PXS_SetRgbShifts() {
    kellprintf(1, V, "PXS_SetRgbShifts() WARNING: ignoring rgb shifts\n");
}

extern "C" void kel_receiver_lib_fini() {
    // The host's call and the unload finaliser may both come: the second finds
    // nothing left to stop.
    std::lock_guard<std::mutex> fini(finiLock);
    kellprintf(1, V, "kel_receiver_lib_fini() STOPPING FARENDS\n");
    const bool hadReceivers = farendRcvr::runningCount() + farendRcvr::completedCount() > 0;
    farendRcvr::joinAllFarend();
    if (hadReceivers) usleep(500000);
    kellprintf(1, V, "kel_receiver_lib_fini() STOPPING DECOMPRESSOR\n");
    killDecompressThread();
    kellprintf(1, V, "kel_receiver_lib_fini() STOPPING PAINTER\n");
    killVYTPainter();
    kellprintf(1, V, "kel_receiver_lib_fini() REMOVING CODEC MANAGER\n");
    killCodecAdmin();
    kellprintf(1, V, "kel_receiver_lib_fini() FREEING LAST DATA STRUCTURES\n");
    HostMaps& m = maps();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (m.payloads) {
            for (auto it = m.payloads->begin(); it != m.payloads->end(); it.forward_i())
                std::free(it->key);
            delete m.payloads;
            m.payloads = nullptr;
        }
        delete m.windows;
        m.windows = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(mapsGuard);
        delete mapsInstance;
        mapsInstance = nullptr;
    }
    {
        // A later start-up sets the library up again.
        std::lock_guard<std::mutex> guard(setupLock);
        setupDone = false;
        frameReady = nullptr;
    }
    kellprintf(1, V, "kel_receiver_lib_fini() FINISHED \n");
}

int pxsMappedWindows() {
    HostMaps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.windows ? int(m.windows->size()) : 0;
}

int pxsMappedPayloads() {
    HostMaps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.payloads ? int(m.payloads->size()) : 0;
}
