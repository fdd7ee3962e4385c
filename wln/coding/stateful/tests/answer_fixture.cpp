/*
 * Runs bytes through the decoders as a server would and collects what came of it. The constructor
 * saves the system table, installs the claim tables and points the global transport at the
 * fixture's own; a role then sets the reply flags. Each decode pushes and pops one buffer, decodes
 * it, takes the decoder's requests and only then finishes the buffer.
 */
#include "answer_fixture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>

#include "DataBuffer.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnClaims.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnLocalRecords.h"
#include "wlnQueryDecoders.h"
#include "wlnTransportBinding.h"

namespace answertest {

std::vector<unsigned char> words(std::initializer_list<uint32_t> ws, bool swapped) {
    std::vector<unsigned char> out;
    for (uint32_t w : ws) {
        // Swapping the value before the copy gives the reverse of the host's byte order: on a
        // little-endian host, 1 becomes 00 00 00 01.
        if (swapped) w = __builtin_bswap32(w);
        unsigned char b[4];
        std::memcpy(b, &w, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

std::vector<unsigned char> text(const std::string& s) {
    return {s.begin(), s.end()};
}

const char* roleName(Role r) {
    switch (r) {
    case Role::Answering:
        return "answering";
    case Role::NotAnswering:
        return "not answering";
    case Role::Replay:
        return "replay";
    }
    return "?";
}

AnswerFixture::AnswerFixture() : system_(system_glOpTable, system_glOpTable + NUM_GL_FUNCTIONS) {
    wlnInstallClaims(wlnAllClaimTables, wlnAllClaimTablesCount);
    ::transport = &transport_;
    setRole(Role::Answering);
}

AnswerFixture::~AnswerFixture() {
    // A test that ended in the middle of a replay must not leave the flag set for the next one.
    gCallingDisplayList = false;
    std::copy(system_.begin(), system_.end(), system_glOpTable);
    transport_.takeRequests();
}

void AnswerFixture::setRole(Role role) {
    role_ = role;
    // A replaying server keeps both flags on, so its silence has to come from the replay and not
    // from its role.
    setReplyFlags(role != Role::NotAnswering, role != Role::NotAnswering);
}

void AnswerFixture::setReplyFlags(bool member, bool root) {
    transport_.replyMember = member;
    transport_.replyRoot = root;
}

Decoded AnswerFixture::decode(const std::vector<char>& bytes, bool replies) {
    Decoded d;
    bool replay = role_ == Role::Replay;
    DataBuffer* b = transport_.allocDataBuffer(static_cast<int>(bytes.size()));
    std::memcpy(b->data, bytes.data(), bytes.size());
    b->length = static_cast<int32_t>(bytes.size());
    // A replayed buffer announces no replies, so finishBuffer has no release to add for it.
    b->headerFlags = replay || !replies ? 0 : DATA_FLAG_REPLIES;
    transport_.pushBuffer(b);
    DataBuffer* popped = transport_.popBuffer();
    testing::internal::CaptureStderr();
    if (replay) {
        transport_.replayBegin();
        gCallingDisplayList = true;
    }
    d.ok = decodeBuffer(reinterpret_cast<char*>(popped->data), popped->length);
    if (replay) {
        gCallingDisplayList = false;
        transport_.replayEnd();
    }
    // Taken before finishBuffer, so that a release added there is counted apart from the decoder's
    // own requests.
    for (auto& r : transport_.takeRequests())
        d.requests.push_back({r.kind, std::move(r.data)});
    transport_.finishBuffer(popped);
    d.addedReleases = static_cast<int>(transport_.takeRequests().size());
    d.err = testing::internal::GetCapturedStderr();
    return d;
}

// calloc gives a record with zeroed fields, so the context starts without selection or feedback
// buffers.
CurrentContext::CurrentContext()
    : record_(static_cast<LocalContextInfo*>(calloc(1, sizeof(LocalContextInfo)))), saved_(currContextInfo) {
    record_->renderMode = GL_RENDER;
    currContextInfo = record_;
}

CurrentContext::~CurrentContext() {
    currContextInfo = saved_;
    // The buffers hang on the record, so they go before it.
    wln::wlnFreeContextBuffers(record_);
    free(record_);
}

}  // namespace answertest
