// The host GL model's core: faults and errors, the memory GL touches,
// buffer objects, capabilities and the queries of what the model keeps.
#include "wlnHostGLModel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wlnFakeBufferHost.h"
#include "wlnHostGLModelState.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the address sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__
// below. The #if is nested because a preprocessor without __has_feature could not parse the call
// in a joint condition.
#define WLN_MODEL_ASAN 1
#endif
#endif
#if !defined(WLN_MODEL_ASAN) && defined(__SANITIZE_ADDRESS__)
#define WLN_MODEL_ASAN 1
#endif
#ifdef WLN_MODEL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace wlntest {

namespace glmodel {

// The entry points are plain functions, so they find their model here. HostGLModel's constructor
// sets it and its destructor clears it; code that may run with no model alive has to test for
// null.
ModelState* gModel = nullptr;

namespace {

void defaultFault(const char* what) {
    // The prefix takes 15 characters of state, which leaves describeState 545 bytes, its
    // terminator included.
    char line[600], state[560] = "host GL model: ";
    std::snprintf(line, sizeof line, "host GL model: %s", what);
    describeState(state + std::strlen(state), sizeof state - std::strlen(state));
    std::fprintf(stderr, "%s\n%s\n", line, state);
#ifdef WLN_MODEL_ASAN
    // Standard error may be closed (the fuzzer's -close_fd_mask); the
    // sanitizer's report channel is not.
    __sanitizer_print_stack_trace();
    __sanitizer_report_error_summary(line);
    __sanitizer_report_error_summary(state);
#endif
    std::abort();
}

#ifdef WLN_MODEL_ASAN
// After each report of the sanitizer: what GL was doing when it read there.
void onSanitizerReport(const char*) {
    // The callback stays registered after a model is destroyed, so a report can come when there is
    // no state to describe.
    if (gModel == nullptr) return;
    char state[560] = "host GL model: ";
    describeState(state + std::strlen(state), sizeof state - std::strlen(state));
    __sanitizer_report_error_summary(state);
}
#endif

// Shared by the whole process rather than kept per model: it outlives reset() and the model itself
// until setFaultHandler changes it.
HostGLModel::FaultHandler faultHandler = &defaultFault;

}  // namespace

// Formats the message and hands it to the handler; text beyond 511 characters is cut. defaultFault
// aborts, but when another handler returns, so does this function, and the caller goes on.
void fault(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    faultHandler(line);
}

// Collects the text in a string of any length and cuts it to size at the end. Each piece given to
// add is itself limited to 127 characters.
void describeState(char* line, size_t size) {
    std::string s;
    auto add = [&s](const char* format, auto... values) {
        char part[128];
        std::snprintf(part, sizeof part, format, values...);
        s += part;
    };
    Context* c = current();
    if (c == nullptr) {
        s = "no context is current";
    } else {
        size_t index = 0;
        // The search has no end test: it relies on the current context being one of
        // gModel->contexts. Contexts are counted from 1 in the text.
        while (gModel->contexts[index].get() != c)
            ++index;
        add("context %zu of %zu is current, ", index + 1, gModel->contexts.size());
        if (!c->insideBegin) {
            s += "outside glBegin/glEnd";
        } else if (c->beginList != 0) {
            add("inside a glBegin that list %u ran", c->beginList);
        } else {
            s += "inside a glBegin of the stream";
        }
        s += "; enabled arrays:";
        const char* names[kFixedKinds] = {"vertex", "normal", "color", "secondary color", "index", "edge flag", "fog"};
        auto array = [&](const Array& a, const char* name, int index) {
            if (!a.enabled) return;
            // An index of -1 marks an array that has no number; its format ignores the extra
            // argument, which printf permits.
            add(index < 0 ? " %s" : " %s %d", name, index);
            if (a.enabledByList != 0) add(" (by list %u)", a.enabledByList);
            if (a.buffer != nullptr) add(" (buffer %u)", a.bufferName);
        };
        for (int k = 0; k < kFixedKinds; ++k)
            array(c->fixed[k], names[k], -1);
        for (int u = 0; u < kTextureUnits; ++u)
            array(c->texCoord[u], "texture coordinates", u);
        for (int i = 0; i < kAttribs; ++i)
            array(c->attribs[i], "attribute", i);
    }
    // Runs without a current context too, and a null gModel counts as no contexts. A glBegin left
    // open in another context shows up here.
    for (size_t i = 0; i < (gModel != nullptr ? gModel->contexts.size() : 0); ++i) {
        const Context* o = gModel->contexts[i].get();
        if (o != c && o->insideBegin) add("; context %zu is inside a glBegin", i + 1);
    }
    std::snprintf(line, size, "%s", s.c_str());
}

// With share, the new context joins that context's ShareGroup and sees the same buffers; without
// it, it starts a group of its own. The group lives as long as some context holds it.
Context::Context(const Context* share) : shared(share != nullptr ? share->shared : std::make_shared<ShareGroup>()) {
    fixed[kVertex].size = 4;
    fixed[kNormal].size = 3;
    fixed[kColor].size = 4;
    fixed[kSecondaryColor].size = 3;
    fixed[kIndex].size = 1;
    fixed[kEdgeFlag].size = 1;
    // Edge flags are GLboolean values, one byte each, so this array needs a type of its own.
    fixed[kEdgeFlag].type = GL_UNSIGNED_BYTE;
    fixed[kFogCoord].size = 1;
}

void setError(Context* c, GLenum error) {
    // The first error stays until modelGetError takes it: GL_INVALID_ENUM followed by
    // GL_INVALID_VALUE reports GL_INVALID_ENUM. A null context drops the error.
    if (c != nullptr && c->error == GL_NO_ERROR) c->error = error;
}

// Returns null both with no current context and between glBegin and glEnd, but records an error
// just in the second case. Callers need no more than a null test, as the error is already set.
Context* outsideBegin() {
    Context* c = current();
    if (c != nullptr && c->insideBegin) {
        setError(c, GL_INVALID_OPERATION);
        return nullptr;
    }
    return c;
}

// The gate for calls that act at once. While a list is being compiled the context is returned
// whatever insideBegin says; otherwise the rule of outsideBegin holds.
Context* runsNow() {
    Context* c = current();
    return c != nullptr && c->compiling != 0 ? c : outsideBegin();
}

// ---------------------------------------------------------------- memory GL touches

// Reads one byte where GL reads it: the sanitizer checks the access.
void touch(uintptr_t address) {
    // Volatile keeps the compiler from dropping a read whose value nobody uses.
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(address);
    (void)*p;
}

// GL reads `length` bytes of client memory from `begin`.
void readClient(uintptr_t begin, uintptr_t length) {
    // Without this, begin + length - 1 below would be the byte before begin.
    if (length == 0) return;
#ifdef WLN_MODEL_ASAN
    // Every byte between lies in the same block when the ends do; a long
    // span is only checked at its ends.
    constexpr uintptr_t kSpanChecked = uintptr_t{64} << 20;
    // Up to 64 MiB (67108864 bytes) the whole span is looked up. The lookup gives the first
    // poisoned byte or null, and touching that byte makes the sanitizer report the exact address.
    if (length <= kSpanChecked) {
        if (void* bad = __asan_region_is_poisoned(reinterpret_cast<void*>(begin), length)) {
            touch(reinterpret_cast<uintptr_t>(bad));
        }
    }
#endif
    // These reads also run without the sanitizer, where an unmapped page at either end still stops
    // the program. For a length of 1 both touch the same byte.
    touch(begin);
    touch(begin + length - 1);
}

// GL writes `length` bytes of `value` to client memory at p.
void writeClient(void* p, const void* value, size_t length) {
    // A byte copy, so p need not be aligned for the type of the value.
    std::memcpy(p, value, length);
}

// A read of [begin, end) of a buffer object that does not lie in its store:
// GL would read past it. Under the sanitizer the line goes to its report
// first and the first byte out is touched, so that the report shows the store.
void readsOutside(const char* call, GLuint name, const Buffer& b, int64_t begin, int64_t end, const char* detail) {
    char line[512];
    std::snprintf(line, sizeof line, "%s reads bytes %lld to %lld of buffer %u, which holds %lld%s", call,
                  static_cast<long long>(begin), static_cast<long long>(end), name, static_cast<long long>(b.size),
                  detail);
#ifdef WLN_MODEL_ASAN
    // A buffer that was never given data has no store to show, and goes straight to the fault
    // below.
    if (b.store != nullptr) {
        char summary[560];
        std::snprintf(summary, sizeof summary, "host GL model: %s", line);
        __sanitizer_report_error_summary(summary);
        const auto store = reinterpret_cast<uintptr_t>(b.store.get());
        // A negative begin touches the byte just before the store, any other the byte just past
        // it. For a 16-byte store and a read of 12 to 20, that is offset 16, not offset 12.
        touch(begin < 0 ? store - 1 : store + static_cast<uintptr_t>(b.size));
    }
#endif
    // Reached without the sanitizer, and also when the sanitizer lets the program go on after its
    // report.
    fault("%s", line);
}

namespace {

// ---------------------------------------------------------------- buffers

// The binding of a target GL knows; null (with GL's error) for another.
Binding* bindingOf(Context* c, GLenum target) {
    // The set of known targets is that of bufferBindingQuery. The map here is keyed by the target
    // itself, whereas FakeBufferHost::bound is keyed by the binding name; the first use of a
    // target makes an empty binding.
    if (bufferBindingQuery(target) == 0) {
        setError(c, GL_INVALID_ENUM);
        return nullptr;
    }
    return &c->bindings[target];
}

// The buffer bound to target, or null with GL's error.
Buffer* boundBuffer(Context* c, GLenum target) {
    Binding* b = bindingOf(c, target);
    if (b == nullptr) return nullptr;
    if (b->buffer == nullptr) {
        setError(c, GL_INVALID_OPERATION);
        return nullptr;
    }
    return b->buffer.get();
}

// Sets or clears the mark of each byte in the range and keeps foreignBytes equal to the number of
// marked bytes. The range must lie within the store, which the callers have checked.
void markForeign(Buffer& b, int64_t offset, int64_t size, bool foreign) {
    // With no mark set there is nothing to clear, so a buffer that never holds foreign data never
    // allocates its marks.
    if (!foreign && b.foreignBytes == 0) return;
    // Marks are made on first need, one per byte of the store. modelBufferData empties them along
    // with the old store, so a size that differs means they have to start from zero.
    if (b.foreign.size() != static_cast<size_t>(b.size)) b.foreign.assign(static_cast<size_t>(b.size), 0);
    for (int64_t i = offset; i < offset + size; ++i) {
        const unsigned char now = foreign ? 1 : 0;
        // Adds the change and not the new value: 1 for a byte newly marked, -1 for one cleared, 0
        // for one marked again. Marking 4 bytes twice leaves the count at 4.
        b.foreignBytes += now - b.foreign[static_cast<size_t>(i)];
        b.foreign[static_cast<size_t>(i)] = now;
    }
}

bool validUsage(GLenum usage) {
    return anyOf(usage, {GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_COPY, GL_STATIC_DRAW, GL_STATIC_READ, GL_STATIC_COPY,
                         GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY});
}

void modelBindBuffer(GLenum target, GLuint name) {
    Context* c = runsNow();
    if (c == nullptr) return;
    Binding* b = bindingOf(c, target);
    if (b == nullptr) return;
    b->name = name;
    if (name == 0) {
        b->buffer = nullptr;
        return;
    }
    // Binding a name not in the share group creates its object, so no glGenBuffers call is needed
    // first. The binding holds its own reference, which keeps the buffer alive in this context
    // when another one deletes the name.
    BufferRef& r = c->shared->buffers[name];
    if (r == nullptr) r = std::make_shared<Buffer>();
    b->buffer = r;
}

void modelGenBuffers(GLsizei n, GLuint* names) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (n < 0) return setError(c, GL_INVALID_VALUE);
    // The search starts at 1 on each call, so deleted names are handed out again. With 1 and 3 in
    // use, two new names are 2 and 4.
    GLuint next = 1;
    for (GLsizei i = 0; i < n; ++i) {
        while (c->shared->buffers.count(next) != 0)
            ++next;
        // Entered into the group at once, which makes the next round skip this name.
        c->shared->buffers[next] = std::make_shared<Buffer>();
        writeClient(names + i, &next, sizeof next);
    }
}

// Bindings and arrays of the current context that name a deleted buffer fall
// back to 0, as GL's do; other contexts keep the object until they let go.
void unbindEverywhere(Context* c, GLuint name) {
    for (auto& [target, b] : c->bindings) {
        if (b.name == name) b = Binding{};
    }
    // Lets go of the buffer alone; the array's pointer, format and enabled flag stay as they were.
    auto drop = [name](Array& a) {
        if (a.bufferName == name) {
            a.bufferName = 0;
            a.buffer = nullptr;
        }
    };
    for (Array& a : c->fixed)
        drop(a);
    for (Array& a : c->texCoord)
        drop(a);
    for (Array& a : c->attribs)
        drop(a);
}

void modelDeleteBuffers(GLsizei n, const GLuint* names) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (n < 0) return setError(c, GL_INVALID_VALUE);
    // The whole list is checked as one span before any name is deleted. The test on n leaves the
    // pointer untouched for an empty list.
    if (n > 0) readClient(reinterpret_cast<uintptr_t>(names), static_cast<uintptr_t>(n) * sizeof(GLuint));
    for (GLsizei i = 0; i < n; ++i) {
        GLuint name;
        std::memcpy(&name, names + i, sizeof name);
        // Zero and unknown names are skipped without an error. So is a name listed twice, since
        // its second erase finds nothing.
        if (name == 0 || c->shared->buffers.erase(name) == 0) continue;
        unbindEverywhere(c, name);
    }
}

GLboolean modelIsBuffer(GLuint name) {
    Context* c = runsNow();
    if (c == nullptr) return GL_FALSE;
    return name != 0 && c->shared->buffers.count(name) != 0 ? GL_TRUE : GL_FALSE;
}

void modelBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // All refusals come before the first change, so after a negative size, a bad usage or an
    // unbound target the buffer keeps its old store.
    if (size < 0) return setError(c, GL_INVALID_VALUE);
    if (!validUsage(usage)) return setError(c, GL_INVALID_ENUM);
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return;
    // New data ends a mapping, and the copy in atMap belongs to the store about to be replaced.
    // Left in place, it would be compared with the wrong bytes at a later unmap.
    b->mapped = false;
    b->atMap.clear();
    b->usage = usage;
    b->foreign.clear();
    b->foreignBytes = 0;
    // A store beyond the model's limit is not allocated: the old contents are lost, the size
    // becomes 0 and GL_OUT_OF_MEMORY is recorded. The empty array keeps store non-null.
    if (size > kMaxStore) {
        b->size = 0;
        b->store = std::make_unique<unsigned char[]>(0);
        return setError(c, GL_OUT_OF_MEMORY);
    }
    b->size = size;
    // Allocated at exactly the requested size, so that the sanitizer sees a read past its end.
    // make_unique zeroes the bytes, which is what a null data pointer leaves in the buffer.
    b->store = std::make_unique<unsigned char[]>(static_cast<size_t>(size));
    if (data != nullptr && size > 0) {
        readClient(reinterpret_cast<uintptr_t>(data), static_cast<uintptr_t>(size));
        std::memcpy(b->store.get(), data, static_cast<size_t>(size));
        // Needs the new size to be set already, as markForeign sizes its marks by it.
        markForeign(*b, 0, size, gModel->foreign);
    }
}

// GL's checks of a range of the bound buffer; null (with GL's error) when it
// refuses the range.
Buffer* bufferRange(Context* c, GLenum target, GLintptr offset, GLsizeiptr size) {
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return nullptr;
    // Written as a subtraction because offset + size could overflow; offset > b->size is tested
    // first, so the difference is not negative. In a store of 16 bytes at offset 12, size 4 passes
    // and size 5 is refused.
    if (offset < 0 || size < 0 || offset > b->size || size > b->size - offset) {
        setError(c, GL_INVALID_VALUE);
        return nullptr;
    }
    if (b->mapped) {
        setError(c, GL_INVALID_OPERATION);
        return nullptr;
    }
    return b;
}

void modelBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    Context* c = runsNow();
    if (c == nullptr) return;
    Buffer* b = bufferRange(c, target, offset, size);
    // The range is checked even when there is nothing to copy, so an empty update at a bad offset
    // still sets its error.
    if (b == nullptr || size == 0 || data == nullptr) return;
    readClient(reinterpret_cast<uintptr_t>(data), static_cast<uintptr_t>(size));
    std::memcpy(b->store.get() + offset, data, static_cast<size_t>(size));
    // With foreign off this clears marks that an earlier upload left on the range, so each byte
    // follows its latest upload.
    markForeign(*b, offset, size, gModel->foreign);
}

void modelGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
    Context* c = runsNow();
    if (c == nullptr) return;
    Buffer* b = bufferRange(c, target, offset, size);
    if (b == nullptr || size == 0) return;
    writeClient(data, b->store.get() + offset, static_cast<size_t>(size));
}

void* modelMapBuffer(GLenum target, GLenum access) {
    Context* c = runsNow();
    if (c == nullptr) return nullptr;
    if (!anyOf(access, {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE})) {
        setError(c, GL_INVALID_ENUM);
        return nullptr;
    }
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return nullptr;
    if (b->mapped) {
        setError(c, GL_INVALID_OPERATION);
        return nullptr;
    }
    b->mapped = true;
    b->access = access;
    // The client gets the store itself, so its writes pass unseen. The copy lets modelUnmapBuffer
    // find them afterwards; it is skipped when no byte is marked, as there would be no mark to
    // clear.
    if (b->foreignBytes > 0) b->atMap.assign(b->store.get(), b->store.get() + b->size);
    return b->store.get();
}

GLboolean modelUnmapBuffer(GLenum target) {
    Context* c = runsNow();
    if (c == nullptr) return GL_FALSE;
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return GL_FALSE;
    if (!b->mapped) {
        setError(c, GL_INVALID_OPERATION);
        return GL_FALSE;
    }
    b->mapped = false;
    // What the mapping rewrote holds this host's bytes now.
    if (!b->atMap.empty()) {
        // A byte written with the value it already had looks unchanged and keeps its mark. Store
        // and copy have the same length, because modelBufferData clears atMap whenever it replaces
        // the store.
        for (int64_t i = 0; i < b->size; ++i) {
            if (b->store[static_cast<size_t>(i)] != b->atMap[static_cast<size_t>(i)]) markForeign(*b, i, 1, false);
        }
        b->atMap.clear();
    }
    return GL_TRUE;
}

void modelGetBufferParameteriv(GLenum target, GLenum pname, GLint* out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return;
    GLint v;
    switch (pname) {
    case GL_BUFFER_SIZE:
        v = static_cast<GLint>(b->size);
        break;
    case GL_BUFFER_USAGE:
        v = static_cast<GLint>(b->usage);
        break;
    case GL_BUFFER_ACCESS:
        v = static_cast<GLint>(b->access);
        break;
    case GL_BUFFER_MAPPED:
        v = b->mapped ? 1 : 0;
        break;
    default:
        // Returns before the write, so a refused query leaves the caller's variable as it was.
        return setError(c, GL_INVALID_ENUM);
    }
    writeClient(out, &v, sizeof v);
}

void modelGetBufferPointerv(GLenum target, GLenum pname, void** out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (pname != GL_BUFFER_MAP_POINTER) return setError(c, GL_INVALID_ENUM);
    Buffer* b = boundBuffer(c, target);
    if (b == nullptr) return;
    // An unmapped buffer answers null, although its store exists.
    void* p = b->mapped ? b->store.get() : nullptr;
    writeClient(out, &p, sizeof p);
}

void modelEnable(GLenum cap) {
    // Handed to command as a list entry rather than applied here, because GL lets a display list
    // hold glEnable and glDisable.
    command(current(), ListEntry::Enable, cap);
}

void modelDisable(GLenum cap) {
    command(current(), ListEntry::Disable, cap);
}

GLboolean modelIsEnabled(GLenum cap) {
    Context* c = runsNow();
    if (c == nullptr) return GL_FALSE;
    // Array capabilities live in the array's own enabled flag and the rest in caps. A capability
    // that was never set has no entry and reads as off.
    if (const Array* a = arrayOfCap(c, cap)) return a->enabled ? GL_TRUE : GL_FALSE;
    auto it = c->caps.find(cap);
    return it != c->caps.end() && it->second ? GL_TRUE : GL_FALSE;
}

// ---------------------------------------------------------------- queries

// The values of a state GL holds for pname, as integers; 0 values when the
// model does not keep it.
int integerState(Context* c, GLenum pname, GLint* out) {
    int field = -1;
    // fixedArrayOf gives both the array and which of its properties pname asks for. Property 1,
    // the pointer, does not fit an integer query: it falls to the default here and is answered by
    // modelGetPointerv.
    if (const Array* a = fixedArrayOf(c, pname, &field)) {
        switch (field) {
        case 0:
            out[0] = a->enabled ? 1 : 0;
            return 1;
        case 2:
            out[0] = static_cast<GLint>(a->bufferName);
            return 1;
        case 3:
            out[0] = a->size;
            return 1;
        case 4:
            out[0] = static_cast<GLint>(a->type);
            return 1;
        case 5:
            out[0] = answeredStride(*a);
            return 1;
        default:
            return 0;
        }
    }
    for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER,
                          GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER}) {
        if (bufferBindingQuery(target) == pname) {
            // A target not yet used gets an empty binding from this lookup and answers 0.
            out[0] = static_cast<GLint>(c->bindings[target].name);
            return 1;
        }
    }
    switch (pname) {
    case GL_CLIENT_ACTIVE_TEXTURE:
        out[0] = static_cast<GLint>(GL_TEXTURE0 + c->clientUnit);
        return 1;
    case GL_ACTIVE_TEXTURE:
        out[0] = static_cast<GLint>(GL_TEXTURE0 + c->activeUnit);
        return 1;
    case GL_MAX_TEXTURE_COORDS:
    case GL_MAX_TEXTURE_UNITS:
        out[0] = kTextureUnits;
        return 1;
    case GL_MAX_VERTEX_ATTRIBS:
        out[0] = kAttribs;
        return 1;
    case GL_MAX_VERTEX_ATTRIB_STRIDE:
        out[0] = kMaxVertexAttribStride;
        return 1;
    case GL_MAX_LIST_NESTING:
        out[0] = kListNesting;
        return 1;
    case GL_MAX_NAME_STACK_DEPTH:
        out[0] = kNameStackDepth;
        return 1;
    case GL_MAX_CLIENT_ATTRIB_STACK_DEPTH:
        out[0] = kClientStackDepth;
        return 1;
    case GL_CLIENT_ATTRIB_STACK_DEPTH:
        out[0] = static_cast<GLint>(c->clientStack.size());
        return 1;
    case GL_RENDER_MODE:
        out[0] = static_cast<GLint>(c->renderMode);
        return 1;
    case GL_NAME_STACK_DEPTH:
        out[0] = static_cast<GLint>(c->names.size());
        return 1;
    case GL_SELECTION_BUFFER_SIZE:
        out[0] = c->selectSize;
        return 1;
    case GL_FEEDBACK_BUFFER_SIZE:
        out[0] = c->feedbackSize;
        return 1;
    case GL_FEEDBACK_BUFFER_TYPE:
        out[0] = static_cast<GLint>(c->feedbackType);
        return 1;
    case GL_LIST_INDEX:
        // 0 when no list is being compiled, the same test that runsNow makes.
        out[0] = static_cast<GLint>(c->compiling);
        return 1;
    case GL_LIST_MODE:
        out[0] = static_cast<GLint>(c->compileMode);
        return 1;
    case GL_LIST_BASE:
        out[0] = static_cast<GLint>(c->listBase);
        return 1;
    case GL_MATRIX_MODE:
        out[0] = static_cast<GLint>(c->matrixMode);
        return 1;
    default:
        // No error is set for an unknown name: modelGet then writes nothing, and a test can see
        // from its untouched variable that the model does not keep that state.
        return 0;
    }
}

template <class T>
T fromInteger(GLint v) {
    return static_cast<T>(v);
}
// A plain cast to GLboolean would keep just the low byte, so buffer name 256 would read as
// GL_FALSE.
template <>
GLboolean fromInteger<GLboolean>(GLint v) {
    return v != 0 ? GL_TRUE : GL_FALSE;
}

// A glGet of what the model keeps; other state is left as the caller had it.
template <class T>
void modelGet(GLenum pname, T* out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // Room for four values, though each state kept above fills one; a new case in integerState
    // must not return more than fits.
    GLint values[4];
    const int n = integerState(c, pname, values);
    for (int i = 0; i < n; ++i) {
        const T v = fromInteger<T>(values[i]);
        writeClient(out + i, &v, sizeof v);
    }
}

void modelMatrixMode(GLenum mode) {
    command(current(), ListEntry::MatrixMode, mode);
}

void modelGetPointerv(GLenum pname, void** out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    void* p = nullptr;
    int field = -1;
    // Property 1 is the array's pointer. For an array that reads from a buffer object, GL gives
    // the offset in this same place.
    if (const Array* a = fixedArrayOf(c, pname, &field); a != nullptr && field == 1) {
        p = const_cast<void*>(a->pointer);
    } else if (pname == GL_SELECTION_BUFFER_POINTER) {
        p = c->selectBuffer;
    } else if (pname == GL_FEEDBACK_BUFFER_POINTER) {
        p = c->feedbackBuffer;
    } else {
        // Unlike modelGet, an unknown name is an error here and nothing is written.
        return setError(c, GL_INVALID_ENUM);
    }
    writeClient(out, &p, sizeof p);
}

void modelGetVertexAttribiv(GLuint index, GLenum pname, GLint* out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // index is unsigned, so this one test also catches a negative number passed by the caller.
    if (index >= kAttribs) return setError(c, GL_INVALID_VALUE);
    const Array& a = c->attribs[index];
    GLint v;
    switch (pname) {
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
        v = a.enabled ? 1 : 0;
        break;
    case GL_VERTEX_ATTRIB_ARRAY_SIZE:
        v = a.size;
        break;
    case GL_VERTEX_ATTRIB_ARRAY_STRIDE:
        v = answeredStride(a);
        break;
    case GL_VERTEX_ATTRIB_ARRAY_TYPE:
        v = static_cast<GLint>(a.type);
        break;
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED:
        v = a.normalized;
        break;
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING:
        v = static_cast<GLint>(a.bufferName);
        break;
    case GL_VERTEX_ATTRIB_ARRAY_INTEGER:
        v = a.integer ? 1 : 0;
        break;
    case GL_VERTEX_ATTRIB_ARRAY_DIVISOR:
        // A constant: the model keeps no divisor for an attribute.
        v = 0;
        break;
    default:
        // Other names are left unanswered and set no error, as in modelGet.
        return;
    }
    writeClient(out, &v, sizeof v);
}

void modelGetVertexAttribPointerv(GLuint index, GLenum pname, void** out) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (index >= kAttribs) return setError(c, GL_INVALID_VALUE);
    if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER) return setError(c, GL_INVALID_ENUM);
    void* p = const_cast<void*>(c->attribs[index].pointer);
    writeClient(out, &p, sizeof p);
}

// Hands out the kept error and clears it, so that setError can record the next. Between glBegin
// and glEnd, with no list being compiled, runsNow itself records GL_INVALID_OPERATION and this
// returns GL_NO_ERROR; the error is then there to be read after glEnd.
GLenum modelGetError() {
    Context* c = runsNow();
    if (c == nullptr) return GL_NO_ERROR;
    const GLenum e = c->error;
    c->error = GL_NO_ERROR;
    return e;
}

}  // namespace

// ---------------------------------------------------------------- capabilities

void setCap(Context* c, GLenum cap, bool on) {
    if (Array* a = arrayOfCap(c, cap)) {
        a->enabled = on;
        // Remembers which list made the change, for describeState to name; it is set on disabling
        // as well, but shown just for enabled arrays.
        a->enabledByList = c->runningList;
    } else {
        c->caps[cap] = on;
    }
}

// Core and ARB names share one function, so a buffer made through one can be used through the
// other. A new alias has to be entered here too, or its slot keeps what it held.
void installGL(wlnProc* t) {
    WLN_MODEL_ENTRY(t, glGenBuffers, modelGenBuffers);
    WLN_MODEL_ENTRY(t, glGenBuffersARB, modelGenBuffers);
    WLN_MODEL_ENTRY(t, glBindBuffer, modelBindBuffer);
    WLN_MODEL_ENTRY(t, glBindBufferARB, modelBindBuffer);
    WLN_MODEL_ENTRY(t, glDeleteBuffers, modelDeleteBuffers);
    WLN_MODEL_ENTRY(t, glDeleteBuffersARB, modelDeleteBuffers);
    WLN_MODEL_ENTRY(t, glIsBuffer, modelIsBuffer);
    WLN_MODEL_ENTRY(t, glIsBufferARB, modelIsBuffer);
    WLN_MODEL_ENTRY(t, glBufferData, modelBufferData);
    WLN_MODEL_ENTRY(t, glBufferDataARB, modelBufferData);
    WLN_MODEL_ENTRY(t, glBufferSubData, modelBufferSubData);
    WLN_MODEL_ENTRY(t, glBufferSubDataARB, modelBufferSubData);
    WLN_MODEL_ENTRY(t, glGetBufferSubData, modelGetBufferSubData);
    WLN_MODEL_ENTRY(t, glGetBufferSubDataARB, modelGetBufferSubData);
    WLN_MODEL_ENTRY(t, glMapBuffer, modelMapBuffer);
    WLN_MODEL_ENTRY(t, glMapBufferARB, modelMapBuffer);
    WLN_MODEL_ENTRY(t, glUnmapBuffer, modelUnmapBuffer);
    WLN_MODEL_ENTRY(t, glUnmapBufferARB, modelUnmapBuffer);
    WLN_MODEL_ENTRY(t, glGetBufferParameteriv, modelGetBufferParameteriv);
    WLN_MODEL_ENTRY(t, glGetBufferParameterivARB, modelGetBufferParameteriv);
    WLN_MODEL_ENTRY(t, glGetBufferPointerv, modelGetBufferPointerv);
    WLN_MODEL_ENTRY(t, glGetBufferPointervARB, modelGetBufferPointerv);
    WLN_MODEL_ENTRY(t, glEnable, modelEnable);
    WLN_MODEL_ENTRY(t, glDisable, modelDisable);
    WLN_MODEL_ENTRY(t, glIsEnabled, modelIsEnabled);
    WLN_MODEL_ENTRY(t, glGetIntegerv, modelGet<GLint>);
    WLN_MODEL_ENTRY(t, glGetFloatv, modelGet<GLfloat>);
    WLN_MODEL_ENTRY(t, glGetDoublev, modelGet<GLdouble>);
    WLN_MODEL_ENTRY(t, glGetBooleanv, modelGet<GLboolean>);
    WLN_MODEL_ENTRY(t, glMatrixMode, modelMatrixMode);
    WLN_MODEL_ENTRY(t, glGetPointerv, modelGetPointerv);
    WLN_MODEL_ENTRY(t, glGetPointervEXT, modelGetPointerv);
    WLN_MODEL_ENTRY(t, glGetVertexAttribiv, modelGetVertexAttribiv);
    WLN_MODEL_ENTRY(t, glGetVertexAttribivARB, modelGetVertexAttribiv);
    WLN_MODEL_ENTRY(t, glGetVertexAttribPointerv, modelGetVertexAttribPointerv);
    WLN_MODEL_ENTRY(t, glGetVertexAttribPointervARB, modelGetVertexAttribPointerv);
    WLN_MODEL_ENTRY(t, glGetError, modelGetError);
    installArrays(t);
    installLists(t);
}

}  // namespace glmodel

HostGLModel::HostGLModel() : state_(std::make_unique<State>()) {
    // The newest model takes over the entry points, even while an older one is still alive.
    glmodel::gModel = state_.get();
#ifdef WLN_MODEL_ASAN
    __asan_set_error_report_callback(&glmodel::onSanitizerReport);
#endif
}

HostGLModel::~HostGLModel() {
    // Clears the pointer just when it is still this model's, so destroying an older model does not
    // cut off a newer one.
    if (glmodel::gModel == state_.get()) glmodel::gModel = nullptr;
}

void HostGLModel::install(wlnProc* table) {
    glmodel::installGL(table);
    glmodel::installGLX(table);
}

void HostGLModel::reset() {
    // Cleared before the contexts are freed, so that it does not point at a dead one. The foreign
    // setting and the fault handler are left as they are.
    state_->current = nullptr;
    state_->contexts.clear();
}

void HostGLModel::setForeignData(bool foreign) {
    // Applies to uploads from now on; bytes already in buffers keep their marks.
    state_->foreign = foreign;
}

void HostGLModel::setFaultHandler(FaultHandler handler) {
    // Null brings back the default handler, so faultHandler can be called without a test.
    glmodel::faultHandler = handler != nullptr ? handler : &glmodel::defaultFault;
}

}  // namespace wlntest
