// The state of the host GL model (wlnHostGLModel.h), shared by its GL and GLX
// halves. Internal to the model.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "wlnHostGLModel.h"
#include "wlnOpcodes.h"

namespace wlntest::glmodel {

constexpr int kTextureUnits = 8;
constexpr int kAttribs = 16;
constexpr int kClientStackDepth = 16;
constexpr int kNameStackDepth = 64;
constexpr int kListNesting = 64;
// Strides above it are an error that still sets the array (a compatibility
// context of GL 4.4 and later).
constexpr GLsizei kMaxVertexAttribStride = 2048;
// Largest store a buffer object gets; beyond it GL runs out of memory. Small,
// since a store is zeroed when it is made.
constexpr int64_t kMaxStore = int64_t{1} << 20;
// Largest range of list names GL walks or makes in one call without a stall
// of seconds.
constexpr int64_t kMaxListNames = int64_t{1} << 24;

struct Buffer {
    int64_t size = 0;
    std::unique_ptr<unsigned char[]> store;
    // Per byte: 1 while it holds what a stream of the other byte order gave.
    std::vector<unsigned char> foreign;
    int64_t foreignBytes = 0;
    // The store when it was mapped, to find what the mapping rewrote.
    std::vector<unsigned char> atMap;
    GLenum usage = GL_STATIC_DRAW;
    GLenum access = GL_READ_WRITE;
    bool mapped = false;
};
using BufferRef = std::shared_ptr<Buffer>;

struct Array {
    bool enabled = false;
    GLint size = 4;
    GLenum type = GL_FLOAT;
    // As given: a draw steps by it. GL keeps a copy in 16 bits for its
    // queries, which answer a stride above 32767 cut (answeredStride).
    GLsizei stride = 0;
    const void* pointer = nullptr;  // an offset into buffer when it is set
    GLuint bufferName = 0;
    BufferRef buffer;
    GLboolean normalized = GL_FALSE;
    bool integer = false;
    GLuint enabledByList = 0;  // the list whose run enabled it last (reports)
};

// The stride GL answers for an array: it keeps its copy for the queries in 16
// bits (0x7ffffff0 reads back as -16).
inline GLint answeredStride(const Array& a) {
    return static_cast<int16_t>(a.stride);
}

enum FixedKind { kVertex, kNormal, kColor, kSecondaryColor, kIndex, kEdgeFlag, kFogCoord, kFixedKinds };

struct Binding {
    GLuint name = 0;
    BufferRef buffer;
};

// What glPushClientAttrib saved.
struct ClientAttribs {
    GLbitfield mask = 0;
    Array fixed[kFixedKinds];
    Array texCoord[kTextureUnits];
    Array attribs[kAttribs];
    int clientUnit = 0;
    Binding arrayBuffer;
};

// A command GL compiles into a list, as the model keeps it: between glNewList
// and glEndList it is compiled (and with GL_COMPILE_AND_EXECUTE run too), and
// it runs again each time the list is called. CallOffset is a glCallLists
// name, to which the list base at the time of the call is added.
struct ListEntry {
    enum Kind {
        Enable,
        Disable,
        Begin,
        End,
        Call,
        CallOffset,
        ListBase,
        Draw,
        MatrixMode,
        ActiveTexture,
        InitNames,
        LoadName,
        PushName,
        PopName,
        PassThrough,
    } kind;
    GLuint value;
};

// What contexts created to share have in common: buffer objects and lists.
struct ShareGroup {
    std::map<GLuint, BufferRef> buffers;
    std::map<GLuint, GLuint> listNames;  // reserved ranges: first -> last
    std::map<GLuint, std::vector<ListEntry>> lists;
    GLuint nextListName = 1;
};

struct Context {
    std::shared_ptr<ShareGroup> shared;
    GLXDrawable draw = 0;
    GLXDrawable read = 0;
    bool destroyed = false;  // glXDestroyContext while current: goes when released
    GLenum error = GL_NO_ERROR;

    Array fixed[kFixedKinds];
    Array texCoord[kTextureUnits];
    Array attribs[kAttribs];
    int clientUnit = 0;
    int activeUnit = 0;
    std::map<GLenum, Binding> bindings;  // by target
    std::map<GLenum, bool> caps;         // glEnable's other capabilities
    std::vector<ClientAttribs> clientStack;
    bool insideBegin = false;
    GLuint beginList = 0;  // the list whose run opened that glBegin (reports)
    GLenum matrixMode = GL_MODELVIEW;

    GLuint compiling = 0;  // the list between glNewList and glEndList
    GLenum compileMode = 0;
    std::vector<ListEntry> compiled;
    GLuint listBase = 0;
    int callDepth = 0;
    GLuint runningList = 0;  // the innermost list running

    GLenum renderMode = GL_RENDER;
    GLuint* selectBuffer = nullptr;
    GLsizei selectSize = 0;
    GLsizei selectUsed = 0;
    GLint hits = 0;
    bool hitPending = false;
    bool selectOverflow = false;
    std::vector<GLuint> names;
    GLfloat* feedbackBuffer = nullptr;
    GLsizei feedbackSize = 0;
    GLenum feedbackType = GL_2D;
    GLsizei feedbackUsed = 0;
    bool feedbackOverflow = false;

    // With the share group of `share`, or one of its own.
    explicit Context(const Context* share = nullptr);
};

struct ModelState {
    std::vector<std::unique_ptr<Context>> contexts;
    Context* current = nullptr;
    bool foreign = false;
    unsigned long nextXid = 0x4000000;
};

}  // namespace wlntest::glmodel

namespace wlntest {
struct HostGLModel::State : glmodel::ModelState {};
}  // namespace wlntest

namespace wlntest::glmodel {

// The model the entry points answer from; null when none exists.
extern ModelState* gModel;

// The current context (null: none; GL then does nothing).
inline Context* current() {
    return gModel != nullptr ? gModel->current : nullptr;
}
// The current context when a command may run now: outside glBegin/glEnd
// (GL refuses it inside, with an error). Null when it may not.
Context* outsideBegin();
// The same for a command GL never compiles into a list (client state,
// queries, names): while a list is compiled it runs at once, also inside a
// glBegin that a list compiled and executed has run.
Context* runsNow();
void setError(Context* c, GLenum error);

// Reports what GL would do that is no memory access of the server's; returns
// when a test's handler returns, and the call then does nothing more.
void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the model holds that tells how GL came to read where it reads: the
// current context's glBegin and enabled arrays, and which of them a list's
// run set, and the other contexts left inside a glBegin. One line, for the
// reports of faults and of the sanitizer.
void describeState(char* line, size_t size);

// A context of the model from a handle; null when it names none.
Context* contextOf(GLXContext handle);
// Makes c current (null: none) and lets a destroyed context that was current go.
void makeCurrent(Context* c, GLXDrawable draw, GLXDrawable read);
void forgetContext(Context* c);

// The memory GL touches for a call: one byte read where GL reads it (the
// sanitizer checks the access), `length` bytes of client memory read from
// `begin`, bytes GL writes into client memory.
void touch(uintptr_t address);
void readClient(uintptr_t begin, uintptr_t length);
void writeClient(void* p, const void* value, size_t length);
// A read of [begin, end) of a buffer object that does not lie in its store;
// detail ends the report's line.
void readsOutside(const char* call, GLuint name, const Buffer& b, int64_t begin, int64_t end, const char* detail = "");

inline bool anyOf(GLenum v, std::initializer_list<GLenum> list) {
    for (GLenum e : list) {
        if (e == v) return true;
    }
    return false;
}

// The fixed-function array whose enable, pointer, binding, size, type or
// stride `pname` names (texture coordinates: the client unit's); which of the
// six it is goes to *field (0 to 5). Null for another name.
Array* fixedArrayOf(Context* c, GLenum pname, int* field);
// The array a capability enables; null for another capability.
Array* arrayOfCap(Context* c, GLenum cap);
// A capability enabled or disabled, array or other.
void setCap(Context* c, GLenum cap, bool on);
// A draw that runs in the current render mode: a hit, or a point in the
// feedback buffer.
void drawn(Context* c);
// The name stack and pass-through commands, as they run.
void runNameCommand(Context* c, ListEntry::Kind kind, GLuint value);

// A command GL compiles: compiled while a list is, and run when it is not
// or the list is compiled and executed. Run, it does what it does at the
// stream's top level, inside glBegin/glEnd too (where GL refuses all but
// glBegin, glEnd and the list calls).
void command(Context* c, ListEntry::Kind kind, GLuint value);
// Whether a command runs now, or is only compiled into a list (a draw's
// arrays are read either way).
bool executes(Context* c);
// Makes first .. last names of (empty) lists in c's share group.
void reserveListNames(Context* c, GLuint first, GLuint last);

void installGL(wlnProc* table);
void installArrays(wlnProc* table);
void installLists(wlnProc* table);
void installGLX(wlnProc* table);

// An entry point of the model: its own type, checked here, is the one its
// callers cast to.
#define WLN_MODEL_ENTRY(table, name, fn) \
    (table)[wlnOp_##name] = reinterpret_cast<wlnProc>(static_cast<decltype(&::name)>(&fn))

}  // namespace wlntest::glmodel
