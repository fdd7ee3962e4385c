#include "wlnOpTables.h"

#include "wlnDispatch.h"

wlnProc glOpTable[NUM_GL_FUNCTIONS];
wlnProc system_glOpTable[NUM_GL_FUNCTIONS];
wlnProc defaultOpTable[NUM_GL_FUNCTIONS];
wlnProc backupOpTable[NUM_GL_FUNCTIONS];

bool isClient = false;

namespace {

// Until the tables are bound every slot leads to the fatal stub, never to a
// null pointer.
struct FatalFill {
    FatalFill() {
        for (wlnProc& slot : glOpTable) {
            slot = reinterpret_cast<wlnProc>(&_undefinedFunction);
        }
    }
} fatalFill;

}  // namespace
