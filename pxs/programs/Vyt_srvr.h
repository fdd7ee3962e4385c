// The farend's receiver server: joins the conference through the coordinator
// as a farend and serves each sender connection that the hand-shake hands
// over with a receiver of its own, in the hand-shake's thread. The stream's
// end ends the hand-shake too, so the program leaves once its stream is over.
#pragma once

#include "ReceiverProtocol.h"
#include "kelThread.h"

typedef struct _XDisplay Display;

class Vyt_rcvr;

class Vyt_srvr {
public:
    static constexpr int kFieldSize = 128;

    Vyt_srvr();
    ~Vyt_srvr();

    // Full-coordinator hand-shake in the calling thread.
    void run(const char* host, const char* nickname, const char* confid, const char* key);
    // The last hand-shake ended because the conference key was refused; its line
    // has been printed.
    bool keyRefused() const { return m_keyRefused; }
    // The last hand-shake's stream failed, or its key was refused: the farend
    // ends with status 1.
    bool failed() const { return m_failed || m_keyRefused; }
    // Single-sign-on start in the server's own thread.
    int initialize_via_vnc(const char* host, const char* payload);
    static int s_bridge_callback(void* server, int fd);
    static int s_receiver_thread(Vyt_srvr* server);

private:
    int bridge_callback(int fd);
    int receiver_thread();
    // Runs the conference hand-shake with the stored fields until it ends.
    void handshake();
    void store(char* field, const char* text);

    kelThread<Vyt_srvr> m_thread;
    char m_host[kFieldSize] = {};
    char m_confid[kFieldSize] = {};
    char m_key[kFieldSize] = {};
    char m_nickname[kFieldSize] = {};
    int m_miniPort = 0;
    bool m_keyRefused = false;
    bool m_failed = false;
    Vyt_rcvr* m_current = nullptr;
    pxs::HandshakeStop m_stop;
};

// The viewer's window by its title (PXS_VIEWER_TITLE, or "VNC: " when empty),
// searched depth first down to 8 levels; 0 when none matches.
unsigned long locateViewerWindow(Display* display);
