// Fuzzes the decode loop over the whole decoder table: every claim table is
// installed, a recording entry-point table stands for the host GL (live and
// system table alike), and a context, its drawable and its tile are current, as
// after a make-current on the upper right tile of a 2 x 2 wall. A transport of
// the target's own serves the reply requests on a thread of its own, as the
// transport thread does, answering all-gathers with this server's part alone.
//
// Input: the first byte chooses the byte order of the stream (bit 0). Then
//   wln_decode_fuzz, wln_decode_fuzz_w4: one receive buffer; bit 1 of the first
//     byte announces answers, bit 2 decodes it as a display list's replay;
//   wln_session_fuzz: a session of buffers decoded one after another on the
//     same state, each a flags byte (bit 0 answers, bit 1 replay), a 2-byte
//     little-endian length and that many bytes.
// Each buffer is copied to an allocation of exactly its size, so that any read
// past its end is caught. The wall state is emptied after every input.
//
// With WLN_FUZZ_WRITE_SEEDS=<folder> in the environment the target writes its
// seeds there and ends: per claim table one buffer of each claimed opcode with
// small arguments (every family of hand-written decoder), and the sessions.
#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataBuffer.h"
#include "ServerTransport.h"
#include "wall_test_support.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnClaims.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnQueryDecoders.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"
#include "wlnTransportBinding.h"

namespace {

// The wgl opcodes end the process by design; here they only stop the buffer.
char* stopBuffer(char*, char*) {
    return nullptr;
}

// The host GL's entry points other than the ordinary ones (the recording table
// keeps no prototype for them) answer nothing: null, zero, false, no error,
// whatever their callers expect. This file is built without the function-type
// check, so that their callers' checks find no type to compare.
uintptr_t answerNothing() {
    return 0;
}

// One render server of one: every reply request is taken, and an all-gather
// delivers this server's own part.
class FuzzTransport : public ServerTransport {
public:
    FuzzTransport() : ServerTransport(0, nullptr, 3, noHosts()) {
        numServers = 1;
        serverIndex = 0;
        allGatherSize = 2;
        replyMember = replyRoot = true;
        std::thread([this] {
            while (!stopped())
                serveRequests([](smpi_op* op) { return carry(op); });
        }).detach();
    }
    int threadBody() override { return 0; }

private:
    static kelList<char*>& noHosts() {
        static kelList<char*> hosts;
        return hosts;
    }
    static bool carry(smpi_op* op) {
        if (op->kind != SMPI_GATHER_ALL_FIXED && op->kind != SMPI_GATHER_ALL_VARIABLE) return true;
        const size_t n = op->length > 0 ? static_cast<size_t>(op->length) : 0;
        void* results = std::malloc(n + 1);
        if (n > 0 && op->data != nullptr) std::memcpy(results, op->data, n);
        int* lengths = nullptr;
        if (op->kind == SMPI_GATHER_ALL_VARIABLE) {
            lengths = static_cast<int*>(std::malloc(sizeof(int)));
            *lengths = static_cast<int>(n);
        }
        deliverAllGather(op, true, results, lengths);
        return true;
    }
};

FuzzTransport* gTransport = nullptr;

bool setUp() {
    // The target touches no X server: no tile display can be opened.
    unsetenv("DISPLAY");
    unsetenv("WLN_DISPLAY");
    wlntest::fillRecordingTable(glOpTable, 0);
    wlntest::fillRecordingTable(system_glOpTable, 1);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (wlnKindOf(opFamilies[op]) != WLN_KIND_ORDINARY) {
            glOpTable[op] = system_glOpTable[op] = reinterpret_cast<wlnProc>(&answerNothing);
        }
    }
    const glWrapper* ordinary = wlnOrdinaryDecoders(kClaimWordBytes);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (ordinary[op] != nullptr) glWrappers[op] = ordinary[op];
    }
    wlnInstallClaims(wlnAllClaimTables, wlnAllClaimTablesCount);
    for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
        if (opFamilies[op] == WLN_FAMILY_FATAL) glWrappers[op] = &stopBuffer;
    }
    gTransport = new FuzzTransport;
    return true;
}

// The current context, drawable and tile of one input.
class Current {
public:
    Current() {
        display_.app_display_id = 0x11;
        display_.wall_width = display_.wall_height = 256;
        display_.tile_x = 128;
        display_.tile_y = 128;
        display_.tile_width = display_.tile_height = 128;
        context_ = static_cast<LocalContextInfo*>(std::calloc(1, sizeof(LocalContextInfo)));
        context_->contextId = 0x71;
        context_->renderMode = GL_RENDER;
        newAttribStack(context_);
        drawable_.drawableId = 0x51;
        const float rect[4] = {0, 0, 128, 128}, app[4] = {0, 0, 256, 256};
        std::memcpy(drawable_.localRect, rect, sizeof rect);
        std::memcpy(drawable_.appWindow, app, sizeof app);
        std::memcpy(drawable_.appViewport, app, sizeof app);
        drawable_.scaleX = drawable_.scaleY = 1;
        drawable_.projScaleX = drawable_.projScaleY = 2;
        drawable_.projTransX = drawable_.projTransY = -1;
        drawable_.contextInfo = context_;
        drawable_.localDisplay = &display_;
        currLocalDisplay = &display_;
        currDrawableInfo = &drawable_;
        currContextInfo = context_;
    }
    ~Current() {
        wln::wlnFreeContextBuffers(context_);
        while (AttribStackEntry* e = context_->attrStack) {
            context_->attrStack = e->previous;
            std::free(e);
        }
        std::free(context_);
    }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

private:
    LocalDisplay display_{};
    LocalDrawableInfo drawable_{};
    LocalContextInfo* context_ = nullptr;
};

// Buffer records and their copies go with the input.
void dropBufferRecords() {
    auto& table = LocalBufferTable();
    for (auto it = table.begin(); it != table.end(); it = table.begin()) {
        if (it->value != nullptr) std::free(it->value->data);
        std::free(it->value);
        table.erase(it);
    }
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
    wlnDisplayListBufferBegin(begin, end);
    decodeBuffer(begin, static_cast<kelINT32>(size));
    wlnDisplayListBufferEnd(end);
    if (replay) {
        gCallingDisplayList = false;
        gTransport->replayEnd();
    }
    gTransport->finishBuffer(popped);
}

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
std::vector<uint8_t> session(bool reversed, const std::vector<std::vector<int>>& buffers) {
    std::vector<uint8_t> out{static_cast<uint8_t>(reversed ? 1 : 0)};
    for (const std::vector<int>& ops : buffers) {
        wlntest::StreamEncoder e(reversed, kClaimWordBytes);
        for (int op : ops)
            command(e, op);
        const uint16_t n = static_cast<uint16_t>(e.size());
        out.push_back(1);  // answers
        out.push_back(static_cast<uint8_t>(n & 0xff));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.insert(out.end(), e.data(), e.data() + e.size());
    }
    return out;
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
        for (const auto& [name, buffers] : sessions) {
            writeSeed(dir + "/" + name + (reversed ? "-swapped" : ""), session(reversed, buffers));
        }
    }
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
    walltest::WallState state;  // empties the wall state afterwards
    transport = gTransport;
    setNeedSwap(data[0] & 1);
    {
        Current current;
#if WLN_FUZZ_SESSION
        size_t at = 1;
        while (at + 3 <= size) {
            const uint8_t flags = data[at];
            size_t n = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
            at += 3;
            if (n > size - at) n = size - at;
            decodeOne(data + at, n, flags & 1, flags & 2);
            at += n;
        }
#else
        decodeOne(data + 1, size - 1, data[0] & 2, data[0] & 4);
#endif
        dropBufferRecords();
    }
    wlntest::recordedCalls().clear();
    return 0;
}
