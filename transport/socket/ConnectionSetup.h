// Connection set-up of the socket transport: host names for the start command,
// the port search, connections from a port of our own, the peer check and
// descriptor flags.
#pragma once

#include "kelIPAddr.h"
#include "kelSocket.h"

namespace wlnsock {

// Port searches and local port counters stop here.
constexpr int LAST_PORT = 60000;
constexpr int CONNECT_ATTEMPTS = 30;

// Host names that may be handed to the start command: letters, digits, '.', '-'
// and ':', not empty and not starting with '-'.
bool validHostName(const char* name);

// The address of a host name; false, after its message, when it does not resolve.
bool resolveHost(const char* name, kelUINT32& addr);

// Binds a listening stream socket (SDP or TCP as asked) to the first free port
// from `firstPort` up to LAST_PORT on `addr`; null, without a message, when no
// port is free. lastType (may be null) tells the kind of the last socket tried.
kelTCPSocket* listenOnFirstFreePort(bool useSDP, const kelIPAddr& addr, int firstPort, int backlog, int& boundPort,
                                    kelSocket::socket_type* lastType = nullptr);

// Port search: binds a listening stream socket to the first free port from
// `firstPort` up to LAST_PORT on `addr`. `useSDP` may be switched off when no
// SDP port can be found. Null when no port is free (after its message).
kelTCPSocket* listenOnFreePort(bool& useSDP, const kelIPAddr& addr, int firstPort, int backlog, int& boundPort);

// A connection bound to `local` at the first port from `portCounter` that binds
// (counter <= LAST_PORT - 1), connected to addr:port with up to
// CONNECT_ATTEMPTS attempts one second apart (or until the wake descriptor
// fires). The counter is left at the port used. Null on failure.
kelTCPSocket* connectFrom(bool useSDP, const kelIPAddr& local, int& portCounter, const kelIPAddr& addr, int port,
                          int wakeFd, bool reuse);

// The peer address of an accepted connection.
kelUINT32 peerAddress(const kelSocket& s);
// Whether a connection comes from `expected`; otherwise both addresses, dotted,
// for the message.
bool peerIs(const kelSocket& s, kelUINT32 expected, char got[16], char want[16]);

bool setNonBlocking(int fd);
// Keeps a descriptor out of programs this process starts.
bool setCloseOnExec(int fd);

}  // namespace wlnsock
