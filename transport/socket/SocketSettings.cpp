/*
 * Turns environment variables into plain structs, with a default for each one that is unset, and
 * decides from the stream settings and the server count whether a buffer travels whole or in
 * slices.
 */
#include "SocketSettings.h"

#include "kelEnv.h"
#include "kelSocket.h"

namespace wlnsock {

StreamSettings readStreamSettings() {
    StreamSettings s;
    s.displayWay = normaliseFlag(kelEnv::getInt("WLN_DISPLAY_WAY", 1));
    s.displayFrom = normaliseFlag(kelEnv::getInt("WLN_DISPLAY_FROM", 1));
    s.dataThreshold = kelEnv::getInt("WLN_DISPLAY_DATA_TRESHOLD", 15000);
    return s;
}

int readStartTimeoutSec() {
    const int sec = kelEnv::getInt("WLN_SOCKET_START_TIMEOUT", 120);
    return sec > 0 ? sec : 120;
}

SocketSettings readSocketSettings() {
    SocketSettings s;
    s.disableSDP = kelEnv::getBool("WLN_DISABLE_SDP", false);
    s.socketBufferSize = kelEnv::getInt("WLN_SOCKET_BUFFER_SIZE", 655360);
    s.stream = readStreamSettings();
    s.firstPort = kelEnv::getInt("WLN_SOCKETS_PORT", 34567);
    s.startTimeoutSec = readStartTimeoutSec();
    if (!s.disableSDP && !kelSocket::sdpAvailable()) {
        kelSocket::fallBackToTcp();
        s.disableSDP = true;
    }
    return s;
}

bool travelsWhole(const StreamSettings& s, int numServers, int64_t length) {
    // The threshold itself already goes in slices: with the default 15000 and two servers, 14999
    // bytes travel whole and 15000 are cut.
    return s.displayFrom == 0 || s.displayWay == 0 || length < s.dataThreshold || numServers <= 1;
}

}  // namespace wlnsock
