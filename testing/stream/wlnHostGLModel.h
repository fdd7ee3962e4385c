// A small model of the host GL and GLX, for the fuzz targets and for tests
// that want a host GL which answers: the state the render server asks GL about
// (enables, array pointers and the buffers they live in, buffer objects with
// their sizes and contents, list names, render mode with its selection and
// feedback buffers, contexts and the current one) is kept and answered as GL
// keeps and answers it, and a call GL refuses changes nothing. The model is no
// renderer; it draws nothing and keeps no matrices or textures.
//
// It answers what the host GL answers, not what the server would like to
// hear, since the server's bounds must hold against the former:
// - State is per GLX context: arrays, enables, the client attribute stack,
//   bindings, glBegin/glEnd. Buffer objects and lists are shared only by
//   contexts created to share.
// - Between glBegin and glEnd GL refuses everything but the vertex calls,
//   glEnd and the list calls: a query leaves its output as it was, an
//   enable, pointer call or draw changes nothing; a glBegin inside and a
//   glEnd outside are errors that change nothing.
// - A list runs its compiled commands when it is called: capabilities (the
//   array ones, which glEnable takes, too), glBegin and glEnd (a list may
//   leave a glBegin open, or end one opened before it), nested calls to the
//   nesting limit, and draws. Client state (pointers, client-state enables,
//   bindings, buffer data, the client attribute stack) is never compiled and
//   changes at once, also while a list is compiled.
// - A stride is answered as GL keeps it for its queries, in 16 bits
//   (0x7ffffff0 reads back as -16), while a draw steps by the whole stride.
//
// What the model must get right is the memory GL touches on the server's
// behalf, because that is where a server fault becomes a crash on a real wall:
// a draw reads every element of every enabled array that it covers (from the
// buffer object's store or from the client pointer), glGetBufferSubData and
// the selection and feedback buffers are written, a mapped buffer is the store
// itself, and every array and list argument GL reads is read. Under the
// address sanitizer a server that lets a draw reach past its copy of an array,
// or hands GL memory it has freed, makes the model touch that memory and the
// sanitizer reports it. Reads and writes stay within what GL may touch for the
// call, so that a report means the server let something through that GL would
// misuse.
//
// Three faults are no access of the server's memory, and are reported through
// the fault handler: a read past a buffer object's store (the first byte past
// it is also touched, so that the sanitizer shows the store), a draw of data
// that a stream of the other byte order gave a buffer and that was never
// rewritten in this host's order (setForeignData), and a range of list names
// so large that GL would walk or allocate it for seconds.
//
// Hardest part: the byte-order check must be true. A byte taken from a swapped
// stream counts as foreign until something writes it again (a mapping that
// changes it, glBufferSubData from a stream of this host's order); a draw
// reports an element only when every byte of one of its values is foreign and
// reversing the value would change it. glArrayElement is not checked, as the
// server converts nothing for it.
//
// One model at a time; the entry points find it through a static pointer. Not
// thread-safe, as GL's state is per thread.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstddef>
#include <memory>

#include "wlnOpTables.h"

namespace wlntest {

class HostGLModel {
public:
    HostGLModel();
    ~HostGLModel();
    HostGLModel(const HostGLModel&) = delete;
    HostGLModel& operator=(const HostGLModel&) = delete;

    // Writes the model's entry points into table (GL and GLX alike); a slot
    // the model does not model keeps what it holds. A query of state the model
    // does not keep leaves the caller's memory as it was.
    void install(wlnProc* table);

    // Forgets every context, buffer and list: GL as just loaded. Memory that
    // GL was given (selection buffers) is not touched.
    void reset();

    // While set, the data glBufferData and glBufferSubData take is in the
    // other byte order than this host's (a stream of the other byte order).
    void setForeignData(bool foreign);

    // A context made current on `drawable`, as after glXMakeCurrent.
    GLXContext createCurrentContext(GLXDrawable drawable);

    // The fault handler gets one line; the default prints it with a stack
    // trace and aborts.
    using FaultHandler = void (*)(const char* what);
    static void setFaultHandler(FaultHandler handler);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace wlntest
