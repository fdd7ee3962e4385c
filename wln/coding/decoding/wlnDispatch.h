// Command dispatch: the decoder table and the decode loop.
#pragma once

#include "kelTypes.h"
#include "wlnOpcodes.h"

// A decoder takes the position of its command's first argument byte (after the
// 16-bit opcode) and the end of the buffer, and returns the position after its
// last argument. It returns nullptr when the command does not fit in the buffer
// (after reporting it with an "Attention WLN: " line): the decode loop then
// drops the rest of the buffer.
typedef char* (*glWrapper)(char* p, char* end);

// Decoder of each opcode; writable because start-up installs a few of its own.
extern glWrapper glWrappers[NUM_GL_FUNCTIONS];

// Ring of recently decoded opcodes and the index of the current command of the
// buffer (-1 before the first); diagnostics only.
extern kelUINT32 lastOps[100];
extern kelINT32 lastOpsKnt;

// Decodes a whole buffer. True when decoding ended exactly at the end or was
// cut short by a bad opcode; false after an end mismatch or a dropped command.
bool decodeBuffer(char* begin, kelINT32 length);

// The fatal stub: reports an unresolved call and ends the program with status 1.
[[noreturn]] char* _undefinedFunction(char* p, char* end);

// Reports a command of opcode op that would pass the end of its buffer and
// returns nullptr, the decoders' "drop the rest" result.
char* wlnCommandOverrun(int op, kelINT64 needed, kelINT64 left);

// The decoders of the ordinary entry points at a given pointer width of the
// stream (4 or 8), for every opcode of family ORD (nullptr elsewhere). The
// table above uses the width of this build; tests use both.
const glWrapper* wlnOrdinaryDecoders(int pointerWidth);
