// The viewer's own window, found by the beginning of its name: the title given,
// or "VNC: " when it is empty. The tree is searched depth first, children in the
// server's order, down to 8 levels below the root; from the match the search
// goes down twice to the first child. 0 (after a hint on standard error) when
// nothing matches.
#pragma once

typedef struct _XDisplay Display;

unsigned long farendFindViewerWindow(Display* display, const char* viewerTitle);
