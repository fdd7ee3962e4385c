// Buffer and query objects through their decoders, against the recording
// table and a transport of the test's own: bound-buffer state, the records
// and their copies, the map answer and the query gather.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "objects_fixture.h"
#include "wlnBufferObjects.h"
#include "wlnClientArrays.h"
#include "wlnDataConversion.h"
#include "wlnDisplayListHooks.h"
#include "wlnLocalDisplay.h"
#include "wlnNameMaps.h"
#include "wlnOpcodes.h"
#include "wlnQueryDecoders.h"

namespace {

using objtest::Slot;
using wlntest::StreamEncoder;

// The width at which the tests here encode pointer-sized fields and also the template argument of
// the decoders that read them. The two must agree, or a decoder would look for the fields after a
// pointer at the wrong offset.
constexpr int W = static_cast<int>(sizeof(void*));

// The helpers encode one command each and assert that its decoder consumed it whole, so every bind
// or data call in a test also checks the decoder's length. An ASSERT inside a helper returns from
// the helper only; the test itself goes on.
class Buffers : public objtest::ObjectsTest {
protected:
    // Decodes one command's arguments; false when the decoder dropped it.
    bool run(glWrapper d, const std::function<void(StreamEncoder&)>& write, bool swapped = false) {
        long written = 0;
        return consumed(d, swapped, W, write, &written) == written;
    }
    void bind(GLenum target, GLuint name, bool swapped = false) {
        ASSERT_TRUE(run(
            _glBindBuffer, [&](StreamEncoder& e) { e.u32(target).u32(name); }, swapped));
    }
    void bufferData(GLenum target, const std::string& data, bool swapped = false) {
        ASSERT_TRUE(run(
            _glBufferData<W>,
            [&](StreamEncoder& e) {
                // The byte after the usage is the null flag: 0 says that the data follows, 1 that
                // nothing does. For "abcd" the size field holds 4 and four bytes come after the
                // flag.
                e.u32(target).ptr(static_cast<int64_t>(data.size())).u32(GL_STATIC_DRAW).u8(0).bytes(data);
            },
            swapped));
    }
    void subData(GLenum target, int64_t offset, const std::string& data, bool swapped = false) {
        ASSERT_TRUE(run(
            _glBufferSubData<W>,
            [&](StreamEncoder& e) {
                // The null flag of this command is 32 bits wide, where glBufferData has a single
                // byte. Writing the narrower flag here would shift the data by three bytes.
                e.u32(target).ptr(offset).ptr(static_cast<int64_t>(data.size())).u32(0).bytes(data);
            },
            swapped));
    }
    // Gives the recorder-side copy of a buffer as text. The name must already have a record,
    // because the result of the lookup is used directly. A record whose copy is null reads as an
    // empty string, so a buffer that never got data compares equal to "".
    static std::string copyOf(GLuint name) {
        LocalBufferRecord* r = LocalBufferTable().find(name)->value;
        return r->data == nullptr ? "" : std::string(static_cast<char*>(r->data), static_cast<size_t>(r->size));
    }
};

TEST_F(Buffers, BindingKeepsTheBoundBuffersAndMakesRecords) {
    // The two targets get different names, so a decoder that stored a binding in the wrong
    // variable would show up in the checks below. curBuffer stays true for as long as one binding
    // is non-zero, whichever target it belongs to.
    bind(GL_ELEMENT_ARRAY_BUFFER, 4);
    bind(GL_ARRAY_BUFFER, 3);
    EXPECT_TRUE(curBuffer);
    EXPECT_EQ(currArrayBuffer, 3u);
    EXPECT_EQ(currElementArrayBuffer, 4u);
    // A name glGenBuffers never made gets a record under its own name.
    LocalBufferRecord* r = LocalBufferTable().find(3)->value;
    EXPECT_EQ(r->name, 3u);
    EXPECT_EQ(r->usage, static_cast<GLenum>(GL_STATIC_DRAW));
    EXPECT_EQ(r->access, static_cast<GLenum>(GL_READ_WRITE));
    // A count of -1 marks that no indices of this buffer have been converted yet; 0 could not
    // serve, as it is a possible count.
    EXPECT_EQ(r->conversion.indices.count, -1);

    bind(GL_ARRAY_BUFFER, 0);
    EXPECT_TRUE(curBuffer);  // the element buffer is still bound
    bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    EXPECT_FALSE(curBuffer);

    testing::internal::CaptureStderr();
    // An unknown target is reported, with its value in hexadecimal, but the binding is kept in
    // currGenericBuffer and counts for curBuffer like the others. Pointer calls that follow are
    // therefore still read as carrying offsets.
    bind(0x9999, 6);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown Buffer Type in glBindBuffer: 9999"),
              std::string::npos);
    EXPECT_EQ(currGenericBuffer, 6u);
    EXPECT_TRUE(curBuffer);
}

TEST_F(Buffers, GeneratingANameTwiceKeepsItsRecord) {
    auto gen = [&] { ASSERT_TRUE(run(_glGenBuffers, [](StreamEncoder& e) { e.counted(std::vector<uint32_t>{5}); })); };
    gen();
    bind(GL_ARRAY_BUFFER, 5);
    bufferData(GL_ARRAY_BUFFER, "abcd");
    // The address is kept as well as the contents: a second glGenBuffers that replaced the record
    // by an equal one would pass a comparison of values but leave older pointers to the record
    // dangling.
    LocalBufferRecord* first = LocalBufferTable().find(5)->value;
    gen();
    EXPECT_EQ(LocalBufferTable().size(), 1u);
    EXPECT_EQ(LocalBufferTable().find(5)->value, first);
    EXPECT_EQ(copyOf(5), "abcd");
}

TEST_F(Buffers, TheCopyFollowsDataAndSubDataInBothByteOrders) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // The second pass uses the same name, so the record of the first pass has to go; otherwise
        // its needsConversion and its copy could satisfy the checks made for the swapped stream.
        objtest::dropBufferRecords();
        bind(GL_ARRAY_BUFFER, 7, swapped);
        bufferData(GL_ARRAY_BUFFER, "0123456789", swapped);
        EXPECT_EQ(copyOf(7), "0123456789");
        LocalBufferRecord* r = LocalBufferTable().find(7)->value;
        EXPECT_EQ(r->needsConversion, swapped ? 1 : 0);

        // Planted by hand, as if six short indices had been converted, so that the effect of the
        // next write can be seen. After it the count is -1 on a swapped stream, where the new
        // bytes need converting again, and still 6 on a native one.
        r->conversion.indices = {6, GL_UNSIGNED_SHORT, 0};
        // The copy holds 10 bytes and 7 + 3 = 10, so this is the last offset at which three bytes
        // fit. It guards against a bounds check that refuses an end equal to the size.
        subData(GL_ARRAY_BUFFER, 7, "abc", swapped);  // ends exactly at the end
        EXPECT_EQ(copyOf(7), "0123456abc");
        // A change resets what was converted on a swapped stream.
        EXPECT_EQ(r->conversion.indices.count, swapped ? -1 : 6);

        // 8 + 3 = 11 exceeds the 10 bytes. Each of these three calls leaves the copy as it was,
        // yet subData still asserts that the command is consumed in full, so the stream stays in
        // step after a refused range.
        subData(GL_ARRAY_BUFFER, 8, "xyz", swapped);              // one byte too far
        subData(GL_ARRAY_BUFFER, INT64_MAX - 1, "xyz", swapped);  // would wrap around
        subData(GL_ARRAY_BUFFER, -1, "x", swapped);
        EXPECT_EQ(copyOf(7), "0123456abc");

        // Without data the copy is zero-filled.
        ASSERT_TRUE(run(
            _glBufferData<W>, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(4).u32(GL_STATIC_DRAW).u8(1); },
            swapped));
        EXPECT_EQ(copyOf(7), std::string(4, '\0'));
    }
}

TEST_F(Buffers, DataCallsWithoutARecordOrBindingAreConsumedAndPassedOn) {
    // The variable is set directly because binding through the decoder would make a record for 99.
    // The fake host is told of the same binding, since data calls for a buffer that GL does not
    // have bound are held back and would not be recorded.
    currArrayBuffer = 99;  // bound, but no record holds it
    updateCurBuffer();
    host_.bind(GL_ARRAY_BUFFER, 99);
    wlntest::recordedCalls().clear();
    bufferData(GL_ARRAY_BUFFER, "abcd");
    subData(GL_ARRAY_BUFFER, 0, "ab");
    EXPECT_EQ(wlntest::recordedCalls().size(), 2u);
    EXPECT_EQ(LocalBufferTable().size(), 0u);

    currArrayBuffer = 0;
    updateCurBuffer();
    wlntest::recordedCalls().clear();
    // The command carries its data although no buffer is bound. The decoder has to step over those
    // four bytes, which bufferData checks, even though no GL call comes of it.
    bufferData(GL_ARRAY_BUFFER, "abcd");  // nothing bound: nothing called
    EXPECT_TRUE(wlntest::recordedCalls().empty());
}

TEST_F(Buffers, ADeletedBoundBufferIsNoLongerTakenForAnOffset) {
    bind(GL_ARRAY_BUFFER, 7);
    forgetBoundBuffer(7);
    EXPECT_FALSE(curBuffer);
    EXPECT_EQ(currArrayBuffer, 0u);
    // The pointer call now carries its elements.
    long written = 0;
    // The fourth field has two meanings: with an array buffer bound it is an offset and the
    // command ends there, without one it is the number of elements that follow. Here it is 4, and
    // with 3 floats per element 12 floats come after it.
    auto write = [](StreamEncoder& e) {
        e.i32(3).u32(GL_FLOAT).i32(0).i32(4);
        for (int i = 0; i < 12; ++i)
            e.f32(static_cast<float>(i));
    };
    // 16 bytes of arguments and 12 floats of 4 bytes. If the deleted buffer were still taken as
    // bound, the decoder would stop after 16 and read the floats as the next commands.
    EXPECT_EQ(consumed(_glVertexPointer, false, W, write, &written), 16 + 48);
}

// What the transport was asked: kinds in order, and the data of each.
std::vector<walltest::TestTransport::Request> requests(walltest::TestTransport& t) {
    // Taking the requests also empties the transport's list. Tests call this with the result
    // dropped to forget what their preparation asked, so that the next call returns the requests
    // of the tested command alone.
    return t.takeRequests();
}

std::string fakeBufferContents;
void fakeGetBufferSubData(GLenum, GLintptr offset, GLsizeiptr size, void* data) {
    // No bounds are checked here, so offset + size must stay within fakeBufferContents. The
    // largest read in these tests ends at 9, the length of "GL-HOLDS-".
    std::memcpy(data, fakeBufferContents.data() + offset, static_cast<size_t>(size));
}

TEST_F(Buffers, MapAnswersTheApplicationsBytes) {
    Slot get(wlnOp_glGetBufferSubData, &fakeGetBufferSubData);
    fakeBufferContents = "GL-HOLDS-";  // what GL has after a conversion
    struct Case {
        const char* name;
        bool swapped;
        bool answering;
        bool replay;
        bool bound;
        std::string answer;  // empty with no answer expected
        int releases;
    };
    // A swapped stream is answered from the copy because GL's buffer may hold converted bytes,
    // which the application never sent. "app-bytes" and "GL-HOLDS-" are equally long, so only the
    // text tells which source was used.
    const Case cases[] = {
        {"native: from GL", false, true, false, true, "GL-HOLDS-", 1},
        {"swapped: from the copy", true, true, false, true, "app-bytes", 1},
        {"no buffer bound: an empty answer", false, true, false, false, "", 1},
        {"not answering: only the release", false, false, false, true, "", 1},
        {"replay: nothing", false, true, true, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bindings of the previous case are cleared too, not only its records; otherwise the
        // case without a buffer would run with buffer 7 still bound.
        objtest::dropBufferRecords();
        currArrayBuffer = 0;
        updateCurBuffer();
        if (c.bound) {
            bind(GL_ARRAY_BUFFER, 7, c.swapped);
            bufferData(GL_ARRAY_BUFFER, "app-bytes", c.swapped);
        }
        requests(transport_);
        transport_.replyMember = c.answering;
        // The flag is raised only around the map call. The bind and the data before it have to be
        // decoded as live commands, or the case would have no buffer to answer from.
        gCallingDisplayList = c.replay;
        ASSERT_TRUE(run(
            _glMapBuffer, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).u32(GL_READ_ONLY); }, c.swapped));
        gCallingDisplayList = false;
        auto got = requests(transport_);
        int releases = 0;
        std::vector<std::string> answers;
        for (auto& r : got) {
            if (r.kind == ServerTransport::SMPI_RELEASE) {
                ++releases;
            } else {
                EXPECT_EQ(r.kind, ServerTransport::SMPI_SEND_VARIABLE);
                answers.emplace_back(r.data.begin(), r.data.end());
            }
        }
        EXPECT_EQ(releases, c.releases);
        // The number of answers is checked apart from their text, because an empty answer and no
        // answer differ: with no buffer bound one message of zero bytes goes out, while a server
        // that does not answer sends none.
        if (c.answering && !c.replay) {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0], c.answer);
        } else {
            EXPECT_TRUE(answers.empty());
        }
    }
    transport_.replyMember = true;
}

TEST_F(Buffers, SubDataAnswersComeFromTheCopyOnASwappedStream) {
    Slot get(wlnOp_glGetBufferSubData, &fakeGetBufferSubData);
    fakeBufferContents = "GL-HOLDS-";
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        objtest::dropBufferRecords();
        bind(GL_ARRAY_BUFFER, 7, swapped);
        bufferData(GL_ARRAY_BUFFER, "app-bytes", swapped);
        requests(transport_);
        // Asks for 5 bytes from offset 4. That is "bytes" in the copy "app-bytes" and "OLDS-" in
        // GL's "GL-HOLDS-", so the expected text also proves that the offset was applied to either
        // source.
        ASSERT_TRUE(run(
            wln::decodeGetBufferSubData<W>, [](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(4).ptr(5); }, swapped));
        auto got = requests(transport_);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), swapped ? "bytes" : "OLDS-");
    }
}

bool calledOp(int op) {
    // Looks only at the calls recorded since the list was last cleared, so a test clears it after
    // its preparation and before the command it asks about.
    for (const auto& c : wlntest::recordedCalls()) {
        if (c.op == op) return true;
    }
    return false;
}

// A binding GL did not take (no context yet) is the stream's layout but never
// GL's: the offset a pointer call carries is stepped over, not handed to GL,
// and data calls leave the buffer's copy alone. Each context keeps its own
// bindings across make-current.
TEST_F(Buffers, BindingsBelongToTheirContextAndOffsetsNeedGLsBinding) {
    auto pointerAtOffset = [](StreamEncoder& e) { e.i32(3).u32(GL_FLOAT).i32(0).i32(0x1000); };
    // The fake GL now turns binds down, while the decoder still notes buffer 5 as the stream's
    // binding. That split is what the first half of the test is about: the layout follows the
    // stream, the calls follow GL.
    host_.refuseBinds = true;
    testing::internal::CaptureStderr();
    bind(GL_ARRAY_BUFFER, 5);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Attention WLN: GL did not bind buffer 5 to target 0x8892"),
              std::string::npos);
    wlntest::recordedCalls().clear();
    testing::internal::CaptureStderr();
    // The command is consumed as 16 bytes with an offset at its end, although no call is made.
    // Taking the offset 0x1000 for an element count would make the decoder expect 4096 elements.
    EXPECT_TRUE(run(_glVertexPointer, pointerAtOffset));
    bufferData(GL_ARRAY_BUFFER, "abcd");
    subData(GL_ARRAY_BUFFER, 0, "ab");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Attention WLN: buffer 5 of target 0x8892 is not bound in GL (it has 0)"), std::string::npos)
        << err;
    EXPECT_FALSE(calledOp(wlnOp_glVertexPointer));
    EXPECT_FALSE(calledOp(wlnOp_glBufferData));
    EXPECT_FALSE(calledOp(wlnOp_glBufferSubData));
    EXPECT_EQ(copyOf(5), "");

    host_.refuseBinds = false;
    // The bind is sent again because lifting the refusal does not change what GL has bound. From
    // here on both sides agree, and the same pointer command reaches GL.
    bind(GL_ARRAY_BUFFER, 5);
    wlntest::recordedCalls().clear();
    EXPECT_TRUE(run(_glVertexPointer, pointerAtOffset));
    EXPECT_TRUE(calledOp(wlnOp_glVertexPointer));

    LocalContextInfo first{}, second{};
    setCurrContextInfo(&first);
    EXPECT_FALSE(curBuffer);  // bindings made without a context are not first's
    bind(GL_ARRAY_BUFFER, 5);
    // Each switch stores the bindings with the context being left and brings in those of the one
    // being entered. The first context ends up with array buffer 5 only and the second with
    // element buffer 4 only, so a mix of the two would show in one of the four checks.
    setCurrContextInfo(&second);
    EXPECT_FALSE(curBuffer);
    bind(GL_ELEMENT_ARRAY_BUFFER, 4);
    setCurrContextInfo(&first);
    EXPECT_EQ(currArrayBuffer, 5u);
    EXPECT_EQ(currElementArrayBuffer, 0u);
    setCurrContextInfo(&second);
    EXPECT_EQ(currArrayBuffer, 0u);
    EXPECT_EQ(currElementArrayBuffer, 4u);
    // Both contexts are local to this test, so the current-context pointer has to leave them
    // before they go out of scope. Buffer 5, bound earlier without a context, does not come back
    // as bound.
    setCurrContextInfo(nullptr);
    EXPECT_FALSE(curBuffer);
}

// Ranges whose end passes the buffer, or overflows, never reach GL; the get
// answers as many zeros as the application side waits for (none for a size
// no transport carries) and releases; the next call is decoded.
TEST_F(Buffers, RangesPastTheBufferOrOverflowingAreRefused) {
    Slot get(wlnOp_glGetBufferSubData, &fakeGetBufferSubData);
    fakeBufferContents = "GL-HOLDS-";
    bind(GL_ARRAY_BUFFER, 7);
    bufferData(GL_ARRAY_BUFFER, "app-bytes");
    struct Case {
        const char* name;
        int64_t offset, size;
        bool bound;
        size_t answered;  // zeros
    };
    const int64_t uncarried = int64_t{DataBuffer::MAX_CAPACITY} + 1;
    // The sums behind the cases: 0x7ffffffffffffff0 + 32 does not fit a signed 64-bit number, so a
    // plain comparison of the end could see a negative value and accept it; 8 + 2 = 10 is one more
    // than the 9 bytes of "app-bytes".
    const Case cases[] = {
        {"end overflows", 0x7ffffffffffffff0, 32, true, 32},
        {"one byte past the end", 8, 2, true, 2},
        {"a negative offset", -8, 2, true, 2},
        {"negative size", 0, -1, true, 0},
        {"end overflows, no buffer bound", 0x7ffffffffffffff0, 32, false, 32},
        {"more than a transport carries", 0, uncarried, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bind(GL_ARRAY_BUFFER, c.bound ? 7 : 0);
        // Cleared after the bind, because both the bind and the buffer's setup leave calls and
        // requests that must not count for the case.
        wlntest::recordedCalls().clear();
        requests(transport_);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(run(_glBufferSubData<W>, [&](StreamEncoder& e) {
            e.u32(GL_ARRAY_BUFFER).ptr(c.offset).ptr(c.size).u32(1);  // null data: nothing follows
        }));
        EXPECT_TRUE(run(wln::decodeGetBufferSubData<W>,
                        [&](StreamEncoder& e) { e.u32(GL_ARRAY_BUFFER).ptr(c.offset).ptr(c.size); }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Attention WLN: "), std::string::npos);
        EXPECT_FALSE(calledOp(wlnOp_glBufferSubData));
        auto got = requests(transport_);
        // The refused glBufferSubData asks nothing of the transport, so the two requests both
        // belong to the get: the zeros and then the release. A size that cannot be answered still
        // gives the first request, with no bytes in it.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, ServerTransport::SMPI_SEND_FIXED);
        EXPECT_EQ(got[0].data, std::vector<unsigned char>(c.answered, 0));
        EXPECT_EQ(got[1].kind, ServerTransport::SMPI_RELEASE);
    }
    bind(GL_ARRAY_BUFFER, 7);
    // 4 + 5 = 9 reaches exactly the end of the buffer. It shows that the refusals before it left
    // the buffer usable and its copy unchanged.
    subData(GL_ARRAY_BUFFER, 4, "BYTES");  // ends at the end: taken
    EXPECT_EQ(copyOf(7), "app-BYTES");
}

// The memory behind the fake mapping, and the number of times it was mapped. The count shows
// whether a refused conversion stopped before it touched GL.
std::vector<char> gMapped;
int gMaps = 0;
void* fakeMapBuffer(GLenum, GLenum) {
    ++gMaps;
    return gMapped.data();
}
GLboolean fakeUnmap(GLenum) {
    return GL_TRUE;
}

// A conversion writes GL's buffer from the copy: it is bounded by both, so a
// copy larger than GL's buffer (or one GL refused to size) is never written
// past GL's mapping.
TEST_F(Buffers, ConversionsStayInsideTheCopyAndGLsBuffer) {
    Slot map(wlnOp_glMapBuffer, &fakeMapBuffer);
    Slot unmap(wlnOp_glUnmapBuffer, &fakeUnmap);
    // decodePixelBuffer is called directly further down, with no stream of its own to give the
    // byte order, so the order is set here and put back at the end of the test.
    needswap = 1;
    bind(GL_PIXEL_UNPACK_BUFFER, 6, true);
    bufferData(GL_PIXEL_UNPACK_BUFFER, std::string(64, 'p'), true);
    // glBufferData with a usage GL refuses: neither the copy nor GL's buffer changes.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run(
        _glBufferData<W>, [](StreamEncoder& e) { e.u32(GL_PIXEL_UNPACK_BUFFER).ptr(256 * 1024).u32(0x1234).u8(1); },
        true));
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Attention WLN: GL did not take glBufferData of 262144 bytes"),
        std::string::npos);
    // Both sizes have to stay at 64. If the copy alone grew to 262144 bytes, later conversions
    // would be measured against a size that GL's buffer does not have.
    EXPECT_EQ(LocalBufferTable().find(6)->value->size, 64);
    EXPECT_EQ(host_.buffers[6].size, 64);

    struct Case {
        const char* name;
        long long glSize;
        int width;  // of a 4-byte pixel row at offset 0
        bool converted;
    };
    // A row takes width * 4 bytes: 16 pixels need 64, which fits both sides; 256 pixels need 1024,
    // which fits GL's 1 MiB but not the 64-byte copy; and 64 bytes do not fit once GL's buffer is
    // only 16.
    const Case cases[] = {
        {"inside both", 64, 16, true},
        {"past the copy", 1 << 20, 256, false},
        {"GL's buffer smaller than the copy", 16, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.buffers[6].size = c.glSize;
        // The mapping is given no more memory than GL's buffer is said to have, and at most the 64
        // bytes a permitted conversion writes. In the last case it holds 16 bytes.
        gMapped.assign(static_cast<size_t>(c.glSize < 64 ? c.glSize : 64), 0);
        gMaps = 0;
        // Forgets what the case before converted, so that every case is decided by its own sizes.
        resetBufferConversion(&LocalBufferTable().find(6)->value->conversion);
        testing::internal::CaptureStderr();
        const bool converted =
            decodePixelBuffer(6, wlnPixelLayout(c.width, 1, 1, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, wlnPixelStore{}),
                              GL_UNSIGNED_INT_8_8_8_8, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(converted, c.converted);
        EXPECT_EQ(gMaps, c.converted ? 1 : 0);
        EXPECT_EQ(err.find("not converted") == std::string::npos, c.converted) << err;
    }
    needswap = 0;
}

// One 64-bit value serves all four fakes; each narrows it to the type of its entry point.
GLuint64 fakeQueryResult;
void fakeQueryuiv(GLuint, GLenum, GLuint* r) {
    *r = static_cast<GLuint>(fakeQueryResult);
}
void fakeQueryiv(GLuint, GLenum, GLint* r) {
    *r = static_cast<GLint>(fakeQueryResult);
}
void fakeQueryi64(GLuint, GLenum, GLint64EXT* r) {
    *r = static_cast<GLint64EXT>(fakeQueryResult);
}
void fakeQueryui64(GLuint, GLenum, GLuint64EXT* r) {
    *r = fakeQueryResult;
}

TEST_F(Buffers, QueryResultsAreGatheredFromEveryServer) {
    Slot s1(wlnOp_glGetQueryObjectuiv, &fakeQueryuiv);
    Slot s2(wlnOp_glGetQueryObjectiv, &fakeQueryiv);
    Slot s3(wlnOp_glGetQueryObjecti64vEXT, &fakeQueryi64);
    Slot s4(wlnOp_glGetQueryObjectui64vEXT, &fakeQueryui64);
    LocalDisplay display{};
    display.wall_width = 2048;
    display.wall_height = 1536;
    LocalDrawableInfo drawable{};
    // A scale of 2 in both directions makes each application pixel 4 pixels on the wall, so 4000
    // samples passed are reported as 4000 / (2 * 2) = 1000. Elapsed time does not depend on the
    // scale and is passed on as it is.
    drawable.scaleX = drawable.scaleY = 2;

    struct Case {
        const char* name;
        glWrapper decode;
        GLenum target;  // the target glBeginQuery used, 0: none
        GLenum pname;
        GLuint64 result;
        bool answering;
        bool current;
        bool swapped;
        double figure;
    };
    const Case cases[] = {
        {"samples passed, scale 2", _glGetQueryObjectuiv, GL_SAMPLES_PASSED, GL_QUERY_RESULT, 4000, true, true, false,
         1000.0},
        {"samples passed, not answering: takes part too", _glGetQueryObjectuiv, GL_SAMPLES_PASSED, GL_QUERY_RESULT,
         4000, false, true, false, 1000.0},
        {"swapped answer", _glGetQueryObjectiv, GL_SAMPLES_PASSED, GL_QUERY_RESULT, 4000, true, true, true, 1000.0},
        {"available, 64-bit", _glGetQueryObjecti64vEXT, GL_SAMPLES_PASSED, GL_QUERY_RESULT_AVAILABLE, 7, true, true,
         false, 1.0},
        {"not available", _glGetQueryObjectuiv, GL_SAMPLES_PASSED, GL_QUERY_RESULT_AVAILABLE, 0, true, true, false,
         0.0},
        {"time elapsed, unscaled", _glGetQueryObjectui64vEXT, GL_TIME_ELAPSED_EXT, GL_QUERY_RESULT, 123456789, true,
         true, false, 123456789.0},
        {"unknown target", _glGetQueryObjectuiv, 0, GL_QUERY_RESULT, 5, true, true, false, 0.0},
        {"no current drawable: zero, still gathered", _glGetQueryObjectuiv, GL_SAMPLES_PASSED, GL_QUERY_RESULT, 4000,
         true, false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from begin() after each erase, since the erased iterator can no longer be
        // used. The table must be empty for the unknown-target case: earlier cases have recorded a
        // target for query 2.
        for (auto it = LocalQueryTargetTable().begin(); it != LocalQueryTargetTable().end();
             it = LocalQueryTargetTable().begin()) {
            LocalQueryTargetTable().erase(it);
        }
        if (c.target != 0) {
            ASSERT_TRUE(run(_glBeginQuery, [&](StreamEncoder& e) { e.u32(c.target).u32(2); }));
        }
        currLocalDisplay = &display;
        currDrawableInfo = c.current ? &drawable : nullptr;
        // A server that does not answer is still expected to gather its figure, because a gather
        // needs the part of every server.
        transport_.replyMember = transport_.replyRoot = c.answering;
        fakeQueryResult = c.result;
        requests(transport_);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run(
            c.decode, [&](StreamEncoder& e) { e.u32(2).u32(c.pname); }, c.swapped));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("currDrawableInfo NULL") != std::string::npos, !c.current) << err;
        auto got = requests(transport_);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, ServerTransport::SMPI_GATHER_FIXED);
        EXPECT_EQ(got[1].kind, ServerTransport::SMPI_RELEASE);
        ASSERT_EQ(got[0].data.size(), 8u);
        // The answer is a double in the application's byte order. On a swapped stream its 8 bytes
        // are turned back before they are copied into a native double.
        if (c.swapped) std::reverse(got[0].data.begin(), got[0].data.end());
        double figure;
        std::memcpy(&figure, got[0].data.data(), 8);
        EXPECT_EQ(figure, c.figure);
    }
    // While a list is replayed nothing is gathered or released.
    gCallingDisplayList = true;
    // The command must still be consumed in full during a replay; only its requests to the
    // transport are left out.
    ASSERT_TRUE(run(_glGetQueryObjectuiv, [](StreamEncoder& e) { e.u32(2).u32(GL_QUERY_RESULT); }));
    gCallingDisplayList = false;
    EXPECT_TRUE(requests(transport_).empty());
    transport_.replyMember = true;
}

}  // namespace
