// The render server program: start-up from the environment and the wall file,
// transport and table binding, and the receive-and-decode loop.
#pragma once

#include <cstdio>

#include "kelList.h"

// The whole program; returns 0 after the end of the stream. Failures before the
// loop end the process with exit (status 20 for the configuration and the
// transport, 1 for the GL library and the plug-ins).
int wlnServerMain(int argc, char** argv);

// Appends to hosts a heap copy of the host part of every entry of a wall file:
// lines whose first non-blank character exists and is not '#' and that hold a
// ':'; the text before the first ':', without surrounding blanks.
void wlnReadWallHosts(FILE* wall, kelList<char*>& hosts);
