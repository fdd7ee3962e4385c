// wln_enable: records the wall-rendering options of one X display as root-window
// properties and in the user's preferences file, and hands them to the
// installation's check script.
//
// Order matters to users: the query program may stop the tool before anything
// else happens; preferences are merged before the command line; nothing is
// published when a value is too long; the check script runs after the
// properties are written; the preferences file is rewritten last.
#pragma once

namespace wlnenable {

// Installation files the tool uses; fixed at build time.
struct Paths {
    const char* queryProgram;  // looked up on PATH
    const char* checkScript;   // absolute path
    const char* defaultPrefs;  // the installation's preferences file
};

// The whole program; returns the exit status.
int run(int argc, char** argv, const Paths& paths);

}  // namespace wlnenable
