// Puts fakes into five slots of glOpTable so that a test host answers buffer and client texture
// unit queries from state it keeps itself. The constructor saves the old slots and the destructor
// puts them back; in between, the fakes reach the instance through the static pointer, as a GL
// entry point has no object argument. Calls that change state update the maps and then go on to
// the saved slot. Of the queries, glGetIntegerv passes on the names not kept here, and
// glGetBufferParameteriv answers without passing on.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnFakeBufferHost.h"

#include <GL/glext.h>

#include "wlnOpTables.h"
#include "wlnOpcodes.h"

namespace wlntest {

FakeBufferHost* FakeBufferHost::current = nullptr;

GLenum bufferBindingQuery(GLenum target) {
    switch (target) {
    case GL_ARRAY_BUFFER:
        return GL_ARRAY_BUFFER_BINDING;
    case GL_ELEMENT_ARRAY_BUFFER:
        return GL_ELEMENT_ARRAY_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER:
        return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_PIXEL_UNPACK_BUFFER:
        return GL_PIXEL_UNPACK_BUFFER_BINDING;
    case GL_COPY_READ_BUFFER:
        return GL_COPY_READ_BUFFER;
    case GL_COPY_WRITE_BUFFER:
        return GL_COPY_WRITE_BUFFER;
    default:
        return 0;
    }
}

namespace {

// The order is a contract: saved[i] holds the old slot of kOps[i], and the fakes index saved by
// constant (0 for the bind, 1 for glGetIntegerv, 2 for glBufferData, 4 for the texture unit).
constexpr int kOps[5] = {wlnOp_glBindBuffer, wlnOp_glGetIntegerv, wlnOp_glBufferData, wlnOp_glGetBufferParameteriv,
                         wlnOp_glClientActiveTexture};

bool validUsage(GLenum usage) {
    switch (usage) {
    case GL_STREAM_DRAW:
    case GL_STREAM_READ:
    case GL_STREAM_COPY:
    case GL_STATIC_DRAW:
    case GL_STATIC_READ:
    case GL_STATIC_COPY:
    case GL_DYNAMIC_DRAW:
    case GL_DYNAMIC_READ:
    case GL_DYNAMIC_COPY:
        return true;
    default:
        return false;
    }
}

void fakeBindBuffer(GLenum target, GLuint name) {
    FakeBufferHost* h = FakeBufferHost::current;
    // A refused bind leaves the state alone but is still passed on below, so it is recorded all
    // the same.
    if (!h->refuseBinds) h->bind(target, name);
    reinterpret_cast<void (*)(GLenum, GLuint)>(h->saved[0])(target, name);
}

void fakeGetIntegerv(GLenum pname, GLint* out) {
    FakeBufferHost* h = FakeBufferHost::current;
    if (pname == GL_CLIENT_ACTIVE_TEXTURE) {
        *out = static_cast<GLint>(GL_TEXTURE0 + h->clientUnit);
        return;
    }
    if (pname == GL_MAX_TEXTURE_COORDS) {
        *out = h->textureUnits;
        return;
    }
    for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER,
                          GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER}) {
        if (bufferBindingQuery(target) == pname) {
            auto it = h->bound.find(pname);
            *out = it == h->bound.end() ? 0 : static_cast<GLint>(it->second);
            return;
        }
    }
    reinterpret_cast<void (*)(GLenum, GLint*)>(h->saved[1])(pname, out);
}

GLuint boundTo(GLenum target) {
    FakeBufferHost* h = FakeBufferHost::current;
    auto it = h->bound.find(bufferBindingQuery(target));
    return it == h->bound.end() ? 0 : it->second;
}

void fakeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    FakeBufferHost* h = FakeBufferHost::current;
    const GLuint name = boundTo(target);
    if (name != 0 && size >= 0 && validUsage(usage)) h->buffers[name] = {static_cast<long long>(size), usage};
    reinterpret_cast<void (*)(GLenum, GLsizeiptr, const void*, GLenum)>(h->saved[2])(target, size, data, usage);
}

void fakeClientActiveTexture(GLenum texture) {
    FakeBufferHost* h = FakeBufferHost::current;
    // Widened before subtracting: in unsigned GLenum arithmetic a value below GL_TEXTURE0 would
    // wrap to a huge one. With 8 units, GL_TEXTURE0 + 7 selects unit 7 and GL_TEXTURE0 + 8 changes
    // nothing.
    const long long unit = static_cast<long long>(texture) - GL_TEXTURE0;
    if (unit >= 0 && unit < h->textureUnits) h->clientUnit = static_cast<int>(unit);
    reinterpret_cast<void (*)(GLenum)>(h->saved[4])(texture);
}

void fakeGetBufferParameteriv(GLenum target, GLenum pname, GLint* out) {
    FakeBufferHost* h = FakeBufferHost::current;
    const GLuint name = boundTo(target);
    if (name == 0) return;  // GL's error: nothing written
    // A buffer that is bound but was given no data gets a default entry here, so it answers size 0
    // and GL_STATIC_DRAW_ARB.
    const FakeBufferHost::Buffer b = h->buffers[name];
    if (pname == GL_BUFFER_SIZE) *out = static_cast<GLint>(b.size);
    if (pname == GL_BUFFER_USAGE) *out = static_cast<GLint>(b.usage);
}

}  // namespace

FakeBufferHost::FakeBufferHost() {
    current = this;
    // Save before installing; otherwise saved would hold the fakes and each would call itself
    // without end.
    for (int i = 0; i < 5; ++i)
        saved[i] = glOpTable[kOps[i]];
    glOpTable[wlnOp_glBindBuffer] = reinterpret_cast<wlnProc>(&fakeBindBuffer);
    glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeGetIntegerv);
    glOpTable[wlnOp_glBufferData] = reinterpret_cast<wlnProc>(&fakeBufferData);
    glOpTable[wlnOp_glGetBufferParameteriv] = reinterpret_cast<wlnProc>(&fakeGetBufferParameteriv);
    glOpTable[wlnOp_glClientActiveTexture] = reinterpret_cast<wlnProc>(&fakeClientActiveTexture);
}

FakeBufferHost::~FakeBufferHost() {
    for (int i = 0; i < 5; ++i)
        glOpTable[kOps[i]] = saved[i];
    current = nullptr;
}

void FakeBufferHost::bind(GLenum target, GLuint name) {
    const GLenum binding = bufferBindingQuery(target);
    // Name 0 is stored like any other and reads the same as a missing entry: nothing bound.
    if (binding != 0) bound[binding] = name;
}

}  // namespace wlntest
