// The receiving end of one pixel stream. A receiver thread runs the
// hand-shake (mini-coordinator or full coordinator); the hand-shake calls the
// bridge with the connected descriptor, and the bridge serves the stream in
// that thread through a ReceiverConnection. Every receiver is in the
// ReceiverRegistry from its start until the host's thread joins it.
//
// Stopping (deleteMe) works whichever thread serves the stream and whatever
// it waits on: it sets the flag, shuts the stream socket down and stops the
// hand-shake, so that every blocking read and wait returns. The receiver
// thread ends once the hand-shake has returned; the receiver is then on the
// completed list, to be joined and deleted by the host's thread.
//
// The descriptor stays the conference side's: the receiver never closes it,
// and lets go of it before the bridge returns.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ReceiverProtocol.h"
#include "ReceiverSettings.h"
#include "kelThread.h"

class farendRcvr {
public:
    farendRcvr();
    virtual ~farendRcvr();
    farendRcvr(const farendRcvr&) = delete;
    farendRcvr& operator=(const farendRcvr&) = delete;

    // Parses host and payload (the payload text is `length` bytes at most,
    // never changed) and starts the receiver thread. Returns 1.
    int initialize_via_vnc(const char* host, const char* payload, int length, void (*callback)(unsigned long));

    // Fills mHost, mConfId, mKey, mNickname and mMiniPort from the host text
    // and the payload: "SingleSignOn<conference ID>:<key>%<mini-coordinator
    // port>", or the settings' conference ID and key for any other payload.
    void parseTarget(const char* host, const char* payload, int length);

    static int s_receiver_thread(farendRcvr* rcvr);
    int receiver_thread_fn();
    static int s_bridge_callback(void* context, int fd);
    int bridge_callback(int fd);

    // Stop request; returns at once.
    void deleteMe();

    // Joins and deletes every receiver whose stream has ended.
    static void joinAllCompletedFarend();
    // Library shutdown: stops, joins and deletes every receiver.
    static void joinAllFarend();
    // Takes the completed receivers off the completed list; the caller joins
    // and deletes them with joinAndDelete once it has let go of them.
    static std::vector<farendRcvr*> takeCompleted();
    static void joinAndDelete(farendRcvr* rcvr);
    static int runningCount();
    static int completedCount();
    // Receivers alive in the process (tests watch it go back to zero).
    static int liveCount() { return _live.load(); }

    // The full coordinator's port for hand-shakes; 0 (the default) takes the
    // conference protocol's own setting.
    static void setCoordinatorPort(int port) { _coordPort.store(port); }

    ReceiverSettings mEnv;
    char mHost[128] = {};
    char mConfId[128] = {};
    char mKey[128] = {};
    char mNickname[128] = {};
    int mMiniPort = 0;
    std::atomic<bool> mWindowsClosed{false};
    std::atomic<bool> mMustExit{false};
    std::atomic<bool> mCompleted{false};

private:
    kelThread<farendRcvr>* mReceiverThd = nullptr;
    pxs::HandshakeStop mStop;
    std::mutex mFdLock;  // guards mStreamFd against a stop shutting it down
    int mStreamFd = -1;

    static std::atomic<int> _live;
    static std::atomic<int> _coordPort;
};
