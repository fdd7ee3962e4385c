// Holds the server's own records of drawables, contexts, configurations, visuals, pixmaps and
// buffers, keyed by application identifiers, and keeps the buffer records in step with GL. Buffer
// calls first check that GL has the expected buffer bound, then let GL act, and only then update
// the copy. The current context's bindings live in global variables that are swapped in and out by
// setCurrContextInfo. Raster and window positions are stored per context and mark an open display
// list for replay.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnLocalRecords.h"

#include <GL/glext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnAllocation.h"
#include "wlnByteOrder.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnSlots.h"
#include "wlnVisualFormats.h"

void setCurrContextInfo(LocalContextInfo* c) {
    GLuint* vars[5] = {&currArrayBuffer, &currElementArrayBuffer, &currPixelPackBuffer, &currPixelUnpackBuffer,
                       &currGenericBuffer};
    // The outgoing context's bindings are saved before the globals are overwritten; otherwise they
    // would be lost when it becomes current again. Passing the context that is already current
    // saves and reloads the same values.
    if (currContextInfo != nullptr) {
        for (int i = 0; i < 5; ++i)
            currContextInfo->boundBuffers[i] = *vars[i];
    }
    currContextInfo = c;
    // Both loops rely on the order of vars, which fixes what each slot of boundBuffers means.
    // Without a context all five bindings read 0.
    for (int i = 0; i < 5; ++i)
        *vars[i] = c != nullptr ? c->boundBuffers[i] : 0;
    // Has to follow the loop, once the globals describe the new context.
    updateCurBuffer();
}

// Gives the name under which glGetIntegerv reports the buffer bound to a target. For the
// copy-read, copy-write and texture buffers the target and the binding share one value; a target
// not listed gives 0, which hostBoundBuffer takes as nothing bound.
GLenum bufferBindingName(GLenum target) {
    switch (target) {
    case 0x8892:
        return 0x8894;  // GL_ARRAY_BUFFER
    case 0x8893:
        return 0x8895;  // GL_ELEMENT_ARRAY_BUFFER
    case 0x88EB:
        return 0x88ED;  // GL_PIXEL_PACK_BUFFER
    case 0x88EC:
        return 0x88EF;  // GL_PIXEL_UNPACK_BUFFER
    case 0x8F36:
        return 0x8F36;  // GL_COPY_READ_BUFFER
    case 0x8F37:
        return 0x8F37;  // GL_COPY_WRITE_BUFFER
    case 0x8C2A:
        return 0x8C2A;  // GL_TEXTURE_BUFFER
    case 0x8A11:
        return 0x8A28;  // GL_UNIFORM_BUFFER
    case 0x8C8E:
        return 0x8C8F;  // GL_TRANSFORM_FEEDBACK_BUFFER
    case 0x8F3F:
        return 0x8F43;  // GL_DRAW_INDIRECT_BUFFER
    case 0x92C0:
        return 0x92C1;  // GL_ATOMIC_COUNTER_BUFFER
    case 0x90D2:
        return 0x90D3;  // GL_SHADER_STORAGE_BUFFER
    case 0x90EE:
        return 0x90EF;  // GL_DISPATCH_INDIRECT_BUFFER
    case 0x9192:
        return 0x9193;  // GL_QUERY_BUFFER
    default:
        return 0;
    }
}

GLuint hostBoundBuffer(GLenum target) {
    const GLenum name = bufferBindingName(target);
    if (name == 0) return 0;
    // Without a current context GL writes nothing: 0 stands.
    GLint bound = 0;
    WLN_LIVE(glGetIntegerv)(name, &bound);
    return bound > 0 ? static_cast<GLuint>(bound) : 0;
}

// Compares the server's idea of the binding with GL's. If the application's last bind failed in
// GL, buffer 12 may be expected while GL still has 7; acting then would change buffer 7 but the
// copy of 12, so the call is refused.
bool bufferBoundOnHost(GLenum target) {
    if (!curBuffer) return false;
    const GLuint mine = *boundBufferOf(target);
    if (mine == 0) return false;
    const GLuint host = hostBoundBuffer(target);
    if (host == mine) return true;
    fprintf(stderr, "Attention WLN: buffer %u of target 0x%X is not bound in GL (it has %u); call dropped\n", mine,
            target, host);
    return false;
}

LocalBufferRecord* findBufferRecord(GLuint serverName) {
    if (serverName == 0) return nullptr;
    auto& table = LocalBufferTable();
    // Records sit under the application's name, which is the server's name
    // for every buffer the decoders made; look further only when it is not.
    auto it = table.find(serverName);
    // The key alone is not enough: the entry under this number may belong to a buffer whose server
    // name differs.
    if (it != table.end() && it->value != nullptr && it->value->name == serverName) return it->value;
    // A record kept under key 7 with server name 12 is found here when 12 is asked for. A miss
    // costs a walk through the whole table.
    for (auto jt = table.begin(); jt != table.end();) {
        if (jt->value != nullptr && jt->value->name == serverName) return jt->value;
        if (jt.forward_i() != 1) break;
    }
    return nullptr;
}

LocalBufferRecord* boundBufferRecord(GLenum target) {
    if (!curBuffer) return nullptr;
    return findBufferRecord(*boundBufferOf(target));
}

// Forgets how the copy was last converted, so that no layout noted for earlier contents can be
// taken for the present one.
void resetBufferConversion(BufferConversionState* state) {
    state->unpack = {-1, -1, -1, -1, -1, -1, 0, -1};
    state->indices = {-1, 0, -1};
    for (auto& a : state->arrays)
        a = {-1, -1, -1, -1, -1, -1};
    for (auto& a : state->attribs)
        a = {-1, -1, -1, -1, -1, -1};
}

void markBufferChanged(LocalBufferRecord* r) {
    // Without byte swapping the copy needs no conversion, so there is nothing to mark.
    if (!needswap) return;
    r->needsConversion = 1;
    resetBufferConversion(&r->conversion);
}

namespace {

// A copy larger than this is not kept: its size may come from the stream
// without data behind it.
kelINT64 gMaxBufferCopy = kWlnBufferCopyLimit;

// Whether GL's buffer bound to target has this size and usage now (GL leaves
// a buffer as it was when it refuses to specify it).
bool specifiedInGL(GLenum target, kelINT64 size, GLenum usage) {
    // If GL does not answer the query, -1 stays and matches no valid size, so the specification
    // counts as refused.
    GLint glSize = -1;
    GLint glUsage = 0;
    WLN_LIVE(glGetBufferParameteriv)(target, GL_BUFFER_SIZE, &glSize);
    WLN_LIVE(glGetBufferParameteriv)(target, GL_BUFFER_USAGE, &glUsage);
    // GL answers the size in a GLint: a larger buffer is judged by its usage.
    const bool sizeMatches = size > 0x7fffffff ? glSize != -1 : glSize == size;
    return sizeMatches && static_cast<GLenum>(glUsage) == usage;
}

}  // namespace

// The order matters: the binding is checked, GL specifies the buffer, and the copy is replaced
// only if GL's size and usage show that it did. A refused call thus leaves both GL's buffer and
// the copy as they were. The data must not point into the old copy, which is freed before data is
// read.
void wlnSpecifyBuffer(GLenum target, kelINT64 size, const void* data, GLenum usage, const char* call) {
    // GL would specify another buffer than the one whose copy follows.
    if (!bufferBoundOnHost(target)) return;
    WLN_LIVE(glBufferData)(target, static_cast<GLsizeiptr>(size), data, usage);
    LocalBufferRecord* r = boundBufferRecord(target);
    if (r == nullptr) return;
    if (!specifiedInGL(target, size, usage)) {
        fprintf(stderr, "Attention WLN: GL did not take %s of %lld bytes (usage 0x%X) for buffer %u; its copy stays\n",
                call, static_cast<long long>(size), usage, r->name);
        return;
    }
    free(r->data);
    r->data = nullptr;
    // Size and usage are recorded even when no copy is kept, so range checks still work; readers
    // of the copy must therefore test data for null, whatever the size says.
    r->size = size;
    r->usage = usage;
    if (r->size > 0 && r->size <= gMaxBufferCopy) {
        // Without data the copy is zero-filled, so that nothing reads stale bytes.
        r->data = data == nullptr ? calloc(1, static_cast<size_t>(r->size)) : malloc(static_cast<size_t>(r->size));
        if (r->data != nullptr && data != nullptr) std::memcpy(r->data, data, static_cast<size_t>(r->size));
    }
    if (r->size > 0 && r->data == nullptr) {
        fprintf(stderr, "Attention WLN: no copy of the %lld bytes of buffer %u kept\n", static_cast<long long>(r->size),
                r->name);
    }
    // Needed even when the size is unchanged, because earlier conversion notes describe the old
    // bytes.
    markBufferChanged(r);
}

// Applies to later specifications only; copies already held stay, even if they exceed the new
// limit.
void wlnSetBufferCopyLimit(kelINT64 bytes) {
    gMaxBufferCopy = bytes;
}

bool wlnRangeInBuffer(const LocalBufferRecord* r, kelINT64 offset, kelINT64 size, const char* call) {
    // 64-bit, without wrap-around: the end is never computed past the size.
    const kelINT64 limit = r != nullptr ? r->size : INT64_MAX;
    // Comparing size with limit - offset avoids adding the two. With a limit of 100, offset 90 and
    // size 20 fails since 20 exceeds 10, while offset 100 with size 0 passes. A null record sets
    // no limit of its own, so only negative values and ranges ending past INT64_MAX are refused.
    if (offset >= 0 && size >= 0 && offset <= limit && size <= limit - offset) return true;
    fprintf(stderr, "Attention WLN: %s of %lld bytes at offset %lld passes the %lld bytes of buffer %u; dropped\n",
            call, static_cast<long long>(size), static_cast<long long>(offset), static_cast<long long>(limit),
            r != nullptr ? r->name : 0u);
    return false;
}

// Never destroyed: the records stay reachable through them until the process
// ends, whatever static destructors run first.
#define WLN_LOCAL_TABLE(name, V)                                   \
    LocalTable<V>& name() {                                        \
        static LocalTable<V>* const table = new LocalTable<V>(32); \
        return *table;                                             \
    }

// Each table is built on the first call of its accessor, so it can also be used from another
// unit's static initialisation.
WLN_LOCAL_TABLE(LocalDrawableTable2, LocalDrawableInfo*)
WLN_LOCAL_TABLE(LocalContextTable, LocalContextInfo*)
WLN_LOCAL_TABLE(LocalFBConfigTable, LocalFBConfigRecord*)
WLN_LOCAL_TABLE(LocalVisualTable, ServerVisualInfo*)
WLN_LOCAL_TABLE(LocalPixmapTable, LocalPixmapRecord*)
WLN_LOCAL_TABLE(LocalPbufferTable2, LocalPbufferRecord*)
WLN_LOCAL_TABLE(LocalXPixmapTable, LocalXPixmapRecord*)
WLN_LOCAL_TABLE(LocalQueryTargetTable, GLenum)
WLN_LOCAL_TABLE(LocalBufferTable, LocalBufferRecord*)

#undef WLN_LOCAL_TABLE

kelList<Window>& mappedWindowsList() {
    static kelList<Window> list;
    return list;
}

namespace {

// The value of the key's entry, or V() when there is none.
template <class V>
V lookup(LocalTable<V>& table, unsigned long key) {
    // A missing key and a stored null or 0 give the same answer, so callers cannot tell them
    // apart.
    auto it = table.find(key);
    return it == table.end() ? V() : it->value;
}

// A raster position changed: a list being compiled must replay it.
void storePosition(double* pos, double x, double y, double z, double w) {
    pos[0] = x;
    pos[1] = y;
    pos[2] = z;
    pos[3] = w;
    markOpenDisplayList();
}

}  // namespace

LocalDrawableInfo* findLocalDrawableInfo(XID drawable) {
    return lookup(LocalDrawableTable2(), drawable);
}

LocalContextInfo* findLocalContextInfo(XID context) {
    return lookup(LocalContextTable(), context);
}

GLXFBConfig findLocalFBConfig(XID config) {
    LocalFBConfigRecord* r = lookup(LocalFBConfigTable(), config);
    return r ? r->config : nullptr;
}

GLXPixmap findLocalPixmap(XID pixmap) {
    LocalPixmapRecord* r = lookup(LocalPixmapTable(), pixmap);
    return r ? r->glxPixmap : 0;
}

GLXPbuffer findLocalPbuffer(XID drawable) {
    LocalPbufferRecord* r = lookup(LocalPbufferTable2(), drawable);
    return r ? r->pbuffer : 0;
}

// Unlike findLocalDrawableInfo this creates a missing record. All but the fields set below start
// at zero, so a new record has no parent, context or visual.
LocalDrawableInfo* getLocalDrawableInfo(XID drawable) {
    LocalDrawableInfo* info = findLocalDrawableInfo(drawable);
    if (info == nullptr) {
        info = static_cast<LocalDrawableInfo*>(calloc(1, sizeof(LocalDrawableInfo)));
        if (info == nullptr) allocFailure(__FILE__, __LINE__);
        info->scaleX = info->scaleY = -1.0f;
        info->projScaleX = info->projScaleY = -1.0f;
        info->projTransX = info->projTransY = -1.0f;
        info->drawableId = drawable;
        if (LocalDrawableTable2().insert(drawable, info) == LocalDrawableTable2().end()) {
            allocFailure(__FILE__, __LINE__);
        }
    }
    // Tried again on each call while the visual is null, because a record can be created before a
    // tile display is current.
    if (info->serverVisual == nullptr && currLocalDisplay != nullptr) {
        info->serverVisual = getServerVisualInfo(currLocalDisplay->display, info->visualId);
    }
    return info;
}

// Drops the table entry only and does not free the record, so a caller that owns it must fetch the
// pointer beforehand.
void removeLocalDrawableInfo(XID drawable) {
    auto& table = LocalDrawableTable2();
    auto it = table.find(drawable);
    if (it == table.end()) return;
    if (it->value == currDrawableInfo) currDrawableInfo = nullptr;
    table.erase(it);
}

// Climbs the parent identifiers to the highest ancestor that has a record. If A's parent is B and
// B's is C, which has none, A gives C and C itself gives null. A parent without a record ends the
// climb at the last ancestor found.
LocalDrawableInfo* _getLocalRoot(LocalDrawableInfo* info) {
    if (currLocalDisplay == nullptr) {
        fprintf(stderr, "Error: %s %d: _getLocalRoot local display error\n", __FILE__, __LINE__);
        return nullptr;
    }
    // A chain longer than the table has entries must revisit one of them.
    const kelUINT32 bound = LocalDrawableTable2().size();
    LocalDrawableInfo* root = nullptr;
    kelUINT32 steps = 0;
    for (LocalDrawableInfo* cur = info; cur != nullptr && cur->parentId != 0;) {
        LocalDrawableInfo* parent = findLocalDrawableInfo(cur->parentId);
        if (parent == nullptr) break;
        // Two drawables that name each other as parent, in a table of 2, are caught at the third
        // step.
        if (++steps > bound) {
            fprintf(stderr, "WLN Error: the parent drawables of drawable 0x%lx form a cycle\n",
                    static_cast<unsigned long>(info->drawableId));
            return nullptr;
        }
        root = parent;
        cur = parent;
    }
    return root;
}

AttribStackEntry* newAttribStack(LocalContextInfo* context) {
    auto* entry = static_cast<AttribStackEntry*>(calloc(1, sizeof(AttribStackEntry)));
    if (entry == nullptr) allocFailure(__FILE__, __LINE__);
    entry->matrixMode = GL_MODELVIEW;
    // Replaces the pointer without linking to what it held, so this suits a context that has no
    // stack yet.
    context->attrStack = entry;
    return entry;
}

// The context must already have an attribute stack entry, since attrStack is used without a test.
void setAttribRasterPos(LocalContextInfo* context, double x, double y, double z, double w) {
    storePosition(context->attrStack->rasterPos, x, y, z, w);
}

void storeWindowPos(double x, double y, double z, double w) {
    // The position goes to the context of the current drawable; without a drawable or its context
    // it is dropped.
    if (currDrawableInfo == nullptr || currDrawableInfo->contextInfo == nullptr) return;
    storePosition(currDrawableInfo->contextInfo->windowPos, x, y, z, w);
}

void markOpenDisplayList() {
    // The replay hook is optional: while it is null, or no context is current, nothing is marked.
    if (currContextInfo != nullptr && wlnMarkListReplay != nullptr) wlnMarkListReplay(currContextInfo->glxContext);
}
