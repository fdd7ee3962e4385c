// Loader of the overload plug-ins: shared libraries whose "Overload" entry
// replaces slots of the live entry-point table, keeping what it replaced so
// that later plug-ins wrap earlier ones.
#pragma once

#include "kelLibLoader.h"
#include "wlnOpTables.h"

// The plug-in entry, exported by every overload plug-in.
extern "C" typedef int (*wlnOverloadEntry)(wlnProc* liveTable, wlnProc* realTable);

// One slot per line of the list file; comment and blank lines keep theirs null.
constexpr int kMaxOverloadHandles = 256;
extern kelLibLoader* overloadHandles[kMaxOverloadHandles];
extern int numOverloadHandles;
extern int overloadsLoaded;   // a list file was read to its end
extern int overloadsEnabled;  // its plug-ins are active in glOpTable

// The built-in plug-ins and their configuration files (set at configure time;
// writable so that a test build can point them elsewhere before loading).
extern const char* wlnGoogleEarthPluginPath;
extern const char* wlnGoogleEarthConfigPath;
extern const char* wlnStereoPluginPath;
extern const char* wlnStereoConfigPath;

// (Re)loads the built-in plug-ins the mode flags ask for, then every plug-in of
// the list file (null: the file named by WLN_OVERLOAD_FILE, if any). Ends the
// program with status 1 when the list file or one of its plug-ins fails.
void loadOverloads(const char* listFile);

// Loads one plug-in and runs its entry; null (after a message) when the library
// does not open or has no entry.
kelLibLoader* loadOverloadFile(const char* path);

void loadStereoOverload();
void loadGoogleEarthOverload();

// Closes the list file's plug-ins and restores glOpTable from defaultOpTable.
void unloadOverloads();

// Switches the list file's plug-in overloads off, or on again.
void toggleOverloads();
