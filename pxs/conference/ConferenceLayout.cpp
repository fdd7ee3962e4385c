// Compile-time checks of the conference records whose layout the wire protocol
// fixes: a script line and a pool port.
#include <cstddef>

#include "Negotiation.h"
#include "Portmanager.h"

static_assert(offsetof(Phrase, m_kind) == 0);
static_assert(offsetof(Phrase, m_speaker) == 4);
static_assert(offsetof(Phrase, m_listener) == 8);
static_assert(offsetof(Phrase, m_attribute) == 12);
static_assert(offsetof(Phrase, m_prefix) == 16);
static_assert(offsetof(Phrase, m_attrkey) == 16 + 1024);
static_assert(offsetof(Phrase, m_value) == 16 + 2 * 1024);
static_assert(offsetof(Phrase, m_weight) == 16 + 3 * 1024);
static_assert(sizeof(Phrase::m_weight) == 8);

static_assert(offsetof(Port, m_number) == 0);
static_assert(offsetof(Port, m_name) == 4);
static_assert(sizeof(Port::m_name) == 64);
