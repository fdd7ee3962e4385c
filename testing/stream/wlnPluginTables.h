// The two tables the render server hands an overload plug-in, as a test
// fixture: the live table and the real-GL table, both filled with recording
// functions, each call tagged with the table it reached. The few queries a
// plug-in asks answer from one settable state, shared like the GL state behind
// both tables: where it runs (QVGetDisplayName), the current context, the
// matrix mode and projection stack depth (kept up to date by glMatrixMode,
// glPushMatrix and glPopMatrix of either table), the matrices, the point size
// and the bound vertex program. glViewport is recorded with its arguments.
#pragma once

#include <cstdint>

#include "wlnOpTables.h"
#include "wlnRecordingTable.h"

namespace wlntest {

enum { kLiveTable = 0, kRealTable = 1 };

struct PluginGLState {
    const char* displayName = nullptr;  // null: the system information is missing
    uintptr_t context = 1;              // what glXGetCurrentContext answers
    int matrixMode = 0x1700;            // GL_MODELVIEW
    int projectionDepth = 1;
    int underflows = 0;     // projection pops at depth 1
    double projection[16];  // column-major; identity after a reset
    double modelview[16];
    float pointSize = 1.0f;
    int programBinding = 0;  // GL_PROGRAM_BINDING_ARB
};

// The state behind both tables; fillPluginTables resets it.
PluginGLState& pluginGL();

// Fills both tables and clears the recording.
void fillPluginTables(wlnProc* live, wlnProc* real);

}  // namespace wlntest
