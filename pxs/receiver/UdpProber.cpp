/*
 * Holds the probe message, the socket and the growing wait for reaching a sender over UDP. Set the
 * token and sender and open or bind a socket before sendProbe(), which uses the socket without
 * checking for one.
 */
#include "UdpProber.h"

#include <algorithm>
#include <cstring>

UdpProber::UdpProber() {
    mProbe.type = PXS_PROBE_TYPE;
    mProbe.length = sizeof mProbe;
}

void UdpProber::setToken(const unsigned char (&token)[8]) {
    std::memcpy(mProbe.token, token, sizeof mProbe.token);
}

void UdpProber::setSender(const kelIPAddr& address, int port) {
    mSender = address;
    mPort = port;
}

bool UdpProber::openSocket() {
    mSocket = std::make_unique<kelUDPSocket>();
    return mSocket->getFd() >= 0;
}

bool UdpProber::bindFirstFree(int first, int last) {
    for (int port = first; port <= last; ++port) {
        auto s = std::make_unique<kelUDPSocket>();
        // Here a nonzero result from bind() means success. A socket that fails is closed as `s`
        // goes out of scope, and the next port gets a new one.
        if (s->getFd() >= 0 && s->bind(static_cast<unsigned short>(port)) != 0) {
            mSocket = std::move(s);
            return true;
        }
    }
    return false;
}

ssize_t UdpProber::sendProbe() {
    return mSocket->send(&mProbe, std::size_t(mProbe.length), mSender, static_cast<unsigned short>(mPort));
}

void UdpProber::waited() {
    // From 100 ms, nine calls reach 1000 ms; further calls change nothing.
    mWaitMs = std::min(mWaitMs + WAIT_STEP_MS, LONGEST_WAIT_MS);
}
