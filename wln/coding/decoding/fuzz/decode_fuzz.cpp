// Fuzzes the decode loop as a render server runs it: every claim table is
// installed, the live entry-point table holds the server's own overloads over
// a model of the host GL (wlnHostGLModel.h), which keeps and answers the state
// the server's checks ask about and touches the memory GL would touch, and the
// tile display is a stand-in for the X client library (xlib_stand_in.cpp)
// read from a wall file of one tile: the upper right tile of a 2 x 2 wall. At
// the start of every input a context, its drawable and its tile are current,
// as after a make-current; the stream may make others.
//
// A transport of the target's own (fuzz_transport.h) serves the reply
// requests on a thread of its own and checks that every command answers what
// the application side waits for; a command that answers otherwise ends the
// target, as do the sanitizers and the model's own faults.
//
// Input: the first byte chooses the byte order of the stream (bit 0) and,
// with bit 3, a server that keeps copies of buffers of 16 bytes at most, so
// that draws from buffers it cannot convert are reached by small inputs. Then
//   wln_decode_fuzz, wln_decode_fuzz_w4: one receive buffer; bit 1 of the first
//     byte announces answers, bit 2 decodes it as a display list's replay;
//   wln_session_fuzz: a session of buffers decoded one after another on the
//     same state, each a flags byte (bit 0 answers, bit 1 replay, bit 2 a
//     4-byte length), a 2-byte (or 4-byte) little-endian length and that many
//     bytes.
// Each buffer is copied to an allocation of exactly its size, so that any read
// past its end is caught. The wall state and the model are emptied after every
// input.
// The session target mutates whole buffers too (drops, repeats, swaps, moves
// and splices from another input), besides libFuzzer's mutations of bytes; its
// seeds of programs whose order of commands matters carry one command a buffer.
//
// With WLN_FUZZ_WRITE_SEEDS=<folder> in the environment the target writes its
// seeds there and ends: per claim table one buffer of each claimed opcode with
// small arguments (every family of hand-written decoder), and the sessions;
// the session target also turns every socket-stream capture of the folder
// WLN_FUZZ_CAPTURES names (start header, data headers, end header) into a
// session of the same name.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "DataBuffer.h"
#include "StreamRecords.h"
#include "fuzz_transport.h"
#include "wall_test_support.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnClientArrays.h"
#include "wlnClaims.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnDisplayLists.h"
#include "wlnHostGLModel.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnPrivateCommands.h"
#include "wlnQueryDecoders.h"
#include "wlnRecordingTable.h"
#include "wlnServerOverloads.h"
#include "wlnStreamEncoder.h"
#include "wlnTileWindows.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"

namespace {

// The identifiers of the display, context and drawable current at the start.
constexpr XID kDisplayId = 0x11;
constexpr XID kContextId = 0x71;
constexpr XID kDrawableId = 0x51;
constexpr Window kTileWindow = 0x1f0000;

// The wgl opcodes end the process by design; here they only stop the buffer.
char* stopBuffer(char*, char*) {
    return nullptr;
}

// The host GL's entry points other than the ordinary ones that the model does
// not take answer nothing: null, zero, false, no error. This file is built
// without the function-type check, so that their callers' checks find no type
// to compare.
uintptr_t answerNothing() {
    return 0;
}

wlntest::HostGLModel* gModel = nullptr;
FuzzTransport* gTransport = nullptr;

// Every decoder runs through topLevel<op>, which tells the transport which
// command of a buffer that announces answers comes next; commands that a
// decoder decodes itself (forwarders, list replays) are part of the outer one.
// Ordinary decoders never answer: only the others are named.
glWrapper gDecoders[NUM_GL_FUNCTIONS];
bool gMayAnswer[NUM_GL_FUNCTIONS];
bool gCheckAnswers = false;
int gDepth = 0;

template <int Op>
char* topLevel(char* p, char* end) {
    if (gDepth == 0 && gCheckAnswers && gMayAnswer[Op]) gTransport->commandBegins(Op, p, end, kClaimWordBytes);
    ++gDepth;
    char* next = gDecoders[Op](p, end);
    --gDepth;
    return next;
}

template <std::size_t... I>
void wrapDecoders(std::index_sequence<I...>) {
    static constexpr glWrapper wrappers[] = {&topLevel<static_cast<int>(I)>...};
    for (std::size_t op = 0; op < sizeof...(I); ++op) {
        gDecoders[op] = glWrappers[op];
        glWrappers[op] = wrappers[op];
        gMayAnswer[op] = wlnKindOf(opFamilies[op]) != WLN_KIND_ORDINARY;
    }
}

std::string gWallFile;

// One tile of a 2 x 2 wall of 256 x 256 pixels: x and y from 128.
void writeWallFile() {
    char path[] = "/tmp/wln_fuzz_wall_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    const char entry[] = ":0.0 256 256 128 128 128 128 plain\n";
    if (write(fd, entry, sizeof entry - 1) != static_cast<ssize_t>(sizeof entry - 1)) std::abort();
    close(fd);
    gWallFile = path;
    setenv("WLN_DISPLAY", path, 1);
    std::atexit([] { unlink(gWallFile.c_str()); });
}

void setUp() {
    unsetenv("DISPLAY");
    // The banner would keep the first tile display waiting for seconds.
    setenv("WLN_BANNER_TIME", "0", 1);
    writeWallFile();
    wlntest::fillRecordingTable(system_glOpTable, 1);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (wlnKindOf(opFamilies[op]) != WLN_KIND_ORDINARY) {
            system_glOpTable[op] = reinterpret_cast<wlnProc>(&answerNothing);
        }
    }
    gModel = new wlntest::HostGLModel;
    gModel->install(system_glOpTable);
    std::memcpy(glOpTable, system_glOpTable, sizeof glOpTable);

    const glWrapper* ordinary = wlnOrdinaryDecoders(kClaimWordBytes);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (ordinary[op] != nullptr) glWrappers[op] = ordinary[op];
    }
    wlnInstallClaims(wlnAllClaimTables, wlnAllClaimTablesCount);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (opFamilies[op] == WLN_FAMILY_FATAL) glWrappers[op] = &stopBuffer;
    }
    // As at the server's start: the overloads over the host's entry points,
    // the table before any plug-in kept.
    installServerOverloads(glOpTable);
    std::memcpy(defaultOpTable, glOpTable, sizeof glOpTable);
    wrapDecoders(std::make_index_sequence<NUM_GL_FUNCTIONS>{});
    gTransport = new FuzzTransport;
}

template <class Record>
Record* newRecord() {
    auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (r == nullptr) std::abort();
    return r;
}

// The tile display, a context and its drawable, current as after a
// make-current of the application's window of 256 x 256 pixels.
void makeStartingContext() {
    LocalDisplay* display = CreateLocalDisplay(kDisplayId, ":0.0");
    if (display == nullptr) std::abort();
    auto* context = newRecord<LocalContextInfo>();
    context->contextId = kContextId;
    context->renderMode = GL_RENDER;
    context->glxContext = gModel->createCurrentContext(kTileWindow);
    newAttribStack(context);
    LocalContextTable().insert(kContextId, context);

    auto* drawable = newRecord<LocalDrawableInfo>();
    drawable->drawableId = kDrawableId;
    const float rect[4] = {0, 0, 128, 128}, app[4] = {0, 0, 256, 256};
    std::memcpy(drawable->localRect, rect, sizeof rect);
    std::memcpy(drawable->appWindow, app, sizeof app);
    std::memcpy(drawable->appViewport, app, sizeof app);
    drawable->scaleX = drawable->scaleY = 1;
    drawable->projScaleX = drawable->projScaleY = 2;
    drawable->projTransX = drawable->projTransY = -1;
    drawable->window = kTileWindow;
    drawable->contextInfo = context;
    drawable->localDisplay = display;
    LocalDrawableTable2().insert(kDrawableId, drawable);

    currLocalDisplay = display;
    currDrawableInfo = drawable;
    currContextInfo = context;
}

// Frees the records of a table whose values the decoders allocated.
template <class Table>
void freeRecords(Table& table) {
    for (auto it = table.begin(); it != table.end(); it = table.begin()) {
        std::free(it->value);
        table.erase(it);
    }
}

// What an input leaves that the wall state's guard does not free: contexts,
// buffer records, the records of pbuffers and pixmaps the application did
// not destroy (the server keeps them until it does, or until the process
// ends with its one session), lists and the tile windows' settings.
void dropInputState() {
    auto& contexts = LocalContextTable();
    for (auto it = contexts.begin(); it != contexts.end(); it = contexts.begin()) {
        if (LocalContextInfo* c = it->value) {
            wln::wlnFreeContextBuffers(c);
            while (AttribStackEntry* e = c->attrStack) {
                c->attrStack = e->previous;
                std::free(e);
            }
            std::free(c);
        }
        contexts.erase(it);
    }
    auto& buffers = LocalBufferTable();
    for (auto it = buffers.begin(); it != buffers.end(); it = buffers.begin()) {
        if (it->value != nullptr) std::free(it->value->data);
        std::free(it->value);
        buffers.erase(it);
    }
    freeRecords(LocalPbufferTable2());
    freeRecords(LocalPixmapTable());
    freeRecords(LocalXPixmapTable());
    wlnResetDisplayLists();
    wlnResetTileWindows();
    // A glBegin this input left open and the draw limits found for its
    // contexts go with them: the next input's context has the same id, and
    // what was kept would pass or skip its draws by what this one did.
    wlnForgetClientArrayState();
}

// One buffer as the decode loop takes it from the transport.
void decodeOne(const uint8_t* data, size_t size, bool replies, bool replay) {
    std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(copy.get(), data, size);
    char* begin = copy.get();
    char* end = begin + size;
    // The transport's buffer carries the header flags and the reply accounting.
    DataBuffer* b = gTransport->allocDataBuffer(0);
    if (b == nullptr) return;
    b->length = static_cast<int32_t>(size);
    b->headerFlags = replies && !replay ? DATA_FLAG_REPLIES : 0;
    gTransport->pushBuffer(b);
    DataBuffer* popped = gTransport->popBuffer();
    if (replay) {
        gTransport->replayBegin();
        gCallingDisplayList = true;
    }
    gCheckAnswers = replies && !replay;
    wlnDisplayListBufferBegin(begin, end);
    decodeBuffer(begin, static_cast<kelINT32>(size));
    wlnDisplayListBufferEnd(end);
    if (replay) {
        gCallingDisplayList = false;
        gTransport->replayEnd();
    }
    gTransport->finishBuffer(popped);
    if (gCheckAnswers) gTransport->checkBuffer();
    gCheckAnswers = false;
}

#if WLN_FUZZ_SESSION
// ---------------------------------------------------------------- session records

// One buffer of a session input: its record from the flags byte to the end of
// its bytes, and where those bytes lie (a length past the input is cut).
struct SessionRecord {
    size_t begin, data, length;
    size_t end() const { return data + length; }
};

std::vector<SessionRecord> sessionRecords(const uint8_t* data, size_t size) {
    std::vector<SessionRecord> records;
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const int lengthBytes = flags & 4 ? 4 : 2;
        if (at + 1 + lengthBytes > size) break;
        size_t n = 0;
        for (int i = 0; i < lengthBytes; ++i)
            n |= static_cast<size_t>(data[at + 1 + i]) << (8 * i);
        const size_t start = at;
        at += 1 + lengthBytes;
        if (n > size - at) n = size - at;
        records.push_back({start, at, n});
        at += n;
    }
    return records;
}

// Mutations of whole buffers, beside libFuzzer's own of bytes: a fault of
// the server's record is a sequence of commands (arrays set, a list compiled
// and called, a context switched), and a byte mutation seldom drops, repeats,
// swaps or moves one whole command or buffer, or splices in those of another
// input. The seeds of a well-behaved program carry one command a buffer
// where the order matters, so that these mutations reorder commands.
constexpr unsigned kBufferMutationOdds = 3;  // one mutation in this many

// The input of the first byte of `from` and the records of `order` from it;
// false when it would not fit in maxSize.
bool assemble(const uint8_t* from, const std::vector<SessionRecord>& records, const std::vector<size_t>& order,
              std::vector<uint8_t>& out, size_t maxSize) {
    out.assign(from, from + 1);
    for (size_t i : order)
        out.insert(out.end(), from + records[i].begin, from + records[i].end());
    return out.size() <= maxSize;
}

#endif

// ---------------------------------------------------------------- seeds

void writeSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A command with small arguments that most decoders take for sizes, counts,
// names, targets and formats.
void command(wlntest::StreamEncoder& e, int op) {
    e.op(op);
    for (uint32_t w : {1u, 1u, 4u, 4u, 0x1908u, 0x1401u, 16u, 0u, 2u, 8u, 0u, 1u, 3u, 0u, 0u, 0u})
        e.u32(w);
}

#if !WLN_FUZZ_SESSION
std::vector<uint8_t> buffer(bool reversed, int op, uint8_t flags) {
    wlntest::StreamEncoder e(reversed, kClaimWordBytes);
    command(e, op);
    std::vector<uint8_t> out{flags};
    out.insert(out.end(), e.data(), e.data() + e.size());
    return out;
}

#else
// A session's record of one buffer.
void appendBuffer(std::vector<uint8_t>& out, const char* data, size_t n, bool replies) {
    const bool wide = n > 0xffff;
    out.push_back(static_cast<uint8_t>((replies ? 1 : 0) | (wide ? 4 : 0)));
    for (int i = 0; i < (wide ? 4 : 2); ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data, data + n);
}

std::vector<uint8_t> session(bool reversed, const std::vector<std::vector<int>>& buffers) {
    std::vector<uint8_t> out{static_cast<uint8_t>(reversed ? 1 : 0)};
    for (const std::vector<int>& ops : buffers) {
        wlntest::StreamEncoder e(reversed, kClaimWordBytes);
        for (int op : ops)
            command(e, op);
        appendBuffer(out, e.data(), static_cast<size_t>(e.size()), true);
    }
    return out;
}

// Sessions that a well-behaved application side sends: each buffer written
// by its function, answers announced where the last command answers.
using Writer = void (*)(wlntest::StreamEncoder&);
std::vector<uint8_t> wellFormed(bool reversed, std::initializer_list<std::pair<Writer, bool>> buffers) {
    std::vector<uint8_t> out{static_cast<uint8_t>(reversed ? 1 : 0)};
    for (const auto& [write, replies] : buffers) {
        wlntest::StreamEncoder e(reversed, kClaimWordBytes);
        write(e);
        appendBuffer(out, e.data(), static_cast<size_t>(e.size()), replies);
    }
    return out;
}

constexpr XID kAppDisplay = 0x1000;
constexpr XID kAppContext = 0x2000;
constexpr XID kAppWindow = 0x3000;

void displayName(wlntest::StreamEncoder& e) {
    e.u32(5).raw(":0.0", 5);
}

// The application's double-buffered format for the server to match, which
// then names the matches it lacks (the application side waits for them).
void visualFormats(wlntest::StreamEncoder& e) {
    e.op(wlnOp_QVCommand).u32(kQVExchangeVisualFormats).u32(0).ptr(kAppDisplay).u32(1);
    displayName(e);
    VisualFormat f{};
    f.fbconfigId = f.visualId = 0x21;
    f.bufferSize = 32;
    f.doubleBuffer = 1;
    f.redSize = f.greenSize = f.blueSize = f.alphaSize = f.stencilSize = 8;
    f.depthSize = 24;
    if (e.reversed()) wlnSwapVisualFormat(&f);
    e.raw(&f, sizeof f);
}

// A context of the double-buffered format made current on a window of 640 x 480.
void contextAndWindow(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glXCreateNewContext).ptr(kAppDisplay).u32(0x21).i32(GLX_RGBA_TYPE).ptr(0).ptr(kAppContext).u32(1);
    displayName(e);
    e.op(wlnOp_glXMakeContextCurrent).ptr(kAppDisplay).i32(0x21).i32(0x21).ptr(kAppWindow).ptr(kAppWindow);
    e.ptr(kAppContext).i32(640).i32(480).u32(0).i32(640).i32(480).u32(0);
    displayName(e);
}

void selection(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glSelectBuffer).i32(64);
    e.op(wlnOp_glRenderMode).u32(GL_SELECT).u32(1);
    e.op(wlnOp_glInitNames).op(wlnOp_glPushName).u32(7);
    e.op(wlnOp_glBegin).u32(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i)
        e.op(wlnOp_glVertex3f).f32(static_cast<float>(i)).f32(1).f32(0);
    e.op(wlnOp_glEnd).op(wlnOp_glPopName);
    e.op(wlnOp_glRenderMode).u32(GL_RENDER).u32(0);
}

void destroyContext(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glXDestroyContext).ptr(kAppDisplay).ptr(kAppContext);
}

void feedback(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glFeedbackBuffer).i32(32).u32(GL_3D).u32(0);
    for (int i = 0; i < 32; ++i)
        e.f32(0);
    e.op(wlnOp_glRenderMode).u32(GL_FEEDBACK).u32(1);
    e.op(wlnOp_glPassThrough).f32(5);
    e.op(wlnOp_glRenderMode).u32(GL_RENDER).u32(1);
}

// Three vertices of three floats.
void vertexData(wlntest::StreamEncoder& e) {
    for (int i = 0; i < 9; ++i)
        e.f32(static_cast<float>(i % 3));
}

void bufferData(wlntest::StreamEncoder& e, GLenum target, GLuint name, int bytes) {
    e.op(wlnOp_glBindBuffer).u32(target).u32(name);
    e.op(wlnOp_glBufferData).u32(target).ptr(bytes).u32(GL_STATIC_DRAW).u8(0);
}

void bufferArrays(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glGenBuffers).i32(2).u32(1).u32(2);
    bufferData(e, GL_ARRAY_BUFFER, 1, 36);
    vertexData(e);
    e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(12).i32(0);
    e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
    e.op(wlnOp_glDrawArrays).u32(GL_TRIANGLES).i32(0).i32(3);
    e.op(wlnOp_glArrayElement).i32(2);
    e.op(wlnOp_glVertexAttribPointer).u32(1).i32(3).u32(GL_FLOAT).u8(0).i32(0).i32(0);
    e.op(wlnOp_glEnableVertexAttribArray).u32(1);
    bufferData(e, GL_ELEMENT_ARRAY_BUFFER, 2, 6);
    e.u16(0).u16(1).u16(2);
    e.op(wlnOp_glDrawElements).u32(GL_TRIANGLES).i32(3).u32(GL_UNSIGNED_SHORT).i32(0);
    e.op(wlnOp_glBindBuffer).u32(GL_ELEMENT_ARRAY_BUFFER).u32(0);
    e.op(wlnOp_glDrawElements).u32(GL_POINTS).i32(2).u32(GL_UNSIGNED_BYTE).i32(0).u8(2).u8(0);
    e.op(wlnOp_glDisableVertexAttribArray).u32(1);
    e.op(wlnOp_glBufferSubData).u32(GL_ARRAY_BUFFER).ptr(12).ptr(12).u32(0);
    for (int i = 0; i < 3; ++i)
        e.f32(1);
    e.op(wlnOp_glDrawArraysInstancedEXT).u32(GL_POINTS).i32(1).i32(2).i32(2);
}

void readBuffer(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glGetBufferSubData).u32(GL_ARRAY_BUFFER).ptr(12).ptr(24);
}

void clientArrays(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(3);
    vertexData(e);
    e.op(wlnOp_glColorPointer).i32(4).u32(GL_UNSIGNED_BYTE).i32(0).i32(3);
    for (int i = 0; i < 12; ++i)
        e.u8(static_cast<uint8_t>(i * 20));
    e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
    e.op(wlnOp_glEnableClientState).u32(GL_COLOR_ARRAY);
    e.op(wlnOp_glDrawArrays).u32(GL_TRIANGLES).i32(0).i32(3);
    e.op(wlnOp_glDrawElements).u32(GL_LINES).i32(2).u32(GL_UNSIGNED_INT).i32(0).u32(0).u32(2);
    e.op(wlnOp_glDrawRangeElements).u32(GL_POINTS).u32(0).u32(2).i32(3).u32(GL_UNSIGNED_SHORT);
    e.u16(2).u16(1).u16(0);
    e.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glArrayElement).i32(1).op(wlnOp_glEnd);
    e.op(wlnOp_glPushClientAttrib).u32(GL_CLIENT_VERTEX_ARRAY_BIT);
    e.op(wlnOp_glDisableClientState).u32(GL_COLOR_ARRAY);
    e.op(wlnOp_glPopClientAttrib);
    e.op(wlnOp_glDrawArrays).u32(GL_POINTS).i32(1).i32(2);
}

void lists(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glGenLists).i32(2);
    e.op(wlnOp_glNewList).u32(1).u32(GL_COMPILE);
    e.op(wlnOp_glEnable).u32(GL_LIGHTING);
    e.op(wlnOp_glBegin).u32(GL_POINTS).op(wlnOp_glVertex3f).f32(0).f32(0).f32(0).op(wlnOp_glEnd);
    e.op(wlnOp_glEndList);
    e.op(wlnOp_glNewList).u32(2).u32(GL_COMPILE_AND_EXECUTE).op(wlnOp_glCallList).u32(1).op(wlnOp_glEndList);
    e.op(wlnOp_glCallList).u32(2);
    e.op(wlnOp_glListBase).u32(1);
    e.op(wlnOp_glCallLists).i32(2).u32(GL_UNSIGNED_BYTE).u32(0).u8(0).u8(1);
    e.op(wlnOp_glDeleteLists).u32(1).i32(2);
}

void queries(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glIsEnabled).u32(GL_VERTEX_ARRAY);
}

// Commands of one buffer each, for the programs whose order of commands
// matters: client arrays drawn through a list, and arrays of two contexts.
void vertexArray(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glVertexPointer).i32(3).u32(GL_FLOAT).i32(0).i32(3);
    vertexData(e);
}
void colorArray(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glColorPointer).i32(4).u32(GL_UNSIGNED_BYTE).i32(0).i32(3);
    for (int i = 0; i < 12; ++i)
        e.u8(static_cast<uint8_t>(i * 20));
}
void enableVertexArray(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glEnableClientState).u32(GL_VERTEX_ARRAY);
}
void enableColorArray(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glEnableClientState).u32(GL_COLOR_ARRAY);
}
void disableColorArray(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glDisableClientState).u32(GL_COLOR_ARRAY);
}
void newList(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glNewList).u32(1).u32(GL_COMPILE);
}
void endList(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glEndList);
}
void callList(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glCallList).u32(1);
}
void enableLighting(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glEnable).u32(GL_LIGHTING);
}
void disableLighting(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glDisable).u32(GL_LIGHTING);
}
void beginTriangles(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glBegin).u32(GL_TRIANGLES);
}
void endPrimitive(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glEnd);
}
void element0(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glArrayElement).i32(0);
}
void element1(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glArrayElement).i32(1);
}
void element2(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glArrayElement).i32(2);
}
void drawTriangle(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glDrawArrays).u32(GL_TRIANGLES).i32(0).i32(3);
}

constexpr XID kOtherContext = 0x2001;

// A second context of the same format that shares lists and buffers with the first.
void sharingContext(wlntest::StreamEncoder& e) {
    e.op(wlnOp_glXCreateNewContext).ptr(kAppDisplay).u32(0x21).i32(GLX_RGBA_TYPE).ptr(kAppContext).ptr(kOtherContext);
    e.u32(1);
    displayName(e);
}
void makeCurrent(wlntest::StreamEncoder& e, XID context) {
    e.op(wlnOp_glXMakeContextCurrent).ptr(kAppDisplay).i32(0x21).i32(0x21).ptr(kAppWindow).ptr(kAppWindow);
    e.ptr(context).i32(640).i32(480).u32(0).i32(640).i32(480).u32(0);
    displayName(e);
}
void firstContext(wlntest::StreamEncoder& e) {
    makeCurrent(e, kAppContext);
}
void otherContext(wlntest::StreamEncoder& e) {
    makeCurrent(e, kOtherContext);
}

// The sessions of a socket-stream capture: its byte order, and per data
// header a buffer with its answer flag.
void convertCapture(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < wlnstream::START_HEADER_SIZE) return;
    const wlnstream::StartHeader start = wlnstream::decodeStartHeader(bytes.data());
    const bool swap = wlnstream::needSwapFor(start);
    std::vector<uint8_t> out{static_cast<uint8_t>(swap ? 1 : 0)};
    size_t at = wlnstream::START_HEADER_SIZE;
    while (at + wlnstream::DATA_HEADER_SIZE <= bytes.size()) {
        const wlnstream::DataHeader h = wlnstream::decodeDataHeader(bytes.data() + at, swap);
        at += wlnstream::DATA_HEADER_SIZE;
        if (h.length < 0) break;
        const size_t n = std::min(static_cast<size_t>(h.length), bytes.size() - at);
        appendBuffer(out, reinterpret_cast<const char*>(bytes.data()) + at, n, (h.flags & DATA_FLAG_REPLIES) != 0);
        at += n;
    }
    writeSeed(to, out);
}

void convertCaptures(const std::string& folder, const std::string& seeds) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
            convertCapture(folder + "/" + name, seeds + "/" + name.substr(0, name.size() - 4));
        }
    }
    closedir(dir);
}
#endif

void writeSeeds(const std::string& dir) {
#if WLN_FUZZ_SESSION
    const std::vector<std::pair<const char*, std::vector<std::vector<int>>>> sessions = {
        {"make-current",
         {{wlnOp_glXCreateContext, wlnOp_glXMakeCurrent},
          {wlnOp_glXCreateNewContext, wlnOp_glXMakeContextCurrent},
          {wlnOp_glSelectBuffer, wlnOp_glRenderMode},
          {wlnOp_glXDestroyContext, wlnOp_glPushName}}},
        {"buffers",
         {{wlnOp_glGenBuffers, wlnOp_glBindBuffer, wlnOp_glBufferData},
          {wlnOp_glBufferSubData, wlnOp_glMapBuffer, wlnOp_glUnmapBuffer},
          {wlnOp_glGetBufferSubData},
          {wlnOp_glTexImage2D, wlnOp_glDeleteBuffers}}},
        {"arrays",
         {{wlnOp_glVertexPointer, wlnOp_glEnableClientState, wlnOp_glColorPointer},
          {wlnOp_glDrawArrays, wlnOp_glArrayElement},
          {wlnOp_glDrawElements, wlnOp_glDrawRangeElements},
          {wlnOp_glVertexAttribPointer, wlnOp_glDrawArrays}}},
        {"lists",
         {{wlnOp_glGenLists, wlnOp_glNewList, wlnOp_glBegin, wlnOp_glVertex3f, wlnOp_glEnd, wlnOp_glEndList},
          {wlnOp_glCallList, wlnOp_glCallLists, wlnOp_glListBase},
          {wlnOp_glDeleteLists}}},
        {"read-back",
         {{wlnOp_glReadPixels}, {wlnOp_glWindowPos2i, wlnOp_glCopyPixels}, {wlnOp_glGetError, wlnOp_glGetIntegerv}}},
    };
    for (bool reversed : {false, true}) {
        const std::string suffix = reversed ? "-swapped" : "";
        for (const auto& [name, buffers] : sessions) {
            writeSeed(dir + "/" + name + suffix, session(reversed, buffers));
        }
        writeSeed(
            dir + "/program-buffer-objects" + suffix,
            wellFormed(reversed,
                       {{visualFormats, true}, {contextAndWindow, false}, {bufferArrays, false}, {readBuffer, true}}));
        writeSeed(dir + "/program-client-arrays" + suffix,
                  wellFormed(reversed, {{clientArrays, false}, {queries, true}}));
        writeSeed(dir + "/program-lists" + suffix, wellFormed(reversed, {{lists, false}, {queries, true}}));
        writeSeed(dir + "/program-list-arrays" + suffix, wellFormed(reversed, {{vertexArray, false},
                                                                               {colorArray, false},
                                                                               {enableVertexArray, false},
                                                                               {newList, false},
                                                                               {enableLighting, false},
                                                                               {beginTriangles, false},
                                                                               {element0, false},
                                                                               {element1, false},
                                                                               {element2, false},
                                                                               {endPrimitive, false},
                                                                               {endList, false},
                                                                               {callList, false},
                                                                               {disableLighting, false},
                                                                               {enableColorArray, false},
                                                                               {drawTriangle, false},
                                                                               {callList, false},
                                                                               {disableColorArray, false}}));
        writeSeed(
            dir + "/program-contexts" + suffix,
            wellFormed(reversed, {{visualFormats, true},      {contextAndWindow, false},  {sharingContext, false},
                                  {vertexArray, false},       {enableVertexArray, false}, {beginTriangles, false},
                                  {element0, false},          {element1, false},          {element2, false},
                                  {endPrimitive, false},      {otherContext, false},      {vertexArray, false},
                                  {enableVertexArray, false}, {newList, false},           {beginTriangles, false},
                                  {element0, false},          {element1, false},          {element2, false},
                                  {endPrimitive, false},      {endList, false},           {callList, false},
                                  {firstContext, false},      {callList, false},          {drawTriangle, false}}));
        writeSeed(dir + "/program-selection" + suffix, wellFormed(reversed, {{visualFormats, true},
                                                                             {contextAndWindow, false},
                                                                             {selection, true},
                                                                             {feedback, false},
                                                                             {destroyContext, false}}));
    }
    if (const char* captures = std::getenv("WLN_FUZZ_CAPTURES")) convertCaptures(captures, dir);
#else
    for (std::size_t t = 0; t < wlnAllClaimTablesCount; ++t) {
        const wlnClaimTable* table = wlnAllClaimTables[t];
        std::string owner = table->owner;
        for (char& c : owner) {
            if (c == ' ') c = '-';
        }
        for (std::size_t i = 0; i < table->count; ++i) {
            const wlnClaim& c = table->claims[i];
            if (c.decode == nullptr) continue;
            // Alternately in either byte order; queries announce answers.
            const bool reversed = i % 2 == 1;
            const uint8_t flags = static_cast<uint8_t>((reversed ? 1 : 0) | 2);
            writeSeed(dir + "/" + owner + "-" + opNames[c.op], buffer(reversed, c.op, flags));
        }
    }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    if (const char* dir = std::getenv("WLN_FUZZ_WRITE_SEEDS")) {
        writeSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    {
        walltest::WallState state;  // empties the wall state afterwards
        transport = gTransport;
        setNeedSwap(data[0] & 1);
        wlnSetBufferCopyLimit(data[0] & 8 ? 16 : kWlnBufferCopyLimit);
        gModel->reset();
        gModel->setForeignData(data[0] & 1);
        makeStartingContext();
#if WLN_FUZZ_SESSION
        for (const SessionRecord& r : sessionRecords(data, size)) {
            const uint8_t flags = data[r.begin];
            decodeOne(data + r.data, r.length, flags & 1, flags & 2);
        }
#else
        decodeOne(data + 1, size - 1, data[0] & 2, data[0] & 4);
#endif
        dropInputState();
    }
    wlntest::recordedCalls().clear();
    return 0;
}

#if WLN_FUZZ_SESSION
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    const std::vector<SessionRecord> records = size > 0 ? sessionRecords(data, size) : std::vector<SessionRecord>{};
    if (records.empty() || random() % kBufferMutationOdds != 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const size_t a = random() % order.size(), b = random() % order.size();
    switch (random() % 4) {
    case 0:  // drop one
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(a));
        break;
    case 1:  // repeat one elsewhere
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(b), a);
        break;
    case 2:  // swap two
        std::swap(order[a], order[b]);
        break;
    default: {  // move one
        const size_t moved = order[a];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(a));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(b, order.size())), moved);
        break;
    }
    }
    std::vector<uint8_t> out;
    if (!assemble(data, records, order, out, maxSize)) return LLVMFuzzerMutate(data, size, maxSize);
    // What followed the last whole record stays behind the records, as far as it fits.
    const size_t tail = records.back().end();
    out.insert(out.end(), data + tail, data + tail + std::min(size - tail, maxSize - out.size()));
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

// A run of the second input's buffers spliced in among the first's.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOut, unsigned int seed) {
    std::minstd_rand random(seed);
    if (size1 < 1) return 0;
    const std::vector<SessionRecord> first = sessionRecords(data1, size1), second = sessionRecords(data2, size2);
    if (second.empty()) return 0;
    const size_t at = first.empty() ? 0 : random() % (first.size() + 1);
    const size_t from = random() % second.size();
    size_t count = 1 + random() % (second.size() - from);
    std::vector<uint8_t> result;
    for (; count > 0; --count) {
        result.assign(data1, data1 + 1);
        for (size_t i = 0; i < at; ++i)
            result.insert(result.end(), data1 + first[i].begin, data1 + first[i].end());
        for (size_t i = from; i < from + count; ++i)
            result.insert(result.end(), data2 + second[i].begin, data2 + second[i].end());
        for (size_t i = at; i < first.size(); ++i)
            result.insert(result.end(), data1 + first[i].begin, data1 + first[i].end());
        if (result.size() <= maxOut) break;
    }
    if (count == 0) return 0;
    std::memcpy(out, result.data(), result.size());
    return result.size();
}
#endif
