// The wall configuration file: one entry per render server, giving its tile's
// X display and where the tile lies in the wall.
//
//   # comment
//   host:D.S  wallW wallH  tileX tileY tileW tileH  word [xOffset yOffset]
//
// A line is an entry when its first non-blank character exists and is not '#'.
// The display token runs from the first non-blank character to the first
// blank, tab or line end after its ':'; ".S" may be missing (screen 0). The
// fields follow in order; missing ones stay 0. An entry may end after the
// display or after the tile's origin; anywhere else before the word it is cut
// short. Tile width 0 means "the size of the X screen". Only a word beginning
// with 'p' is followed by the two window offsets, and only both together count.
//
// The file is outside input: the word is read with a bound, and nothing here
// trusts a count or a field beyond the text it was given.
#pragma once

#include <cstddef>
#include <cstdio>

// One parsed entry. `display` points into the line it was parsed from.
struct WallEntry {
    const char* display;   // first non-blank character of the line
    size_t displayLength;  // up to the end of the display token
    int screen;
    int wallWidth, wallHeight;
    float tileX, tileY, tileWidth, tileHeight;
    int xOffset, yOffset;
};

// True when the line is an entry (not blank, not a comment).
bool wlnIsWallEntry(const char* line);

// Parses an entry. False when the line has no ':' (not a display string).
bool wlnParseWallEntry(const char* line, WallEntry* entry);

// The form of an entry, as messages give it.
extern const char wlnWallEntryForm[];

// Checks an entry's form before a server relies on it: the display token holds
// a ':', every field present is a number (the tile's fields may have a
// fraction) and the entry is not cut short. False with what was expected, and
// what was found, in `why`.
bool wlnCheckWallEntry(const char* line, char* why, size_t whySize);

// The entry (0-based) that the render server of this transport index takes:
// the pixel node, when the run has one, is index 0 and takes none.
int wlnWallEntryIndex(int serverIndex, bool hasPixelNode);

// Reads entry k of the file as a heap string (the whole line as read, line
// end included). Null when the file holds fewer entries; *entries then tells
// how many it holds.
char* wlnReadWallEntry(FILE* file, int k, int* entries);
