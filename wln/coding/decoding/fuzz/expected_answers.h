// The answers the application side waits for after a command, where the call
// itself fixes them: a result of the entry point's return type, a fixed
// number of values, or as many bytes as an argument asks for (the size of
// glGetBufferSubData). The application side reads exactly these and nothing
// else, so a server that answers anything else is out of step with it.
//
// Answers whose size follows a parameter name's table (the glGet family and
// its kind) or the server's state (strings, logs, hit records) are left out:
// their size is not the call's to fix.
#pragma once

#include <vector>

struct ExpectedAnswer {
    int kind;  // ServerTransport::SMPI_SEND_FIXED or SMPI_GATHER_FIXED
    int length;
};

// The answers of the command `op` whose arguments start at args (in the
// stream's byte order, pointer-sized fields of wordBytes). False when they are
// not known here, or the arguments pass end, or the size asked for is one
// that no transport can carry.
bool expectedAnswers(int op, const char* args, const char* end, int wordBytes, std::vector<ExpectedAnswer>* out);
