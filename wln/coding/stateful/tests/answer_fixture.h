// Decoding as the render server's main loop does it, against a transport of
// the test's own: each command travels in a buffer that the decode side pops
// (popBuffer opens the buffer's reply accounting), is decoded, and is given
// back with finishBuffer, which adds the release a decoder forgot. The test
// sees the requests of the decoder and, apart, any release finishBuffer had
// to add, so that a missing or second release shows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ServerTransport.h"
#include "wall_test_support.h"
#include "wlnOpTables.h"
#include "wlnRecordingTable.h"

struct LocalContextInfo;

namespace answertest {

struct Request {
    int kind;
    std::vector<unsigned char> data;
};

struct Decoded {
    bool ok = false;                // decodeBuffer ended exactly at the end
    std::vector<Request> requests;  // what the decoders queued, in order
    int addedReleases = 0;          // releases finishBuffer had to add
    std::string err;                // standard error meanwhile
};

// Answer bytes: 32-bit words in the stream's byte order, and text as it is.
std::vector<unsigned char> words(std::initializer_list<uint32_t> ws, bool swapped);
std::vector<unsigned char> text(const std::string& s);

enum class Role { Answering, NotAnswering, Replay };
const char* roleName(Role r);

// Installs the claim tables of the stateful decoders into the decoder table,
// keeps glOpTable, system_glOpTable, glWrappers, the mode flags and
// `transport` as they were, and restores them on destruction.
class AnswerFixture {
public:
    AnswerFixture();
    ~AnswerFixture();

    // Answering: reply member and root. Not answering: neither. Replay: an
    // answering server replaying a display list (the buffer announces nothing).
    void setRole(Role role);
    void setReplyFlags(bool member, bool root);

    // Decodes bytes as one buffer that announces answers (unless replaying,
    // or replies is false: commands that answer nothing).
    Decoded decode(const std::vector<char>& bytes, bool replies = true);

    walltest::TestTransport& transport() { return transport_; }

private:
    wlntest::ScopedRecordingTable recording_;
    walltest::WallState wall_;
    std::vector<wlnProc> system_;
    walltest::TestTransport transport_;
    Role role_ = Role::Answering;
};

// A context record of the application's, current for the fixture's lifetime;
// its selection and feedback buffers go with it.
class CurrentContext {
public:
    CurrentContext();
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;
    LocalContextInfo* get() const { return record_; }

private:
    LocalContextInfo* record_;
    LocalContextInfo* saved_;
};

}  // namespace answertest
