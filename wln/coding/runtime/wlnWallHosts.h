// The render servers' host list: the pixel node's entry first when pixel
// streaming is on, then the host part of every entry of the wall file that
// WLN_DISPLAY names. The transport learns from it how many servers there are
// and where they run.
#pragma once

#include <cstdio>

#include "kelList.h"

// Fills hosts with heap copies (free with wlnFreeHosts). False, after the
// message, when WLN_DISPLAY is unset, its file does not open or one of its
// entries is not of the wall file's form.
bool wlnCollectHosts(kelList<char*>& hosts);

// Appends to hosts a heap copy of the host part of every entry of a wall file:
// lines whose first non-blank character exists and is not '#'; the text before
// the first ':', without surrounding blanks. False, after a message naming the
// file (`name`), the line and what was expected, at the first entry that is not
// of the wall file's form; false after a message naming the file when the list
// ends up empty (no pixel node's entry before, and no entry in the file).
bool wlnReadWallHosts(FILE* wall, const char* name, kelList<char*>& hosts);

void wlnFreeHosts(kelList<char*>& hosts);
