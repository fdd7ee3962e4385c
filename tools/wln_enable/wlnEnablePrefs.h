// The per-user preferences file of wln_enable: one line of XML in the home
// directory, read before the command line and rewritten at the end.
//
// The reader is a small scanner for the file this tool writes, not an XML
// parser: it steps from '<' to '<', takes the elements it knows and ignores the
// rest. Every loop ends at end of file, and a tag or value that would not fit a
// value buffer is passed over rather than cut.
#pragma once

#include <cstdio>
#include <string>

#include "wlnEnableOptions.h"

namespace wlnenable {

// "<home>/.wlnprefs", or empty when there is no usable home (unset, empty, or
// longer than 259 characters): then the tool works without a preferences file.
std::string preferencesPath(const char* home);

// Opens the user's file for reading. When it is missing, the installation's
// default is copied to it first ("Read Error"/"Write Error" on out end the
// copy); null when neither can be had ("Cannot find WLN Preferences file, check
// installation" on out when the default is missing too).
FILE* openPreferences(const std::string& path, const char* installDefault, FILE* out);

// Merges the stored values into o.
void readPreferences(FILE* in, Options& o);

// Writes the values as the file's single line; false when the write fails.
bool writePreferences(FILE* out, const Options& o);

}  // namespace wlnenable
