#include "farendRcvr.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

#include "ReceiverConnection.h"
#include "ReceiverRegistry.h"
#include "kelUtil.h"
#include "kelVersion.h"

std::atomic<int> farendRcvr::_live{0};
std::atomic<int> farendRcvr::_coordPort{0};

namespace {

const char* const V = "PXS_VERBOSE";

constexpr int SOCKET_BUFFER = 0x100000;

// Copies text into a 128-byte field: a text of 128 characters or more gives
// an empty field.
void copyField(char (&field)[128], const char* text, std::size_t length) {
    if (length >= sizeof field) length = 0;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

farendRcvr::farendRcvr() {
    ++_live;
    kellprintf(1, V, "farendRcvr::farendRcvr() 0x%p \n", static_cast<void*>(this));
    readReceiverSettings(&mEnv);
}

farendRcvr::~farendRcvr() {
    delete mReceiverThd;
    --_live;
}

void farendRcvr::parseTarget(const char* host, const char* payload, int length) {
    if (!host) host = "";
    const std::size_t payloadLength = payload && length > 0 ? strnlen(payload, std::size_t(length)) : 0;
    const std::string text(payload ? payload : "", payloadLength);

    copyField(mHost, host, std::strlen(host));
    static const char SSO[] = "SingleSignOn";
    if (text.compare(0, sizeof SSO - 1, SSO) == 0) {
        std::string rest = text;
        mMiniPort = 0;
        const std::size_t percent = rest.find('%');
        if (percent != std::string::npos) {
            mMiniPort = std::atoi(rest.c_str() + percent + 1);
            rest.resize(percent);
        }
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos)
            copyField(mKey, rest.c_str() + colon + 1, rest.size() - colon - 1);
        else
            mKey[0] = '\0';
        const std::size_t idEnd = colon != std::string::npos ? colon : rest.size();
        copyField(mConfId, rest.c_str() + sizeof SSO - 1, idEnd - (sizeof SSO - 1));
    } else {
        copyField(mConfId, mEnv.conferenceId, std::strlen(mEnv.conferenceId));
        copyField(mKey, mEnv.conferenceKey, std::strlen(mEnv.conferenceKey));
        mMiniPort = 0;
    }
    copyField(mNickname, host, std::strlen(host));
    if (char* colon = std::strchr(mHost, ':')) *colon = '\0';
}

int farendRcvr::initialize_via_vnc(const char* host, const char* payload, int length, void (*)(unsigned long)) {
    kellprintf(1, V, "KEL PXS: receiver library (%d-bit), version " KEL_BUILD_NUMBER ", release KEL " KEL_RELEASE "\n",
               int(sizeof(void*) * 8));
    parseTarget(host, payload, length);
    ReceiverRegistry::enter(this);
    mReceiverThd = new kelThread<farendRcvr>;
    if (!mReceiverThd->start(this, &farendRcvr::s_receiver_thread)) {
        // No thread: the receiver is over before it began.
        mCompleted.store(true);
        ReceiverRegistry::complete(this);
    }
    return 1;
}

int farendRcvr::s_receiver_thread(farendRcvr* rcvr) {
    rcvr->receiver_thread_fn();
    return 0;
}

int farendRcvr::receiver_thread_fn() {
    kellprintf(1, V, "---- receiver_thread_fn() %lx\n", (unsigned long)this);
    pxs::HandshakeRequest r;
    r.host = mHost;
    r.nickname = mNickname;
    r.confid = mConfId;
    r.key = mKey;
    r.miniPort = mMiniPort;
    r.coordPort = _coordPort.load();
    r.bridge = &farendRcvr::s_bridge_callback;
    r.context = this;
    if (!mMustExit.load()) pxs::receiverHandshake(r, &mStop);
    // Whether the stream ran or the hand-shake failed, this receiver is over:
    // its payload may start a new one. Nothing touches it after the move.
    mCompleted.store(true);
    ReceiverRegistry::complete(this);
    return 0;
}

int farendRcvr::s_bridge_callback(void* context, int fd) {
    return static_cast<farendRcvr*>(context)->bridge_callback(fd);
}

int farendRcvr::bridge_callback(int fd) {
    kellprintf(1, V, "bridge_callback() - for %lx\n", (unsigned long)this);
    {
        std::lock_guard<std::mutex> guard(mFdLock);
        mStreamFd = fd;
        if (mMustExit.load()) ::shutdown(fd, SHUT_RDWR);
    }
    int on = 1, size = SOCKET_BUFFER;
    linger lg{1, 0};
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    {
        ReceiverConnection connection(fd);
        connection.serve({mHost, &mEnv, &mMustExit, &mWindowsClosed});
    }
    mCompleted.store(true);
    std::lock_guard<std::mutex> guard(mFdLock);
    mStreamFd = -1;
    return fd;
}

void farendRcvr::deleteMe() {
    mMustExit.store(true);
    {
        std::lock_guard<std::mutex> guard(mFdLock);
        if (mStreamFd >= 0) ::shutdown(mStreamFd, SHUT_RDWR);
    }
    // No signal is sent to the receiver thread: every wait it can be in ends
    // through the flag, the shut-down stream or the hand-shake's stop, and a
    // signal that lands while that thread starts one of its own (the UDP
    // reader) has killed the process under emulation.
    mStop.request();
}

std::vector<farendRcvr*> farendRcvr::takeCompleted() {
    return ReceiverRegistry::takeCompleted();
}

void farendRcvr::joinAndDelete(farendRcvr* r) {
    if (r->mReceiverThd) r->mReceiverThd->join();
    delete r;
}

void farendRcvr::joinAllCompletedFarend() {
    for (farendRcvr* r : takeCompleted()) {
        kellprintf(1, V, "joinAllCompletedFarend() - joining %lx\n", (unsigned long)r);
        joinAndDelete(r);
    }
}

void farendRcvr::joinAllFarend() {
    kellprintf(1, V, "joinAllFarend()\n");
    std::vector<farendRcvr*> running, completed;
    ReceiverRegistry::takeAll(running, completed);
    for (farendRcvr* r : completed) {
        kellprintf(1, V, "joinAllFarend() - joining %lx\n", (unsigned long)r);
        joinAndDelete(r);
    }
    // Every receiver is asked first, so that they all stop at once.
    for (farendRcvr* r : running) {
        kellprintf(1, V, "joinAllFarend() - stopping %lx\n", (unsigned long)r);
        r->deleteMe();
    }
    for (farendRcvr* r : running)
        joinAndDelete(r);
    // Nothing is left to use the lists; a later start-up (after a host's
    // explicit shutdown) makes new ones.
    ReceiverRegistry::release();
}

int farendRcvr::runningCount() {
    return ReceiverRegistry::runningCount();
}

int farendRcvr::completedCount() {
    return ReceiverRegistry::completedCount();
}
