// Probing a sender over UDP, as both receivers of a pixel stream do: the
// 40-byte probe with the token of the sender's header goes to the sender's UDP
// port, again after each wait, until the sender says on TCP that one came
// through (message 15). The waits grow from 100 ms by 100 ms to 1 s and stay
// there. The same socket then takes the sender's express packets, and only
// those from the sender's address.
//
// The library probes from its stream loop (the waits are its poll time-outs)
// on a socket bound to the first free port of a range; the farend program
// probes from its UDP thread on an unbound socket. The acknowledgement may
// come from another thread than the probes: the flag is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <sys/types.h>

#include "kelIPAddr.h"
#include "kelSocket.h"
#include "pxsHandshakeRecords.h"

class UdpProber {
public:
    static constexpr int FIRST_WAIT_MS = 100;
    static constexpr int WAIT_STEP_MS = 100;
    static constexpr int LONGEST_WAIT_MS = 1000;

    UdpProber();
    UdpProber(const UdpProber&) = delete;
    UdpProber& operator=(const UdpProber&) = delete;

    // The token the sender's header gave, and the sender: its address and UDP port.
    void setToken(const unsigned char (&token)[8]);
    void setSender(const kelIPAddr& address, int port);
    const kelIPAddr& senderAddress() const { return mSender; }
    int senderPort() const { return mPort; }

    // The socket: an unbound one, or one bound to the first free port of
    // [first, last]; false when there is none.
    bool openSocket();
    bool bindFirstFree(int first, int last);
    kelUDPSocket& socket() { return *mSocket; }

    // One probe to the sender; what the send returned.
    ssize_t sendProbe();
    const UDPProbeMsg& probe() const { return mProbe; }

    // The wait before the next probe, and the step to the next one.
    int waitMs() const { return mWaitMs; }
    void waited();

    // The sender has seen a probe: no more are sent.
    void acknowledge() { mAcked.store(true); }
    bool acknowledged() const { return mAcked.load(); }

    // Whether a datagram from `from` is the sender's.
    bool fromSender(const kelIPAddr& from) const { return from == mSender; }

private:
    std::unique_ptr<kelUDPSocket> mSocket;
    kelIPAddr mSender;
    int mPort = 0;
    UDPProbeMsg mProbe{};
    int mWaitMs = FIRST_WAIT_MS;
    std::atomic<bool> mAcked{false};
};
