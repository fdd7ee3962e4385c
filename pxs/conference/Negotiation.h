// The negotiation script that opens every conversation: a Protocol of Phrase lines
// that both ends walk; each end sends, waits for or skips a line by the line's
// speaker and listener roles and its own role (Caller::negotiate).
//
// Roles: 0 the coordinator, 1 any caller (stands for 2 and 3), 2 a sender, 3 a
// farend. Attributes: 1 version, 2 caller type, 3 conference ID, 4 nickname.
//
// A line that arrives without its expected prefix, and a caller type other than
// the two names, end the negotiation with failure: the coordinator then never
// files a caller it does not understand.
#pragma once

#include <cstdint>

#include "kelList.h"

class Phrase {
public:
    static const char* Sender;  // "Sender"
    static const char* Farend;  // "Farend"

    enum { KIND_LINE = 0, KIND_END = 1 };
    enum { ROLE_COORDINATOR = 0, ROLE_ANY = 1, ROLE_SENDER = 2, ROLE_FAREND = 3 };
    enum { ATTR_VERSION = 1, ATTR_TYPE = 2, ATTR_CONFID = 3, ATTR_NAME = 4 };

    // The end mark; the argument is not used.
    explicit Phrase(int unused);
    // A line; a text that does not fit its field is cut to 1023 characters.
    Phrase(int speaker, int listener, int attribute, const char* prefix, const char* attrkey, const char* value,
           double weight);
    ~Phrase() {}

    // Prefix followed by the value (null counts as empty); malloc'ed, the caller frees it.
    char* string(const char* value) const;
    // The rest of the message after the prefix, or the empty text when the message
    // does not begin with it; malloc'ed, the caller frees it.
    char* parse(const char* message) const;
    // Whether the message begins with the prefix.
    bool matches(const char* message) const;

    std::int32_t m_kind;
    std::int32_t m_speaker;
    std::int32_t m_listener;
    std::int32_t m_attribute;
    char m_prefix[1024];
    char m_attrkey[1024];
    char m_value[1024];
    double m_weight;
};

class Protocol {
public:
    // Version 1.2 with mode 1 gives the script; anything else an empty one.
    Protocol(double version, int mode);
    ~Protocol();

    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // The line at the cursor, moving on; null after the last line.
    Phrase* next();

    kelList<Phrase*> m_phrases;
    kelList<Phrase*>::Node* m_cursor;
};
