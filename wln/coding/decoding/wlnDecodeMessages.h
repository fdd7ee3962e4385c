// Every message of the decoding core, in one place: the decode loop, the
// decoders' bounds, the stubs and the byte-order services. Each function writes
// one message to standard error exactly as the server's documents give it.
#pragma once

namespace wln::say {

// The fatal stub (both lines).
void unresolvedCall();
// A command that would pass the end of its buffer.
void commandOverrun(const char* name, long long missing, long long left);
void unsupportedCall(const char* name);
void localOnlyCall(const char* name);
// The diagnostic stub: where and line of the statement.
void shouldNeverGetHere(const char* where, int line);
void opcodeCut();
void badOpcode(int op, int count);
void decoderWentBack(const char* name, long long bytes);
void decoderMissedTheEnd(const void* p, const void* end, int op);
void unknownType(const char* where, unsigned int type);
// An unknown pname, in the two lines of the GL 1.0 and 1.1 decoders ("pname")
// or of later ones ("param" and its position).
void unknownPname(const char* name, unsigned int pname);
void unknownParam(const char* name, int index, unsigned int pname);

}  // namespace wln::say
