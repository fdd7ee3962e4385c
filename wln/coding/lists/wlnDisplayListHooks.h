// Display lists as the rest of the server meets them: the main loop's hooks
// around each buffer, the replay flag that answering decoders test, and the
// calls of the list overloads, the tiling overloads and the context decoders.
//
// A list the application compiles is compiled by the host GL and, in
// parallel, recorded as the stream bytes between glNewList and glEndList. A
// list whose commands need the server's overloads at call time (tile
// projection, raster position, viewport scaling, attribute stack, bitmaps) is
// marked for replay and keeps its bytes; calling it decodes them again with
// gCallingDisplayList set. Every other list is called as the host's GL list.
//
// Main (decode) thread only.
#pragma once

// The replay flag gCallingDisplayList lives below, with the hook that marks the
// list being compiled.
#include "wlnListReplay.h"

// The main loop calls these around every buffer it decodes, the second one
// also when the buffer changed or ended the recording, and before the buffer
// goes back to the transport: no recording keeps a position into a buffer
// after that.
void wlnDisplayListBufferBegin(char* begin, char* end);
void wlnDisplayListBufferEnd(char* end);

// Recording mode of the list the context compiles (GL_COMPILE or
// GL_COMPILE_AND_EXECUTE), 0 when it compiles none.
int display_list_mode(GLXContext ctx);

// Marks the list the context compiles for replay through the decoders.
void mark_display_list_replay(GLXContext ctx);

// Calls a list: its recorded command bytes through the decoders when its
// replay depends on the server's overloads, otherwise the host's glCallList.
// False when the call was dropped because the replays nest too deep: the
// caller's loop over further lists ends then (the whole outermost call goes).
bool call_display_list(GLXContext ctx, unsigned int list);

// Forgets the recordings of the lists first .. first + range - 1. Only lists
// that were recorded are visited, so a huge range costs nothing.
void delete_display_lists(unsigned int first, int range);

// GL visits every name of a glGenLists or glDeleteLists range one by one: a
// range of more names than this is refused with a message.
constexpr int kMaxListRange = 1 << 20;

// Names first .. first + count - 1 may name lists of the host's GL from now
// on (glGenLists, glNewList, glXUseXFont).
void note_display_list_names(unsigned int first, long long count);

// The highest name that ever named a list of the host's GL; 0 when none did.
unsigned int highest_display_list_name();

// Runs a list the host's GL compiled (not replayed). The server's record of
// the arrays sets it to run the list through the record; by default it calls
// the host's glCallList.
extern void (*wlnCallHostList)(unsigned int list);
// Whether GL compiles `list` now, after glNewList: only a list GL compiles is
// recorded. By default true.
extern bool (*wlnHostCompilesList)(unsigned int list);

// Forgets the list state of a local context that is being destroyed, so that
// a context later created with the same handle starts clean.
void forget_display_list_context(GLXContext ctx);
