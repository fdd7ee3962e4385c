// The render options of wln_enable: eleven fixed-size text values, their
// defaults, and the command-line scan that overrides them.
//
// Every value lives in a 1024-byte buffer (1023 characters and the NUL). The
// scan refuses a value that would not fit before anything is published, so a
// value is never cut short; the values are otherwise used as given.
#pragma once

#include <cstddef>
#include <cstdio>

namespace wlnenable {

constexpr size_t kValueSize = 1024;

struct Options {
    char display[kValueSize];
    char wall[kValueSize];
    char transport[kValueSize];
    char sync_val[kValueSize];
    char ptr_val[kValueSize];
    char wsel_val[kValueSize];
    char crend_val[kValueSize];
    char laddr_val[kValueSize];
    char swap_val[kValueSize];
    char mpicomm_val[kValueSize];
    char mpibin_val[kValueSize];
    bool displayGiven = false;  // -display was on the command line
};

using Field = char (Options::*)[kValueSize];

// Copies text into a value; false (value unchanged) when it does not fit.
bool setValue(Options& o, Field f, const char* text);

// The defaults; display is the DISPLAY variable (empty when unset).
void setDefaults(Options& o);

// The value set by a command-line option ("-wall"), or null for an unknown name.
Field optionField(const char* name);

enum class ScanResult {
    Go,        // carry on with the merged values
    Help,      // -h or --help: the help was printed, exit 0
    TooLarge,  // a value longer than 1023 characters: exit 0 before publishing
};

// Scans argv[0..argc) (the program name too) as the command line; warnings and
// errors go to err, the help to out.
ScanResult scanArguments(int argc, const char* const* argv, Options& o, FILE* out, FILE* err);

void printHelp(FILE* out);

// The values the render side reads as one of a few: -sync 0 to 3, -transport
// OPENMPI, MPI or SOCKET. False, after a message on err, for any other.
bool checkValues(const Options& o, FILE* err);

}  // namespace wlnenable
