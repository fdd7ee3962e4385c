// Decodes buffer object and query calls from the stream, runs them on the host GL and sends back
// the answers some of them need. A decoder reads its arguments first, returns nullptr if the
// reader reports failure, and otherwise returns the position of the next call, even when the call
// itself is skipped. Buffer calls meet in a table of records keyed by application name: binding or
// generating a name makes its record, and later uploads and maps work on the record of the bound
// buffer. Query calls share a table from query id to target, filled when a query begins and read
// when its result is scaled for the gather.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnBufferObjects.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DataBuffer.h"
#include "ServerTransport.h"
#include "kelByteOrder.h"
#include "wlnAllocation.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnNameMaps.h"
#include "wlnAnswer.h"
#include "wlnSlots.h"
#include "wlnTransportBinding.h"

namespace {

// Fields not set here start as zero from calloc, so a new record has size 0 and no copy of the
// data. The application's name is also the name GL is given.
LocalBufferRecord* newBufferRecord(GLuint name) {
    auto* r = static_cast<LocalBufferRecord*>(calloc(1, sizeof(LocalBufferRecord)));
    if (r == nullptr) allocFailure(__FILE__, __LINE__);
    r->name = name;
    r->usage = GL_STATIC_DRAW;
    r->access = GL_READ_WRITE;
    resetBufferConversion(&r->conversion);
    return r;
}

// The record of an application buffer name, made on first use.
LocalBufferRecord* recordOf(GLuint appName) {
    auto& table = LocalBufferTable();
    auto it = table.find(appName);
    if (it != table.end() && it->value != nullptr) return it->value;
    LocalBufferRecord* r = newBufferRecord(appName);
    it = table.insert(appName, r);
    if (it == table.end()) allocFailure(__FILE__, __LINE__);
    // An entry may already exist with a null value, so the record is stored again here, whatever
    // insert did with an existing entry.
    it->value = r;
    return r;
}

}  // namespace

char* _glBindBuffer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBindBuffer, p, end);
    GLenum target = a.word();
    GLuint name = a.word();
    if (!a.ok()) return nullptr;
    // Name 0 unbinds and gets no record. Any other name gets one here even if it was never
    // generated.
    GLuint server = name == 0 ? 0 : recordOf(name)->name;
    WLN_LIVE(glBindBuffer)(target, server);
    // The binding as the application made it: the stream carries offsets in
    // place of data while it holds. Whether GL took it (not without a current
    // context, nor a name or target GL refuses) is asked wherever an offset or
    // a buffer's record would be used.
    *boundBufferOf(target) = server;
    updateCurBuffer();
    if (bufferBindingName(target) == 0) {
        fprintf(stderr, "WLN Warning: Unknown Buffer Type in glBindBuffer: %X\n", target);
    } else if (hostBoundBuffer(target) != server) {
        fprintf(stderr, "Attention WLN: GL did not bind buffer %u to target 0x%X\n", server, target);
    }
    return a.next();
}

// Only makes records; GL is not called. GL creates the object itself when the name is first bound.
char* _glGenBuffers(char* p, char* end) {
    wln::ArgReader a(wlnOp_glGenBuffers, p, end);
    kelINT32 n = a.int32();
    const char* names = a.elements(n, 4);
    if (!a.ok()) return nullptr;
    for (kelINT32 i = 0; i < n; ++i) {
        GLuint name;
        // Copied bytewise because names in the stream need not be aligned. The index is widened
        // first: at i = 536870912 the offset is 2147483648, past a 32-bit int.
        std::memcpy(&name, names + 4 * static_cast<kelINT64>(i), 4);
        // A name generated twice keeps its record (and its copy).
        if (name != 0) recordOf(name);
    }
    return a.next();
}

// W is the width in bytes of the size as the stream carries it, 4 or 8.
template <int W>
char* _glBufferData(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBufferData, p, end);
    GLenum target = a.word();
    kelINT64 size = a.signedPointer<W>();
    GLenum usage = a.word();
    bool null = a.byte() != 0;
    // With the null flag set no data bytes follow, so none may be read or the next call would be
    // looked for in the wrong place. The flag is a byte here but a word in glBufferSubData.
    const char* data = null ? nullptr : a.bytes(size);
    if (!a.ok()) return nullptr;
    if (!curBuffer) return a.next();
    wlnSpecifyBuffer(target, size, data, usage, "glBufferData");
    return a.next();
}

template <int W>
char* _glBufferSubData(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBufferSubData, p, end);
    GLenum target = a.word();
    kelINT64 offset = a.signedPointer<W>();
    kelINT64 size = a.signedPointer<W>();
    bool null = a.word() != 0;
    const char* data = null ? nullptr : a.bytes(size);
    if (!a.ok()) return nullptr;
    // GL would write into another buffer than the one whose copy follows.
    if (!bufferBoundOnHost(target)) return a.next();
    LocalBufferRecord* r = boundBufferRecord(target);
    // Must come before the memcpy below, which writes at r->data + offset without a check of its
    // own.
    if (!wlnRangeInBuffer(r, offset, size, "glBufferSubData")) return a.next();
    if (r != nullptr) {
        if (data != nullptr && r->data != nullptr) {
            std::memcpy(static_cast<char*>(r->data) + offset, data, static_cast<size_t>(size));
        }
        // Marked even when no copy is kept, since GL's store changes either way.
        markBufferChanged(r);
    }
    WLN_LIVE(glBufferSubData)(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    return a.next();
}

// The templates are defined in this file, so other files can link only to the widths instantiated
// here.
template char* _glBufferData<4>(char* p, char* end);
template char* _glBufferData<8>(char* p, char* end);
template char* _glBufferSubData<4>(char* p, char* end);
template char* _glBufferSubData<8>(char* p, char* end);

// Answers with the buffer's contents instead of a mapping. Without a record, or with a size above
// MAX_CAPACITY, the answer is sent with size 0, so a reply still goes out.
char* _glMapBuffer(char* p, char* end) {
    wln::ArgReader a(wlnOp_glMapBuffer, p, end);
    GLenum target = a.word();
    a.word();  // access: the server does not map the buffer
    if (!a.ok()) return nullptr;
    if (gCallingDisplayList) return a.next();
    if (wln::answering()) {
        LocalBufferRecord* r = boundBufferRecord(target);
        kelINT64 size = r != nullptr ? r->size : 0;
        if (size > DataBuffer::MAX_CAPACITY) size = 0;
        void* answer = wln::answerAlloc(static_cast<size_t>(size));
        if (size > 0) {
            // On a stream of the other byte order GL holds partly converted data;
            // the application gets its own bytes back from the copy.
            if (needswap && r->data != nullptr) {
                std::memcpy(answer, r->data, static_cast<size_t>(size));
            } else {
                WLN_LIVE(glGetBufferSubData)(target, 0, static_cast<GLsizeiptr>(size), answer);
            }
        }
        wln::sendVariable(answer, size, 1);
    }
    wln::releaseReply();
    return a.next();
}

char* _glBeginQuery(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBeginQuery, p, end);
    GLenum target = a.word();
    GLuint name = a.word();
    if (!a.ok()) return nullptr;
    GLuint server = serverQueryId(name);
    auto& targets = LocalQueryTargetTable();
    auto it = targets.insert(server, target);
    if (it == targets.end()) allocFailure(__FILE__, __LINE__);
    // Overwrites the target of an earlier use, so a query begun again is scaled by its latest
    // target.
    it->value = target;
    WLN_LIVE(glBeginQuery)(target, server);
    return a.next();
}

// Turns one server's raw result into the figure it puts into the gather. Availability is tested
// first because it is a flag for any target and must not be scaled.
double wlnQueryFigure(GLenum target, GLenum pname, double value) {
    if (pname == GL_QUERY_RESULT_AVAILABLE) return value != 0 ? 1.0 : 0.0;
    if (target == GL_SAMPLES_PASSED) {
        const LocalDisplay* d = currLocalDisplay;
        const LocalDrawableInfo* info = currDrawableInfo;
        if (d == nullptr || info == nullptr) return value;
        const double w = d->wall_width;
        const double h = d->wall_height;
        const double sx = info->scaleX;
        const double sy = info->scaleY;
        // Wall samples over the wall's area per application pixel; a tile with
        // no sensible scale reports its samples as they are.
        if (w <= 0 || h <= 0 || !(sx > 0) || !(sy > 0)) return value;
        // The product is formed in 64 bits: 65536 x 65536 would not fit in 32. For a 4000 x 2000
        // wall at scale 2 in both directions, 8000000 / (2000 x 1000) = 4 samples per application
        // pixel, so 400 samples count as 100.
        const double area = static_cast<double>(static_cast<kelINT64>(d->wall_width) * d->wall_height);
        return value / (area / ((w / sx) * (h / sy)));
    }
    if (target == GL_TIME_ELAPSED_EXT) return value;
    // Any other target adds nothing, including the target 0 that queryObject stores for a query
    // never begun.
    return 0.0;
}

namespace {

// Selects the GL call that reads the result. Whichever is used, the reply is one 8-byte double, so
// 64-bit results above 2^53 may be rounded.
enum class ResultKind { U32, I32, I64, U64 };

char* queryObject(int op, ResultKind kind, char* p, char* end) {
    wln::ArgReader a(op, p, end);
    GLuint name = a.word();
    GLenum pname = a.word();
    if (!a.ok()) return nullptr;
    GLuint server = serverQueryId(name);
    auto& targets = LocalQueryTargetTable();
    auto it = targets.find(server);
    if (it == targets.end()) {
        // The query was never begun here. Target 0 makes its result count as 0, while its
        // availability is still passed on.
        it = targets.insert(server, 0);
        if (it == targets.end()) allocFailure(__FILE__, __LINE__);
    }
    const GLenum target = it->value;
    if (gCallingDisplayList) return a.next();
    // The gather is collective: every server sends its part, also one that has
    // nothing to measure.
    auto* answer = static_cast<double*>(wln::answerAlloc(sizeof(double)));
    if (currDrawableInfo == nullptr) {
        fprintf(stderr, "WLN Error: %s %d: currDrawableInfo NULL\n", __FILE__, __LINE__);
    } else {
        double value = 0;
        switch (kind) {
        case ResultKind::U32: {
            GLuint r = 0;
            WLN_LIVE(glGetQueryObjectuiv)(server, pname, &r);
            value = r;
            break;
        }
        case ResultKind::I32: {
            GLint r = 0;
            WLN_LIVE(glGetQueryObjectiv)(server, pname, &r);
            value = r;
            break;
        }
        case ResultKind::I64: {
            GLint64EXT r = 0;
            WLN_LIVE(glGetQueryObjecti64vEXT)(server, pname, &r);
            value = static_cast<double>(r);
            break;
        }
        case ResultKind::U64: {
            GLuint64EXT r = 0;
            WLN_LIVE(glGetQueryObjectui64vEXT)(server, pname, &r);
            value = static_cast<double>(r);
            break;
        }
        }
        *answer = wlnQueryFigure(target, pname, value);
    }
    // Swapped last, as a whole 8-byte value, once the arithmetic is finished.
    if (needswap) kel::reverseElements(reinterpret_cast<char*>(answer), 1, 8);
    if (transport != nullptr) {
        transport->server_gather_fixed(8, answer);
    } else {
        // With no transport nothing takes the answer over, so it is freed here.
        free(answer);
    }
    wln::releaseReply();
    return a.next();
}

}  // namespace

char* _glGetQueryObjectuiv(char* p, char* end) {
    return queryObject(wlnOp_glGetQueryObjectuiv, ResultKind::U32, p, end);
}
char* _glGetQueryObjectiv(char* p, char* end) {
    return queryObject(wlnOp_glGetQueryObjectiv, ResultKind::I32, p, end);
}
char* _glGetQueryObjecti64vEXT(char* p, char* end) {
    return queryObject(wlnOp_glGetQueryObjecti64vEXT, ResultKind::I64, p, end);
}
char* _glGetQueryObjectui64vEXT(char* p, char* end) {
    return queryObject(wlnOp_glGetQueryObjectui64vEXT, ResultKind::U64, p, end);
}
