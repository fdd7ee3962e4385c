/*
 * Reports X errors on stderr and counts them for the whole process, whichever display they came
 * from. A caller takes wlnXErrorCount before its requests and passes it to wlnXErrorSince
 * afterwards.
 */
#include "wlnXErrors.h"

#include <cstdio>

namespace {

unsigned long errorCount = 0;
bool installed = false;

int reportXError(Display* display, XErrorEvent* e) {
    char text[256] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    char number[16];
    snprintf(number, sizeof number, "%d", e->request_code);
    char request[128] = "";
    // The database is keyed by the request code as text; the same text is the default when no name
    // is found.
    XGetErrorDatabaseText(display, "XRequest", number, number, request, sizeof request);
    fprintf(stderr, "WLN Error: X error in request %s (minor %d): %s, resource 0x%lx\n", request, e->minor_code, text,
            static_cast<unsigned long>(e->resourceid));
    ++errorCount;
    return 0;
}

}  // namespace

void wlnInstallXErrorHandler() {
    if (installed) return;
    installed = true;
    XSetErrorHandler(&reportXError);
}

unsigned long wlnXErrorCount() {
    return errorCount;
}

bool wlnXErrorSince(Display* display, unsigned long before) {
    // Errors arrive asynchronously, so without this round trip the count could still be old.
    XSync(display, False);
    return errorCount != before;
}
