// The host GL model's vertex arrays and the draws that read them, with the
// render modes a draw writes into (selection hits, feedback).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnHostGLModelState.h"

namespace wlntest::glmodel {

namespace {

// ---------------------------------------------------------------- types

bool packedType(GLenum type) {
    // These types hold a whole element in one 32-bit word, whatever component count the size
    // names, so the size arithmetic below treats them apart.
    return type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV ||
           type == GL_UNSIGNED_INT_10F_11F_11F_REV;
}

// The default covers the 4-byte types (GL_INT, GL_UNSIGNED_INT, GL_FLOAT, GL_FIXED). The packed
// types would land there too, but the helpers below answer for them first.
int typeBytes(GLenum type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
        return 2;
    case GL_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// The bytes of one element of an array and of each of its values.
int64_t elementBytes(const Array& a) {
    // Must come before the multiplication: a packed type carries size 4 or GL_BGRA and would come
    // out as 16 bytes instead of 4.
    if (packedType(a.type)) return 4;
    // GL_BGRA is an enum value kept in the size field, not a count; used as a factor it would give
    // an element of many thousand bytes. It stands for four components.
    const int components = a.size == GL_BGRA ? 4 : a.size;
    return int64_t{components} * typeBytes(a.type);
}
// The unit in which byte order matters: a packed word is reversed as one 4-byte value, three
// GL_SHORTs as three values of 2 bytes.
int valueBytes(const Array& a) {
    return packedType(a.type) ? 4 : typeBytes(a.type);
}
// Stride 0 means tightly packed, so three GL_FLOATs step by 12 bytes. The full stride is used
// here, not the cut one that answeredStride gives. validPointer keeps negative strides out.
int64_t stepOf(const Array& a) {
    return a.stride > 0 ? a.stride : elementBytes(a);
}

// ---------------------------------------------------------------- arrays by name

struct FixedNames {
    // The order of the fields is the numbering that fixedArrayOf hands out through *field. A 0
    // marks a property the array has no name for.
    GLenum cap, pointer, binding, size, type, stride;
};
// Entry k describes c->fixed[k], so the rows must stand in the order of the kVertex, kNormal and
// following indices which the pointer calls use. A row out of place would make a query or an
// enable act on another array.
constexpr FixedNames kFixedNames[kFixedKinds] = {
    {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_SIZE,
     GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE},
    {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, GL_NORMAL_ARRAY_BUFFER_BINDING, 0, GL_NORMAL_ARRAY_TYPE,
     GL_NORMAL_ARRAY_STRIDE},
    {GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_BUFFER_BINDING, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE,
     GL_COLOR_ARRAY_STRIDE},
    {GL_SECONDARY_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY_POINTER, GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING,
     GL_SECONDARY_COLOR_ARRAY_SIZE, GL_SECONDARY_COLOR_ARRAY_TYPE, GL_SECONDARY_COLOR_ARRAY_STRIDE},
    {GL_INDEX_ARRAY, GL_INDEX_ARRAY_POINTER, GL_INDEX_ARRAY_BUFFER_BINDING, 0, GL_INDEX_ARRAY_TYPE,
     GL_INDEX_ARRAY_STRIDE},
    {GL_EDGE_FLAG_ARRAY, GL_EDGE_FLAG_ARRAY_POINTER, GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, 0, 0,
     GL_EDGE_FLAG_ARRAY_STRIDE},
    {GL_FOG_COORD_ARRAY, GL_FOG_COORD_ARRAY_POINTER, GL_FOG_COORD_ARRAY_BUFFER_BINDING, 0, GL_FOG_COORD_ARRAY_TYPE,
     GL_FOG_COORD_ARRAY_STRIDE},
};
// One set of names serves all texture units; the client unit chooses which array they mean.
constexpr FixedNames kTexCoordNames = {
    GL_TEXTURE_COORD_ARRAY,      GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING,
    GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,    GL_TEXTURE_COORD_ARRAY_STRIDE};

}  // namespace

// The fixed-function array whose enable, pointer, binding, size, type or
// stride `pname` names (texture coordinates: the client unit's); which of the
// six it is goes to *field (0 to 5).
Array* fixedArrayOf(Context* c, GLenum pname, int* field) {
    auto match = [&](const FixedNames& n) {
        const GLenum names[6] = {n.cap, n.pointer, n.binding, n.size, n.type, n.stride};
        for (int i = 0; i < 6; ++i) {
            // The test for 0 keeps a pname of 0 from matching a missing name, such as the size of
            // the normal array. Without a match *field keeps what the caller put there.
            if (names[i] != 0 && names[i] == pname) {
                *field = i;
                return true;
            }
        }
        return false;
    };
    for (int k = 0; k < kFixedKinds; ++k) {
        if (match(kFixedNames[k])) return &c->fixed[k];
    }
    // The unit is looked up at the time of the call, so the same name reaches another array after
    // glClientActiveTexture.
    if (match(kTexCoordNames)) return &c->texCoord[c->clientUnit];
    return nullptr;
}

// Only field 0, the capability itself, counts. GL_VERTEX_ARRAY_SIZE also finds the vertex array,
// but as field 3, and gives null here, so it cannot be enabled by mistake.
Array* arrayOfCap(Context* c, GLenum cap) {
    int field = -1;
    Array* a = fixedArrayOf(c, cap, &field);
    return field == 0 ? a : nullptr;
}

// ---------------------------------------------------------------- selection and feedback

void selectWord(Context* c, GLuint word) {
    // selectUsed and selectSize count words, not bytes. Once the buffer is full, further words are
    // dropped and the overflow is remembered until modelRenderMode reports it; what was written
    // before stays.
    if (c->selectUsed < c->selectSize) {
        writeClient(c->selectBuffer + c->selectUsed, &word, sizeof word);
        ++c->selectUsed;
    } else {
        c->selectOverflow = true;
    }
}

// The hit record GL writes when the name stack changes after a hit.
void flushHit(Context* c) {
    // Several draws between two changes of the name stack leave one pending hit and so give one
    // record.
    if (!c->hitPending) return;
    c->hitPending = false;
    // The hit is counted even if its record does not fit; modelRenderMode then answers -1 in place
    // of the count.
    ++c->hits;
    // A record is the number of names, the smallest and largest depth, then the names from the
    // bottom of the stack up. The model has no depths and gives the full range. Names 5 and 9 give
    // the five words 2, 0, 0xffffffff, 5, 9; in a buffer of four words the 9 is dropped and the
    // overflow set.
    selectWord(c, static_cast<GLuint>(c->names.size()));
    selectWord(c, 0);
    selectWord(c, 0xffffffffu);
    for (GLuint n : c->names)
        selectWord(c, n);
}

// The counterpart of selectWord for feedback: values past the size are dropped and only noted, so
// that nothing is written behind the caller's buffer.
void feedbackValue(Context* c, GLfloat v) {
    if (c->feedbackUsed < c->feedbackSize) {
        writeClient(c->feedbackBuffer + c->feedbackUsed, &v, sizeof v);
        ++c->feedbackUsed;
    } else {
        c->feedbackOverflow = true;
    }
}

// Coordinates, then four color values, then four texture values, as the type asks: 3 + 4 = 7 for
// GL_3D_COLOR, 3 + 4 + 4 = 11 with texture. The default is GL_4D_COLOR_TEXTURE with 4 + 4 + 4 =
// 12; modelFeedbackBuffer lets no other type through.
int feedbackVertexValues(GLenum type) {
    switch (type) {
    case GL_2D:
        return 2;
    case GL_3D:
        return 3;
    case GL_3D_COLOR:
        return 7;
    case GL_3D_COLOR_TEXTURE:
        return 11;
    default:
        return 12;
    }
}

// A draw that runs in the current render mode: a hit, or a point in the
// feedback buffer.
void drawn(Context* c) {
    // In selection mode nothing is written yet: the record has to hold the names in force at the
    // draw, and flushHit writes it just before they change or the mode is left.
    if (c->renderMode == GL_SELECT) {
        c->hitPending = true;
    } else if (c->renderMode == GL_FEEDBACK) {
        // One call writes one point whose values are all zero; what counts is how much is written.
        // For GL_3D that is the token and 3 values, 4 in all.
        feedbackValue(c, GL_POINT_TOKEN);
        for (int i = feedbackVertexValues(c->feedbackType); i > 0; --i)
            feedbackValue(c, 0);
    }
}

// The name stack commands act in selection mode only; glPassThrough (the
// token's bits in value) in feedback mode.
void runNameCommand(Context* c, ListEntry::Kind kind, GLuint value) {
    // Handled before the selection test below, which would otherwise drop it, as it belongs to the
    // other mode.
    if (kind == ListEntry::PassThrough) {
        if (c->renderMode != GL_FEEDBACK) return;
        GLfloat token;
        // The bits are copied back, not converted: value holds the float's representation as
        // modelPassThrough stored it.
        std::memcpy(&token, &value, sizeof token);
        feedbackValue(c, GL_PASS_THROUGH_TOKEN);
        feedbackValue(c, token);
        return;
    }
    // Outside selection mode these commands are ignored without an error, also when the stack
    // would be empty or full.
    if (c->renderMode != GL_SELECT) return;
    switch (kind) {
    case ListEntry::InitNames:
        // The flush comes before the change in each of these cases, since the record must list the
        // names under which the hit was drawn.
        flushHit(c);
        c->names.clear();
        break;
    case ListEntry::LoadName:
        // There is no top name to replace. The error comes before the flush, so a pending hit
        // stays pending.
        if (c->names.empty()) return setError(c, GL_INVALID_OPERATION);
        flushHit(c);
        c->names.back() = value;
        break;
    case ListEntry::PushName:
        flushHit(c);
        if (c->names.size() >= kNameStackDepth) return setError(c, GL_STACK_OVERFLOW);
        c->names.push_back(value);
        break;
    case ListEntry::PopName:
        flushHit(c);
        if (c->names.empty()) return setError(c, GL_STACK_UNDERFLOW);
        c->names.pop_back();
        break;
    default:
        break;
    }
}

namespace {

// ---------------------------------------------------------------- array state

void setPointer(Context* c, Array& a, GLint size, GLenum type, GLsizei stride, const void* pointer,
                GLboolean normalized = GL_FALSE, bool integer = false) {
    // The buffer bound to GL_ARRAY_BUFFER now is the one the array keeps; a later glBindBuffer
    // does not move it. With no buffer bound, a.buffer is null and the pointer is a client
    // address; otherwise the pointer is a byte offset into the store. readArray tells the two
    // apart by a.buffer alone.
    const Binding& arrayBuffer = c->bindings[GL_ARRAY_BUFFER];
    a.size = size;
    a.type = type;
    a.stride = stride;
    a.pointer = pointer;
    a.bufferName = arrayBuffer.name;
    a.buffer = arrayBuffer.buffer;
    // Written on each call, so an array set up earlier as normalized or integer does not keep that
    // through a plain pointer call.
    a.normalized = normalized;
    a.integer = integer;
}

// GL's checks of a pointer call: size among `sizes` (BGRA with unsigned
// bytes where allowed), type among `types`, stride not negative. A stride
// above GL's limit is an error that still sets the array.
bool validPointer(Context* c, GLint size, std::initializer_list<GLint> sizes, bool bgra, GLenum type,
                  std::initializer_list<GLenum> types, GLsizei stride) {
    // A false result means that the error is set and the caller must leave the array as it was.
    if (stride < 0) {
        setError(c, GL_INVALID_VALUE);
        return false;
    }
    if (stride > kMaxVertexAttribStride) setError(c, GL_INVALID_VALUE);
    // The type is judged before the size, so a call with both wrong gets GL_INVALID_ENUM.
    if (!anyOf(type, types)) {
        setError(c, GL_INVALID_ENUM);
        return false;
    }
    // Must come before the search in sizes, which does not list GL_BGRA. Where bgra is false,
    // GL_BGRA falls through to that search and is refused as an invalid value.
    if (size == GL_BGRA && bgra) {
        if (type == GL_UNSIGNED_BYTE || packedType(type)) return true;
        setError(c, GL_INVALID_OPERATION);
        return false;
    }
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        setError(c, GL_INVALID_VALUE);
        return false;
    }
    if (packedType(type) && size != 4) {
        setError(c, GL_INVALID_OPERATION);
        return false;
    }
    return true;
}

void modelVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    // As in the other pointer calls, a null context from runsNow() ends the call with nothing
    // changed; it has to be tested first, since validPointer records errors in the context.
    Context* c = runsNow();
    if (c == nullptr || !validPointer(c, size, {2, 3, 4}, false, type,
                                      {GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE, GL_HALF_FLOAT, GL_INT_2_10_10_10_REV,
                                       GL_UNSIGNED_INT_2_10_10_10_REV},
                                      stride)) {
        return;
    }
    setPointer(c, c->fixed[kVertex], size, type, stride, pointer);
}

void modelNormalPointer(GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    // Three values, in one word for the packed types.
    const GLint size = packedType(type) ? 4 : 3;
    // The size is the model's own and is listed as the only one allowed, so the size test cannot
    // fail; 4 for the packed types also meets validPointer's demand on them. Only type and stride
    // can be wrong here.
    if (c == nullptr || !validPointer(c, size, {size}, false, type,
                                      {GL_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE, GL_HALF_FLOAT,
                                       GL_INT_2_10_10_10_REV, GL_UNSIGNED_INT_2_10_10_10_REV},
                                      stride)) {
        return;
    }
    setPointer(c, c->fixed[kNormal], size, type, stride, pointer);
}

constexpr std::initializer_list<GLenum> kColorTypes = {GL_BYTE,
                                                       GL_UNSIGNED_BYTE,
                                                       GL_SHORT,
                                                       GL_UNSIGNED_SHORT,
                                                       GL_INT,
                                                       GL_UNSIGNED_INT,
                                                       GL_FLOAT,
                                                       GL_DOUBLE,
                                                       GL_HALF_FLOAT,
                                                       GL_INT_2_10_10_10_REV,
                                                       GL_UNSIGNED_INT_2_10_10_10_REV};

void modelColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    // GL_BGRA is allowed and is stored as it is in the array's size; elementBytes turns it into
    // four components later.
    if (c == nullptr || !validPointer(c, size, {3, 4}, true, type, kColorTypes, stride)) return;
    setPointer(c, c->fixed[kColor], size, type, stride, pointer);
}

void modelSecondaryColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    // Size 3 does not go with the packed types, which validPointer wants with 4, so a packed
    // secondary color is accepted only as GL_BGRA.
    if (c == nullptr || !validPointer(c, size, {3}, true, type, kColorTypes, stride)) return;
    setPointer(c, c->fixed[kSecondaryColor], size, type, stride, pointer);
}

void modelIndexPointer(GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    // The call has no size argument; a color index is one value per element.
    if (c == nullptr ||
        !validPointer(c, 1, {1}, false, type, {GL_UNSIGNED_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE}, stride)) {
        return;
    }
    setPointer(c, c->fixed[kIndex], 1, type, stride, pointer);
}

void modelFogCoordPointer(GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    if (c == nullptr || !validPointer(c, 1, {1}, false, type, {GL_FLOAT, GL_DOUBLE, GL_HALF_FLOAT}, stride)) return;
    setPointer(c, c->fixed[kFogCoord], 1, type, stride, pointer);
}

void modelEdgeFlagPointer(GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    // The type is given and allowed by the model itself, so a stride is all that can be refused.
    if (c == nullptr || !validPointer(c, 1, {1}, false, GL_UNSIGNED_BYTE, {GL_UNSIGNED_BYTE}, stride)) return;
    setPointer(c, c->fixed[kEdgeFlag], 1, GL_UNSIGNED_BYTE, stride, pointer);
}

void modelTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    if (c == nullptr || !validPointer(c, size, {1, 2, 3, 4}, false, type,
                                      {GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE, GL_HALF_FLOAT, GL_INT_2_10_10_10_REV,
                                       GL_UNSIGNED_INT_2_10_10_10_REV},
                                      stride)) {
        return;
    }
    // The array belongs to the client unit, not to the unit glActiveTexture selects. The index
    // needs no check, as modelClientActiveTexture keeps it in range.
    setPointer(c, c->texCoord[c->clientUnit], size, type, stride, pointer);
}

void modelVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                              const void* pointer) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // Must precede the use of index below, which would otherwise reach past the end of attribs.
    if (index >= kAttribs) return setError(c, GL_INVALID_VALUE);
    if (!validPointer(c, size, {1, 2, 3, 4}, true, type,
                      {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT,
                       GL_DOUBLE, GL_HALF_FLOAT, GL_FIXED, GL_INT_2_10_10_10_REV, GL_UNSIGNED_INT_2_10_10_10_REV,
                       GL_UNSIGNED_INT_10F_11F_11F_REV},
                      stride)) {
        return;
    }
    // Can only be asked once the size is known to be allowed, and still before setPointer, so that
    // a refused call leaves the attribute as it was.
    if (size == GL_BGRA && !normalized) return setError(c, GL_INVALID_OPERATION);
    setPointer(c, c->attribs[index], size, type, stride, pointer, normalized);
}

void modelVertexAttribIPointer(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (index >= kAttribs) return setError(c, GL_INVALID_VALUE);
    if (!validPointer(c, size, {1, 2, 3, 4}, false, type,
                      {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT}, stride)) {
        return;
    }
    // The last argument marks the values as integers that are not converted to float, and such an
    // array has no normalized state.
    setPointer(c, c->attribs[index], size, type, stride, pointer, GL_FALSE, true);
}

void setClientState(GLenum cap, bool on) {
    Context* c = runsNow();
    if (c == nullptr) return;
    Array* a = arrayOfCap(c, cap);
    // Any name that is not an array capability ends here, including names of array properties, for
    // which arrayOfCap gives null.
    if (a == nullptr) return setError(c, GL_INVALID_ENUM);
    a->enabled = on;
    // Both fields are written together, so a direct enable or disable leaves nothing of an earlier
    // enabledByList behind.
    a->enabledByList = 0;
}
void modelEnableClientState(GLenum cap) {
    setClientState(cap, true);
}
void modelDisableClientState(GLenum cap) {
    setClientState(cap, false);
}

void setAttribArray(GLuint index, bool on) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (index >= kAttribs) return setError(c, GL_INVALID_VALUE);
    c->attribs[index].enabled = on;
    c->attribs[index].enabledByList = 0;
}
void modelEnableVertexAttribArray(GLuint index) {
    setAttribArray(index, true);
}
void modelDisableVertexAttribArray(GLuint index) {
    setAttribArray(index, false);
}

void modelClientActiveTexture(GLenum texture) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // The upper bound is exclusive. The check keeps clientUnit between 0 and kTextureUnits - 1,
    // which fixedArrayOf and modelTexCoordPointer rely on when they index texCoord without a test.
    if (texture < GL_TEXTURE0 || texture >= GL_TEXTURE0 + kTextureUnits) return setError(c, GL_INVALID_ENUM);
    c->clientUnit = static_cast<int>(texture - GL_TEXTURE0);
}

void modelActiveTexture(GLenum texture) {
    // Unlike the client unit, the active unit is server state that a list can hold, so the call
    // goes through command() with its argument unchecked here.
    command(current(), ListEntry::ActiveTexture, texture);
}

void modelPushClientAttrib(GLbitfield mask) {
    Context* c = runsNow();
    if (c == nullptr) return;
    // The stack is tested before anything is copied, so a push that is refused leaves it as it
    // was.
    if (c->clientStack.size() >= kClientStackDepth) return setError(c, GL_STACK_OVERFLOW);
    ClientAttribs s;
    // The mask is kept with the entry because glPopClientAttrib has no argument: the pop restores
    // just what this push saved. A push without the vertex array bit still takes up a level.
    s.mask = mask;
    if (mask & GL_CLIENT_VERTEX_ARRAY_BIT) {
        // The arrays are copied with their buffers, so the pop brings back both where an array
        // points and which store it points into.
        std::copy(std::begin(c->fixed), std::end(c->fixed), s.fixed);
        std::copy(std::begin(c->texCoord), std::end(c->texCoord), s.texCoord);
        std::copy(std::begin(c->attribs), std::end(c->attribs), s.attribs);
        s.clientUnit = c->clientUnit;
        s.arrayBuffer = c->bindings[GL_ARRAY_BUFFER];
    }
    c->clientStack.push_back(std::move(s));
}

void modelPopClientAttrib() {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (c->clientStack.empty()) return setError(c, GL_STACK_UNDERFLOW);
    // A reference into the stack, so pop_back has to stay the last step.
    ClientAttribs& s = c->clientStack.back();
    if (s.mask & GL_CLIENT_VERTEX_ARRAY_BIT) {
        std::copy(std::begin(s.fixed), std::end(s.fixed), c->fixed);
        std::copy(std::begin(s.texCoord), std::end(s.texCoord), c->texCoord);
        std::copy(std::begin(s.attribs), std::end(s.attribs), c->attribs);
        c->clientUnit = s.clientUnit;
        c->bindings[GL_ARRAY_BUFFER] = s.arrayBuffer;
    }
    c->clientStack.pop_back();
}

// ---------------------------------------------------------------- render modes

void modelSelectBuffer(GLsizei size, GLuint* buffer) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (size < 0) return setError(c, GL_INVALID_VALUE);
    // The buffer cannot be exchanged while hits are being written into it.
    if (c->renderMode == GL_SELECT) return setError(c, GL_INVALID_OPERATION);
    // Only the address is kept. Later draws and name commands write through it, so the caller's
    // memory must stay valid until selection mode is left. A null buffer is accepted here and
    // refused when glRenderMode asks for GL_SELECT.
    c->selectBuffer = buffer;
    c->selectSize = size;
    c->selectUsed = 0;
}

void modelFeedbackBuffer(GLsizei size, GLenum type, GLfloat* buffer) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (!anyOf(type, {GL_2D, GL_3D, GL_3D_COLOR, GL_3D_COLOR_TEXTURE, GL_4D_COLOR_TEXTURE})) {
        return setError(c, GL_INVALID_ENUM);
    }
    if (size < 0) return setError(c, GL_INVALID_VALUE);
    if (c->renderMode == GL_FEEDBACK) return setError(c, GL_INVALID_OPERATION);
    c->feedbackBuffer = buffer;
    c->feedbackSize = size;
    // Decides how many values drawn writes for a vertex, so it is set together with the buffer and
    // cannot change while feedback is running.
    c->feedbackType = type;
    c->feedbackUsed = 0;
}

GLint modelRenderMode(GLenum mode) {
    Context* c = runsNow();
    if (c == nullptr) return 0;
    if (!anyOf(mode, {GL_RENDER, GL_SELECT, GL_FEEDBACK})) {
        setError(c, GL_INVALID_ENUM);
        return 0;
    }
    // Tested before the current mode is wound up: a refused change leaves the running mode with
    // its hits and counts untouched.
    if ((mode == GL_SELECT && c->selectBuffer == nullptr) || (mode == GL_FEEDBACK && c->feedbackBuffer == nullptr)) {
        setError(c, GL_INVALID_OPERATION);
        return 0;
    }
    // The answer belongs to the mode being left, not to the one asked for; leaving GL_RENDER gives
    // 0. Asking for the current mode again ends the session and starts a new one.
    GLint result = 0;
    if (c->renderMode == GL_SELECT) {
        // A draw after the last name command is still pending and would be missing from the buffer
        // and the count without this.
        flushHit(c);
        result = c->selectOverflow ? -1 : c->hits;
        // Must follow the flush, which reads the names. As name commands act in selection mode
        // only, the next selection starts with an empty stack.
        c->names.clear();
    } else if (c->renderMode == GL_FEEDBACK) {
        result = c->feedbackOverflow ? -1 : c->feedbackUsed;
    }
    // The next session writes from the start of the same buffer again, without another
    // glSelectBuffer or glFeedbackBuffer.
    c->selectUsed = c->feedbackUsed = 0;
    c->hits = 0;
    c->hitPending = c->selectOverflow = c->feedbackOverflow = false;
    c->renderMode = mode;
    return result;
}

void modelInitNames() {
    // The name commands are not run here but given to command(), as a list may hold them;
    // runNameCommand has their effect and their errors.
    command(current(), ListEntry::InitNames, 0);
}
void modelLoadName(GLuint name) {
    command(current(), ListEntry::LoadName, name);
}
void modelPushName(GLuint name) {
    command(current(), ListEntry::PushName, name);
}
void modelPopName() {
    command(current(), ListEntry::PopName, 0);
}
void modelPassThrough(GLfloat token) {
    GLuint bits;
    // A list entry carries a GLuint, so the float travels as its bits: 1.0 becomes 0x3f800000. A
    // cast would lose the fraction.
    std::memcpy(&bits, &token, sizeof bits);
    command(current(), ListEntry::PassThrough, bits);
}

// ---------------------------------------------------------------- draws

bool validMode(GLenum mode) {
    // The primitive modes are numbered without a gap from GL_POINTS, which is 0, to GL_PATCHES, so
    // one comparison is enough for the unsigned value.
    return mode <= GL_PATCHES;
}

// The enabled arrays a draw reads.
template <class Fn>
void forEachEnabled(Context* c, Fn fn) {
    for (Array& a : c->fixed) {
        if (a.enabled) fn(a);
    }
    // All units are visited, not just the client unit, which only selects where pointer calls and
    // enables go.
    for (Array& a : c->texCoord) {
        if (a.enabled) fn(a);
    }
    for (Array& a : c->attribs) {
        if (a.enabled) fn(a);
    }
}

// GL refuses a draw that reads a mapped buffer.
bool readsMapped(Context* c, bool indicesInBuffer) {
    bool mapped = false;
    // Arrays in client memory have no buffer and cannot be mapped. Disabled arrays are not asked,
    // since a draw does not read them.
    forEachEnabled(c, [&](const Array& a) { mapped = mapped || (a.buffer != nullptr && a.buffer->mapped); });
    // The element buffer matters only to a draw that takes indices; glDrawArrays may run while it
    // is mapped.
    if (indicesInBuffer) {
        const Binding& e = c->bindings[GL_ELEMENT_ARRAY_BUFFER];
        mapped = mapped || (e.buffer != nullptr && e.buffer->mapped);
    }
    return mapped;
}

// Whether the value of `bytes` bytes at p is what a stream of the other byte
// order gave and reads differently reversed.
bool foreignValue(const Buffer& b, int64_t at, int bytes) {
    // A single byte has no byte order, so GL_UNSIGNED_BYTE colors pass whatever stream they came
    // from.
    if (bytes < 2) return false;
    // One byte that has been rewritten is enough to take the value as converted. The caller must
    // have made sure that the whole value lies in the store; nothing is tested here.
    for (int i = 0; i < bytes; ++i) {
        if (b.foreign[static_cast<size_t>(at + i)] == 0) return false;
    }
    const unsigned char* p = b.store.get() + at;
    // Bytes are compared in pairs from the outside in. 3f 80 00 00 differs at once (3f against 00)
    // and is foreign; 00 00 00 00 or 01 02 02 01 read the same both ways, and nobody could tell
    // whether they were converted.
    for (int i = 0; i < bytes / 2; ++i) {
        if (p[i] != p[bytes - 1 - i]) return true;
    }
    return false;
}

void checkConverted(const char* call, const Array& a, int64_t element) {
    const Buffer& b = *a.buffer;
    // Spares the walk over the values when no byte of the buffer is foreign.
    if (b.foreignBytes == 0) return;
    // For an array in a buffer the pointer is the offset of element 0. The sum is not tested for
    // overflow, as readArray has already found the whole span inside the store.
    const int64_t start = reinterpret_cast<intptr_t>(a.pointer) + element * stepOf(a);
    const int vb = valueBytes(a);
    // Three GL_SHORTs are 6 bytes and give three values of 2; a packed element gives one value of
    // 4. The first foreign value ends the check, so an element is reported once.
    for (int64_t v = 0; v < elementBytes(a) / vb; ++v) {
        if (foreignValue(b, start + v * vb, vb)) {
            return fault("%s draws element %lld of buffer %u in the other byte order (never converted)", call,
                         static_cast<long long>(element), a.bufferName);
        }
    }
}

// GL reads elements lo .. hi of an array (one draw). With `converted`, the
// elements in `checked` (or all of lo .. hi when it is null) must not be
// foreign.
void readArray(const char* call, const Array& a, int64_t lo, int64_t hi, bool converted,
               const std::vector<int64_t>* checked) {
    // The bytes from the first element to the end of the last, from the
    // array's start; a span that overflows reaches past anything GL holds.
    const int64_t step = stepOf(a);
    // first and end are relative to the array's pointer, and end is exclusive. Elements 2 to 5 of
    // three floats with stride 16 span 2 * 16 = 32 to 5 * 16 + 12 = 92, not 96: the gap after the
    // last element is not read and need not exist.
    int64_t first = 0, end = 0;
    const bool fits = !__builtin_mul_overflow(lo, step, &first) && !__builtin_mul_overflow(hi, step, &end) &&
                      !__builtin_add_overflow(end, elementBytes(a), &end);
    if (a.buffer != nullptr) {
        const Buffer& b = *a.buffer;
        const int64_t offset = reinterpret_cast<intptr_t>(a.pointer);
        // If the products above overflowed, the sums below are not formed and the report shows
        // this widest range.
        int64_t begin = INT64_MIN, stop = INT64_MAX;
        // stop is exclusive, so a span that ends exactly at b.size is fine. The test must come
        // before the touches and checks below, which address the store by these offsets.
        if (!fits || __builtin_add_overflow(offset, first, &begin) || __builtin_add_overflow(offset, end, &stop) ||
            begin < 0 || stop > b.size) {
            // A stride GL answers cut is named: the server may have taken the answer.
            char detail[96] = "";
            if (answeredStride(a) != a.stride) {
                std::snprintf(detail, sizeof detail, " (stride %d, which GL answers as %d)", a.stride,
                              answeredStride(a));
            }
            return readsOutside(call, a.bufferName, b, begin, stop, detail);
        }
        // With the span known to be inside the store, its first and last byte are enough to show
        // that the store is still there. stop itself may be one past the end, hence the - 1.
        touch(reinterpret_cast<uintptr_t>(b.store.get() + begin));
        touch(reinterpret_cast<uintptr_t>(b.store.get() + stop - 1));
        if (!converted || b.foreignBytes == 0) return;
        // An element draw may skip elements between its lowest and highest index. Those are not
        // drawn, so unconverted data in them is no fault.
        if (checked != nullptr) {
            for (int64_t e : *checked)
                checkConverted(call, a, e);
        } else {
            for (int64_t e = lo; e <= hi; ++e)
                checkConverted(call, a, e);
        }
        return;
    }
    // Client addresses are computed unsigned, while first may be negative (glArrayElement takes a
    // signed index); the builtins add the mixed types exactly and report a result that does not
    // fit.
    const auto base = reinterpret_cast<uintptr_t>(a.pointer);
    uintptr_t begin = 0, stop = 0;
    if (!fits || __builtin_add_overflow(base, first, &begin) || __builtin_add_overflow(base, end, &stop)) {
        return fault("%s reads client memory outside the address space (pointer %p, elements %lld to %lld)", call,
                     a.pointer, static_cast<long long>(lo), static_cast<long long>(hi));
    }
    // The span is passed in one piece, including the gaps that a stride leaves between elements.
    readClient(begin, stop - begin);
}

// A draw of vertices lo .. hi (none when hi < lo): every enabled array is read.
void drawRange(Context* c, const char* call, int64_t lo, int64_t hi, bool converted,
               const std::vector<int64_t>* indices = nullptr) {
    // A count of 0 gives hi = first - 1 and ends here: no array is read, and no draw reaches
    // command().
    if (hi < lo) return;
    // The arrays are read before the draw is handed to command(), so a draw compiled into a list
    // reads them now, while the pointers are the ones it was given.
    forEachEnabled(c, [&](const Array& a) { readArray(call, a, lo, hi, converted, indices); });
    command(c, ListEntry::Draw, 0);
}

void modelDrawArrays(GLenum mode, GLint first, GLsizei count) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (!validMode(mode)) return setError(c, GL_INVALID_ENUM);
    if (first < 0 || count < 0) return setError(c, GL_INVALID_VALUE);
    if (readsMapped(c, false)) return setError(c, GL_INVALID_OPERATION);
    // Computed in 64 bits, since the sum may pass the range of GLint: first 2147483647 with count
    // 2 ends at element 2147483648. readArray then judges that span instead of a wrapped one.
    drawRange(c, "glDrawArrays", first, int64_t{first} + count - 1, true);
}

void modelDrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (!validMode(mode)) return setError(c, GL_INVALID_ENUM);
    if (first < 0 || count < 0 || instances < 0) return setError(c, GL_INVALID_VALUE);
    if (readsMapped(c, false)) return setError(c, GL_INVALID_OPERATION);
    // After the error checks, so that bad arguments are still reported when there are no
    // instances. For a positive number the arrays are read once, however large it is.
    if (instances == 0) return;
    drawRange(c, "glDrawArraysInstanced", first, int64_t{first} + count - 1, true);
}

int indexBytes(GLenum type) {
    // The last case stands for GL_UNSIGNED_INT; validElements has refused other types before this
    // is asked.
    return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4;
}

// The indices of an element draw, read where GL reads them; false when GL
// would read past the element buffer (reported) or refuses the draw.
bool readIndices(Context* c, const char* call, GLsizei count, GLenum type, const void* indices, bool converted,
                 std::vector<int64_t>* out) {
    const int size = indexBytes(type);
    // In 64 bits because the largest count with 4-byte indices needs 8589934588 bytes.
    const int64_t bytes = int64_t{count} * size;
    const unsigned char* p = nullptr;
    const Binding& e = c->bindings[GL_ELEMENT_ARRAY_BUFFER];
    if (e.buffer != nullptr) {
        const Buffer& b = *e.buffer;
        const int64_t offset = reinterpret_cast<intptr_t>(indices);
        // The order avoids overflow: offset is known to lie between 0 and b.size before the
        // subtraction, and offset + bytes is not formed. In a store of 16 bytes, three 2-byte
        // indices at offset 12 need 6 bytes where 4 are left, and are refused.
        if (offset < 0 || offset > b.size || bytes > b.size - offset) {
            // The end is only for the report; the minimum keeps the sum within 64 bits for a huge
            // offset.
            readsOutside(call, e.name, b, offset,
                         offset < 0 ? offset + bytes : offset + std::min(bytes, INT64_MAX - offset));
            return false;
        }
        p = b.store.get() + offset;
        // Checked before the indices are used: an unconverted 2-byte index 1 would read as 256 and
        // blame the arrays for a span nobody asked for.
        if (converted && b.foreignBytes > 0) {
            for (int64_t i = 0; i < count; ++i) {
                if (foreignValue(b, offset + i * size, size)) {
                    fault("%s reads index %lld of buffer %u in the other byte order (never converted)", call,
                          static_cast<long long>(i), e.name);
                    return false;
                }
            }
        }
    } else {
        // Without an element buffer a null pointer names no indices; the draw is dropped with no
        // error set.
        if (indices == nullptr) return false;
        readClient(reinterpret_cast<uintptr_t>(indices), static_cast<uintptr_t>(bytes));
        p = static_cast<const unsigned char*>(indices);
    }
    out->resize(static_cast<size_t>(count));
    for (GLsizei i = 0; i < count; ++i) {
        // Indices are unsigned and are widened without a sign, so 0xffffffff becomes element
        // 4294967295 and not -1.
        uint32_t v = 0;
        if (size == 1) {
            v = p[i];
        } else if (size == 2) {
            uint16_t s;
            // Copied byte by byte, as neither a buffer offset nor a client pointer has to be
            // aligned for the type.
            std::memcpy(&s, p + 2 * static_cast<int64_t>(i), 2);
            v = s;
        } else {
            std::memcpy(&v, p + 4 * static_cast<int64_t>(i), 4);
        }
        (*out)[static_cast<size_t>(i)] = v;
    }
    return true;
}

bool validElements(Context* c, GLenum mode, GLsizei count, GLenum type) {
    if (!validMode(mode) || !anyOf(type, {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT})) {
        setError(c, GL_INVALID_ENUM);
        return false;
    }
    if (count < 0) {
        setError(c, GL_INVALID_VALUE);
        return false;
    }
    // Asked last, after the arguments are known to be good, and with the element buffer included.
    if (readsMapped(c, true)) {
        setError(c, GL_INVALID_OPERATION);
        return false;
    }
    return true;
}

// An element draw: the indices, then every enabled array at every index.
// [start, end] (start <= end) is the range a range draw announces: GL may
// read it in whole from client arrays, and converted data is only checked
// for the indices in it.
void drawElements(Context* c, const char* call, GLsizei count, GLenum type, const void* indices, int64_t start = 0,
                  int64_t end = -1) {
    std::vector<int64_t> values;
    // Needed for more than speed: minmax_element of an empty list gives its end, which must not be
    // read below.
    if (count == 0) return;
    if (!readIndices(c, call, count, type, indices, true, &values)) return;
    const auto range = std::minmax_element(values.begin(), values.end());
    const int64_t lo = *range.first, hi = *range.second;
    std::vector<int64_t> checked;
    for (int64_t v : values) {
        // The defaults, end below start, mean that no range was announced, and all indices are
        // checked.
        if (end < start || (v >= start && v <= end)) checked.push_back(v);
    }
    forEachEnabled(c, [&](const Array& a) {
        int64_t first = lo, last = hi;
        // For indices 10 and 20 with an announced range of 0 to 99, a client array is read from 0
        // to 99, while an array in a buffer is read from 10 to 20 only.
        if (end >= start && a.buffer == nullptr) {
            first = std::min(first, start);
            last = std::max(last, end);
        }
        // The list is passed even when it is empty; a null pointer would make readArray check the
        // whole span instead. Its entries come from values and so lie within first to last, as
        // checkConverted needs.
        readArray(call, a, first, last, true, &checked);
    });
    command(c, ListEntry::Draw, 0);
}

void modelDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    Context* c = runsNow();
    if (c == nullptr || !validElements(c, mode, count, type)) return;
    drawElements(c, "glDrawElements", count, type, indices);
}

void modelDrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
    Context* c = runsNow();
    if (c == nullptr || !validElements(c, mode, count, type)) return;
    // The instance count is judged after the checks shared with the other element draws, and a
    // count of 0 draws nothing without being an error.
    if (instances < 0) return setError(c, GL_INVALID_VALUE);
    if (instances == 0) return;
    drawElements(c, "glDrawElementsInstanced", count, type, indices);
}

void modelDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
    Context* c = runsNow();
    if (c == nullptr || !validElements(c, mode, count, type)) return;
    // Besides being GL's rule, this keeps a reversed range away from drawElements, which would
    // take it as no range at all. The unsigned bounds widen to int64_t unchanged.
    if (end < start) return setError(c, GL_INVALID_VALUE);
    drawElements(c, "glDrawRangeElements", count, type, indices, start, end);
}

void modelArrayElement(GLint i) {
    // Uses current() and not runsNow(), since this call belongs between glBegin and glEnd, where
    // runsNow() holds other calls back.
    Context* c = current();
    if (c == nullptr) return;
    // A negative index can be good: with offset 24 and three tightly packed floats, element -1
    // covers bytes 12 to 24 of the store. readArray decides by the resulting span.
    forEachEnabled(c, [&](const Array& a) { readArray("glArrayElement", a, i, i, false, nullptr); });
    // The reads above happen in any case, but a hit needs an open glBegin and a call that is
    // executed, not just compiled.
    if (c->insideBegin && executes(c) && c->renderMode == GL_SELECT) c->hitPending = true;
}

void modelBegin(GLenum mode) {
    // Whether a glBegin is already open depends on when the command runs, which for a compiled one
    // is the call of its list, so the mode and the nesting are left to command().
    command(current(), ListEntry::Begin, mode);
}

void modelEnd() {
    command(current(), ListEntry::End, 0);
}

}  // namespace

// Core, ARB and EXT names of a call lead to the same function and so act on the same state; a
// program may mix them. A new entry point needs its line here, or its slot in the table keeps what
// it held.
void installArrays(wlnProc* t) {
    WLN_MODEL_ENTRY(t, glVertexPointer, modelVertexPointer);
    WLN_MODEL_ENTRY(t, glNormalPointer, modelNormalPointer);
    WLN_MODEL_ENTRY(t, glColorPointer, modelColorPointer);
    WLN_MODEL_ENTRY(t, glSecondaryColorPointer, modelSecondaryColorPointer);
    WLN_MODEL_ENTRY(t, glIndexPointer, modelIndexPointer);
    WLN_MODEL_ENTRY(t, glFogCoordPointer, modelFogCoordPointer);
    WLN_MODEL_ENTRY(t, glEdgeFlagPointer, modelEdgeFlagPointer);
    WLN_MODEL_ENTRY(t, glTexCoordPointer, modelTexCoordPointer);
    WLN_MODEL_ENTRY(t, glVertexAttribPointer, modelVertexAttribPointer);
    WLN_MODEL_ENTRY(t, glVertexAttribPointerARB, modelVertexAttribPointer);
    WLN_MODEL_ENTRY(t, glVertexAttribIPointerEXT, modelVertexAttribIPointer);
    WLN_MODEL_ENTRY(t, glEnableClientState, modelEnableClientState);
    WLN_MODEL_ENTRY(t, glDisableClientState, modelDisableClientState);
    WLN_MODEL_ENTRY(t, glEnableVertexAttribArray, modelEnableVertexAttribArray);
    WLN_MODEL_ENTRY(t, glEnableVertexAttribArrayARB, modelEnableVertexAttribArray);
    WLN_MODEL_ENTRY(t, glDisableVertexAttribArray, modelDisableVertexAttribArray);
    WLN_MODEL_ENTRY(t, glDisableVertexAttribArrayARB, modelDisableVertexAttribArray);
    WLN_MODEL_ENTRY(t, glClientActiveTexture, modelClientActiveTexture);
    WLN_MODEL_ENTRY(t, glClientActiveTextureARB, modelClientActiveTexture);
    WLN_MODEL_ENTRY(t, glActiveTexture, modelActiveTexture);
    WLN_MODEL_ENTRY(t, glActiveTextureARB, modelActiveTexture);
    WLN_MODEL_ENTRY(t, glPushClientAttrib, modelPushClientAttrib);
    WLN_MODEL_ENTRY(t, glPopClientAttrib, modelPopClientAttrib);
    WLN_MODEL_ENTRY(t, glDrawArrays, modelDrawArrays);
    WLN_MODEL_ENTRY(t, glDrawArraysEXT, modelDrawArrays);
    WLN_MODEL_ENTRY(t, glDrawArraysInstancedEXT, modelDrawArraysInstanced);
    WLN_MODEL_ENTRY(t, glDrawElements, modelDrawElements);
    WLN_MODEL_ENTRY(t, glDrawElementsInstancedEXT, modelDrawElementsInstanced);
    WLN_MODEL_ENTRY(t, glDrawRangeElements, modelDrawRangeElements);
    WLN_MODEL_ENTRY(t, glArrayElement, modelArrayElement);
    WLN_MODEL_ENTRY(t, glArrayElementEXT, modelArrayElement);
    WLN_MODEL_ENTRY(t, glBegin, modelBegin);
    WLN_MODEL_ENTRY(t, glEnd, modelEnd);
    WLN_MODEL_ENTRY(t, glSelectBuffer, modelSelectBuffer);
    WLN_MODEL_ENTRY(t, glFeedbackBuffer, modelFeedbackBuffer);
    WLN_MODEL_ENTRY(t, glRenderMode, modelRenderMode);
    WLN_MODEL_ENTRY(t, glInitNames, modelInitNames);
    WLN_MODEL_ENTRY(t, glLoadName, modelLoadName);
    WLN_MODEL_ENTRY(t, glPushName, modelPushName);
    WLN_MODEL_ENTRY(t, glPopName, modelPopName);
    WLN_MODEL_ENTRY(t, glPassThrough, modelPassThrough);
}

}  // namespace wlntest::glmodel
