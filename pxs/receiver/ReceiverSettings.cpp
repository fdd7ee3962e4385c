/*
 * Fills one flat settings record from environment variables, each with a fallback that applies
 * when the variable gives no value. The record is cleared first, then read field by field, and one
 * threshold is corrected at the end. Nothing is cached here, so another call reads the environment
 * again.
 */
#include "ReceiverSettings.h"

#include <climits>
#include <cstring>

#include "kelEnv.h"
#include "kelUtil.h"

#ifndef PXS_DEFAULT_CONFERENCE_ID
// A build that defines this macro itself keeps its own value; the same goes for the key.
#define PXS_DEFAULT_CONFERENCE_ID ""
#endif
#ifndef PXS_DEFAULT_CONFERENCE_KEY
#define PXS_DEFAULT_CONFERENCE_KEY ""
#endif

void readReceiverSettings(ReceiverSettings* s) {
    // Clearing by bytes is valid because the record holds only numbers and character arrays; a
    // member with a constructor would rule it out.
    std::memset(s, 0, sizeof *s);
    kelEnv::getString("DISPLAY", s->display, sizeof s->display, ":0.0");
    s->useVnc = kelEnv::getBool("PXS_USE_VNC", false);
    s->useIb = kelEnv::getBool("USE_IB", false);
    s->maxIbWrite = kelEnv::getInt("IB_MAX_WRITE", INT_MAX);
    // INT_MAX doubles as the sign that no limit was set, so setting exactly that value prints the
    // notice too. Without useIb the limit is not reported.
    if (s->useIb && s->maxIbWrite == INT_MAX)
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: Attention: IB_MAX_WRITE defaults to %d\n", INT_MAX);
    s->dualCoordinators = kelEnv::getBool("PXS_DUAL_COORDINATORS", false);
    kelEnv::getString("PXS_CONFERENCE_ID", s->conferenceId, sizeof s->conferenceId, PXS_DEFAULT_CONFERENCE_ID);
    kelEnv::getString("PXS_CONFERENCE_KEY", s->conferenceKey, sizeof s->conferenceKey, PXS_DEFAULT_CONFERENCE_KEY);
    s->disableBlock = kelEnv::getBool("PXS_DISABLE_BLOCK", false);
    s->disableSkip = kelEnv::getBool("PXS_DISABLE_SKIP", false);
    s->skipFraction = kelEnv::getDouble("PXS_SKIP_FRACTION", 1.0);
    s->skipIntercept = kelEnv::getDouble("PXS_SKIP_INTERCEPT", 0.0);
    s->skipThreshold = kelEnv::getInt("PXS_SKIP_THRESHOLD", 2);
    s->blockThreshold = kelEnv::getInt("PXS_BLOCK_THRESHOLD", 30);
    s->verbose = kelEnv::getBool("PXS_VERBOSE", false);
    s->blockVerbose = kelEnv::getBool("PXS_BLOCK_VERBOSE", false);
    s->skipVerbose = kelEnv::getBool("PXS_SKIP_VERBOSE", false);
    s->decompressInReceiveThread = kelEnv::getBool("PXS_DECOMPRESS_IN_RECEIVE_THREAD", false);
    s->listenAny = kelEnv::getBool("PXS_LISTEN_ANY", false);
    kelEnv::getString("PXS_LISTEN", s->listen, sizeof s->listen, "127.0.0.1");
    kelEnv::getString("PXS_VIEWER_TITLE", s->viewerTitle, sizeof s->viewerTitle, "");
    s->viewerWindowId = kelEnv::getInt("PXS_VIEWER_WINDOWID", 0);
    s->udpStartPort = kelEnv::getInt("PXS_UDP_START_PORT", 7400);
    // Values below 2 are raised: 0, 1 or -5 become 2, while 5 stays 5. blockThreshold is taken as
    // read.
    if (s->skipThreshold < 2) s->skipThreshold = 2;
}
