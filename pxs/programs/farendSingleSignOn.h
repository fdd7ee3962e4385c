// The single-sign-on payload of a viewer start:
// "SingleSignOn<conference ID>[:<key>][%<mini-coordinator port>]".
#pragma once

#include <string>

struct FarendSignOn {
    bool present = false;  // the payload began with "SingleSignOn"
    std::string confid;
    std::string key;
    int miniPort = 0;  // 0: the full coordinator
};

// Every text is cut to `maxLength` characters; a port that is no number from 1
// to 65535 leaves the full coordinator.
FarendSignOn farendParseSignOn(const char* payload, size_t maxLength = 127);
