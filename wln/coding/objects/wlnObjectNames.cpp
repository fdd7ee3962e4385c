// Decoders that create, delete and use GL objects the application names
// itself: queries, GLSL shaders and programs, ARB and NV programs,
// renderbuffers and framebuffers. Creation records (application name, name
// this server's GL made) in the core's maps; every use of an application name
// goes through the server-name lookup of its kind. The overloads at the end
// do the same for the ordinary decoders that pass such names to GL.
//
// Hardest part: the strings. Shader sources and attribute names come from the
// stream; a string that is used as a C string must end inside its block, and
// a length of 0 is handed on as 0, never as "up to the terminator".
#define GL_GLEXT_PROTOTYPES 1
#include "wlnObjectNames.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnModeFlags.h"
#include "wlnNameMaps.h"
#include "wlnAnswer.h"
#include "wlnSlots.h"

namespace {

using Translate = kelUINT32 (*)(kelUINT32);
using Record = void (*)(kelUINT32, kelUINT32, kelUINT32);

// The n names of a name array, in our byte order.
std::vector<GLuint> nameArray(wln::ArgReader& a) {
    // Layout: a count word, then that many 4-byte names. A count of zero or less gives an empty
    // vector, and so does a failed read, so callers must test a.ok() to tell the two apart.
    kelINT32 n = a.int32();
    const char* at = a.elements(n, 4);
    std::vector<GLuint> names;
    if (!a.ok() || n <= 0) return names;
    names.resize(static_cast<size_t>(n));
    // Copied out because the stream's bytes need not be aligned for a GLuint.
    std::memcpy(names.data(), at, names.size() * 4);
    return names;
}

// Body of the glGen* decoders. GL makes as many names as the application's array holds, and the
// two lists are paired by position: for application names {5, 6} and GL names {12, 13} it calls
// record(5, 1, 12) and record(6, 1, 13). The check of the reader comes before gen, so a command
// cut short creates nothing.
template <class GenFn>
char* generate(int op, char* p, char* end, GenFn gen, Record record) {
    wln::ArgReader a(op, p, end);
    std::vector<GLuint> names = nameArray(a);
    if (!a.ok()) return nullptr;
    std::vector<GLuint> server(names.size());
    gen(static_cast<GLsizei>(names.size()), server.data());
    for (size_t i = 0; i < names.size(); ++i)
        record(names[i], 1, server[i]);
    return a.next();
}

// Body of the decoders that hand GL a whole array of existing names. All names are translated
// before del runs, and forget comes last: dropping a record first would lose the server name that
// GL has to be given. With a null forget the records stay as they are.
template <class DelFn>
char* remove(int op, char* p, char* end, DelFn del, Translate translate, void (*forget)(kelUINT32)) {
    wln::ArgReader a(op, p, end);
    std::vector<GLuint> names = nameArray(a);
    if (!a.ok()) return nullptr;
    std::vector<GLuint> server(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        server[i] = translate(names[i]);
    del(static_cast<GLsizei>(server.size()), server.data());
    if (forget != nullptr) {
        for (GLuint n : names)
            forget(n);
    }
    return a.next();
}

// One name, translated, handed to GL.
template <int Op, class Fn>
char* oneName(char* p, char* end, Fn fn, Translate translate) {
    wln::ArgReader a(Op, p, end);
    GLuint name = a.word();
    // Tested before the call, so a command cut short hands GL no made-up name.
    if (!a.ok()) return nullptr;
    fn(translate(name));
    return a.next();
}

// A string block used as a C string: the terminator must lie inside it.
// *text is null for a length of 0; false (after a message) when the string
// is refused; the block is consumed either way.
bool stringBlock(wln::ArgReader& a, const char* entry, const char** text) {
    kelINT32 length = a.int32();
    const char* at = a.bytes(length);
    *text = nullptr;
    // A failed read also returns true. Callers look at a.ok() before they use the result, so false
    // is left to mean one thing: the block was read, but its string was refused.
    if (!a.ok() || length <= 0) return true;
    // The terminator may lie anywhere in the block: four bytes "ab", 0, 0 pass and read as "ab".
    // Three bytes "abc" are refused, as GL would read on into whatever follows them in the stream.
    if (std::memchr(at, 0, static_cast<size_t>(length)) == nullptr) {
        fprintf(stderr, "Attention WLN: %s: a name of %d bytes without its terminator refused\n", entry, length);
        return false;
    }
    *text = at;
    return true;
}

}  // namespace

char* _glGenQueries(char* p, char* end) {
    return generate(wlnOp_glGenQueries, p, end, WLN_LIVE(glGenQueries), addQueryId);
}
// The record is removed with the query, so the application name can be given to a new query by a
// later glGenQueries.
char* _glDeleteQueries(char* p, char* end) {
    return remove(wlnOp_glDeleteQueries, p, end, WLN_LIVE(glDeleteQueries), serverQueryId, removeQueryId);
}
// ARB programs are recorded with addProgramId, as _glCreateProgram does for GLSL programs, and the
// NV entry points below look their names up the same way. A change to serverProgramId therefore
// touches all three kinds.
char* _glGenProgramsARB(char* p, char* end) {
    return generate(wlnOp_glGenProgramsARB, p, end, WLN_LIVE(glGenProgramsARB), addProgramId);
}
char* _glDeleteProgramsARB(char* p, char* end) {
    return remove(wlnOp_glDeleteProgramsARB, p, end, WLN_LIVE(glDeleteProgramsARB), serverProgramId, removeProgramId);
}
char* _glGenRenderbuffersEXT(char* p, char* end) {
    return generate(wlnOp_glGenRenderbuffersEXT, p, end, WLN_LIVE(glGenRenderbuffersEXT), addRenderBufferId);
}
char* _glDeleteRenderbuffersEXT(char* p, char* end) {
    return remove(wlnOp_glDeleteRenderbuffersEXT, p, end, WLN_LIVE(glDeleteRenderbuffersEXT), serverRenderBufferId,
                  nullptr);
}
char* _glGenFramebuffersEXT(char* p, char* end) {
    return generate(wlnOp_glGenFramebuffersEXT, p, end, WLN_LIVE(glGenFramebuffersEXT), addFrameBufferId);
}
char* _glDeleteFramebuffersEXT(char* p, char* end) {
    return remove(wlnOp_glDeleteFramebuffersEXT, p, end, WLN_LIVE(glDeleteFramebuffersEXT), serverFrameBufferId,
                  nullptr);
}
// Deletes nothing; it uses remove() because the command has the same shape, a count and an array
// of names to translate. No forget function is passed, since the programs go on existing and must
// still be found.
char* _glRequestResidentProgramsNV(char* p, char* end) {
    return remove(wlnOp_glRequestResidentProgramsNV, p, end, WLN_LIVE(glRequestResidentProgramsNV), serverProgramId,
                  nullptr);
}

char* _glCreateProgram(char* p, char* end) {
    wln::ArgReader a(wlnOp_glCreateProgram, p, end);
    GLuint name = a.word();
    if (!a.ok()) return nullptr;
    // glCreateProgram takes no name, so the application's name travels in the command and is tied
    // here to the one GL returns. GL returns 0 when it fails, and that 0 is passed on like any
    // other name.
    addProgramId(name, 1, WLN_LIVE(glCreateProgram)());
    return a.next();
}

char* _glCreateShader(char* p, char* end) {
    wln::ArgReader a(wlnOp_glCreateShader, p, end);
    GLenum type = a.word();
    // The shader type comes first in the stream and the application's name second; these two reads
    // must keep that order.
    GLuint name = a.word();
    if (!a.ok()) return nullptr;
    addShaderId(name, 1, WLN_LIVE(glCreateShader)(type));
    return a.next();
}

// The name stays recorded after this call. GL only marks a program for deletion while it is
// current, so later commands may still name it and need its server name. The same holds for a
// shader that is still attached to a program.
char* _glDeleteProgram(char* p, char* end) {
    return oneName<wlnOp_glDeleteProgram>(p, end, WLN_LIVE(glDeleteProgram), serverProgramId);
}
char* _glDeleteShader(char* p, char* end) {
    return oneName<wlnOp_glDeleteShader>(p, end, WLN_LIVE(glDeleteShader), serverShaderId);
}
char* _glCompileShader(char* p, char* end) {
    return oneName<wlnOp_glCompileShader>(p, end, WLN_LIVE(glCompileShader), serverShaderId);
}
char* _glLinkProgram(char* p, char* end) {
    return oneName<wlnOp_glLinkProgram>(p, end, WLN_LIVE(glLinkProgram), serverProgramId);
}
char* _glUseProgram(char* p, char* end) {
    return oneName<wlnOp_glUseProgram>(p, end, WLN_LIVE(glUseProgram), serverProgramId);
}
char* _glValidateProgram(char* p, char* end) {
    return oneName<wlnOp_glValidateProgram>(p, end, WLN_LIVE(glValidateProgram), serverProgramId);
}

namespace {

// Body of attach and detach. The stream holds the program first, then the shader, and each has its
// own lookup; with the reads swapped, both numbers would be searched among names of the wrong
// kind.
template <int Op>
char* programAndShader(char* p, char* end, void (*fn)(GLuint, GLuint)) {
    wln::ArgReader a(Op, p, end);
    GLuint program = a.word();
    GLuint shader = a.word();
    if (!a.ok()) return nullptr;
    fn(serverProgramId(program), serverShaderId(shader));
    return a.next();
}

}  // namespace

char* _glAttachShader(char* p, char* end) {
    return programAndShader<wlnOp_glAttachShader>(p, end, WLN_LIVE(glAttachShader));
}
char* _glDetachShader(char* p, char* end) {
    return programAndShader<wlnOp_glDetachShader>(p, end, WLN_LIVE(glDetachShader));
}

char* _glBindAttribLocation(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBindAttribLocation, p, end);
    GLuint program = a.word();
    GLuint index = a.word();
    const char* name = nullptr;
    bool usable = stringBlock(a, "glBindAttribLocation", &name);
    if (!a.ok()) return nullptr;
    // Two failures are kept apart. A refused name skips only this call, and decoding goes on
    // behind its block; an overrun has already returned null above. A name of length 0 arrives as
    // a null pointer and is handed on as an empty string.
    if (usable) WLN_LIVE(glBindAttribLocation)(serverProgramId(program), index, name != nullptr ? name : "");
    return a.next();
}

char* _glBindFragDataLocationEXT(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBindFragDataLocationEXT, p, end);
    GLuint program = a.word();
    GLuint color = a.word();
    const char* name = nullptr;
    bool usable = stringBlock(a, "glBindFragDataLocationEXT", &name);
    if (!a.ok()) return nullptr;
    if (usable) WLN_LIVE(glBindFragDataLocationEXT)(serverProgramId(program), color, name);
    return a.next();
}

char* _glShaderSource(char* p, char* end) {
    wln::ArgReader a(wlnOp_glShaderSource, p, end);
    GLuint shader = a.word();
    kelINT32 count = a.int32();
    // The length words of all strings come first, converted here in one go; the strings themselves
    // follow after the last of them.
    const char* lengthWords = a.elements(count, 4);
    if (!a.ok()) return nullptr;
    // A negative count gives empty vectors instead of wrapping to a huge size. GL still receives
    // the count as it came and answers a negative one with GL_INVALID_VALUE.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::vector<const GLchar*> strings(n);
    std::vector<GLint> lengths(n);
    // The strings lie back to back, so each read starts where the one before it ended. Lengths {6,
    // 4} put the strings at offsets 0 and 6, and GL is told 5 and 3.
    for (size_t i = 0; i < n; ++i) {
        kelINT32 length;
        std::memcpy(&length, lengthWords + 4 * i, 4);
        strings[i] = a.bytes(length);
        // Each length counts the string's terminator, which GL is not given; a
        // length of 0 stays 0 (a negative one would ask GL to look for the end).
        lengths[i] = length > 0 ? length - 1 : 0;
    }
    // One test after the loop covers all strings, because a failed read leaves the reader failed.
    // Without it GL could be given null pointers for the strings that did not fit.
    if (!a.ok()) return nullptr;
    WLN_LIVE(glShaderSource)(serverShaderId(shader), count, strings.data(), lengths.data());
    return a.next();
}

char* _glBindProgramARB(char* p, char* end) {
    wln::ArgReader a(wlnOp_glBindProgramARB, p, end);
    GLenum target = a.word();
    GLuint program = a.word();
    if (!a.ok()) return nullptr;
    WLN_LIVE(glBindProgramARB)(target, serverProgramId(program));
    return a.next();
}

char* _glLoadProgramNV(char* p, char* end) {
    wln::ArgReader a(wlnOp_glLoadProgramNV, p, end);
    GLenum target = a.word();
    GLuint program = a.word();
    kelINT32 length = a.int32();
    const char* text = a.bytes(length);
    if (!a.ok()) return nullptr;
    // The text needs no terminator here, unlike in stringBlock(), because GL gets its length. A
    // negative length becomes 0.
    WLN_LIVE(glLoadProgramNV)
    (target, serverProgramId(program), length > 0 ? length : 0, reinterpret_cast<const GLubyte*>(text));
    return a.next();
}

char* _glExecuteProgramNV(char* p, char* end) {
    wln::ArgReader a(wlnOp_glExecuteProgramNV, p, end);
    GLenum target = a.word();
    GLuint program = a.word();
    // Four floats, reversed as 4-byte elements. GL reads them where they lie in the stream,
    // without a copy.
    const char* params = a.elements(4, 4);
    if (!a.ok()) return nullptr;
    WLN_LIVE(glExecuteProgramNV)(target, serverProgramId(program), reinterpret_cast<const GLfloat*>(params));
    return a.next();
}

char* _glFramebufferRenderbufferEXT(char* p, char* end) {
    wln::ArgReader a(wlnOp_glFramebufferRenderbufferEXT, p, end);
    GLenum target = a.word();
    GLenum attachment = a.word();
    GLenum renderbufferTarget = a.word();
    GLuint renderbuffer = a.word();
    if (!a.ok()) return nullptr;
    // Only the renderbuffer is an object name; the other three are enums and pass unchanged. The
    // framebuffer is the one bound at the time, so the command carries no name for it.
    WLN_LIVE(glFramebufferRenderbufferEXT)(target, attachment, renderbufferTarget, serverRenderBufferId(renderbuffer));
    return a.next();
}

// Overloads of entry points whose ordinary decoders pass object names on.
namespace {

// These functions take the application's name and translate it on the way to GL. They sit in the
// table in place of the entry point, so a call through that same slot from here would come back to
// itself; they go through WLN_SYSTEM, where the decoders above use WLN_LIVE.
GLboolean isQuery(GLuint id) {
    return WLN_SYSTEM(glIsQuery)(serverQueryId(id));
}
GLboolean isProgram(GLuint id) {
    return WLN_SYSTEM(glIsProgram)(serverProgramId(id));
}
GLboolean isShader(GLuint id) {
    return WLN_SYSTEM(glIsShader)(serverShaderId(id));
}
GLboolean isProgramARB(GLuint id) {
    return WLN_SYSTEM(glIsProgramARB)(serverProgramId(id));
}
GLboolean isProgramNV(GLuint id) {
    return WLN_SYSTEM(glIsProgramNV)(serverProgramId(id));
}
void deleteObjectARB(GLhandleARB id) {
    WLN_SYSTEM(glDeleteObjectARB)(static_cast<GLhandleARB>(serverProgramId(static_cast<kelUINT32>(id))));
}
void bindProgramNV(GLenum target, GLuint id) {
    WLN_SYSTEM(glBindProgramNV)(target, serverProgramId(id));
}
GLboolean isRenderbufferEXT(GLuint id) {
    return WLN_SYSTEM(glIsRenderbufferEXT)(serverRenderBufferId(id));
}
void bindRenderbufferEXT(GLenum target, GLuint id) {
    WLN_SYSTEM(glBindRenderbufferEXT)(target, serverRenderBufferId(id));
}
GLboolean isFramebufferEXT(GLuint id) {
    return WLN_SYSTEM(glIsFramebufferEXT)(serverFrameBufferId(id));
}
void bindFramebufferEXT(GLenum target, GLuint id) {
    WLN_SYSTEM(glBindFramebufferEXT)(target, serverFrameBufferId(id));
}

}  // namespace

// Overwrites eleven slots of the table, each indexed by the operation code of its entry point. It
// has to run after the table is filled, or the fill would put the plain functions back. The cast
// to wlnProc would hide a wrong signature, so the static_assert first compares each overload with
// GL's own prototype, which GL_GLEXT_PROTOTYPES makes glext.h declare.
void wlnInstallObjectOverloads(wlnProc* table) {
#define WLN_NAME_OVERLOAD(entry, fn)                                                              \
    do {                                                                                          \
        static_assert(std::is_same_v<decltype(&fn), decltype(&::entry)>, "prototype of " #entry); \
        table[wlnOp_##entry] = reinterpret_cast<wlnProc>(&fn);                                    \
    } while (0)
    // An overload takes effect only through its line here; without one, the ordinary decoder would
    // hand GL the application's name untranslated.
    WLN_NAME_OVERLOAD(glIsQuery, isQuery);
    WLN_NAME_OVERLOAD(glIsProgram, isProgram);
    WLN_NAME_OVERLOAD(glIsShader, isShader);
    WLN_NAME_OVERLOAD(glIsProgramARB, isProgramARB);
    WLN_NAME_OVERLOAD(glIsProgramNV, isProgramNV);
    WLN_NAME_OVERLOAD(glDeleteObjectARB, deleteObjectARB);
    WLN_NAME_OVERLOAD(glBindProgramNV, bindProgramNV);
    WLN_NAME_OVERLOAD(glIsRenderbufferEXT, isRenderbufferEXT);
    WLN_NAME_OVERLOAD(glBindRenderbufferEXT, bindRenderbufferEXT);
    WLN_NAME_OVERLOAD(glIsFramebufferEXT, isFramebufferEXT);
    WLN_NAME_OVERLOAD(glBindFramebufferEXT, bindFramebufferEXT);
#undef WLN_NAME_OVERLOAD
}
