// Every message of the socket transport, in one place: set-up, the stream,
// answers and gathers, on both sides. Each function writes one message to
// standard error exactly as the transport's documents give it; the tables of
// the transfer loop name its messages for each way a transfer can fail.
#pragma once

#include "Transfer.h"

namespace wlnsock::say {

void noServerId();
void serverIdOutOfRange(int id, int servers);
void startingServer(int id, const char* address, int port);
void waitingForConnection();
void acceptFailed();
void registrationUnreadable();
void peerWrongId();
void peerWrongAddress(int id, const char* got, const char* want);
void setUpAckNotSent();
void hostUnknown(const char* host);
void noBarrierPort();
void libraryUnreachable();
void registrationNotSent();
void tableLengthUnreadable();
void tableLengthWrong(int words, int servers, const char* wallFile);
void tableUnreadable();
void peerUnreachable(int index);
void peerIdNotSent(int index);
void barrierUnreachable();
void barrierIdNotSent();
void framingFromDiffers(int senderFrom, int ownFrom);
void framingDiffers();
void noBufferFor(int bytes);
void allGatherPartRefused(int bytes);
void allGatherNoMemory();
void allGatherLengthsRefused();
void endNotSent();
void serversLost();
void startCommandTooLong(const char* host);
void startCommandHangs(const char* host);
void serverNotRegistered(int id, int seconds);
void serverEndedAtStart(const char* account);
void serverStopped(const char* account);
void startStopped();
void registrationWrongId(int id);
void registrationWrongAddress(int id, const char* got, const char* want);
void registrationWrongPorts(int id);
void noHostname();
void hostnameUnresolved(const char* name);
void noHosts();
void hostNameInvalid(const char* name);
void dataPortBound(int port);
void listening(int port);
void awaitingServers();
void serversConnected();
void tableLengthNotSent(int index);
void tableNotSent(int index);
void setUpAckUnreadable(int index);
void firstAnswerLost();
void answerUnreadable(int got, int left);
void syncAckLost();
void answerRefused(int bytes);
void gatherPartRefused(int bytes);
void gatheredLengthsRefused();
void startCommandNotRun(const char* host, const char* why);
void sdpNotBound();
void noFreePort(const char* type);

// The transfer loop's messages of each transfer (poll, unusable connection,
// read, write).
extern const IoMessages kRelayMsgs;       // server
extern const IoMessages kStartMsgs;       // server
extern const IoMessages kHeaderMsgs;      // server
extern const IoMessages kWholeMsgs;       // server
extern const IoMessages kSliceInMsgs;     // server
extern const IoMessages kSliceOutMsgs;    // server
extern const IoMessages kLibraryMsgs;     // server
extern const IoMessages kSyncMsgs;        // server
extern const IoMessages kAllGatherMsgs;   // server
extern const IoMessages kAllGatherVMsgs;  // server
extern const IoMessages kBarrierMsgs;     // server
extern const IoMessages kRawFirstMsgs;    // client
extern const IoMessages kRawMsgs;         // client
extern const IoMessages kSliceMsgs;       // client

}  // namespace wlnsock::say
