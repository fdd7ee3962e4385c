/*
 * Splits a sign-on payload of the form prefix, confid, ':', key, '%', port; the last two parts are
 * optional.
 */
#include "farendSingleSignOn.h"

#include <cstring>

namespace {

constexpr const char kPrefix[] = "SingleSignOn";

int parsePort(const std::string& text) {
    // Five digits at most keep the sum within int; 0 stands for an unusable port.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace

FarendSignOn farendParseSignOn(const char* payload, size_t maxLength) {
    FarendSignOn out;
    if (!payload || std::strncmp(payload, kPrefix, sizeof kPrefix - 1) != 0) return out;
    out.present = true;
    std::string rest(payload + sizeof kPrefix - 1, strnlen(payload + sizeof kPrefix - 1, 4096));
    // The port is cut off first, so a ':' counts only before the first '%'. After the prefix,
    // "ab:cd%5010" gives "ab", "cd" and 5010.
    const size_t percent = rest.find('%');
    if (percent != std::string::npos) {
        out.miniPort = parsePort(rest.substr(percent + 1));
        rest.resize(percent);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        out.key = rest.substr(colon + 1);
        rest.resize(colon);
    }
    out.confid = rest;
    // Overlong values are cut silently and present stays true.
    if (out.confid.size() > maxLength) out.confid.resize(maxLength);
    if (out.key.size() > maxLength) out.key.resize(maxLength);
    return out;
}
