#define GL_GLEXT_PROTOTYPES 1
#include "wlnArrayRecord.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "wlnAllocation.h"
#include "wlnBoundBuffers.h"
#include "wlnByteOrder.h"
#include "wlnLocalRecords.h"
#include "wlnSlots.h"

namespace wln::arrays {
namespace {

constexpr GLenum kWeightArray = 0x86AD;       // GL_WEIGHT_ARRAY_ARB
constexpr GLenum kMatrixIndexArray = 0x8844;  // GL_MATRIX_INDEX_ARRAY_ARB
constexpr GLenum kAliasedAttrib0 = 0x8650;    // GL_VERTEX_ATTRIB_ARRAY0_NV, 16 of them
constexpr unsigned kAliasedAttribs = 16;
constexpr GLint kMaxAttribs = 64;
// Strides GL reports whole; a larger one may read back cut.
constexpr GLsizei kLargestReportedStride = 32767;
// GL_PATCHES: no larger mode enters glBegin.
constexpr GLenum kLargestMode = 0xE;

// A copy of array elements the server made; GL reads it as long as an array,
// live or kept by the client attribute stack, points at it.
struct CopyBlock {
    void* data = nullptr;
    kelINT64 capacity = 0;
    CopyBlock() = default;
    CopyBlock(const CopyBlock&) = delete;
    CopyBlock& operator=(const CopyBlock&) = delete;
    ~CopyBlock() { free(data); }
};
using BlockRef = std::shared_ptr<CopyBlock>;

// A buffer object's store as the stream sized it. A deleted buffer's store
// lives on for the arrays that still read it.
struct Store {
    GLuint name = 0;
    kelINT64 size = 0;
    bool deleted = false;
};
using StoreRef = std::shared_ptr<Store>;

// Where an array reads, with what was given to GL for it.
struct Source {
    enum Kind : unsigned char { Nothing, Copy, Buffer, Unknown } kind = Nothing;
    GLint components = 0;
    GLenum type = 0;
    GLsizei stride = 0;
    const void* pointer = nullptr;
    kelINT64 vertexBytes = 1;
    BlockRef block;         // Copy
    kelINT64 vertices = 0;  // Copy: what the copy was filled with
    StoreRef store;         // Buffer
};

// A source that bounds no draw.
Source unknown() {
    Source s;
    s.kind = Source::Unknown;
    return s;
}

struct Array {
    bool enabled = false;
    // A list may have changed the enable while GL could not be asked: the
    // array counts as enabled until GL says.
    bool pending = false;
    Source source;
};

struct ListEffect {
    enum class Last : unsigned char { Neither, Begin, End } last = Last::Neither;
    std::vector<GLenum> touched;  // array capabilities it enables or disables
};

// What glPushClientAttrib saved, as the record had it.
struct Saved {
    bool arrays = false;
    std::map<Slot, Array> state;
    int unit = 0;
    GLuint arrayBuffer = 0;
    GLuint elementBuffer = 0;
};

struct Record {
    std::map<Slot, Array> arrays;
    std::map<Slot, BlockRef> own;  // the copy each array fills
    int unit = 0;
    bool beginOpen = false;
    std::vector<Saved> stack;
    bool compiling = false;
    GLuint list = 0;
    ListEffect effect;
    int group = 0;
    GLint maxAttribs = -1;
    unsigned long generation = 1;
    unsigned long limitGeneration = 0;
    unsigned long limitStores = 0;
    kelINT64 limit = kUnbounded;
};

using GroupName = std::pair<int, GLuint>;

std::unordered_map<GLXContext, Record>& records() {
    static auto* table = new std::unordered_map<GLXContext, Record>;
    return *table;
}
std::map<GroupName, StoreRef>& stores() {
    static auto* table = new std::map<GroupName, StoreRef>;
    return *table;
}
std::map<GroupName, ListEffect>& listEffects() {
    static auto* table = new std::map<GroupName, ListEffect>;
    return *table;
}
int nextGroup = 1;
unsigned long storeGeneration = 1;

// The context GL has current, whatever the stream asked for.
GLXContext hostContext() {
    if (system_glOpTable[wlnOp_glXGetCurrentContext] == nullptr) return nullptr;
    return WLN_SYSTEM(glXGetCurrentContext)();
}

Record& recordOf(GLXContext context) {
    auto [it, made] = records().try_emplace(context);
    if (made) it->second.group = nextGroup++;
    return it->second;
}

Record& current() {
    return recordOf(hostContext());
}

void changed(Record& r) {
    ++r.generation;
}

GLint integer(GLenum pname, GLint unset) {
    GLint v = unset;
    WLN_LIVE(glGetIntegerv)(pname, &v);
    return v;
}

StoreRef storeOf(int group, GLuint name) {
    StoreRef& s = stores()[{group, name}];
    if (!s) {
        s = std::make_shared<Store>();
        s->name = name;
    }
    return s;
}

// The names GL answers an array's state by; 0 where it has no such question.
struct Names {
    GLenum cap, pointer, binding, size, type, stride;
};
Names namesOf(Kind k) {
    switch (k) {
    case Kind::Vertex:
        return {GL_VERTEX_ARRAY,      GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING,
                GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE,    GL_VERTEX_ARRAY_STRIDE};
    case Kind::Normal:
        return {GL_NORMAL_ARRAY,      GL_NORMAL_ARRAY_POINTER, GL_NORMAL_ARRAY_BUFFER_BINDING, 0,
                GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE};
    case Kind::Color:
        return {GL_COLOR_ARRAY,      GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_BUFFER_BINDING,
                GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE,    GL_COLOR_ARRAY_STRIDE};
    case Kind::SecondaryColor:
        return {
            GL_SECONDARY_COLOR_ARRAY,      GL_SECONDARY_COLOR_ARRAY_POINTER, GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING,
            GL_SECONDARY_COLOR_ARRAY_SIZE, GL_SECONDARY_COLOR_ARRAY_TYPE,    GL_SECONDARY_COLOR_ARRAY_STRIDE};
    case Kind::Index:
        return {GL_INDEX_ARRAY,      GL_INDEX_ARRAY_POINTER, GL_INDEX_ARRAY_BUFFER_BINDING, 0,
                GL_INDEX_ARRAY_TYPE, GL_INDEX_ARRAY_STRIDE};
    case Kind::EdgeFlag:
        return {GL_EDGE_FLAG_ARRAY,       GL_EDGE_FLAG_ARRAY_POINTER, GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, 0, 0,
                GL_EDGE_FLAG_ARRAY_STRIDE};
    case Kind::FogCoord:
        return {GL_FOG_COORD_ARRAY,      GL_FOG_COORD_ARRAY_POINTER, GL_FOG_COORD_ARRAY_BUFFER_BINDING, 0,
                GL_FOG_COORD_ARRAY_TYPE, GL_FOG_COORD_ARRAY_STRIDE};
    case Kind::Weight:
        // GL_WEIGHT_ARRAY_*_ARB
        return {kWeightArray, 0x86AC, 0x889E, 0x86AB, 0x86A9, 0x86AA};
    case Kind::MatrixIndex:
        // GL_MATRIX_INDEX_ARRAY_*_ARB; GL names no buffer of its own for it.
        return {kMatrixIndexArray, 0x8849, 0, 0x8846, 0x8847, 0x8848};
    case Kind::TexCoord:
        return {GL_TEXTURE_COORD_ARRAY,      GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING,
                GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,    GL_TEXTURE_COORD_ARRAY_STRIDE};
    default:
        return {0, 0, 0, 0, 0, 0};
    }
}

// The arrays a capability of their own enables, one each.
constexpr Kind kFixedKinds[] = {Kind::Vertex,   Kind::Normal,   Kind::Color,  Kind::SecondaryColor, Kind::Index,
                                Kind::EdgeFlag, Kind::FogCoord, Kind::Weight, Kind::MatrixIndex};

// The capability that enables an array; 0 for the generic attributes, which
// have their own calls.
GLenum capOf(Slot s) {
    if (s.kind == Kind::AliasedAttrib) return kAliasedAttrib0 + s.index;
    return namesOf(s.kind).cap;
}

// The array a capability enables while `unit` is the client texture unit;
// false for one that enables none (or the texture coordinates of a unit not
// known).
bool slotOfCap(int unit, GLenum cap, Slot* s) {
    if (cap >= kAliasedAttrib0 && cap < kAliasedAttrib0 + kAliasedAttribs) {
        *s = {Kind::AliasedAttrib, cap - kAliasedAttrib0};
        return true;
    }
    if (cap == GL_TEXTURE_COORD_ARRAY) {
        if (unit < 0) return false;
        *s = {Kind::TexCoord, static_cast<unsigned>(unit)};
        return true;
    }
    for (Kind k : kFixedKinds) {
        if (namesOf(k).cap == cap) {
            *s = {k, 0};
            return true;
        }
    }
    return false;
}

kelINT64 vertexBytes(GLint components, GLenum type) {
    switch (type) {
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
        return 4;  // one word holds every component
    default:
        break;
    }
    if (components == GL_BGRA) components = 4;
    const kelINT64 bytes = static_cast<kelINT64>(components) * (type != 0 ? wlnGLTypeInfo(type).size : 1);
    return bytes > 0 ? bytes : 1;
}

kelINT64 offsetOf(const void* pointer) {
    return static_cast<kelINT64>(reinterpret_cast<intptr_t>(pointer));
}

// The vertices GL can read through the array.
kelINT64 verticesOf(const Source& s) {
    switch (s.kind) {
    case Source::Copy:
        return std::min(s.vertices, s.block->capacity / s.vertexBytes);
    case Source::Buffer: {
        const kelINT64 size = s.store->size;
        const kelINT64 offset = offsetOf(s.pointer);
        const kelINT64 step = s.stride > 0 ? s.stride : s.vertexBytes;
        if (offset < 0 || offset > size || s.vertexBytes > size - offset) return 0;
        return (size - offset - s.vertexBytes) / step + 1;
    }
    default:
        return 0;
    }
}

// What GL reports of an array after a pointer call.
struct Reported {
    const void* pointer;
    GLint binding, size, type, stride;
};

// Each answer starts as something the call did not give, so that a question
// GL leaves unanswered confirms nothing.
Reported report(Slot s, const Pointer& p) {
    Reported g{reinterpret_cast<const void*>(~reinterpret_cast<uintptr_t>(p.pointer)), ~static_cast<GLint>(p.buffer),
               ~p.components, ~static_cast<GLint>(p.type), ~p.stride};
    if (s.kind == Kind::Attrib) {
        auto attribute = [&](GLenum pname, GLint* v) { WLN_LIVE(glGetVertexAttribiv)(s.index, pname, v); };
        GLvoid* pointer = const_cast<void*>(g.pointer);
        WLN_LIVE(glGetVertexAttribPointerv)(s.index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        g.pointer = pointer;
        attribute(GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &g.binding);
        attribute(GL_VERTEX_ATTRIB_ARRAY_SIZE, &g.size);
        attribute(GL_VERTEX_ATTRIB_ARRAY_TYPE, &g.type);
        attribute(GL_VERTEX_ATTRIB_ARRAY_STRIDE, &g.stride);
        return g;
    }
    const Names n = namesOf(s.kind);
    GLvoid* pointer = const_cast<void*>(g.pointer);
    WLN_LIVE(glGetPointerv)(n.pointer, &pointer);
    g.pointer = pointer;
    // Without a binding of its own the array reads the bound array buffer.
    WLN_LIVE(glGetIntegerv)(n.binding != 0 ? n.binding : GL_ARRAY_BUFFER_BINDING, &g.binding);
    if (n.size != 0) {
        WLN_LIVE(glGetIntegerv)(n.size, &g.size);
    } else {
        g.size = p.components;
    }
    if (n.type != 0) {
        WLN_LIVE(glGetIntegerv)(n.type, &g.type);
    } else {
        g.type = static_cast<GLint>(p.type);
    }
    WLN_LIVE(glGetIntegerv)(n.stride, &g.stride);
    return g;
}

bool reportsAs(const Reported& g, const Source& s) {
    if (s.kind != Source::Copy && s.kind != Source::Buffer) return false;
    const GLint binding = s.kind == Source::Buffer ? static_cast<GLint>(s.store->name) : 0;
    return g.pointer == s.pointer && g.binding == binding && g.size == s.components &&
           g.type == static_cast<GLint>(s.type) && g.stride == s.stride && s.stride <= kLargestReportedStride;
}

Array& arrayOf(Record& r, Slot s) {
    return r.arrays[s];
}

bool hostEnabled(GLenum cap) {
    return WLN_LIVE(glIsEnabled)(cap) == GL_TRUE;
}

void setEnabled(Record& r, Slot s, bool on) {
    auto it = r.arrays.find(s);
    if (it == r.arrays.end()) {
        if (!on) return;
        it = r.arrays.emplace(s, Array{}).first;
    }
    it->second.enabled = on;
    it->second.pending = false;
    changed(r);
}

// Asks GL the enables a list may have changed, once GL answers again.
void resolvePending(Record& r) {
    if (r.beginOpen) return;
    for (auto& [slot, a] : r.arrays) {
        if (!a.pending) continue;
        if (slot.kind == Kind::TexCoord && static_cast<int>(slot.index) != r.unit) {
            if (r.unit < 0) continue;  // the unit to go back to is not known
            WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0 + slot.index);
            a.enabled = hostEnabled(GL_TEXTURE_COORD_ARRAY);
            WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0 + static_cast<GLenum>(r.unit));
        } else {
            a.enabled = hostEnabled(capOf(slot));
        }
        a.pending = false;
    }
    changed(r);
}

void readUnit(Record& r) {
    const GLint texture = integer(GL_CLIENT_ACTIVE_TEXTURE, -1);
    const kelINT64 unit = static_cast<kelINT64>(texture) - GL_TEXTURE0;
    r.unit = texture >= 0 && unit >= 0 && unit < 1024 ? static_cast<int>(unit) : -1;
}

// The generic attributes the record follows: the host's, at most 64 (a host
// that does not say has none to refuse: GL refuses what it lacks, and the
// record takes only what GL confirms).
GLint maxAttribs(Record& r) {
    if (r.maxAttribs < 0) {
        const GLint host = integer(GL_MAX_VERTEX_ATTRIBS, 0);
        r.maxAttribs = host > 0 ? std::min(host, kMaxAttribs) : kMaxAttribs;
    }
    return r.maxAttribs;
}

// GL's client attribute stack went where the record cannot follow: no array
// bounds a draw until it is set again, and the enables are GL's.
void loseTrack(Record& r) {
    fprintf(stderr,
            "Attention WLN: the client attribute stack changed unexpectedly; the arrays bound no draw until "
            "they are set again\n");
    r.stack.clear();
    for (auto& [slot, a] : r.arrays)
        a.source = Source{};
    readUnit(r);
    auto record = [&r](Slot s, bool on) {
        if (on) {
            arrayOf(r, s).enabled = true;
        } else if (auto it = r.arrays.find(s); it != r.arrays.end()) {
            it->second.enabled = false;
        }
    };
    for (Kind k : kFixedKinds)
        record({k, 0}, hostEnabled(namesOf(k).cap));
    for (unsigned i = 0; i < kAliasedAttribs; ++i)
        record({Kind::AliasedAttrib, i}, hostEnabled(kAliasedAttrib0 + i));
    const GLint units = std::clamp(integer(GL_MAX_TEXTURE_COORDS, 1), 1, 64);
    if (r.unit >= 0) {
        for (GLint u = 0; u < units; ++u) {
            WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0 + static_cast<GLenum>(u));
            record({Kind::TexCoord, static_cast<unsigned>(u)}, hostEnabled(GL_TEXTURE_COORD_ARRAY));
        }
        WLN_LIVE(glClientActiveTexture)(GL_TEXTURE0 + static_cast<GLenum>(r.unit));
    }
    for (GLint i = 0; i < maxAttribs(r); ++i) {
        GLint on = 0;
        WLN_LIVE(glGetVertexAttribiv)(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        record({Kind::Attrib, static_cast<unsigned>(i)}, on != 0);
    }
    for (auto& [slot, a] : r.arrays)
        a.pending = false;
    changed(r);
}

}  // namespace

bool mayChange(const char* call) {
    if (!current().beginOpen) return true;
    fprintf(stderr, "Attention WLN: %s between glBegin and glEnd; call skipped\n", call);
    return false;
}

int clientUnit() {
    return current().unit;
}

void setClientUnit(GLenum texture) {
    if (!mayChange("glClientActiveTexture")) return;
    WLN_LIVE(glClientActiveTexture)(texture);
    Record& r = current();
    readUnit(r);
    changed(r);
}

void* copyArea(Slot slot, kelINT64 bytes) {
    Record& r = current();
    BlockRef& own = r.own[slot];
    if (own) {
        // Filled again only when no one but the record and the array reads it.
        auto it = r.arrays.find(slot);
        const bool live = it != r.arrays.end() && it->second.source.block == own;
        if (own.use_count() == (live ? 2 : 1) && own->capacity >= bytes) return own->data;
    }
    auto block = std::make_shared<CopyBlock>();
    block->data = malloc(static_cast<size_t>(std::max<kelINT64>(bytes, 1)));
    if (block->data == nullptr) allocFailure(__FILE__, __LINE__);
    block->capacity = bytes;
    own = std::move(block);
    return own->data;
}

void pointerSet(Slot slot, const Pointer& p, const char* name) {
    Record& r = current();
    Array& a = arrayOf(r, slot);
    Source next;
    next.components = p.components;
    next.type = p.type;
    next.stride = p.stride;
    next.pointer = p.pointer;
    next.vertexBytes = vertexBytes(p.components, p.type);
    if (p.buffer != 0) {
        next.kind = Source::Buffer;
        next.store = storeOf(r.group, p.buffer);
    } else {
        next.kind = Source::Copy;
        next.block = r.own[slot];
        next.vertices = p.vertices;
        if (!next.block || next.block->data != p.pointer) next.kind = Source::Unknown;
    }
    const Reported g = report(slot, p);
    // A stride GL cannot answer whole may read back as the stride the array
    // had: then GL's answer says nothing, not even that it refused the call.
    const bool telling = p.stride <= kLargestReportedStride;
    if (telling && reportsAs(g, next)) {
        a.source = std::move(next);
    } else if (!telling || !reportsAs(g, a.source)) {
        // GL has neither the array as it was nor as it was given.
        fprintf(stderr,
                "Attention WLN: GL does not report the array %s set as it was given; the draws that read it are "
                "skipped until it is set again\n",
                name);
        a.source = unknown();
    }
    changed(r);
}

bool isArrayCapability(GLenum cap) {
    Slot s;
    return slotOfCap(0, cap, &s);
}

bool arraySlot(GLenum cap, Slot* slot) {
    return slotOfCap(current().unit, cap, slot);
}

namespace {

// An enable call of an array capability: GL gets it, and the record takes the
// enable GL reports after it.
void enableCall(GLenum cap, const char* name, void (*call)(GLenum)) {
    if (!mayChange(name)) return;
    Record& r = current();
    Slot s;
    if (!slotOfCap(r.unit, cap, &s)) {
        fprintf(stderr, "Attention WLN: the client texture unit is not known; %s skipped\n", name);
        return;
    }
    call(cap);
    setEnabled(r, s, hostEnabled(cap));
}

}  // namespace

void clientState(GLenum cap, bool enable) {
    const auto call = enable ? WLN_SYSTEM(glEnableClientState) : WLN_SYSTEM(glDisableClientState);
    if (isArrayCapability(cap)) {
        enableCall(cap, enable ? "glEnableClientState" : "glDisableClientState", call);
    } else {
        call(cap);
    }
}

void capability(GLenum cap, bool enable) {
    const auto call = enable ? WLN_SYSTEM(glEnable) : WLN_SYSTEM(glDisable);
    if (!isArrayCapability(cap)) {
        call(cap);
        return;
    }
    Record& r = current();
    if (r.compiling) {
        // Runs with the list; what it does then is asked of GL after the call.
        auto& t = r.effect.touched;
        if (std::find(t.begin(), t.end(), cap) == t.end()) t.push_back(cap);
        call(cap);
        return;
    }
    enableCall(cap, enable ? "glEnable" : "glDisable", call);
}

bool attribOnHost(GLuint index, const char* call) {
    Record& r = current();
    if (index < static_cast<GLuint>(maxAttribs(r))) return true;
    fprintf(stderr, "Attention WLN: %s of attribute %u, past the host's %d; call skipped\n", call, index,
            maxAttribs(r));
    return false;
}

void unknownSource(Slot slot) {
    Record& r = current();
    arrayOf(r, slot).source = unknown();
    changed(r);
}

void attribArray(GLuint index, bool enable, bool arb) {
    const char* name = enable ? (arb ? "glEnableVertexAttribArrayARB" : "glEnableVertexAttribArray")
                              : (arb ? "glDisableVertexAttribArrayARB" : "glDisableVertexAttribArray");
    if (!mayChange(name) || !attribOnHost(index, name)) return;
    Record& r = current();
    if (arb) {
        (enable ? WLN_SYSTEM(glEnableVertexAttribArrayARB) : WLN_SYSTEM(glDisableVertexAttribArrayARB))(index);
    } else {
        (enable ? WLN_SYSTEM(glEnableVertexAttribArray) : WLN_SYSTEM(glDisableVertexAttribArray))(index);
    }
    GLint on = 0;
    WLN_LIVE(glGetVertexAttribiv)(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    setEnabled(r, {Kind::Attrib, index}, on != 0);
}

void begin(GLenum mode) {
    WLN_SYSTEM(glBegin)(mode);
    if (mode > kLargestMode) return;  // GL enters nothing for it
    Record& r = current();
    if (r.compiling) {
        r.effect.last = ListEffect::Last::Begin;
    } else {
        r.beginOpen = true;
    }
}

void end() {
    WLN_SYSTEM(glEnd)();
    Record& r = current();
    if (r.compiling) {
        r.effect.last = ListEffect::Last::End;
        return;
    }
    r.beginOpen = false;
    resolvePending(r);
}

void pushClientAttrib(GLbitfield mask) {
    if (!mayChange("glPushClientAttrib")) return;
    Record& r = current();
    const GLint before = integer(GL_CLIENT_ATTRIB_STACK_DEPTH, -1);
    WLN_SYSTEM(glPushClientAttrib)(mask);
    const GLint after = integer(GL_CLIENT_ATTRIB_STACK_DEPTH, -1);
    if (before >= 0 && after == before) return;  // the stack is full
    if (before < 0 || after != before + 1) {
        loseTrack(r);
        return;
    }
    Saved s;
    s.arrays = (mask & GL_CLIENT_VERTEX_ARRAY_BIT) != 0;
    if (s.arrays) {
        s.state = r.arrays;
        s.unit = r.unit;
        s.arrayBuffer = currArrayBuffer;
        s.elementBuffer = currElementArrayBuffer;
    }
    r.stack.push_back(std::move(s));
}

void popClientAttrib() {
    if (!mayChange("glPopClientAttrib")) return;
    Record& r = current();
    const GLint before = integer(GL_CLIENT_ATTRIB_STACK_DEPTH, -1);
    WLN_SYSTEM(glPopClientAttrib)();
    const GLint after = integer(GL_CLIENT_ATTRIB_STACK_DEPTH, -1);
    if (before == 0 && after == 0) return;  // nothing to pop
    if (before < 1 || after != before - 1 || r.stack.empty()) {
        loseTrack(r);
        return;
    }
    Saved s = std::move(r.stack.back());
    r.stack.pop_back();
    if (!s.arrays) return;
    r.arrays = std::move(s.state);
    // GL binds again the buffers the arrays were given from.
    currArrayBuffer = s.arrayBuffer;
    currElementArrayBuffer = s.elementBuffer;
    updateCurBuffer();
    readUnit(r);
    changed(r);
}

void newList(GLuint list, GLenum mode) {
    if (!mayChange("glNewList")) return;
    WLN_SYSTEM(glNewList)(list, mode);
    Record& r = current();
    if (r.compiling || list == 0) return;  // GL keeps compiling the first, or refuses list 0
    if (static_cast<GLuint>(integer(GL_LIST_INDEX, 0)) != list) return;
    r.compiling = true;
    r.list = list;
    r.effect = ListEffect{};
}

void endList() {
    WLN_SYSTEM(glEndList)();
    Record& r = current();
    if (!r.compiling) return;
    listEffects()[{r.group, r.list}] = std::move(r.effect);
    r.effect = ListEffect{};
    r.compiling = false;
}

bool compilingList(GLuint list) {
    const Record& r = current();
    return r.compiling && r.list == list;
}

void hostCallList(GLuint list) {
    Record& r = current();
    if (r.compiling) {
        // GL would compile the call into the list, and run it nested later.
        fprintf(stderr, "Attention WLN: glCallList of list %u while GL compiles list %u; call skipped\n", list, r.list);
        return;
    }
    WLN_SYSTEM(glCallList)(list);
    auto it = listEffects().find({r.group, list});
    if (it == listEffects().end()) return;
    const ListEffect& e = it->second;
    for (GLenum cap : e.touched) {
        Slot s;
        if (slotOfCap(r.unit, cap, &s)) arrayOf(r, s).pending = true;
    }
    if (e.last == ListEffect::Last::Begin) r.beginOpen = true;
    if (e.last == ListEffect::Last::End) r.beginOpen = false;
    changed(r);
    resolvePending(r);
}

void listsDeleted(GLuint first, GLsizei range) {
    if (range <= 0) return;
    const int group = current().group;
    auto& effects = listEffects();
    const kelUINT64 last = kelUINT64{first} + static_cast<kelUINT64>(range);  // one past
    auto from = effects.lower_bound({group, first});
    auto to = last > 0xffffffffull ? effects.lower_bound({group + 1, 0})
                                   : effects.lower_bound({group, static_cast<GLuint>(last)});
    effects.erase(from, to);
}

void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    if (!mayChange("glBufferData")) return;
    WLN_SYSTEM(glBufferData)(target, size, data, usage);
    const GLuint name = hostBoundBuffer(target);
    if (name == 0) return;
    // GL's answer never says more than its store holds (it may say less: a
    // GLint cuts a store of 2 GiB or more); nor is more kept than was asked.
    GLint answered = 0;
    WLN_LIVE(glGetBufferParameteriv)(target, GL_BUFFER_SIZE, &answered);
    Record& r = current();
    storeOf(r.group, name)->size = std::clamp<kelINT64>(answered, 0, std::max<kelINT64>(size, 0));
    ++storeGeneration;
}

void buffersDeleted(const std::vector<GLuint>& names) {
    Record& r = current();
    for (GLuint name : names) {
        auto it = stores().find({r.group, name});
        if (it == stores().end()) continue;
        StoreRef store = it->second;
        store->deleted = true;
        stores().erase(it);
        // GL unbinds it from the current context's arrays, which then take
        // their offsets for client addresses.
        for (auto& [slot, a] : r.arrays) {
            if (a.source.kind == Source::Buffer && a.source.store == store) a.source = Source{};
        }
    }
    ++storeGeneration;
    changed(r);
}

void contextCreated(GLXContext context, GLXContext share) {
    const int group = share != nullptr ? recordOf(share).group : nextGroup++;
    records().erase(context);
    recordOf(context).group = group;
}

kelINT64 drawLimit() {
    Record& r = current();
    if (r.limitGeneration == r.generation && r.limitStores == storeGeneration) return r.limit;
    kelINT64 limit = kUnbounded;
    for (const auto& [slot, a] : r.arrays) {
        if (a.enabled || a.pending) limit = std::min(limit, verticesOf(a.source));
    }
    r.limit = limit;
    r.limitGeneration = r.generation;
    r.limitStores = storeGeneration;
    return limit;
}

std::vector<BufferArray> enabledBufferArrays() {
    std::vector<BufferArray> out;
    for (const auto& [slot, a] : current().arrays) {
        if ((!a.enabled && !a.pending) || a.source.kind != Source::Buffer) continue;
        const Source& s = a.source;
        out.push_back({slot, s.store->name, s.store->deleted, s.components, s.type, s.stride, offsetOf(s.pointer)});
    }
    return out;
}

void forgetAll() {
    records().clear();
    stores().clear();
    listEffects().clear();
    nextGroup = 1;
    ++storeGeneration;
}

std::size_t copyCount() {
    std::size_t n = 0;
    for (const auto& [context, r] : records()) {
        for (const auto& [slot, block] : r.own)
            n += block ? 1 : 0;
    }
    return n;
}

kelINT64 copyBytes() {
    kelINT64 n = 0;
    for (const auto& [context, r] : records()) {
        for (const auto& [slot, block] : r.own)
            n += block ? block->capacity : 0;
    }
    return n;
}

}  // namespace wln::arrays
