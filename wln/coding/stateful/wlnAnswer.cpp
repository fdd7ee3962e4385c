/*
 * Reads command arguments out of the receive buffer and sends answers back through the transport.
 * A decoder's typed reads on an ArgReader all pass through need and move one cursor; once a read
 * fails, the cursor is null and stays so. In the other direction a block from answerAlloc is
 * filled, and sendFixed or sendVariable converts it in place and gives it away. The needswap flag
 * governs both directions.
 */
#include "wlnAnswer.h"

#include <cstring>

#include "ServerTransport.h"
#include "wlnAllocation.h"
#include "wlnByteOrder.h"
#include "wlnTransportBinding.h"

namespace wln {

bool answering(Answerer who) {
    if (gCallingDisplayList || transport == nullptr) return false;
    return who == Answerer::Root ? transport->replyRoot : transport->replyMember;
}

void releaseReply() {
    if (transport != nullptr) transport->server_release();
}

void* answerAlloc(size_t bytes) {
    void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (p == nullptr) allocFailure(__FILE__, __LINE__);
    return p;
}

namespace {

void send(bool variable, void* data, kelINT64 count, int size) {
    if (count < 0) count = 0;
    if (needswap && size > 1) reverseElements(static_cast<char*>(data), count, size);
    int length = static_cast<int>(count * size);
    if (transport == nullptr) {
        // The block already belongs to send, so without a transport it has to be freed here.
        std::free(data);
        return;
    }
    if (variable) {
        transport->server_send_variable(length, data);
    } else {
        transport->server_send_fixed(length, data);
    }
}

}  // namespace

void sendFixed(void* data, kelINT64 count, int size) {
    send(false, data, count, size);
}
void sendVariable(void* data, kelINT64 count, int size) {
    send(true, data, count, size);
}

void sendString(const char* s) {
    if (s == nullptr) s = "";
    // The text is copied because the transport frees what it is given and s may be GL's own
    // memory. "abc" goes out as 4 bytes.
    size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(answerAlloc(n));
    std::memcpy(out, s, n);
    sendVariable(out, static_cast<kelINT64>(n), 1);
}

bool ArgReader::need(kelINT64 n) {
    if (p_ == nullptr) return false;
    // n must not be negative, which is why bytes and elements clamp it first. With 3 bytes left,
    // need(4) reports and clears p_, so later reads stop at the test above without a second
    // report.
    if (n > end_ - p_) {
        wlnCommandOverrun(op_, n, end_ - p_);
        p_ = nullptr;
        return false;
    }
    return true;
}

kelUINT32 ArgReader::word() {
    if (!need(4)) return 0;
    kelUINT32 v = static_cast<kelUINT32>(loadWord<4>(p_, needswap != 0));
    p_ += 4;
    return v;
}

float ArgReader::f32() {
    kelUINT32 bits = word();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double ArgReader::f64() {
    if (!need(8)) return 0;
    kelUINT64 bits = loadWord<8>(p_, needswap != 0);
    p_ += 8;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

template <int W>
kelUINT64 ArgReader::pointer() {
    if (!need(W)) return 0;
    kelUINT64 v = loadWord<W>(p_, needswap != 0);
    p_ += W;
    return v;
}
template kelUINT64 ArgReader::pointer<4>();
template kelUINT64 ArgReader::pointer<8>();

template <int W>
kelINT64 ArgReader::signedPointer() {
    kelUINT64 v = pointer<W>();
    // Narrowed to 32 bits first so that the sign survives: 0xFFFFFFFC becomes -4, not 4294967292.
    if constexpr (W == 4) return static_cast<kelINT32>(static_cast<kelUINT32>(v));
    return static_cast<kelINT64>(v);
}
template kelINT64 ArgReader::signedPointer<4>();
template kelINT64 ArgReader::signedPointer<8>();

kelUINT8 ArgReader::byte() {
    if (!need(1)) return 0;
    return static_cast<kelUINT8>(*p_++);
}

char* ArgReader::bytes(kelINT64 n) {
    if (n < 0) n = 0;
    if (!need(n)) return nullptr;
    char* at = p_;
    p_ += n;
    return at;
}

char* ArgReader::elements(kelINT64 n, int size) {
    if (n < 0) n = 0;
    if (!need(n * size)) return nullptr;
    char* at = p_;
    // The reversal happens inside the receive buffer, so a second pass over the same bytes would
    // undo it.
    if (needswap && size > 1) reverseElements(at, n, size);
    p_ += n * size;
    return at;
}

char* copyName(const char* bytes, kelINT64 length) {
    if (length < 0) length = 0;
    size_t n = bytes != nullptr ? strnlen(bytes, static_cast<size_t>(length)) : 0;
    char* name = static_cast<char*>(answerAlloc(n + 1));
    std::memcpy(name, bytes, n);
    return name;
}

}  // namespace wln
