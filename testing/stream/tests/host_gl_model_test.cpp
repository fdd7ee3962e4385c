// The host GL model against the host GL it stands for: each case runs once on
// Mesa (an X server of the test's own) and once on the model, through the same
// table of entry points, and both must answer what the case states. The cases
// are where a server that trusts GL's answers goes wrong: queries and commands
// inside glBegin/glEnd, what a called list changes, state per context, and the
// stride GL answers. A last group checks on the model alone that a draw steps
// by the stride it was given, which GL answers cut.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>
// After the test framework: Xlib's macros would break its headers.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "wlnHostGLModel.h"
#include "wlnOpTables.h"
#include "xvfb.h"

namespace {

// One host GL: its entry points by opcode and the X resources a context needs.
struct Host {
    const char* name;
    wlnProc table[NUM_GL_FUNCTIONS] = {};
    Display* display = nullptr;
    XVisualInfo* visual = nullptr;
    Window window = 0;

    // A missing entry point ends the whole test program with its name on standard error, rather
    // than letting a case call through a null pointer.
    wlnProc entry(int op) const {
        if (table[op] == nullptr) {
            std::fprintf(stderr, "%s has no %s\n", name, opNames[op]);
            std::abort();
        }
        return table[op];
    }
};

// Calls `fn` through the host's table instead of the linked library. The prototype only lends its
// type, inside decltype, so the table's generic pointer gets back the right arguments and result.
// Every GL and GLX call of a case must go through this, or it would reach the same GL in both
// runs.
#define CALL(h, fn) reinterpret_cast<decltype(&::fn)>((h).entry(wlnOp_##fn))

// The contexts of one case, current one at a time; all are released at its end.
class Contexts {
public:
    // Keeps a reference, so the host must outlive this object.
    explicit Contexts(const Host& h) : h_(h) {}
    ~Contexts() {
        // Nothing may stay current here: GLX puts off destroying a context for as long as it is
        // current to a thread. This also leaves a clean thread for the next case, even when a case
        // ends with a glBegin open.
        CALL(h_, glXMakeCurrent)(h_.display, None, nullptr);
        for (GLXContext c : made_)
            CALL(h_, glXDestroyContext)(h_.display, c);
    }
    // With `share`, the new context sees the display lists and buffer objects of that one; its
    // arrays, bindings and modes are its own. The new context is not made current.
    GLXContext make(GLXContext share = nullptr) {
        GLXContext c = CALL(h_, glXCreateContext)(h_.display, h_.visual, share, True);
        EXPECT_NE(c, nullptr);
        made_.push_back(c);
        return c;
    }
    void current(GLXContext c) { EXPECT_TRUE(CALL(h_, glXMakeCurrent)(h_.display, h_.window, c)); }
    // A context of its own, made current.
    GLXContext first() {
        GLXContext c = make();
        current(c);
        return c;
    }

private:
    const Host& h_;
    std::vector<GLXContext> made_;
};

// Differs from every value that the cases expect from GL, the negative strides included, so it can
// only mean that nothing was written.
constexpr GLint kUntouched = -12345;

// What glGetIntegerv answers; kUntouched when GL leaves the output alone, as
// inside glBegin/glEnd.
GLint answer(const Host& h, GLenum pname) {
    GLint v = kUntouched;
    CALL(h, glGetIntegerv)(pname, &v);
    return v;
}

// Reading an error also clears it, and of several errors in a row the first is the one kept.
// Inside glBegin/glEnd glGetError is itself an error, so the cases ask only once the glEnd has
// been run.
GLenum error(const Host& h) {
    return CALL(h, glGetError)();
}

// The body is a plain function pointer, so a lambda passed here cannot capture and gets the host
// as its argument. With the default mode its commands are only recorded, and their errors too
// appear when the list is called.
void compile(const Host& h, GLuint list, void (*body)(const Host&), GLenum mode = GL_COMPILE) {
    CALL(h, glNewList)(list, mode);
    body(h);
    CALL(h, glEndList)();
}

// Three vertices of three floats. GL keeps the pointer and not the data, so the array has to
// outlive the call that names it.
const float kVertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// A buffer object of `bytes` bytes, bound to GL_ARRAY_BUFFER.
GLuint arrayBuffer(const Host& h, GLsizeiptr bytes) {
    // The contents stay undefined, as no data is passed; the cases look only at the name, the
    // binding and the size.
    GLuint buffer = 0;
    CALL(h, glGenBuffers)(1, &buffer);
    CALL(h, glBindBuffer)(GL_ARRAY_BUFFER, buffer);
    CALL(h, glBufferData)(GL_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
    return buffer;
}

// Each query is given an output with a known value, so that silence can be told from an answer.
// The state asked for is really there, as the same queries after glEnd show, so a zero or an
// untouched output comes from the glBegin alone.
void queriesInsideBegin(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    CALL(h, glVertexPointer)(3, GL_FLOAT, 0, kVertices);
    CALL(h, glEnableClientState)(GL_VERTEX_ARRAY);
    GLuint buffer = arrayBuffer(h, 16);
    // Shows that the setup left no error behind, which would otherwise hide the one expected after
    // glEnd.
    EXPECT_EQ(error(h), GLenum{GL_NO_ERROR});

    CALL(h, glBegin)(GL_POINTS);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), kUntouched);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY_STRIDE), kUntouched);
    EXPECT_EQ(CALL(h, glIsEnabled)(GL_VERTEX_ARRAY), GL_FALSE);
    // The address of a local serves as the mark here, as GL could not answer it by chance.
    void* pointer = &buffer;
    CALL(h, glGetPointerv)(GL_VERTEX_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, &buffer);
    GLint v = kUntouched;
    CALL(h, glGetVertexAttribiv)(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
    EXPECT_EQ(v, kUntouched);
    CALL(h, glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &v);
    EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(CALL(h, glIsBuffer)(buffer), GL_FALSE);
    EXPECT_EQ(CALL(h, glGenLists)(1), 0u);
    CALL(h, glEnd)();

    // One error stands for all the refused queries above, since GL keeps a single one until it is
    // read.
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
    EXPECT_EQ(CALL(h, glIsBuffer)(buffer), GL_TRUE);
}

// Every command here would change something that is checked after glEnd, so a host that carried
// one out would be found by its value. The error alone would not tell which commands were refused.
void commandsInsideBeginChangeNothing(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    CALL(h, glVertexPointer)(3, GL_FLOAT, 0, kVertices);
    CALL(h, glEnableClientState)(GL_VERTEX_ARRAY);

    CALL(h, glBegin)(GL_POINTS);
    CALL(h, glDisableClientState)(GL_VERTEX_ARRAY);
    CALL(h, glDisable)(GL_VERTEX_ARRAY);
    CALL(h, glVertexPointer)(2, GL_SHORT, 4, kVertices);
    CALL(h, glEnableClientState)(GL_NORMAL_ARRAY);
    CALL(h, glEnable)(GL_COLOR_ARRAY);
    CALL(h, glEnableVertexAttribArray)(1);
    // The name 5 was never generated; the refusal must come before any look at the name, and the
    // binding is still 0 afterwards.
    CALL(h, glBindBuffer)(GL_ARRAY_BUFFER, 5);
    CALL(h, glPushClientAttrib)(GL_CLIENT_VERTEX_ARRAY_BIT);
    CALL(h, glMatrixMode)(GL_PROJECTION);
    CALL(h, glListBase)(7);
    // Were this list opened, the commands after it could be recorded instead of refused; the list
    // index of 0 below shows that it was not.
    CALL(h, glNewList)(3, GL_COMPILE);
    CALL(h, glDrawArrays)(GL_POINTS, 0, 3);
    CALL(h, glBegin)(GL_LINES);  // an error: the glBegin before stays open
    CALL(h, glEnd)();
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY_SIZE), 3);
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_COLOR_ARRAY), 0);
    GLint attrib = kUntouched;
    CALL(h, glGetVertexAttribiv)(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib);
    EXPECT_EQ(attrib, 0);
    EXPECT_EQ(answer(h, GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(answer(h, GL_CLIENT_ATTRIB_STACK_DEPTH), 0);
    EXPECT_EQ(answer(h, GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);
    EXPECT_EQ(answer(h, GL_LIST_INDEX), 0);

    // A glEnd with nothing to end is an error of its own, which also shows that the single glEnd
    // above closed the pair.
    CALL(h, glEnd)();
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    // An unknown mode does not open a glBegin: the query that follows is answered.
    CALL(h, glBegin)(0x1234);
    EXPECT_EQ(error(h), GLenum{GL_INVALID_ENUM});
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
}

// A list may hold half of a glBegin/glEnd pair, so whether GL is inside one cannot be known from
// the direct calls alone. The list base serves as a probe throughout: it is answered outside and
// left untouched inside.
void listsOpenAndEndBegin(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    compile(h, 1, [](const Host& g) { CALL(g, glBegin)(GL_POINTS); });
    compile(h, 2, [](const Host& g) { CALL(g, glEnd)(); });
    // The bad mode raises nothing while compiling; the GL_INVALID_ENUM comes with the call of list
    // 3 further down.
    compile(h, 3, [](const Host& g) { CALL(g, glBegin)(0x1234); });
    EXPECT_EQ(error(h), GLenum{GL_NO_ERROR});
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);

    CALL(h, glCallList)(1);  // leaves a glBegin open
    EXPECT_EQ(answer(h, GL_LIST_BASE), kUntouched);
    CALL(h, glCallList)(2);                             // ends it
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});  // the query inside
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);
    CALL(h, glCallList)(2);
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});

    CALL(h, glBegin)(GL_POINTS);
    CALL(h, glCallList)(2);
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);
    // The glBegin in list 1 is refused because one is already open, so it does not nest and the
    // one glEnd is enough.
    CALL(h, glBegin)(GL_POINTS);
    CALL(h, glCallList)(1);
    CALL(h, glEnd)();
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);

    CALL(h, glCallList)(3);
    EXPECT_EQ(error(h), GLenum{GL_INVALID_ENUM});
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);

    // List base 1 plus the byte 0 names list 1, so glCallLists too can leave a glBegin open, and a
    // direct glEnd closes it.
    CALL(h, glListBase)(1);
    const GLubyte first = 0;
    CALL(h, glCallLists)(1, GL_UNSIGNED_BYTE, &first);
    EXPECT_EQ(answer(h, GL_LIST_BASE), kUntouched);
    CALL(h, glEnd)();
    EXPECT_EQ(answer(h, GL_LIST_BASE), 1);
}

void listsRunTheirCommands(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    CALL(h, glVertexPointer)(3, GL_FLOAT, 0, kVertices);
    // Enabled beforehand, so that the list's glDisable has something to change.
    CALL(h, glEnableClientState)(GL_COLOR_ARRAY);
    compile(h, 1, [](const Host& g) {
        // glEnable and glDisable also take the array names, and unlike glEnableClientState they
        // are compiled into lists. This is how calling a list can switch arrays on and off.
        CALL(g, glEnable)(GL_VERTEX_ARRAY);
        CALL(g, glDisable)(GL_COLOR_ARRAY);
        CALL(g, glMatrixMode)(GL_PROJECTION);
        CALL(g, glListBase)(4);
    });
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_COLOR_ARRAY), 1);
    EXPECT_EQ(answer(h, GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(answer(h, GL_LIST_BASE), 0);

    CALL(h, glCallList)(1);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
    EXPECT_EQ(answer(h, GL_COLOR_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_MATRIX_MODE), GL_PROJECTION);
    EXPECT_EQ(answer(h, GL_LIST_BASE), 4);

    // Called inside glBegin/glEnd, its commands are refused one by one.
    CALL(h, glDisableClientState)(GL_VERTEX_ARRAY);
    // Both are set back first, so that a list that did run inside the glBegin would show in the
    // answers.
    CALL(h, glMatrixMode)(GL_MODELVIEW);
    CALL(h, glBegin)(GL_POINTS);
    CALL(h, glCallList)(1);
    CALL(h, glEnd)();
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_MATRIX_MODE), GL_MODELVIEW);

    // Compiled and executed: runs at once and again when called.
    compile(
        h, 2,
        [](const Host& g) {
            CALL(g, glEnable)
            (GL_NORMAL_ARRAY);
        },
        GL_COMPILE_AND_EXECUTE);
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 1);
    // Switched off again, so that the answer after the call can only come from the second run.
    CALL(h, glDisableClientState)(GL_NORMAL_ARRAY);
    CALL(h, glCallList)(2);
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 1);
}

// Client-side commands act at once even while a list is open, and leave nothing in it. The first
// half checks that they took effect, the second undoes them and calls the list, which must change
// nothing.
void clientStateIsNotCompiled(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    GLuint buffer = 0;
    CALL(h, glGenBuffers)(1, &buffer);
    CALL(h, glNewList)(1, GL_COMPILE);
    CALL(h, glEnableClientState)(GL_VERTEX_ARRAY);
    CALL(h, glVertexPointer)(2, GL_SHORT, 0, kVertices);
    CALL(h, glEnableVertexAttribArray)(1);
    CALL(h, glClientActiveTexture)(GL_TEXTURE1);
    CALL(h, glBindBuffer)(GL_ARRAY_BUFFER, buffer);
    CALL(h, glBufferData)(GL_ARRAY_BUFFER, 32, nullptr, GL_STATIC_DRAW);
    CALL(h, glPushClientAttrib)(GL_CLIENT_VERTEX_ARRAY_BIT);
    // Queries answer while a list is compiled.
    EXPECT_EQ(answer(h, GL_LIST_INDEX), 1);
    CALL(h, glEndList)();
    EXPECT_EQ(error(h), GLenum{GL_NO_ERROR});
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY_SIZE), 2);
    EXPECT_EQ(answer(h, GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE1);
    EXPECT_EQ(answer(h, GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer));
    GLint size = 0;
    CALL(h, glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(answer(h, GL_CLIENT_ATTRIB_STACK_DEPTH), 1);

    // The push came after the arrays were enabled, so the pop brings back the enabled state; the
    // arrays and the binding are therefore undone by hand before the list is called.
    CALL(h, glPopClientAttrib)();
    CALL(h, glDisableClientState)(GL_VERTEX_ARRAY);
    CALL(h, glDisableVertexAttribArray)(1);
    CALL(h, glBindBuffer)(GL_ARRAY_BUFFER, 0);
    CALL(h, glCallList)(1);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 0);
    GLint attrib = kUntouched;
    CALL(h, glGetVertexAttribiv)(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib);
    EXPECT_EQ(attrib, 0);
    EXPECT_EQ(answer(h, GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(answer(h, GL_CLIENT_ATTRIB_STACK_DEPTH), 0);
}

// Lists 100 .. 169 each call the next; the last enables the normal array.
void listsNestToTheLimit(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    for (GLuint i = 100; i < 170; ++i) {
        CALL(h, glNewList)(i, GL_COMPILE);
        if (i < 169) {
            // The next list does not exist yet when this is compiled. The name is looked up when
            // the list runs, so the lists can be made in rising order.
            CALL(h, glCallList)(i + 1);
        } else {
            CALL(h, glEnable)(GL_NORMAL_ARRAY);
        }
        CALL(h, glEndList)();
    }
    EXPECT_EQ(answer(h, GL_MAX_LIST_NESTING), 64);
    // From 105 to 169 there are 169 - 105 + 1 = 65 lists, one more than the limit, and the one cut
    // off is the one that enables the array. Starting at 106 makes exactly 64.
    CALL(h, glCallList)(105);  // 65 lists deep: the last does not run
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 0);
    CALL(h, glCallList)(106);  // 64 deep
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 1);
}

// glCallLists names lists by the type of its array, from the list base.
void callListsByType(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    const struct {
        GLuint list;
        GLenum cap;
    } lists[] = {{258, GL_NORMAL_ARRAY},    {3, GL_COLOR_ARRAY},       {4, GL_INDEX_ARRAY},
                 {259, GL_EDGE_FLAG_ARRAY}, {260, GL_FOG_COORD_ARRAY}, {65535, GL_SECONDARY_COLOR_ARRAY}};
    // Each list enables an array of its own, so the arrays found on at the end tell which lists
    // were called.
    for (const auto& l : lists) {
        CALL(h, glNewList)(l.list, GL_COMPILE);
        CALL(h, glEnable)(l.cap);
        CALL(h, glEndList)();
    }
    // The byte groups are read high byte first: {1, 2} is 1 * 256 + 2 = 258, {0, 1, 3} is 259 and
    // {0, 0, 1, 4} is 260.
    const GLubyte twoBytes[] = {1, 2}, threeBytes[] = {0, 1, 3}, fourBytes[] = {0, 0, 1, 4};
    const float floating = 3.0f;
    const GLbyte negative = -1;
    const GLushort unsignedShort = 65535;
    CALL(h, glCallLists)(1, GL_2_BYTES, twoBytes);
    CALL(h, glCallLists)(1, GL_3_BYTES, threeBytes);
    CALL(h, glCallLists)(1, GL_4_BYTES, fourBytes);
    CALL(h, glCallLists)(1, GL_FLOAT, &floating);
    CALL(h, glCallLists)(1, GL_UNSIGNED_SHORT, &unsignedShort);
    // Set only now, because the base is added to every name and would shift the calls above. Here
    // 5 + (-1) gives list 4, which also shows that GL_BYTE is signed.
    CALL(h, glListBase)(5);
    CALL(h, glCallLists)(1, GL_BYTE, &negative);
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        EXPECT_EQ(answer(h, l.cap), 1);
    }
}

// Three contexts: `first` with state and an open glBegin, `own` sharing nothing, and `sharing`
// made over `first`. Each is given a change that the others must not show, and the last part
// returns to `first` to check that nothing leaked back.
void statePerContext(const Host& h) {
    Contexts contexts(h);
    GLXContext first = contexts.first();
    CALL(h, glVertexPointer)(3, GL_FLOAT, 0, kVertices);
    CALL(h, glEnableClientState)(GL_VERTEX_ARRAY);
    const GLuint buffer = arrayBuffer(h, 64);
    compile(h, 1, [](const Host& g) { CALL(g, glEnable)(GL_NORMAL_ARRAY); });
    GLXContext own = contexts.make();
    GLXContext sharing = contexts.make(first);
    // Left open across the switches below; being inside a glBegin belongs to the context, not to
    // the thread.
    CALL(h, glBegin)(GL_POINTS);

    contexts.current(own);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 0);  // outside glBegin, arrays of its own
    EXPECT_EQ(CALL(h, glIsList)(1), GL_FALSE);
    EXPECT_EQ(CALL(h, glIsBuffer)(buffer), GL_FALSE);
    CALL(h, glEnd)();
    EXPECT_EQ(error(h), GLenum{GL_INVALID_OPERATION});
    // Looked for again in `first` at the end, where the color array must still be off.
    CALL(h, glEnableClientState)(GL_COLOR_ARRAY);

    contexts.current(sharing);
    EXPECT_EQ(CALL(h, glIsList)(1), GL_TRUE);
    EXPECT_EQ(CALL(h, glIsBuffer)(buffer), GL_TRUE);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_ARRAY_BUFFER_BINDING), 0);
    // The buffer's size comes with the shared object, but the binding does not, so it has to be
    // bound here before it can be asked.
    CALL(h, glBindBuffer)(GL_ARRAY_BUFFER, buffer);
    GLint size = 0;
    CALL(h, glGetBufferParameteriv)(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 64);
    // The list is shared, yet it acts on the context that calls it: the normal array goes on here
    // and stays off in `first`.
    CALL(h, glCallList)(1);
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 1);

    contexts.current(first);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), kUntouched);  // still inside its glBegin
    CALL(h, glEnd)();
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY), 1);
    EXPECT_EQ(answer(h, GL_COLOR_ARRAY), 0);
    EXPECT_EQ(answer(h, GL_NORMAL_ARRAY), 0);
}

// The answer is the low 16 bits of the given stride, read as signed: 40000 - 65536 = -25536, 70000
// - 65536 = 4464, and 0x7ffffff0 ends in 0xfff0, which is -16. Above the limit of 2048 GL raises
// an error but takes the stride all the same, so the error does not mean that the old value
// stayed.
void stridesAnsweredIn16Bits(const Host& h) {
    Contexts contexts(h);
    contexts.first();
    // With a buffer bound, the null pointers below are offset 0 into it.
    arrayBuffer(h, 48);
    EXPECT_EQ(answer(h, GL_MAX_VERTEX_ATTRIB_STRIDE), 2048);
    const struct {
        GLsizei given;
        GLint answered;
        GLenum error;
    } strides[] = {{2048, 2048, GL_NO_ERROR},
                   {2049, 2049, GL_INVALID_VALUE},
                   {40000, -25536, GL_INVALID_VALUE},
                   {70000, 4464, GL_INVALID_VALUE},
                   {0x7ffffff0, -16, GL_INVALID_VALUE}};
    for (const auto& s : strides) {
        SCOPED_TRACE(s.given);
        CALL(h, glVertexPointer)(3, GL_FLOAT, s.given, nullptr);
        EXPECT_EQ(error(h), s.error);
        EXPECT_EQ(answer(h, GL_VERTEX_ARRAY_STRIDE), s.answered);
        CALL(h, glNormalPointer)(GL_FLOAT, s.given, nullptr);
        EXPECT_EQ(error(h), s.error);
        EXPECT_EQ(answer(h, GL_NORMAL_ARRAY_STRIDE), s.answered);
        CALL(h, glVertexAttribPointer)(0, 3, GL_FLOAT, GL_FALSE, s.given, nullptr);
        EXPECT_EQ(error(h), s.error);
        GLint v = kUntouched;
        CALL(h, glGetVertexAttribiv)(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
        EXPECT_EQ(v, s.answered);
    }
}

struct Case {
    const char* name;
    void (*run)(const Host&);
};
// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}
// The names become part of the test names, so they must be unique and hold only letters and
// digits.
const Case kCases[] = {
    {"QueriesInsideBeginLeaveTheirOutput", queriesInsideBegin},
    {"CommandsInsideBeginChangeNothing", commandsInsideBeginChangeNothing},
    {"ListsLeaveBeginOpenOrEndIt", listsOpenAndEndBegin},
    {"ListsRunTheirCommandsWhenCalled", listsRunTheirCommands},
    {"ClientStateIsNotCompiled", clientStateIsNotCompiled},
    {"ListsNestToTheLimit", listsNestToTheLimit},
    {"CallListsNamesByType", callListsByType},
    {"StatePerContext", statePerContext},
    {"StridesAnsweredIn16Bits", stridesAnsweredIn16Bits},
};

// One X server, display and window serve all the cases, and each run makes its own contexts on
// them. The statics stay null where the setup stopped, and SetUp() turns that into a failure of
// each test.
class AsTheHostGL : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new wlntest::Xvfb;
        if (!xvfb_->running()) return;
        display_ = XOpenDisplay(xvfb_->display().c_str());
        if (display_ == nullptr) return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
        visual_ = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (visual_ == nullptr) return;
        XSetWindowAttributes w{};
        // The chosen visual may differ from the root window's, and X refuses a window whose
        // colormap does not match its visual.
        w.colormap = XCreateColormap(display_, DefaultRootWindow(display_), visual_->visual, AllocNone);
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 16, 16, 0, visual_->depth, InputOutput,
                                visual_->visual, CWColormap, &w);
    }
    static void TearDownTestSuite() {
        if (display_ != nullptr) {
            if (visual_ != nullptr) XFree(visual_);
            // Comes before the server is stopped, since Xlib ends the process when a connection
            // breaks under it. Closing also frees the window and the colormap.
            XCloseDisplay(display_);
        }
        delete xvfb_;
        display_ = nullptr;
        visual_ = nullptr;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
        ASSERT_NE(display_, nullptr);
        ASSERT_NE(visual_, nullptr);
    }

    // The table is still empty; the caller fills it from Mesa or from the model.
    Host host(const char* name) {
        Host h;
        h.name = name;
        h.display = display_;
        h.visual = visual_;
        h.window = window_;
        return h;
    }

    static wlntest::Xvfb* xvfb_;
    static Display* display_;
    static XVisualInfo* visual_;
    static Window window_;
};
wlntest::Xvfb* AsTheHostGL::xvfb_ = nullptr;
Display* AsTheHostGL::display_ = nullptr;
XVisualInfo* AsTheHostGL::visual_ = nullptr;
Window AsTheHostGL::window_ = 0;

// The cases use only non-fatal checks, so the model runs even after Mesa has disagreed, and the
// trace names the host that failed.
TEST_P(AsTheHostGL, MesaAndTheModel) {
    {
        auto mesa = std::make_unique<Host>(host("Mesa"));
        for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
            // The prefix also matches the glX names, which the contexts need.
            if (std::strncmp(opNames[op], "gl", 2) == 0) {
                mesa->table[op] = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(opNames[op]));
            }
        }
        SCOPED_TRACE("Mesa");
        GetParam().run(*mesa);
    }
    {
        auto model = std::make_unique<Host>(host("the model"));
        wlntest::HostGLModel gl;
        gl.install(model->table);
        SCOPED_TRACE("the model");
        GetParam().run(*model);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AsTheHostGL, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// On the model alone: GL answers the stride cut but reads with the whole of
// it, so that an element past a buffer's store is read (and reported) by the
// stride that was given. The report says what lists made GL read there.
TEST(HostGLModelDraws, StepByTheStrideGiven) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement that should die, so everything before it is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Host h;
    h.name = "the model";
    wlntest::HostGLModel gl;
    gl.install(h.table);
    gl.createCurrentContext(1);
    arrayBuffer(h, 48);
    CALL(h, glVertexPointer)(3, GL_FLOAT, 0x7ffffff0, nullptr);
    compile(h, 1, [](const Host& g) { CALL(g, glEnable)(GL_VERTEX_ARRAY); });
    compile(h, 2, [](const Host& g) { CALL(g, glBegin)(GL_POINTS); });
    // The array is enabled through a list so that the later report can name list 1 as its cause.
    CALL(h, glCallList)(1);
    EXPECT_EQ(answer(h, GL_VERTEX_ARRAY_STRIDE), -16);
    CALL(h, glArrayElement)(0);
    // One vertex reads bytes 0 to 12 of 48 and passes. A second starts at 2147483632 and ends 12
    // bytes on at 2147483644, as the report below says; stepping by the answered -16 would give
    // other numbers.
    CALL(h, glDrawArrays)(GL_POINTS, 0, 1);
    // Under the address sanitizer the line comes first, then its own report
    // on the first byte past the store.
    EXPECT_DEATH(CALL(h, glDrawArrays)(GL_POINTS, 0, 2),
                 "glDrawArrays reads bytes 0 to 2147483644 of buffer 1, which holds 48 "
                 "\\(stride 2147483632, which GL answers as -16\\)");
    // Opens a glBegin in this process too, so it must follow the glDrawArrays checks, which would
    // be refused inside one. glArrayElement is allowed there.
    CALL(h, glCallList)(2);
    EXPECT_DEATH(CALL(h, glArrayElement)(1),
                 "reads bytes 2147483632 to 2147483644 of buffer 1(.|\n)*inside a glBegin that list 2 ran; "
                 "enabled arrays: vertex \\(by list 1\\) \\(buffer 1\\)");
}

}  // namespace
