// An IPv4 address in host byte order (first number of the dotted quad in the
// most significant byte); 0 means no address.
#pragma once

#include <cstddef>

#include "kelTypes.h"

class kelIPAddr {
public:
    kelIPAddr() : _ipAddr(0) {}
    explicit kelIPAddr(kelUINT32 hostOrder) : _ipAddr(hostOrder) {}
    // A dotted quad is taken as is; any other text is resolved as a host name
    // (first IPv4 address). 0 when it does not resolve.
    explicit kelIPAddr(const char* text);

    kelUINT32 getIPAddr() const { return _ipAddr; }
    // Writes the dotted quad; buf16 must hold 16 bytes. Nothing for a null buffer.
    void getIPAddr(char* buf16) const;

    // Strict dotted quad: four fields of one to three digits, each 0..255, nothing
    // else. 0 for a null text or anything that is not such a quad.
    static kelUINT32 getIPAddrFromStr(const char* text);
    // This host's name; true on success.
    static bool getHostname(char* buf, size_t size);
    // Whether two host names or dotted quads denote the same host. An empty name
    // stands for the local host. Hosts agree when they share an address, when both
    // resolve to addresses of this machine, or when a canonical name or alias matches.
    static bool sameHost(const char* name1, const char* name2);

    bool operator==(const kelIPAddr& other) const { return _ipAddr == other._ipAddr; }

    kelUINT32 _ipAddr;
};
