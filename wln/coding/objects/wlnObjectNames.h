// Decoders of the calls that create, delete and use queries, shaders,
// programs, renderbuffers and framebuffers under the application's names,
// and the overloads that translate those names for the ordinary decoders.
#pragma once

#include "wlnOpTables.h"

char* _glGenQueries(char* p, char* end);
char* _glDeleteQueries(char* p, char* end);
char* _glGenProgramsARB(char* p, char* end);
char* _glDeleteProgramsARB(char* p, char* end);
char* _glGenRenderbuffersEXT(char* p, char* end);
char* _glDeleteRenderbuffersEXT(char* p, char* end);
char* _glGenFramebuffersEXT(char* p, char* end);
char* _glDeleteFramebuffersEXT(char* p, char* end);
char* _glRequestResidentProgramsNV(char* p, char* end);
char* _glCreateProgram(char* p, char* end);
char* _glCreateShader(char* p, char* end);
char* _glDeleteProgram(char* p, char* end);
char* _glDeleteShader(char* p, char* end);
char* _glAttachShader(char* p, char* end);
char* _glDetachShader(char* p, char* end);
char* _glCompileShader(char* p, char* end);
char* _glLinkProgram(char* p, char* end);
char* _glUseProgram(char* p, char* end);
char* _glValidateProgram(char* p, char* end);
char* _glBindAttribLocation(char* p, char* end);
char* _glBindFragDataLocationEXT(char* p, char* end);
char* _glShaderSource(char* p, char* end);
char* _glBindProgramARB(char* p, char* end);
char* _glLoadProgramNV(char* p, char* end);
char* _glExecuteProgramNV(char* p, char* end);
char* _glFramebufferRenderbufferEXT(char* p, char* end);

// Writes the name-translating overloads (glIsProgram, glBindFramebufferEXT
// and the like) into an entry-point table; start-up puts them into the live one.
void wlnInstallObjectOverloads(wlnProc* table);
