/*
 * Walks the opening script of a conversation line by line and fills in the caller's version, type,
 * nickname and conference ID on the way. Both ends build the same Protocol, and Caller::negotiate
 * decides for each Phrase from its two roles whether to send, wait or skip, so the ends stay in
 * step only while their scripts agree in lines and order. A failed wait, a wrong prefix or an
 * unknown caller type makes negotiate return false at once; fields stored before that stay set.
 */
#include "Negotiation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Caller.h"
#include "ConferenceTimings.h"
#include "kelUtil.h"

const char* Phrase::Sender = "Sender";
const char* Phrase::Farend = "Farend";

namespace {

constexpr const char* kVersionText = "1.2";

void setField(char (&field)[1024], const char* text) {
    std::snprintf(field, sizeof field, "%s", text ? text : "");
}

}  // namespace

Phrase::Phrase(int) : m_kind(KIND_END), m_speaker(-1), m_listener(-1), m_attribute(-1), m_weight(0.0) {
    m_prefix[0] = m_attrkey[0] = m_value[0] = '\0';
}

Phrase::Phrase(int speaker, int listener, int attribute, const char* prefix, const char* attrkey, const char* value,
               double weight)
    : m_kind(KIND_LINE), m_speaker(speaker), m_listener(listener), m_attribute(attribute), m_weight(weight) {
    setField(m_prefix, prefix);
    setField(m_attrkey, attrkey);
    setField(m_value, value);
}

char* Phrase::string(const char* value) const {
    if (value == nullptr) value = "";
    const size_t a = std::strlen(m_prefix);
    const size_t b = std::strlen(value);
    char* out = static_cast<char*>(std::malloc(a + b + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, m_prefix, a);
    std::memcpy(out + a, value, b + 1);
    return out;
}

bool Phrase::matches(const char* message) const {
    return message != nullptr && std::strncmp(message, m_prefix, std::strlen(m_prefix)) == 0;
}

// An unmatched message and one that is only the prefix both give the empty text, so negotiate asks
// matches first.
char* Phrase::parse(const char* message) const {
    return strdup(matches(message) ? message + std::strlen(m_prefix) : "");
}

Protocol::Protocol(double version, int mode) {
    // Comparing doubles with == holds here because negotiate reads its version from the same
    // kVersionText, and equal text converts to equal values.
    if (version == std::strtod(kVersionText, nullptr) && mode == 1) {
        // The type line must come before the lines with role 2 or 3: the coordinator learns from
        // it which of them concern its peer. Only roles, attribute and prefix steer negotiate; it
        // does not read the attrkey, value and weight given here.
        m_phrases.append(new Phrase(0, 1, 1, "PXS Coordinator ", "version", "1.2", 0.0));
        m_phrases.append(new Phrase(1, 0, 2, "PXS Caller is ", "type", "Farend", 0.0));
        m_phrases.append(new Phrase(3, 0, 1, "PXS Farend ", "version", "1.2", 0.0));
        m_phrases.append(new Phrase(2, 0, 1, "PXS Sender ", "version", "1.2", 0.0));
        m_phrases.append(new Phrase(3, 0, 4, "From Farend name ", "name", "default", 0.0));
        m_phrases.append(new Phrase(3, 0, 3, "From Farend join ", "confID", "default", 0.0));
        m_phrases.append(new Phrase(2, 0, 3, "From Sender join ", "confID", "default", 0.0));
        m_phrases.append(new Phrase(0));
    }
    m_cursor = m_phrases.first();
}

Protocol::~Protocol() {
    for (Phrase* p : m_phrases)
        delete p;
}

Phrase* Protocol::next() {
    if (m_cursor == m_phrases.sentinel()) return nullptr;
    Phrase* p = m_cursor->elem;
    m_cursor = m_cursor->next;
    return p;
}

namespace {

bool isCaller(int role) {
    return role == Phrase::ROLE_SENDER || role == Phrase::ROLE_FAREND;
}

}  // namespace

void Caller::replace_text(char** field, const char* value) {
    std::lock_guard<std::mutex> guard(m_text_lock);
    // The old text is freed before the copy is made, so value must not point into *field.
    std::free(*field);
    *field = strdup(value);
}

bool Caller::negotiate(int mode, int iAm, int itIs) {
    std::sscanf(kVersionText, "%lf", &m_version);
    Protocol script(m_version, mode);
    const ConferenceTimings timings = conferenceTimings();
    // Each line within the conference time-out, the whole script within the
    // negotiation time-out: a peer that says little or nothing holds a
    // connection (and its threads) no longer than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timings.negotiationTimeoutMs);
    for (Phrase* line = script.next(); line && line->m_kind != Phrase::KIND_END; line = script.next()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: phrase %s iAm %d, from %d, itIs %d, to %d\n", line->m_prefix, iAm,
                   line->m_speaker, itIs, line->m_listener);
        // ROLE_ANY stands for a sender or a farend. A sender (iAm 2, itIs 0) meets the line with
        // speaker 1 and listener 0: the listener is its peer and isCaller(2) holds, so it speaks.
        // The coordinator (iAm 0, itIs 1) finds its peer as speaker and itself as listener in that
        // line, so it listens.
        const bool speaks = line->m_listener == itIs &&
                            (line->m_speaker == iAm || (line->m_speaker == Phrase::ROLE_ANY && isCaller(iAm)));
        const bool listens = line->m_speaker == itIs &&
                             (line->m_listener == iAm || (line->m_listener == Phrase::ROLE_ANY && isCaller(iAm)));
        if (speaks) {
            const char* value = "";
            switch (line->m_attribute) {
            case Phrase::ATTR_VERSION:
                value = kVersionText;
                break;
            case Phrase::ATTR_TYPE:
                value = iAm == Phrase::ROLE_SENDER   ? Phrase::Sender
                        : iAm == Phrase::ROLE_FAREND ? Phrase::Farend
                                                     : "whatever";
                break;
            case Phrase::ATTR_CONFID:
                // A missing text goes out as an empty one, so the peer still gets the line it
                // waits for.
                value = m_confid ? m_confid : "";
                break;
            case Phrase::ATTR_NAME:
                value = m_nickname ? m_nickname : "";
                break;
            default:
                break;
            }
            char* message = line->string(value);
            if (message == nullptr) return false;
            send(message);
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: send triggered: %s\n", message);
            std::free(message);
        } else if (listens) {
            bool timedOut = false;
            // Worked out anew for each awaited line: with both limits at 10000 and 7000 ms already
            // gone, the wait is min(3000, 10000) = 3000 ms.
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            char* message =
                receive_for(static_cast<int>(std::min<long long>(left, timings.conferenceTimeoutMs)), &timedOut);
            if (message == nullptr) return false;
            // A line out of turn is neither skipped nor kept for later, since the script cannot go
            // back to it.
            if (!line->matches(message)) {
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: unexpected line in negotiation, waiting for %s\n",
                           line->m_prefix);
                std::free(message);
                return false;
            }
            char* value = line->parse(message);
            std::free(message);
            if (value == nullptr) return false;
            bool good = true;
            switch (line->m_attribute) {
            case Phrase::ATTR_VERSION:
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: version %s\n", value);
                break;
            case Phrase::ATTR_TYPE:
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: caller type %s\n", value);
                if (std::strcmp(value, Phrase::Farend) == 0) {
                    std::lock_guard<std::mutex> guard(m_text_lock);
                    m_type = TYPE_FAREND;
                    // Narrows the peer from any caller to a farend, so the lines with speaker 3
                    // match from here on and those with speaker 2 are skipped. With itIs left at
                    // 1, no later line would match and the coordinator would take neither nickname
                    // nor conference ID.
                    itIs = Phrase::ROLE_FAREND;
                } else if (std::strcmp(value, Phrase::Sender) == 0) {
                    std::lock_guard<std::mutex> guard(m_text_lock);
                    m_type = TYPE_SENDER;
                    itIs = Phrase::ROLE_SENDER;
                } else {
                    // Only noted here, so that value is freed before the return.
                    good = false;
                }
                break;
            case Phrase::ATTR_NAME:
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: nickname %s\n", value);
                replace_text(&m_nickname, value);
                break;
            case Phrase::ATTR_CONFID:
                kellprintf(1, "PXS_VERBOSE", "KEL PXS: confid %s\n", value);
                replace_text(&m_confid, value);
                break;
            default:
                break;
            }
            std::free(value);
            if (!good) return false;
        } else {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: listener has no involvement in %s\n", line->m_prefix);
        }
    }
    return true;
}
