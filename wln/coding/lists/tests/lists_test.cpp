// Display-list recording and replay against the recording table: buffers are
// decoded as the main loop decodes them (buffer hooks around decodeBuffer, the
// transport's reply accounting around each buffer), the list overloads sit in
// the live table, and glOrtho stands for a tiling overload that makes the list
// being compiled need a replay.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "answer_fixture.h"
#include "wlnByteOrder.h"
#include "wlnDisplayLists.h"
#include "wlnLocalRecords.h"
#include "wlnServerOverloads.h"
#include "wlnSlots.h"
#include "wlnStreamEncoder.h"

using wlntest::RecordedCall;
using wlntest::StreamEncoder;

namespace {

GLXContext const kCtx = reinterpret_cast<GLXContext>(0x1000);
GLXContext const kOtherCtx = reinterpret_cast<GLXContext>(0x2000);
constexpr int kRealTag = 1;  // calls that reached the real-GL table

std::vector<double> orthoCalls;
std::vector<GLenum> newListModes;  // as the host was asked to compile

void testNewList(GLuint, GLenum mode) {
    newListModes.push_back(mode);
}

void testOrtho(GLdouble l, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {
    orthoCalls.push_back(l);
    markOpenDisplayList();
}

struct Outcome {
    std::vector<answertest::Request> requests;
    int addedReleases = 0;
    std::string err;
};

class Lists : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        wlnResetDisplayLists();
        orthoCalls.clear();
        newListModes.clear();
        wlntest::fillRecordingTable(system_glOpTable, kRealTag);
        WLN_OVERLOAD(glOpTable, glCallList, server_glCallList);
        WLN_OVERLOAD(glOpTable, glCallLists, server_glCallLists);
        WLN_OVERLOAD(glOpTable, glDeleteLists, server_glDeleteLists);
        WLN_OVERLOAD(glOpTable, glListBase, server_glListBase);
        WLN_OVERLOAD(glOpTable, glOrtho, testOrtho);
        WLN_OVERLOAD(glOpTable, glNewList, testNewList);
        context_.get()->glxContext = kCtx;
        setNeedSwap(swapped() ? 1 : 0);
    }
    void TearDown() override {
        wlnResetDisplayLists();
        setNeedSwap(0);
    }

    bool swapped() const { return GetParam(); }
    StreamEncoder enc() const { return StreamEncoder(swapped()); }

    // One buffer through the main loop's steps.
    Outcome run(StreamEncoder& e, bool replies = false) {
        Outcome o;
        auto& t = fixture_.transport();
        DataBuffer* b = t.allocDataBuffer(e.size());
        std::memcpy(b->data, e.data(), static_cast<size_t>(e.size()));
        b->length = e.size();
        b->headerFlags = replies ? DATA_FLAG_REPLIES : 0;
        t.pushBuffer(b);
        DataBuffer* popped = t.popBuffer();
        char* data = reinterpret_cast<char*>(popped->data);
        testing::internal::CaptureStderr();
        wlnDisplayListBufferBegin(data, data + popped->length);
        decodeBuffer(data, popped->length);
        wlnDisplayListBufferEnd(data + popped->length);
        // The pool gets the buffer back scribbled over, as a reused buffer would be.
        std::memset(data, 0xEE, static_cast<size_t>(popped->length));
        for (auto& r : t.takeRequests())
            o.requests.push_back({r.kind, std::move(r.data)});
        t.finishBuffer(popped);
        o.addedReleases = static_cast<int>(t.takeRequests().size());
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    static std::vector<std::vector<char>> chunks(kelUINT32 id) {
        std::vector<std::vector<char>> out;
        if (DisplayList* l = find_display_list(id)) {
            for (DisplayListChunk* c = l->first; c != nullptr; c = c->next)
                out.emplace_back(c->bytes, c->bytes + c->count);
        }
        return out;
    }

    static std::vector<RecordedCall> callsOf(int op) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : wlntest::recordedCalls()) {
            if (c.op == op) out.push_back(c);
        }
        return out;
    }

    StreamEncoder& ortho(StreamEncoder& e, double left) {
        return e.op(wlnOp_glOrtho).f64(left).f64(1).f64(0).f64(1).f64(-1).f64(1);
    }

    answertest::AnswerFixture fixture_;
    answertest::CurrentContext context_;
};

// The application side cuts the stream into buffers anywhere between
// commands; a list keeps one chunk per buffer that holds some of its commands.
TEST_P(Lists, RecordingKeepsTheListsBytesPerBuffer) {
    enum { kNew = -1, kEnd = -2 };
    struct Case {
        const char* name;
        std::vector<std::vector<int>> buffers;  // kNew, kEnd, or piece k
    };
    const std::vector<Case> cases = {
        {"inside one buffer", {{0, kNew, 1, 2, kEnd, 3}}},
        {"across three buffers", {{kNew, 0}, {1}, {2, kEnd}}},
        {"glNewList last in a buffer", {{0, kNew}, {1, 2, kEnd}}},
        {"glEndList first in a buffer", {{kNew, 0, 1}, {kEnd, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wlnResetDisplayLists();
        // Piece k: a marking call and a typed array that decoding converts in place.
        auto piece = [&](StreamEncoder& e, int k) {
            ortho(e, 10 + k);
            e.op(wlnOp_glCallLists).typedList(GL_UNSIGNED_INT, std::vector<uint32_t>{0x01020304u + k, 7});
        };
        std::vector<std::vector<char>> expected;
        bool open = false;
        for (const auto& buffer : c.buffers) {
            StreamEncoder e = enc(), inList = enc();
            for (int part : buffer) {
                if (part == kNew) {
                    e.op(wlnOp_glNewList).u32(9).u32(GL_COMPILE);
                    open = true;
                } else if (part == kEnd) {
                    e.op(wlnOp_glEndList);
                    open = false;
                } else {
                    piece(e, part);
                    if (open) piece(inList, part);
                }
            }
            if (inList.size() > 0) expected.push_back(inList.buffer());
            Outcome o = run(e);
            EXPECT_EQ(o.err, "");
        }
        EXPECT_EQ(chunks(9), expected);
        EXPECT_EQ(display_list_mode(kCtx), 0);
    }
}

TEST_P(Lists, ReplayConvertsRecordedArraysExactlyOnce) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(3).u32(GL_COMPILE);
    ortho(e, 5);
    e.op(wlnOp_glEndList);
    e.op(wlnOp_glNewList).u32(4).u32(GL_COMPILE);
    ortho(e, 6);
    e.op(wlnOp_glListBase).u32(1);
    e.op(wlnOp_glCallLists).typedList(GL_UNSIGNED_SHORT, std::vector<uint16_t>{2});  // list 3
    e.op(wlnOp_glEndList);
    run(e);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        orthoCalls.clear();
        StreamEncoder c = enc();
        c.op(wlnOp_glCallList).u32(4);
        Outcome o = run(c);
        EXPECT_EQ(orthoCalls, (std::vector<double>{6, 5})) << o.err;
    }
}

TEST_P(Lists, ListsThatNeedNoReplayAreCalledAsGLLists) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(5).u32(GL_COMPILE_AND_EXECUTE);
    e.op(wlnOp_glVertex3f).f32(1).f32(2).f32(3);
    e.op(wlnOp_glEndList);
    e.op(wlnOp_glCallList).u32(5);
    wlntest::recordedCalls().clear();
    run(e);
    EXPECT_TRUE(chunks(5).empty());
    // Executed once at glEndList, once by the call: both by the host's list.
    auto calls = callsOf(wlnOp_glCallList);
    ASSERT_EQ(calls.size(), 2u);
    for (const RecordedCall& c : calls) {
        EXPECT_EQ(c.table, kRealTag);
        EXPECT_EQ(c.args[0].bits, 5u);
    }
}

TEST_P(Lists, CompileAndExecuteReplaysAMarkedListAtGlEndList) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(6).u32(GL_COMPILE_AND_EXECUTE);
    ortho(e, 8);
    e.op(wlnOp_glEndList);
    run(e);
    // Once while compiling, once replayed at glEndList.
    EXPECT_EQ(orthoCalls, (std::vector<double>{8, 8}));
    EXPECT_EQ(newListModes, std::vector<GLenum>{GL_COMPILE});
    EXPECT_TRUE(callsOf(wlnOp_glCallList).empty());
}

TEST_P(Lists, ACallInsideACompiledListMarksItAndRunsNothingThen) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(1).u32(GL_COMPILE).op(wlnOp_glVertex3f).f32(0).f32(0).f32(0).op(wlnOp_glEndList);
    e.op(wlnOp_glNewList).u32(2).u32(GL_COMPILE).op(wlnOp_glCallList).u32(1).op(wlnOp_glEndList);
    wlntest::recordedCalls().clear();
    run(e);
    EXPECT_TRUE(callsOf(wlnOp_glCallList).empty());
    ASSERT_NE(find_display_list(2), nullptr);
    EXPECT_NE(find_display_list(2)->replay, 0);
    EXPECT_EQ(chunks(2).size(), 1u);
    // Called, list 2 replays and reaches list 1 as a GL list.
    StreamEncoder c = enc();
    c.op(wlnOp_glCallList).u32(2);
    run(c);
    auto calls = callsOf(wlnOp_glCallList);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0].bits, 1u);
}

// A call inside a list compiled and executed is not compiled into the host's
// list either: the list replays at glEndList and makes the call then. GL would
// run nested calls itself, a list calling itself twice doubling its calls at
// each of 64 levels.
TEST_P(Lists, ACallInsideACompileAndExecuteListRunsWhenItReplays) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(1).u32(GL_COMPILE).op(wlnOp_glVertex3f).f32(0).f32(0).f32(0).op(wlnOp_glEndList);
    e.op(wlnOp_glNewList).u32(2).u32(GL_COMPILE_AND_EXECUTE).op(wlnOp_glCallList).u32(1).op(wlnOp_glEndList);
    wlntest::recordedCalls().clear();
    run(e);
    ASSERT_NE(find_display_list(2), nullptr);
    EXPECT_NE(find_display_list(2)->replay, 0);
    auto calls = callsOf(wlnOp_glCallList);
    ASSERT_EQ(calls.size(), 1u);  // list 1, from the replay of list 2
    EXPECT_EQ(calls[0].args[0].bits, 1u);

    StreamEncoder self = enc();
    self.op(wlnOp_glNewList).u32(3).u32(GL_COMPILE_AND_EXECUTE);
    self.op(wlnOp_glCallList).u32(3).op(wlnOp_glCallList).u32(3).op(wlnOp_glEndList);
    wlntest::recordedCalls().clear();
    Outcome o = run(self);
    EXPECT_TRUE(callsOf(wlnOp_glCallList).empty());
    EXPECT_NE(o.err.find("nests deeper than 64"), std::string::npos) << o.err;
    EXPECT_FALSE(gCallingDisplayList);
}

// During a replay no decoder answers or releases, also after a nested replay
// has ended; the buffer that made the call announces no answers.
TEST_P(Lists, ReplayAnswersAndReleasesNothing) {
    // Compiled as the application side sends it: a query ends its buffer.
    std::vector<std::pair<StreamEncoder, bool>> compile;
    auto buffer = [&](bool replies) -> StreamEncoder& {
        compile.emplace_back(enc(), replies);
        return compile.back().first;
    };
    ortho(buffer(false).op(wlnOp_glNewList).u32(11).u32(GL_COMPILE), 1);
    buffer(true).op(wlnOp_glGetIntegerv).u32(GL_VIEWPORT);
    ortho(buffer(false).op(wlnOp_glEndList).op(wlnOp_glNewList).u32(12).u32(GL_COMPILE), 2)
        .op(wlnOp_glCallList)
        .u32(11);
    buffer(true).op(wlnOp_glGetIntegerv).u32(GL_VIEWPORT);
    buffer(false).op(wlnOp_glXSwapBuffers).ptr(0x11).ptr(0x51).u32(3).u32(0).op(wlnOp_glEndList);
    for (auto& [e, replies] : compile)
        run(e, replies);

    orthoCalls.clear();
    wlntest::recordedCalls().clear();
    StreamEncoder c = enc();
    c.op(wlnOp_glCallList).u32(12).op(wlnOp_glCallList).u32(12);
    Outcome o = run(c);
    EXPECT_EQ(orthoCalls, (std::vector<double>{2, 1, 2, 1}));
    EXPECT_TRUE(o.requests.empty());
    EXPECT_EQ(o.addedReleases, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(callsOf(wlnOp_glXSwapBuffers).empty());
    EXPECT_FALSE(gCallingDisplayList);

    // The same query outside a list still answers and releases.
    StreamEncoder q = enc();
    q.op(wlnOp_glGetIntegerv).u32(GL_VIEWPORT);
    Outcome a = run(q, true);
    EXPECT_EQ(a.requests.size(), 2u);
    EXPECT_EQ(a.addedReleases, 0);
}

TEST_P(Lists, ASelfCallingListEndsWithAMessage) {
    for (GLenum mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
        wlnResetDisplayLists();
        orthoCalls.clear();
        StreamEncoder e = enc();
        e.op(wlnOp_glNewList).u32(20).u32(GL_COMPILE);
        ortho(e, 1);
        e.op(wlnOp_glCallList).u32(21);
        e.op(wlnOp_glEndList);
        e.op(wlnOp_glNewList).u32(21).u32(mode);
        e.op(wlnOp_glCallList).u32(20);
        e.op(wlnOp_glEndList);
        e.op(wlnOp_glCallList).u32(20);
        Outcome o = run(e);
        EXPECT_NE(o.err.find("nests deeper than 64"), std::string::npos) << o.err;
        EXPECT_GE(orthoCalls.size(), 32u);
        EXPECT_FALSE(gCallingDisplayList);
    }
}

// A list that calls itself through a long glCallLists array: the first call
// that nests too deep drops the whole outermost call, so the list is copied
// once per level and no more, and the commands after it still run and answer.
TEST_P(Lists, ASelfCallingListArrayIsDroppedWhole) {
    const std::vector<uint32_t> self(200, 50);
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(50).u32(GL_COMPILE);
    ortho(e, 1);
    e.op(wlnOp_glCallLists).typedList(GL_UNSIGNED_INT, self);
    e.op(wlnOp_glEndList);
    run(e);
    orthoCalls.clear();
    const std::size_t before = wlnListReplayCount();
    StreamEncoder c = enc();
    c.op(wlnOp_glCallLists).typedList(GL_UNSIGNED_INT, self);
    ortho(c, 2);
    c.op(wlnOp_glGetIntegerv).u32(GL_VIEWPORT);
    Outcome o = run(c, true);
    EXPECT_EQ(wlnListReplayCount() - before, static_cast<std::size_t>(kDisplayListMaxNesting));
    std::vector<double> want(kDisplayListMaxNesting, 1);
    want.push_back(2);
    EXPECT_EQ(orthoCalls, want);
    EXPECT_EQ(o.requests.size(), 2u);  // glGetIntegerv answered and released
    EXPECT_EQ(o.addedReleases, 0);
    const std::string message = "nests deeper than 64";
    const std::size_t at = o.err.find(message);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(message, at + 1), std::string::npos) << "reported once";
    EXPECT_FALSE(gCallingDisplayList);
}

// glGenLists and glDeleteLists make GL visit every name of their range: a
// delete ends at the highest name that ever named a list, and a range of more
// than 2^20 names is refused with a message. The next command still runs.
TEST_P(Lists, ListRangesAreBounded) {
    WLN_OVERLOAD(glOpTable, glGenLists, server_glGenLists);
    struct Case {
        const char* name;
        uint32_t newList;  // recorded first unless 0
        int op;
        uint32_t first;
        int32_t range;
        int64_t hostRange;  // what reaches the host's GL, -2: nothing
        const char* message;
    };
    const Case cases[] = {
        {"glGenLists of 2^31 - 1", 0, wlnOp_glGenLists, 0, 0x7fffffff, -2, "glGenLists of 2147483647 lists refused"},
        {"glGenLists of 2^20", 0, wlnOp_glGenLists, 0, 1 << 20, 1 << 20, nullptr},
        {"glDeleteLists of every name", 40, wlnOp_glDeleteLists, 0, 0x7fffffff, 41, nullptr},
        {"glDeleteLists past every name", 40, wlnOp_glDeleteLists, 41, 0x7fffffff, -2, nullptr},
        {"glDeleteLists of a negative range", 40, wlnOp_glDeleteLists, 1, -1, -1, nullptr},
        {"glDeleteLists of 2^31 - 1 names", 0x7ffffff0, wlnOp_glDeleteLists, 0, 0x7fffffff, -2,
         "glDeleteLists of 2147483633 lists from 0 refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wlnResetDisplayLists();
        if (c.newList != 0) {
            StreamEncoder n = enc();
            n.op(wlnOp_glNewList).u32(c.newList).u32(GL_COMPILE).op(wlnOp_glEndList);
            run(n);
        }
        wlntest::recordedCalls().clear();
        orthoCalls.clear();
        StreamEncoder e = enc();
        if (c.op == wlnOp_glGenLists) {
            e.op(c.op).i32(c.range);
        } else {
            e.op(c.op).u32(c.first).i32(c.range);
        }
        ortho(e, 5);
        Outcome o = run(e);
        const std::vector<RecordedCall> host = callsOf(c.op);
        if (c.hostRange == -2) {
            EXPECT_TRUE(host.empty());
        } else {
            ASSERT_EQ(host.size(), 1u);
            EXPECT_EQ(static_cast<int32_t>(host[0].args.back().bits), c.hostRange);
        }
        if (c.message != nullptr) {
            EXPECT_NE(o.err.find(std::string("Attention WLN: ") + c.message), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.err, "");
        }
        EXPECT_EQ(orthoCalls, (std::vector<double>{5}));
    }
}

TEST_P(Lists, DeletingListsSharingABucket) {
    StreamEncoder e = enc();
    for (uint32_t id : {5u, 65541u}) {
        e.op(wlnOp_glNewList).u32(id).u32(GL_COMPILE);
        ortho(e, id);
        e.op(wlnOp_glEndList);
    }
    run(e);
    ASSERT_EQ(display_list_index(5), display_list_index(65541));
    ASSERT_NE(find_display_list(5), nullptr);
    ASSERT_NE(find_display_list(65541), nullptr);
    wlntest::recordedCalls().clear();
    StreamEncoder d = enc();
    d.op(wlnOp_glDeleteLists).u32(65541).i32(1);
    d.op(wlnOp_glDeleteLists).u32(70000).i32(3);  // never named a list: nothing to delete
    run(d);
    EXPECT_EQ(find_display_list(65541), nullptr);
    ASSERT_NE(find_display_list(5), nullptr);
    EXPECT_EQ(callsOf(wlnOp_glDeleteLists).size(), 1u);
    orthoCalls.clear();
    StreamEncoder c = enc();
    c.op(wlnOp_glCallList).u32(5).op(wlnOp_glCallList).u32(65541);
    run(c);
    EXPECT_EQ(orthoCalls, (std::vector<double>{5}));
    // A range covering everything, as applications clean up.
    StreamEncoder all = enc();
    all.op(wlnOp_glDeleteLists).u32(1).i32(0x7fffffff);
    run(all);
    EXPECT_EQ(wlnRecordedListCount(), 0u);
}

// GL compiles a list until its glEndList, also when glDeleteLists names it
// meanwhile (GL deletes what the name held and still makes the new list) or
// another context starts compiling the same list. The calls the list makes
// must not reach GL then: GL would compile them nested in its own list, and a
// list calling itself twice would make GL run 2^64 calls.
TEST_P(Lists, ACompileGoesOnUntilItsGlEndList) {
    LocalContextInfo other{};
    other.glxContext = kOtherCtx;
    LocalContextInfo* mine = currContextInfo;
    for (bool otherContext : {false, true}) {
        SCOPED_TRACE(otherContext ? "another context compiles the list" : "glDeleteLists names the list");
        wlnResetDisplayLists();
        StreamEncoder e = enc();
        e.op(wlnOp_glNewList).u32(30).u32(GL_COMPILE);
        ortho(e, 1);
        run(e);
        StreamEncoder meanwhile = enc();
        if (otherContext) {
            currContextInfo = &other;
            meanwhile.op(wlnOp_glNewList).u32(30).u32(GL_COMPILE);
            meanwhile.op(wlnOp_glVertex3f).f32(0).f32(0).f32(0).op(wlnOp_glEndList);
            run(meanwhile);
            currContextInfo = mine;
        } else {
            meanwhile.op(wlnOp_glDeleteLists).u32(30).i32(1);
            run(meanwhile);
        }
        StreamEncoder rest = enc();
        ortho(rest, 2);
        rest.op(wlnOp_glCallList).u32(30).op(wlnOp_glCallList).u32(30).op(wlnOp_glEndList);
        wlntest::recordedCalls().clear();
        Outcome o = run(rest);
        EXPECT_TRUE(callsOf(wlnOp_glCallList).empty());
        EXPECT_EQ(display_list_mode(kCtx), 0);
        if (!otherContext) {
            // The list as GL makes it: every buffer of its compile.
            EXPECT_EQ(chunks(30).size(), 3u);
            EXPECT_EQ(o.err.find("no current list"), std::string::npos) << o.err;
        }
    }
}

// A list deleted while a context still names it, and a context destroyed in
// the middle of a recording: nothing reaches the freed records.
TEST_P(Lists, DeletedListsAndForgottenContextsLeaveNoReference) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(30).u32(GL_COMPILE);
    ortho(e, 1);
    e.op(wlnOp_glEndList);
    e.op(wlnOp_glDeleteLists).u32(30).i32(1);
    ortho(e, 2);
    e.op(wlnOp_glEndList);
    Outcome o = run(e);
    EXPECT_EQ(find_display_list(30), nullptr);
    EXPECT_NE(o.err.find("end_display_list call with no current list"), std::string::npos);
    EXPECT_EQ(display_list_mode(kCtx), 0);

    StreamEncoder s = enc();
    s.op(wlnOp_glNewList).u32(31).u32(GL_COMPILE);
    ortho(s, 3);
    run(s);
    EXPECT_NE(display_list_mode(kCtx), 0);
    forget_display_list_context(kCtx);
    EXPECT_EQ(display_list_mode(kCtx), 0);
    // The same handle, a new context: it records nothing until glNewList.
    StreamEncoder n = enc();
    ortho(n, 4);
    n.op(wlnOp_glEndList);
    o = run(n);
    EXPECT_TRUE(chunks(31).empty());
    EXPECT_NE(o.err.find("no current list"), std::string::npos);
}

// A replayed list may delete the list that called it: the caller's replay
// goes on from its own copy of the bytes.
TEST_P(Lists, AReplayedCommandDeletesTheListBeingReplayed) {
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(62).u32(GL_COMPILE);
    ortho(e, 2);
    e.op(wlnOp_glDeleteLists).u32(61).i32(1);
    ortho(e, 3);
    e.op(wlnOp_glEndList);
    e.op(wlnOp_glNewList).u32(61).u32(GL_COMPILE);
    ortho(e, 1);
    e.op(wlnOp_glCallList).u32(62);
    ortho(e, 4);
    e.op(wlnOp_glEndList);
    run(e);
    orthoCalls.clear();
    StreamEncoder c = enc();
    c.op(wlnOp_glCallList).u32(61);
    run(c);
    EXPECT_EQ(orthoCalls, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(find_display_list(61), nullptr);
    ASSERT_NE(find_display_list(62), nullptr);
}

// A context switch while recording: the piece of the context that is no
// longer current ends with the buffer, and its later buffers record nothing
// until it is current again.
TEST_P(Lists, AContextSwitchClosesThePieceWithTheBuffer) {
    LocalContextInfo other{};
    other.glxContext = kOtherCtx;
    LocalContextInfo* mine = currContextInfo;
    StreamEncoder e = enc();
    e.op(wlnOp_glNewList).u32(40).u32(GL_COMPILE);
    ortho(e, 1);
    run(e);
    currContextInfo = &other;
    StreamEncoder b = enc();
    ortho(b, 2);
    run(b);
    currContextInfo = mine;
    StreamEncoder c = enc();
    ortho(c, 3);
    c.op(wlnOp_glEndList);
    run(c);
    StreamEncoder first = enc(), last = enc();
    ortho(first, 1);
    ortho(last, 3);
    EXPECT_EQ(chunks(40), (std::vector<std::vector<char>>{first.buffer(), last.buffer()}));
}

TEST_P(Lists, MalformedListCommands) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
        const char* message;
    };
    StreamEncoder cut = enc();
    cut.op(wlnOp_glNewList).u32(1);
    StreamEncoder longList = enc();
    longList.op(wlnOp_glCallLists).i32(1000).u32(GL_INT).u32(0).i32(1);
    StreamEncoder endOnly = enc();
    endOnly.op(wlnOp_glEndList);
    StreamEncoder listZero = enc();
    listZero.op(wlnOp_glNewList).u32(0).u32(GL_COMPILE).op(wlnOp_glEndList);
    const std::vector<Case> cases = {
        {"glNewList cut short", cut.buffer(), "Attention WLN: "},
        {"glCallLists past the buffer", longList.buffer(), "Attention WLN: "},
        {"glEndList without glNewList", endOnly.buffer(), "no current list"},
        {"list 0 is not recorded", listZero.buffer(), "no current list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamEncoder e = enc();
        e.raw(c.bytes.data(), c.bytes.size());
        Outcome o = run(e);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(wlnRecordedListCount(), 0u);
        EXPECT_EQ(display_list_mode(kCtx), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Lists, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "swapped" : "native"; });

}  // namespace
