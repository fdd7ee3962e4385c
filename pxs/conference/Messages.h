// The wire form of conference messages: a text and one NUL, back to back on a TCP
// connection, with no length field. This file holds the pieces that read outside
// input and nothing else: the splitter that cuts the byte stream into messages,
// the keyword table and the parser of keyword messages (keyword, peer token, text),
// and the reader of port texts.
//
// Hardest part: a peer decides where messages end. The splitter never holds more
// than the longest message; a longer one is dropped whole, up to its NUL, and the
// messages after it keep their boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pxs {

// A peer token names one of the coordinator's callers. On the wire it is "0x"
// and lowercase hexadecimal digits without leading zeros; the ends that are not the
// coordinator echo it unchanged.
typedef std::uint64_t CallerToken;

enum CallerKeyword {
    KW_NOMINATE = 0,
    KW_APPROVE = 1,
    KW_LISTEN = 2,
    KW_LISTENING = 3,
    KW_PORT_IN_USE = 4,
    KW_CONNECT = 5,
    KW_CONNECTED = 6,
    KW_FAILED = 7,
    KW_SUCCESS = 8,
    KW_FAREND_HAPPY = 9,
    KW_SENDER_HAPPY = 10,
    KW_ADIOS = 11,
    KW_REJECTED_SENDER = 12,
    KW_NOTUSED = 13,
    KW_COUNT = 14
};

// Every keyword ends with one blank and none is a prefix of another.
inline constexpr const char* kCallerKeywords[KW_COUNT] = {
    "Nominate ", "Approve ", "Listen ",       "Listening ",    "Port_In_Use ", "Connect ",        "Connected ",
    "Failed ",   "Success ", "Farend Happy ", "Sender Happy ", "Adios ",       "RejectedSender ", "notused "};

// Longest message text, without its NUL.
inline constexpr std::size_t kMaxMessageLength = 998;

// Cuts a byte stream into messages. Not thread-safe: one splitter per connection.
class MessageSplitter {
public:
    // Receives each complete message: its text (NUL-terminated) and its length.
    typedef std::function<void(const char* text, std::size_t length)> Sink;

    // Feeds the next bytes of the stream. Returns the number of over-long messages
    // that were given up during this call.
    std::size_t feed(const char* data, std::size_t size, const Sink& sink);

    // Bytes of an unfinished message held for the next call.
    std::size_t held() const { return m_held; }
    // True while the rest of an over-long message is being skipped.
    bool dropping() const { return m_dropping; }

private:
    char m_buffer[kMaxMessageLength + 1];
    std::size_t m_held = 0;
    bool m_dropping = false;
};

// A keyword message taken apart. text points into the parsed message.
struct KeywordMessage {
    int keyword = -1;            // index into kCallerKeywords
    CallerToken token = 0;       // never 0 in a message that parsed
    const char* text = nullptr;  // after the token and its blank; null without the blank
};

// Parses "<keyword><token>[ <text>]". False when no keyword begins the message or
// when the token cannot be read (the message is then ignored). A token is an
// optional "0x", then 1 to 16 hexadecimal digits, not all zero, followed by a blank
// or the end of the message.
bool parseKeywordMessage(const char* message, KeywordMessage* out);

// A port as messages carry it: 1 to 5 decimal digits and nothing else, 1..65535.
bool parsePortText(const char* text, int* port);

// Writes the wire form of a token ("0x" and lowercase digits) into buf.
void formatToken(CallerToken token, char* buf, std::size_t size);

}  // namespace pxs
