// The display-list recorder: the table of recorded lists, the per-context
// recording state, and replay.
//
// Recording keeps the bytes as they arrived: decoders convert some arrays in
// place, so bytes copied after decoding would be converted a second time on
// replay. The recorder therefore copies a buffer before it is decoded (the
// whole buffer when a recording is open at its start, the rest of it from the
// first glNewList otherwise) and cuts the pieces of a list out of that copy:
// a piece from after glNewList's arguments, or from the start of a buffer, up
// to the glEndList opcode or the buffer's end. A list gets one chunk per
// buffer it spans. Replay decodes a fresh copy of each chunk, so that the
// recorded bytes stay as they arrived however often a list is called.
//
// Hardest part: pieces of several contexts may be open in one buffer, and a
// context switch may leave a piece open on a context that is no longer
// current; every open piece is closed when the buffer ends, before the buffer
// goes back to the transport. Replays nest (a list calls another); a list
// that calls itself stops at a fixed depth with a message.
//
// Main (decode) thread only.
#pragma once

#include <cstddef>

#include "kelTypes.h"
#include "wlnDisplayListHooks.h"

// One recorded piece of a list: the bytes of one buffer.
struct DisplayListChunk {
    DisplayListChunk* next;
    int count;
    char bytes[];
};

struct DisplayList {
    kelUINT32 id;
    int replay;         // non-zero: calls replay the recorded bytes
    bool open;          // a piece is open in the buffer being decoded
    std::size_t start;  // where the open piece begins in the buffer's copy
    DisplayList* previous;
    DisplayList* next;
    DisplayListChunk* first;
    DisplayListChunk* last;
};

// Per local GL context.
struct DisplayListState {
    DisplayList* current_list;  // the list recorded or last recorded; may be null
    kelUINT32 id;
    int mode;  // 0, GL_COMPILE or GL_COMPILE_AND_EXECUTE
};

// Replays nest at most this deep.
constexpr int kDisplayListMaxNesting = 64;

inline unsigned int display_list_index(kelUINT32 id) {
    return id & 0xffffu;
}
DisplayList* find_display_list(kelUINT32 id);
// The context's state, created (not recording) on first use.
DisplayListState* display_list_state(GLXContext ctx);

// glNewList: starts recording list id in mode on the context; the piece begins
// at start, in the buffer that ends at end.
void begin_display_list(GLXContext ctx, kelUINT32 id, int mode, char* start, char* end);
// glEndList at position (its opcode): closes the recording. 0 when the
// context records no list.
int end_display_list(GLXContext ctx, char* position);
void delete_display_list(kelUINT32 id);

// The number of recorded lists (tests).
std::size_t wlnRecordedListCount();
// The number of replays begun, each with a copy of its list (tests).
std::size_t wlnListReplayCount();
// Forgets every recording and context state (tests).
void wlnResetDisplayLists();
