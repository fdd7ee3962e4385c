// The buffer-object state of a host GL, for decoder tests on the recording
// table: which buffer is bound to each target and the size and usage of each
// buffer, kept the way GL keeps them (a bind or glBufferData GL would refuse
// changes nothing), and answered to glGetIntegerv and glGetBufferParameteriv;
// likewise the client texture unit (glClientActiveTexture) among the host's
// units.
// Each entry point also goes on to what its slot held before, so the calls
// are still recorded (or faked by the test).
#pragma once

#include <GL/gl.h>

#include <map>

#include "wlnOpTables.h"

namespace wlntest {

// The name GL answers the buffer bound to target under (GL_ARRAY_BUFFER_BINDING
// for GL_ARRAY_BUFFER, ...); 0 for a target this host lacks.
GLenum bufferBindingQuery(GLenum target);

class FakeBufferHost {
public:
    // Installs the fakes in glOpTable; one instance at a time.
    FakeBufferHost();
    ~FakeBufferHost();
    FakeBufferHost(const FakeBufferHost&) = delete;
    FakeBufferHost& operator=(const FakeBufferHost&) = delete;

    // While set, GL takes no bind (as without a current context).
    bool refuseBinds = false;
    // Buffer name bound to each binding name (GL_ARRAY_BUFFER_BINDING, ...).
    std::map<GLenum, GLuint> bound;
    struct Buffer {
        long long size = 0;
        GLenum usage = GL_STATIC_DRAW_ARB;
    };
    std::map<GLuint, Buffer> buffers;
    // The client texture unit and the units the host has.
    int clientUnit = 0;
    int textureUnits = 8;

    // Binds as GL would, without a decoder: for tests that set the server's
    // variables themselves.
    void bind(GLenum target, GLuint name);

    static FakeBufferHost* current;
    wlnProc saved[5];
};

}  // namespace wlntest
