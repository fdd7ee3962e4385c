// Fuzzes what the conference protocol reads from peers: the message splitter fed
// in pieces of varying size, the keyword parser and port texts on every message
// it yields, the negotiation's prefix matching, and the strings and key reply of
// the mini-coordinator hand-shake and the key share check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KeyTest.h"
#include "Messages.h"
#include "Negotiation.h"
#include "ReceiverProtocol.h"

namespace {

void checkMessage(const char* text, size_t length) {
    if (length > pxs::kMaxMessageLength || std::strlen(text) != length) std::abort();
    pxs::KeywordMessage m;
    if (pxs::parseKeywordMessage(text, &m)) {
        if (m.keyword < 0 || m.keyword >= pxs::KW_COUNT || m.token == 0) std::abort();
        if (m.text && (m.text < text || m.text > text + length)) std::abort();
        int port = 0;
        if (pxs::parsePortText(m.text, &port) && (port < 1 || port > 65535)) std::abort();
    }
    static const Phrase line(3, 0, 4, "From Farend name ", "name", "default", 0.0);
    char* value = line.parse(text);
    if (value == nullptr || std::strlen(value) > length) std::abort();
    std::free(value);
}

void splitter(const uint8_t* data, size_t size) {
    pxs::MessageSplitter s;
    size_t i = 0;
    while (i < size) {
        // Each piece's length comes from its first byte, like reads of any size.
        const size_t piece = std::min<size_t>(size - i - 1, 1 + data[i] * 8);
        s.feed(reinterpret_cast<const char*>(data + i + 1), piece, checkMessage);
        if (s.held() > pxs::kMaxMessageLength) std::abort();
        i += piece + 1;
    }
}

void handshake(const uint8_t* data, size_t size) {
    size_t at = 0;
    const auto next = [&](char* c) -> int {
        if (at >= size) return 0;
        *c = static_cast<char>(data[at++]);
        return 1;
    };
    char buffer[pxs::kProtocolStringMax];
    const int intro = pxs::readProtocolString(next, buffer, pxs::kProtocolStringMax);
    if (intro > 0 && std::strlen(buffer) + 1 != static_cast<size_t>(intro)) std::abort();
    pxs::protocolStringIs(buffer, intro, pxs::kMiniCoordinatorIntro);
    const int reply = pxs::readProtocolString(next, buffer, pxs::kProtocolStringMax);
    if (reply > 0) {
        pxs::protocolStringIs(buffer, reply, "vyq407");
        pxs::checkKeyShare("vyq407", pxs::KEY_SENDER_SIDE, buffer, static_cast<size_t>(reply));
        pxs::checkKeyShare(buffer, pxs::KEY_FAREND_SIDE, reinterpret_cast<const char*>(data), size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        handshake(data + 1, size - 1);
    else
        splitter(data + 1, size - 1);
    return 0;
}
