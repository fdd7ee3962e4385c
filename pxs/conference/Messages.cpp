/*
 * Cuts incoming bytes into NUL-ended messages and reads the keyword, token and port out of their
 * texts. The splitter carries an unfinished message from one feed to the next in its buffer; the
 * parsers keep no state and refuse a malformed text as a whole instead of using its readable part.
 */
#include "Messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace pxs {

std::size_t MessageSplitter::feed(const char* data, std::size_t size, const Sink& sink) {
    std::size_t dropped = 0;
    while (size > 0) {
        const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
        const std::size_t piece = nul ? static_cast<std::size_t>(nul - data) : size;
        if (m_dropping) {
            // The rest of an over-long message: skipped up to its NUL.
            if (nul) m_dropping = false;
        } else if (m_held + piece > kMaxMessageLength) {
            // Reached as soon as the limit is passed: 990 held bytes and a piece of 9 make 999,
            // over 998. The message is counted here once, and skipping goes on into later pieces
            // only if its NUL has not arrived yet.
            ++dropped;
            m_held = 0;
            m_dropping = (nul == nullptr);
        } else {
            std::memcpy(m_buffer + m_held, data, piece);
            m_held += piece;
            if (nul) {
                m_buffer[m_held] = '\0';
                const std::size_t length = m_held;
                // Reset before the call, so held() is already 0 inside the sink.
                m_held = 0;
                sink(m_buffer, length);
            }
        }
        const std::size_t used = nul ? piece + 1 : piece;
        data += used;
        size -= used;
    }
    return dropped;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseKeywordMessage(const char* message, KeywordMessage* out) {
    if (message == nullptr || out == nullptr) return false;
    *out = KeywordMessage();
    int keyword = -1;
    std::size_t keywordLength = 0;
    for (int k = 0; k < KW_COUNT; ++k) {
        const std::size_t n = std::strlen(kCallerKeywords[k]);
        if (std::strncmp(message, kCallerKeywords[k], n) == 0) {
            keyword = k;
            keywordLength = n;
            break;
        }
    }
    if (keyword < 0) return false;

    const char* p = message + keywordLength;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    CallerToken token = 0;
    int digits = 0;
    for (; hexValue(*p) >= 0; ++p) {
        // Sixteen digits fill the 64 bits; a seventeenth would shift the first one out and could
        // turn the text into another caller's token.
        if (++digits > 16) return false;
        token = (token << 4) | static_cast<CallerToken>(hexValue(*p));
    }
    if (digits == 0 || token == 0) return false;
    if (*p != '\0' && *p != ' ') return false;

    out->keyword = keyword;
    out->token = token;
    out->text = (*p == ' ') ? p + 1 : nullptr;
    return true;
}

bool parsePortText(const char* text, int* port) {
    if (text == nullptr) return false;
    int value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        // Five digits at most keep value below 100000, so it cannot overflow before the range
        // check.
        if (*p < '0' || *p > '9' || ++digits > 5) return false;
        value = value * 10 + (*p - '0');
    }
    if (digits == 0 || value < 1 || value > 65535) return false;
    if (port) *port = value;
    return true;
}

void formatToken(CallerToken token, char* buf, std::size_t size) {
    if (buf == nullptr || size == 0) return;
    std::snprintf(buf, size, "0x%" PRIx64, static_cast<std::uint64_t>(token));
}

}  // namespace pxs
