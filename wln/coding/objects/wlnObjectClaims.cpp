// The claim table of the object decoders: buffer and query objects, object
// names, client vertex arrays and draws.
#include "wlnBufferObjects.h"
#include "wlnClaims.h"
#include "wlnClientArrays.h"
#include "wlnObjectNames.h"

namespace {

// Template argument of the four decoders instantiated with it below: glBufferData,
// glBufferSubData, glVertexArrayRangeNV and glPixelDataRangeNV. The other rows name plain
// functions, so a change of width reaches those four alone. Args::pointer is instantiated for 4
// and 8 only; a decoder that reads through it links with no other width.
constexpr int W = kClaimWordBytes;

// Each row pairs an entry point with the decoder of its command, so a decoder that is renamed or
// turned into a template must be changed here too. The entry points replaced in
// wlnInstallObjectOverloads, such as glIsQuery and glBindFramebufferEXT, have no row on purpose of
// this split: their ordinary decoders stay in charge, and only the function those call is
// exchanged. Giving one of them a row as well would handle its names in two places.
const wlnClaim kObjectClaims[] = {
    // Buffer and query objects
    WLN_CLAIM(glBindBuffer, _glBindBuffer),
    WLN_CLAIM(glGenBuffers, _glGenBuffers),
    WLN_CLAIM(glBufferData, _glBufferData<W>),
    WLN_CLAIM(glBufferSubData, _glBufferSubData<W>),
    WLN_CLAIM(glMapBuffer, _glMapBuffer),
    WLN_CLAIM(glBeginQuery, _glBeginQuery),
    WLN_CLAIM(glGetQueryObjectuiv, _glGetQueryObjectuiv),
    WLN_CLAIM(glGetQueryObjectiv, _glGetQueryObjectiv),
    WLN_CLAIM(glGetQueryObjecti64vEXT, _glGetQueryObjecti64vEXT),
    WLN_CLAIM(glGetQueryObjectui64vEXT, _glGetQueryObjectui64vEXT),
    // Object names
    WLN_CLAIM(glGenQueries, _glGenQueries),
    WLN_CLAIM(glDeleteQueries, _glDeleteQueries),
    WLN_CLAIM(glGenProgramsARB, _glGenProgramsARB),
    WLN_CLAIM(glDeleteProgramsARB, _glDeleteProgramsARB),
    WLN_CLAIM(glGenRenderbuffersEXT, _glGenRenderbuffersEXT),
    WLN_CLAIM(glDeleteRenderbuffersEXT, _glDeleteRenderbuffersEXT),
    WLN_CLAIM(glGenFramebuffersEXT, _glGenFramebuffersEXT),
    WLN_CLAIM(glDeleteFramebuffersEXT, _glDeleteFramebuffersEXT),
    WLN_CLAIM(glRequestResidentProgramsNV, _glRequestResidentProgramsNV),
    WLN_CLAIM(glCreateProgram, _glCreateProgram),
    WLN_CLAIM(glCreateShader, _glCreateShader),
    WLN_CLAIM(glDeleteProgram, _glDeleteProgram),
    WLN_CLAIM(glDeleteShader, _glDeleteShader),
    WLN_CLAIM(glAttachShader, _glAttachShader),
    WLN_CLAIM(glDetachShader, _glDetachShader),
    WLN_CLAIM(glCompileShader, _glCompileShader),
    WLN_CLAIM(glLinkProgram, _glLinkProgram),
    WLN_CLAIM(glUseProgram, _glUseProgram),
    WLN_CLAIM(glValidateProgram, _glValidateProgram),
    WLN_CLAIM(glBindAttribLocation, _glBindAttribLocation),
    WLN_CLAIM(glBindFragDataLocationEXT, _glBindFragDataLocationEXT),
    WLN_CLAIM(glShaderSource, _glShaderSource),
    WLN_CLAIM(glBindProgramARB, _glBindProgramARB),
    WLN_CLAIM(glLoadProgramNV, _glLoadProgramNV),
    WLN_CLAIM(glExecuteProgramNV, _glExecuteProgramNV),
    WLN_CLAIM(glFramebufferRenderbufferEXT, _glFramebufferRenderbufferEXT),
    // Client vertex arrays and draws
    WLN_CLAIM(glVertexPointer, _glVertexPointer),
    WLN_CLAIM(glColorPointer, _glColorPointer),
    WLN_CLAIM(glSecondaryColorPointer, _glSecondaryColorPointer),
    WLN_CLAIM(glNormalPointer, _glNormalPointer),
    WLN_CLAIM(glIndexPointer, _glIndexPointer),
    WLN_CLAIM(glFogCoordPointer, _glFogCoordPointer),
    WLN_CLAIM(glEdgeFlagPointer, _glEdgeFlagPointer),
    WLN_CLAIM(glTexCoordPointer, _glTexCoordPointer),
    WLN_CLAIM(glVertexAttribPointer, _glVertexAttribPointer),
    WLN_CLAIM(glVertexAttribPointerARB, _glVertexAttribPointerARB),
    WLN_CLAIM(glVertexAttribIPointerEXT, _glVertexAttribIPointerEXT),
    WLN_CLAIM(glWeightPointerARB, _glWeightPointerARB),
    WLN_CLAIM(glMatrixIndexPointerARB, _glMatrixIndexPointerARB),
    WLN_CLAIM(glDrawArrays, _glDrawArrays),
    WLN_CLAIM(glDrawArraysInstancedEXT, _glDrawArraysInstancedEXT),
    WLN_CLAIM(glDrawElements, _glDrawElements),
    WLN_CLAIM(glDrawElementsInstancedEXT, _glDrawElementsInstancedEXT),
    WLN_CLAIM(glDrawRangeElements, _glDrawRangeElements),
    WLN_CLAIM(glClientActiveTexture, _glClientActiveTexture),
    WLN_CLAIM(glVertexArrayRangeNV, _glVertexArrayRangeNV<W>),
    WLN_CLAIM(glPixelDataRangeNV, _glPixelDataRangeNV<W>),
};

}  // namespace

// The array sits in an unnamed namespace and cannot be named from another file, so its rows are
// reached through what this line defines. The line therefore stays outside that namespace.
WLN_CLAIM_TABLE(wlnObjectClaims, "objects", kObjectClaims);
