/*
 * Holds the wording of what the socket transport reports on stderr, so that the code which detects
 * a condition need not carry the text. The functions print one fixed or filled-in message and
 * return nothing; acting on the condition stays with the caller, even where the text announces a
 * consequence. The IoMessages tables at the end are handed to transferAll or its wrappers, which
 * pick the entry that fits the failure. String arguments go in through %s, so they must not be
 * null, and a percent sign inside them prints as it is.
 */
#include "SocketMessages.h"

#include <cstdio>

namespace wlnsock::say {

void noServerId() {
    std::fputs("KEL WLN ERROR: cannot get serverID\n", stderr);
}

// Valid ids start at 1 because 0 stands for the application side in the relay tree; with 4 servers
// both 0 and 5 are out of range.
void serverIdOutOfRange(int id, int servers) {
    std::fprintf(stderr, "KEL WLN ERROR: server id %d is not between 1 and %d\n", id, servers);
}

void startingServer(int id, const char* address, int port) {
    std::fprintf(stderr, "WLN: starting server idx %d and connecting to %s:%d\n", id, address, port);
}

// Carries no "WLN:" prefix, and neither does dataPortBound, so a log filter on that prefix misses
// both.
void waitingForConnection() {
    std::fputs("waiting for a connection\n", stderr);
}

void acceptFailed() {
    std::fputs("KEL WLN ERROR: receiving connection.\n", stderr);
}

void registrationUnreadable() {
    std::fputs("KEL WLN ERROR: reading rendering server data.\n", stderr);
}

void peerWrongId() {
    std::fputs("KEL WLN ERROR: reading rendering server data - wrong id.\n", stderr);
}

// The two addresses fit the buffers that peerIs fills, in the same order. It fills them only when
// it returns false, so print them only after a mismatch.
void peerWrongAddress(int id, const char* got, const char* want) {
    std::fprintf(stderr,
                 "KEL WLN ERROR: reading rendering server data - wrong id: server %d connected from %s, "
                 "expected %s.\n",
                 id, got, want);
}

void setUpAckNotSent() {
    std::fputs("KEL WLN ERROR: sending initialization ACK.\n", stderr);
}

void hostUnknown(const char* host) {
    std::fprintf(stderr, "KEL WLN ERROR: host %s is unknown\n", host);
}

void noBarrierPort() {
    std::fputs("KEL WLN ERROR: cannot find a free port for barrier socket\n", stderr);
}

void libraryUnreachable() {
    std::fputs("KEL WLN ERROR: connecting socket to library.\n", stderr);
}

void registrationNotSent() {
    std::fputs("KEL WLN ERROR: sending rendering server data.\n", stderr);
}

void tableLengthUnreadable() {
    std::fputs("KEL WLN ERROR: reading rendering server list len.\n", stderr);
}

// A multiple of three is reported as a host count: 6 words for 3 servers reads as 2 hosts given
// and 3 needed, and 3 words as "1 host". Other lengths, such as 7, are printed as raw words. The
// sign test is needed because -3 % 3 is also 0 and would otherwise be shown as -1 hosts.
void tableLengthWrong(int words, int servers, const char* wallFile) {
    // Three words a server: the application side names one host for each server it started.
    if (words >= 0 && words % 3 == 0)
        std::fprintf(stderr,
                     "KEL WLN ERROR: the application side gave %d host%s, but the wall file %s needs %d, one for "
                     "each of its lines.\n",
                     words / 3, words == 3 ? "" : "s", wallFile, servers);
    else
        std::fprintf(stderr, "KEL WLN ERROR: reading rendering server list len: %d words for %d servers.\n", words,
                     servers);
}

void tableUnreadable() {
    std::fputs("KEL WLN ERROR: reading rendering server list.\n", stderr);
}

// The index is printed as given, so whether the log counts from 0 or from 1 is decided by the
// caller; the same goes for the other messages that take an index.
void peerUnreachable(int index) {
    std::fprintf(stderr, "KEL WLN ERROR: connecting socket to rendering server %d.\n", index);
}

void peerIdNotSent(int index) {
    std::fprintf(stderr, "KEL WLN ERROR: sending rendering server data to %d.\n", index);
}

void barrierUnreachable() {
    std::fputs("KEL WLN ERROR: connecting barrier socket.\n", stderr);
}

void barrierIdNotSent() {
    std::fputs("KEL WLN ERROR: writing to barrier socket.\n", stderr);
}

// A different displayFrom changes the relay tree itself. Of 4 servers, server 2 receives from 0
// with displayFrom 1 but from 1 with displayFrom 0, so the two sides would disagree about who
// sends to whom. That is why this text, unlike framingDiffers, offers no way to carry on.
void framingFromDiffers(int senderFrom, int ownFrom) {
    std::fprintf(stderr,
                 "KEL WLN ERROR: the application side uses WLN_DISPLAY_FROM %d and this server %d; the "
                 "stream cannot be followed.\n",
                 senderFrom, ownFrom);
}

// Whether a buffer is sliced can be read from the mark in its header, so a server can go by the
// sender's choice here. The text promises that it does, and the caller has to keep to it.
void framingDiffers() {
    std::fputs(
        "KEL WLN ERROR: WLN_DISPLAY_WAY or WLN_DISPLAY_DATA_TRESHOLD differ from the application side's; "
        "following the application side.\n",
        stderr);
}

// Only reports; the caller must end the stream, as the text says it will.
void noBufferFor(int bytes) {
    std::fprintf(stderr, "KEL WLN ERROR: no buffer for %d bytes; ending the stream.\n", bytes);
}

void allGatherPartRefused(int bytes) {
    std::fprintf(stderr, "KEL WLN ERROR: all-gather of %d bytes a part refused.\n", bytes);
}

void allGatherNoMemory() {
    std::fputs("KEL WLN ERROR: out of memory in all-gather.\n", stderr);
}

void allGatherLengthsRefused() {
    std::fputs("KEL WLN ERROR: all-gather lengths refused.\n", stderr);
}

void endNotSent() {
    std::fputs("KEL WLN ERROR: cannot send the end of the stream.\n", stderr);
}

void serversLost() {
    std::fputs("KEL WLN ERROR: lost the render servers; pending and later requests fail.\n", stderr);
}

void startCommandTooLong(const char* host) {
    std::fprintf(stderr, "KEL WLN ERROR: the start command for host %s is too long.\n", host);
}

void startCommandHangs(const char* host) {
    std::fprintf(stderr, "KEL WLN ERROR: the start command for host %s does not return.\n", host);
}

void serverNotRegistered(int id, int seconds) {
    std::fprintf(stderr, "KEL WLN ERROR: render server %d did not register within %d seconds.\n", id, seconds);
}

// The account is the whole sentence without prefix or newline, both of which are added here.
// serverStopped prints in the same form, so only the account tells the two cases apart in a log.
void serverEndedAtStart(const char* account) {
    std::fprintf(stderr, "KEL WLN ERROR: %s\n", account);
}

void serverStopped(const char* account) {
    std::fprintf(stderr, "KEL WLN ERROR: %s\n", account);
}

void startStopped() {
    std::fputs("KEL WLN ERROR: the start of the render servers was stopped.\n", stderr);
}

void registrationWrongId(int id) {
    std::fprintf(stderr, "KEL WLN ERROR: reading rendering server data - wrong id %d.\n", id);
}

void registrationWrongAddress(int id, const char* got, const char* want) {
    std::fprintf(stderr,
                 "KEL WLN ERROR: reading rendering server data - wrong id %d: connection from %s, expected %s.\n", id,
                 got, want);
}

void registrationWrongPorts(int id) {
    std::fprintf(stderr, "KEL WLN ERROR: reading rendering server data - wrong ports from %d.\n", id);
}

void noHostname() {
    std::fputs("KEL WLN ERROR: cannot get my hostname\n", stderr);
}

void hostnameUnresolved(const char* name) {
    std::fprintf(stderr, "KEL WLN ERROR: cannot solve my hostname \"%s\"\n", name);
}

void noHosts() {
    std::fputs("KEL WLN ERROR: no render server hosts.\n", stderr);
}

void hostNameInvalid(const char* name) {
    std::fprintf(stderr, "KEL WLN ERROR: host name \"%s\" is not valid\n", name);
}

void dataPortBound(int port) {
    std::fprintf(stderr, "data socket bind to port %d\n", port);
}

void listening(int port) {
    std::fprintf(stderr, "WLN: listening on socket %d.\n", port);
}

void awaitingServers() {
    std::fputs("WLN: awaiting connections from render server nodes\n", stderr);
}

void serversConnected() {
    std::fputs("WLN: connected to all render server nodes\n", stderr);
}

void tableLengthNotSent(int index) {
    std::fprintf(stderr, "KEL WLN ERROR: writing tlistlen to server %d.\n", index);
}

void tableNotSent(int index) {
    std::fprintf(stderr, "KEL WLN ERROR: writing tlist to server %d.\n", index);
}

void setUpAckUnreadable(int index) {
    std::fprintf(stderr, "KEL WLN ERROR: reading ack from server %d.\n", index);
}

// Prints two lines but only the first has the error prefix, so a search for the prefix alone loses
// the advice in the second.
void firstAnswerLost() {
    std::fputs(
        "KEL WLN ERROR: receiveData(): Unable to communicate.\nRendering server has exited! Check \"xhost "
        "settings\" or \"xinetd permissions\" on the rendering server (see KEL manual).\n",
        stderr);
}

void answerUnreadable(int got, int left) {
    std::fprintf(stderr, "KEL WLN ERROR: receiveData(): reading from rendering server (got %d of size %d)\n", got,
                 left);
}

// The log path is part of the text and refers to the render server's host, not to the one printing
// this. It has to follow if that log moves.
void syncAckLost() {
    std::fputs(
        "KEL WLN ERROR: syncReceive(): Rendering server has exited! Check /tmp/wlnsvrlog.txt on the "
        "rendering server for more information.\n",
        stderr);
}

void answerRefused(int bytes) {
    std::fprintf(stderr, "KEL WLN ERROR: answer of %d bytes refused.\n", bytes);
}

void gatherPartRefused(int bytes) {
    std::fprintf(stderr, "KEL WLN ERROR: gather of %d bytes a part refused.\n", bytes);
}

void gatheredLengthsRefused() {
    std::fputs("KEL WLN ERROR: gathered lengths refused.\n", stderr);
}

// Takes the reason as finished text rather than reading errno here, where calls made in between
// could already have changed it.
void startCommandNotRun(const char* host, const char* why) {
    std::fprintf(stderr, "KEL WLN ERROR: cannot run the start command for host %s: %s\n", host, why);
}

// listenOnFreePort prints this same text itself, and that of noFreePort too, so a change of
// wording must be made in both files to keep them alike.
void sdpNotBound() {
    std::fputs("KEL WLN ERROR: cannot bind SDP socket; reverting to TCP socket transport.\n", stderr);
}

void noFreePort(const char* type) {
    std::fprintf(stderr, "KEL WLN ERROR (type: %s): cannot find a free port\n", type);
}

// Entries are positional: poll, except, read, write. They are printed with fputs, so a placeholder
// would appear literally, and no server number can be filled in. The poll text also appears when a
// deadline passes. A const at namespace scope is local to its file unless an earlier declaration
// says extern, so other files depend on such a declaration.
const IoMessages kRelayMsgs = {"KEL WLN ERROR: sendRawData() in select\n",
                               "KEL WLN ERROR: sendRawData() writing to rendering servers\n",
                               "KEL WLN ERROR: sendRawData() writing to rendering servers\n",
                               "KEL WLN ERROR: sendRawData() writing to rendering servers\n"};

// The null write entry makes a failed write silent, though transferAll still returns Failed. It
// suits transfers that only receive, as do kHeaderMsgs, kWholeMsgs and kSliceInMsgs.
const IoMessages kStartMsgs = {"KEL WLN ERROR: error detected in receive_buffer()\n", "in child socket",
                               "ERROR: parent closed socket.\n", nullptr};

const IoMessages kHeaderMsgs = {"KEL WLN ERROR: error detected in receive_buffer()\n", "ERROR: in parent socket",
                                "ERROR: reading header.\n", nullptr};

const IoMessages kWholeMsgs = {"KEL WLN ERROR: error detected in receive_buffer()\n", "WAIT_WHOLE_DATA in child socket",
                               "WAIT_WHOLE_DATA ERROR: reading data.\n", nullptr};

const IoMessages kSliceInMsgs = {"KEL WLN ERROR: error detected in receive_buffer()\n",
                                 "WAIT_SHUFFLE_DATA_IN in child socket", "WAIT_SHUFFLE_DATA_IN ERROR: reading data.\n",
                                 nullptr};

// Has both a read and a write text, so it can serve a transfer that sends and receives in the same
// call.
const IoMessages kSliceOutMsgs = {
    "KEL WLN ERROR: error detected in receive_buffer()\n", "WAIT_SHUFFLE_DATA_OUT in child socket",
    "WAIT_SHUFFLE_DATA_OUT ERROR: reading data.\n", "WAIT_SHUFFLE_DATA_OUT ERROR: writing data.\n"};

// The read entry is null here, as in kSyncMsgs: both tables suit transfers that only send.
const IoMessages kLibraryMsgs = {"KEL WLN ERROR: writeToLibrary() writing from rendering server\n",
                                 "KEL WLN ERROR: writeToLibrary() writing from rendering server\n", nullptr,
                                 "KEL WLN ERROR: writeToLibrary() writing from rendering server\n"};

const IoMessages kSyncMsgs = {"KEL WLN ERROR: syncWrite() writing from rendering server\n",
                              "KEL WLN ERROR: syncWrite() writing from rendering server\n", nullptr,
                              "KEL WLN ERROR: syncWrite() writing from rendering server\n"};

const IoMessages kAllGatherMsgs = {"KEL WLN ERROR: performAllGather() in select\n",
                                   "KEL WLN ERROR: performAllGather() from rendering server\n",
                                   "KEL WLN ERROR: performAllGather() reading from rendering server\n",
                                   "KEL WLN ERROR: performAllGather() writing to rendering server\n"};

// An unusable connection and a failed read share one text here, while kAllGatherMsgs keeps them
// apart.
const IoMessages kAllGatherVMsgs = {"KEL WLN ERROR: performAllGatherV() in select\n",
                                    "KEL WLN ERROR: performAllGatherV() reading from rendering server\n",
                                    "KEL WLN ERROR: performAllGatherV() reading from rendering server\n",
                                    "KEL WLN ERROR: performAllGatherV() write to rendering server\n"};

// The four entries are the same, so the log shows that the barrier failed but not whether the
// wait, a read or a write was the cause.
const IoMessages kBarrierMsgs = {
    "KEL WLN ERROR: performBarrier() failed.\n", "KEL WLN ERROR: performBarrier() failed.\n",
    "KEL WLN ERROR: performBarrier() failed.\n", "KEL WLN ERROR: performBarrier() failed.\n"};

// The poll text is the same as in kRelayMsgs and kRawMsgs; only the other entries show which of
// the three tables was in use.
const IoMessages kRawFirstMsgs = {"KEL WLN ERROR: sendRawData() in select\n",
                                  "KEL WLN ERROR: sendRawData() WLN_DISPLAY_FROM_FIRST writing to rendering servers\n",
                                  "KEL WLN ERROR: sendRawData() WLN_DISPLAY_FROM_FIRST writing to rendering servers\n",
                                  "KEL WLN ERROR: sendRawData() WLN_DISPLAY_FROM_FIRST writing to rendering servers\n"};

const IoMessages kRawMsgs = {
    "KEL WLN ERROR: sendRawData() in select\n",
    "KEL WLN ERROR: sendRawData(): Problem writing to rendering servers, one or more servers have exited!\n",
    "KEL WLN ERROR: sendRawData(): Problem writing to rendering servers, one or more servers have exited!\n",
    "KEL WLN ERROR: sendRawData(): Problem writing to rendering servers, one or more servers have exited!\n"};

// Names sendBuffer() rather than sendRawData(), which sets failures reported through this table
// apart from those of the raw tables above.
const IoMessages kSliceMsgs = {"KEL WLN ERROR: sendBuffer() in select\n",
                               "KEL WLN ERROR: sendBuffer() writing to rendering servers\n",
                               "KEL WLN ERROR: sendBuffer() writing to rendering servers\n",
                               "KEL WLN ERROR: sendBuffer() writing to rendering servers\n"};

}  // namespace wlnsock::say
