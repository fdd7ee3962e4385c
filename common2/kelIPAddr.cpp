/*
 * Parses, prints, resolves and compares IPv4 addresses, kept in host byte order with conversion at
 * the system calls. Comparing hosts runs from cheap to costly: equal text, then shared addresses,
 * then names. sameHost first replaces an empty name and passes real names to compareHosts, which
 * collects addresses and names in two HostEntry records through the resolver wrappers. Since 0
 * means no address, parsing and resolving both report failure as 0.
 */
#include "kelIPAddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Canonical name first, then the aliases, and the IPv4 addresses in host order.
struct HostEntry {
    std::vector<std::string> names;
    std::vector<kelUINT32> addrs;
};

// Appends to out rather than replacing it, and copies the strings because the hostent points into
// a work buffer that dies when resolve returns.
void takeEntry(const hostent* he, HostEntry& out) {
    if (he->h_name) {
        out.names.emplace_back(he->h_name);
    }
    for (char** a = he->h_aliases; a && *a; ++a) {
        out.names.emplace_back(*a);
    }
    // Other address families are skipped, but their names have already been taken.
    if (he->h_addrtype == AF_INET && he->h_length == 4) {
        for (char** p = he->h_addr_list; p && *p; ++p) {
            // Copied bytewise, as the list holds char pointers with no promise of alignment.
            kelUINT32 net;
            std::memcpy(&net, *p, sizeof net);
            out.addrs.push_back(ntohl(net));
        }
    }
}

// The reentrant resolver calls, retried with a larger work buffer while it is too small.
template <class Call>
bool resolve(Call call, HostEntry& out) {
    std::vector<char> work(1024);
    for (;;) {
        hostent he{};
        hostent* result = nullptr;
        int herr = 0;
        const int rc = call(&he, work.data(), work.size(), &result, &herr);
        // ERANGE means the work buffer was too small. It doubles from 1024 bytes up to 1 MiB; if
        // that is still too small, the next test turns the error into a failed lookup.
        if (rc == ERANGE && work.size() < (1u << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc != 0 || !result) {
            return false;
        }
        takeEntry(result, out);
        return true;
    }
}

bool lookupByName(const char* name, HostEntry& out) {
    return resolve([name](hostent* he, char* buf, size_t len, hostent** res,
                          int* herr) { return gethostbyname2_r(name, AF_INET, he, buf, len, res, herr); },
                   out);
}

bool lookupByAddr(kelUINT32 addr, HostEntry& out) {
    // The resolver wants network order; the lambda may hold a reference because resolve calls it
    // before returning.
    const kelUINT32 net = htonl(addr);
    return resolve([&net](hostent* he, char* buf, size_t len, hostent** res,
                          int* herr) { return gethostbyaddr_r(&net, sizeof net, AF_INET, he, buf, len, res, herr); },
                   out);
}

// Loopback or an address of one of this machine's interfaces.
class LocalAddresses {
public:
    bool contains(kelUINT32 addr) {
        if ((addr >> 24) == 127) {
            return true;
        }
        load();
        for (kelUINT32 a : _addrs) {
            if (a == addr) {
                return true;
            }
        }
        return false;
    }

private:
    void load() {
        if (_loaded) {
            return;
        }
        // Set before the query, so a failing getifaddrs is not repeated; only loopback then counts
        // as local.
        _loaded = true;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return;
        }
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                sockaddr_in sin;
                std::memcpy(&sin, i->ifa_addr, sizeof sin);
                _addrs.push_back(ntohl(sin.sin_addr.s_addr));
            }
        }
        freeifaddrs(list);
    }

    bool _loaded = false;
    std::vector<kelUINT32> _addrs;
};

bool addressesAgree(const std::vector<kelUINT32>& a1, const std::vector<kelUINT32>& a2) {
    for (kelUINT32 x : a1) {
        for (kelUINT32 y : a2) {
            if (x == y) {
                return true;
            }
        }
    }
    LocalAddresses local;
    bool local1 = false;
    for (kelUINT32 x : a1) {
        // Once one address is local, the rest are not looked up.
        local1 = local1 || local.contains(x);
    }
    if (!local1) {
        return false;
    }
    for (kelUINT32 y : a2) {
        if (local.contains(y)) {
            return true;
        }
    }
    return false;
}

// Addresses are compared first. Names are compared only if the addresses disagree, and a failed
// lookup on either side ends the comparison with false.
bool compareHosts(const char* name1, const char* name2) {
    HostEntry h1;
    HostEntry h2;
    const kelUINT32 quad1 = kelIPAddr::getIPAddrFromStr(name1);
    const kelUINT32 quad2 = kelIPAddr::getIPAddrFromStr(name2);

    // A dotted quad needs no forward lookup, but it leaves the names of h1 empty until the reverse
    // lookup below.
    if (quad1) {
        h1.addrs.push_back(quad1);
    } else if (!lookupByName(name1, h1)) {
        std::fprintf(stderr, "no gethostbyname for %s\n", name1);
        return false;
    }
    if (quad2) {
        h2.addrs.push_back(quad2);
    } else if (!lookupByName(name2, h2)) {
        std::fprintf(stderr, "no gethostbyname for %s\n", name2);
        return false;
    }
    if (addressesAgree(h1.addrs, h2.addrs)) {
        return true;
    }

    // Only quads need this step: a host given by name had its names filled in by the forward
    // lookup.
    if (quad1 && !lookupByAddr(quad1, h1)) {
        std::fprintf(stderr, "no gethostbyaddr for %s\n", name1);
        return false;
    }
    if (quad2 && !lookupByAddr(quad2, h2)) {
        return false;
    }
    // Name 1 contributes its canonical name and at most 15 aliases.
    const size_t count1 = h1.names.size() < 16 ? h1.names.size() : 16;
    for (size_t i = 0; i < count1; ++i) {
        for (const std::string& n2 : h2.names) {
            if (h1.names[i] == n2) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

kelIPAddr::kelIPAddr(const char* text) : _ipAddr(getIPAddrFromStr(text)) {
    if (_ipAddr != 0 || !text || !*text) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &res) != 0) {
        return;
    }
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr && p->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            std::memcpy(&sin, p->ai_addr, sizeof sin);
            _ipAddr = ntohl(sin.sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(res);
}

void kelIPAddr::getIPAddr(char* buf16) const {
    if (!buf16) {
        return;
    }
    std::snprintf(buf16, 16, "%u.%u.%u.%u", (_ipAddr >> 24) & 0xffu, (_ipAddr >> 16) & 0xffu, (_ipAddr >> 8) & 0xffu,
                  _ipAddr & 0xffu);
}

kelUINT32 kelIPAddr::getIPAddrFromStr(const char* text) {
    if (!text) {
        return 0;
    }
    const char* p = text;
    kelUINT32 value = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (*p != '.') {
                return 0;
            }
            ++p;
        }
        unsigned number = 0;
        int digits = 0;
        while (isDigit(*p)) {
            // The digit limit also bounds number to 999, so it cannot overflow before the range
            // test.
            if (++digits > 3) {
                return 0;
            }
            number = number * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        if (digits == 0 || number > 255) {
            return 0;
        }
        value = (value << 8) | number;
    }
    return *p == '\0' ? value : 0;
}

bool kelIPAddr::getHostname(char* buf, size_t size) {
    if (!buf || size == 0) {
        return false;
    }
    if (gethostname(buf, size) != 0) {
        return false;
    }
    // gethostname may leave a truncated name without a terminator.
    buf[size - 1] = '\0';
    return true;
}

bool kelIPAddr::sameHost(const char* name1, const char* name2) {
    if (!name1) {
        name1 = "";
    }
    if (!name2) {
        name2 = "";
    }
    // Also settles two empty names, so at most one is empty further down.
    if (std::strcmp(name1, name2) == 0) {
        return true;
    }
    if (!*name1 || !*name2) {
        // The empty name takes the place of "localhost", then of this host's own name.
        const bool first = !*name1;
        // The replacement is not empty and neither is the other name, so the recursion goes only
        // one level deep.
        if (first ? sameHost("localhost", name2) : sameHost(name1, "localhost")) {
            return true;
        }
        char local[256];
        // An empty own name would lead straight back here.
        if (!getHostname(local, sizeof local) || local[0] == '\0') {
            return false;
        }
        return first ? sameHost(local, name2) : sameHost(name1, local);
    }
    return compareHosts(name1, name2);
}
