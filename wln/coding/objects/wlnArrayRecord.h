// The server's record of the host GL's vertex arrays: what every draw may
// read, known from the stream alone.
//
// A draw makes GL read every enabled array from its pointer on, as far as the
// draw's vertices reach; the server lets a draw through only as far as it
// knows memory is there. GL's own answers cannot tell: inside glBegin/glEnd
// GL refuses every query, a list can enable an array behind the server's
// back, another context keeps arrays of its own, and a stride above 32767
// reads back cut to 16 bits while GL draws with the whole of it. So the
// server keeps its own record, per host GL context (the context GL really has
// current, whatever the stream asked): each array's enable, where it reads
// (one of the server's copies, with the vertices it holds; a buffer object's
// store, with offset, stride and element size; nothing it can bound), the
// client texture unit, the client attribute stack, and whether a glBegin may
// be open. Buffer stores are recorded per share group, by name, sized as
// glBufferData made them; a deleted buffer's store lives on for the arrays
// that still read it. What each display list GL compiled does to the record
// (array enables, a glBegin or glEnd it leaves open) is kept per share group
// and applied when GL runs the list.
//
// Hardest part: the record must never say less than GL may read. Every change
// is made while GL is certainly outside glBegin/glEnd, where it takes what
// it is given: a call that changes arrays while a glBegin may be open is
// skipped with a message (GL would refuse most of them), and every change
// whose outcome GL decides (a pointer it may refuse, an enable through
// glEnable, a list's enables, the client attribute stack) is confirmed by
// asking GL right after, outside glBegin. An answer that does not confirm
// leaves the array bounding nothing: a draw that reads it is skipped. A glBegin
// counts as possibly open from the call until the next glEnd.
//
// Decode thread only.
#pragma once

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstddef>
#include <vector>

#include "kelTypes.h"

namespace wln::arrays {

// An array GL draws from: a fixed-function kind, the texture coordinates of a
// unit, or a generic attribute (and the aliased attributes some hosts enable
// through their own client states).
enum class Kind : unsigned char {
    Vertex,
    Normal,
    Color,
    SecondaryColor,
    Index,
    EdgeFlag,
    FogCoord,
    Weight,
    MatrixIndex,
    TexCoord,
    Attrib,
    AliasedAttrib,
};
struct Slot {
    Kind kind;
    unsigned index = 0;  // texture unit or attribute index; 0 for the others
    bool operator<(const Slot& o) const { return kind != o.kind ? kind < o.kind : index < o.index; }
    bool operator==(const Slot& o) const { return kind == o.kind && index == o.index; }
};

// Whether a call that changes GL's arrays, buffers or lists may go to GL now:
// false, after a message naming `call`, while a glBegin may be open in the
// current context (GL takes almost nothing there, and the record could not
// follow what it does take).
bool mayChange(const char* call);

// The current client texture unit as GL has it; -1 while it is not known.
int clientUnit();
// glClientActiveTexture: GL gets the call, the record takes the unit GL has after it.
void setClientUnit(GLenum texture);

// A pointer call as the server makes it: into the store of `buffer` (the
// array buffer GL has bound) at the offset `pointer` stands for, or, with
// buffer 0, into one of the server's copies, holding `vertices` vertices.
struct Pointer {
    GLint components;
    GLenum type;  // 0 for the edge flags, which have none
    GLsizei stride;
    const void* pointer;
    GLuint buffer;
    kelINT64 vertices;  // a copy's vertices
};
// Writable room for `bytes` bytes of the copy that a pointer call of `slot`
// is about to fill; valid until the next call here. The array's own copy is
// filled again when it is large enough and nothing but the array reads it; a
// copy the client attribute stack keeps, or one GL may still read after a
// pointer call it did not confirm, is left as it is and a new one made.
void* copyArea(Slot slot, kelINT64 bytes);
// Makes the pointer call (`call` hands GL exactly p) and records what GL then
// has for the array: p when GL reports it as given, the array as it was when
// GL reports that, else an array that bounds no draw (reported).
template <class Call>
void setPointer(Slot slot, const Pointer& p, const char* name, Call call);

// Whether GL has generic attribute `index`: false, after a message naming
// `call`, for one past the host's attributes (GL refuses it).
bool attribOnHost(GLuint index, const char* call);

// After GL took a call that points an array at memory the server knows
// nothing of (an object buffer of another kind): the array bounds no draw
// until it is set again.
void unknownSource(Slot slot);

// Array enables. The client-state calls, glEnable/glDisable of an array
// capability and the generic attributes' enables: GL gets the call (or, while
// a list is compiled, compiles it) and the record takes the enable GL reports.
// False for a capability that names no array.
bool isArrayCapability(GLenum cap);
// The array a capability enables now; false for none (or the texture
// coordinates of a client unit not known).
bool arraySlot(GLenum cap, Slot* slot);
void clientState(GLenum cap, bool enable);
void capability(GLenum cap, bool enable);
void attribArray(GLuint index, bool enable, bool arb);

// glBegin and glEnd, run or compiled into the list being compiled.
void begin(GLenum mode);
void end();

// The client attribute stack.
void pushClientAttrib(GLbitfield mask);
void popClientAttrib();

// Display lists GL compiles and runs. glNewList starts recording what the list
// does to the arrays once GL confirms it compiles the list; glEndList keeps it
// under the list's name. hostCallList runs a list GL compiled and applies what
// it does (never while GL compiles one: GL would nest it).
void newList(GLuint list, GLenum mode);
void endList();
void hostCallList(GLuint list);
// Whether GL compiles `list` in the current context now.
bool compilingList(GLuint list);
// The lists first .. first + range - 1 were deleted.
void listsDeleted(GLuint first, GLsizei range);

// glBufferData: GL gets the call; the store of the buffer GL has bound to
// target takes the size GL reports, never more than was asked for.
void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
// After GL deleted these buffers in the current context: their names name
// other stores from now on, and the current context's arrays that read them
// read client memory, which bounds nothing.
void buffersDeleted(const std::vector<GLuint>& names);

// A context GL created, sharing objects with `share` (null: none): it starts
// with a record of its own.
void contextCreated(GLXContext context, GLXContext share);

// The vertices a draw may read: every vertex below the limit lies in every
// enabled array (kUnbounded: no array is enabled).
constexpr kelINT64 kUnbounded = INT64_MAX;
kelINT64 drawLimit();

// The enabled arrays that read a buffer's store, for the conversion of a
// stream of the other byte order. `deleted`: the buffer's name was deleted
// and names another buffer now, so it cannot be bound to be converted.
struct BufferArray {
    Slot slot;
    GLuint buffer;
    bool deleted;
    GLint components;
    GLenum type;
    GLsizei stride;
    kelINT64 offset;
};
std::vector<BufferArray> enabledBufferArrays();

// Forgets every record, for a decode loop that starts again on contexts of
// its own.
void forgetAll();

// The copies the records hold and their bytes (tests watch that a copy is
// reused or grown).
std::size_t copyCount();
kelINT64 copyBytes();

// The part of setPointer that runs after the call.
void pointerSet(Slot slot, const Pointer& p, const char* name);

template <class Call>
void setPointer(Slot slot, const Pointer& p, const char* name, Call call) {
    call();
    pointerSet(slot, p, name);
}

}  // namespace wln::arrays
