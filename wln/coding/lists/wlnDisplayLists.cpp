#include "wlnDisplayLists.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ServerTransport.h"
#include "wlnAllocation.h"
#include "wlnDispatch.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnTransportBinding.h"

namespace {

void systemCallList(unsigned int list) {
    reinterpret_cast<void (*)(GLuint)>(system_glOpTable[wlnOp_glCallList])(list);
}
bool compilesAlways(unsigned int) {
    return true;
}

}  // namespace

void (*wlnCallHostList)(unsigned int list) = &systemCallList;
bool (*wlnHostCompilesList)(unsigned int list) = &compilesAlways;

namespace {

DisplayList* display_list_hash[0x10000];
std::size_t recordedLists = 0;
std::unordered_map<GLXContext, DisplayListState> contextStates;

// The copy of the buffer being decoded, from `copyBase` (a position in that
// buffer) to its end; valid from the first opened piece until the buffer ends.
struct BufferCopy {
    bool valid = false;
    char* base = nullptr;
    char* end = nullptr;
    std::vector<char> bytes;
} copy;

// Lists with an open piece in the buffer being decoded.
std::vector<DisplayList*> openLists;

unsigned int highestListName = 0;
std::size_t replaysBegun = 0;

int replayDepth = 0;
std::vector<char> replayCopies[kDisplayListMaxNesting];
std::vector<int> replayPieces[kDisplayListMaxNesting];
bool replayAbandoned = false;

// Copies the buffer from `from` to its end unless the copy already covers it.
// Returns false when from lies outside the buffer the copy was made of.
bool ensureCopy(char* from, char* end) {
    if (copy.valid) return copy.end == end && from >= copy.base && from <= end;
    copy.base = from;
    copy.end = end;
    copy.bytes.assign(from, end);
    copy.valid = true;
    return true;
}

void openPiece(DisplayList* l, char* at) {
    l->open = true;
    l->start = static_cast<std::size_t>(at - copy.base);
    openLists.push_back(l);
}

void forgetOpen(DisplayList* l) {
    for (auto it = openLists.begin(); it != openLists.end(); ++it) {
        if (*it == l) {
            openLists.erase(it);
            return;
        }
    }
}

// Closes the open piece of l at position `at` of the buffer being decoded and
// appends it as a chunk when it holds bytes.
void closePiece(DisplayList* l, char* at) {
    if (!l->open || !copy.valid) {
        fprintf(stderr, "Error: %s %d: current_list\n", __FILE__, __LINE__);
        return;
    }
    l->open = false;
    forgetOpen(l);
    const std::ptrdiff_t stop = at - copy.base;
    const std::ptrdiff_t n = stop - static_cast<std::ptrdiff_t>(l->start);
    if (n < 0 || stop > copy.end - copy.base) {
        fprintf(stderr, "Error: Negative buffer size in display list, aborting\n");
        return;
    }
    if (n == 0) return;
    auto* c = static_cast<DisplayListChunk*>(malloc(sizeof(DisplayListChunk) + static_cast<std::size_t>(n)));
    if (c == nullptr) allocFailure(__FILE__, __LINE__);
    c->next = nullptr;
    c->count = static_cast<int>(n);
    std::memcpy(c->bytes, copy.bytes.data() + l->start, static_cast<std::size_t>(n));
    if (l->last != nullptr) {
        l->last->next = c;
    } else {
        l->first = c;
    }
    l->last = c;
}

void free_display_list_chunks(DisplayList* l) {
    for (DisplayListChunk* c = l->first; c != nullptr;) {
        DisplayListChunk* next = c->next;
        free(c);
        c = next;
    }
    l->first = l->last = nullptr;
}

void reset_display_list(DisplayList* l) {
    free_display_list_chunks(l);
    l->replay = 0;
}

GLXContext currentLocalContext() {
    return currContextInfo != nullptr ? currContextInfo->glxContext : nullptr;
}

// False when the call was dropped (the replays nest too deep).
bool replay(DisplayList* l) {
    // Once a call is abandoned, every call it still makes is dropped before
    // anything is copied: a list calling itself thousands of times would
    // otherwise copy itself for each of them.
    if (replayAbandoned) return false;
    if (replayDepth >= kDisplayListMaxNesting) {
        // A list calling itself twice would double its calls at every level: the
        // whole outermost call is dropped, not only this level.
        if (!replayAbandoned) {
            fprintf(stderr, "Attention WLN: display list %u nests deeper than %d lists; the call is dropped\n", l->id,
                    kDisplayListMaxNesting);
        }
        replayAbandoned = true;
        return false;
    }
    ++replayDepth;
    ++replaysBegun;
    const bool outer = gCallingDisplayList;
    if (transport != nullptr) transport->replayBegin();
    // Each replay decodes a copy of the whole list, taken before the first
    // command runs: decoders convert some arrays in place, and a replayed
    // command may delete or re-record this very list. One copy buffer per
    // nesting level, kept for the run.
    std::vector<char>& bytes = replayCopies[replayDepth - 1];
    std::vector<int>& pieces = replayPieces[replayDepth - 1];
    bytes.clear();
    pieces.clear();
    for (DisplayListChunk* c = l->first; c != nullptr; c = c->next) {
        bytes.insert(bytes.end(), c->bytes, c->bytes + c->count);
        pieces.push_back(c->count);
    }
    std::size_t at = 0;
    for (int n : pieces) {
        if (replayAbandoned) break;
        gCallingDisplayList = true;
        decodeBuffer(bytes.data() + at, n);
        gCallingDisplayList = outer;
        at += static_cast<std::size_t>(n);
    }
    if (transport != nullptr) transport->replayEnd();
    const bool completed = !replayAbandoned;
    if (--replayDepth == 0) replayAbandoned = false;
    return completed;
}

}  // namespace

DisplayList* find_display_list(kelUINT32 id) {
    for (DisplayList* l = display_list_hash[display_list_index(id)]; l != nullptr; l = l->next) {
        if (l->id == id) return l;
    }
    return nullptr;
}

DisplayListState* display_list_state(GLXContext ctx) {
    return &contextStates[ctx];
}

int display_list_mode(GLXContext ctx) {
    auto it = contextStates.find(ctx);
    return it != contextStates.end() ? it->second.mode : 0;
}

void mark_display_list_replay(GLXContext ctx) {
    auto it = contextStates.find(ctx);
    // Only while recording: a finished list that needed no replay has no bytes.
    if (it != contextStates.end() && it->second.mode != 0 && it->second.current_list != nullptr) {
        it->second.current_list->replay = 1;
    }
}

void begin_display_list(GLXContext ctx, kelUINT32 id, int mode, char* start, char* end) {
    // From now on a list can be open: tile-state changes below mark it.
    wlnMarkListReplay = &mark_display_list_replay;
    DisplayListState* s = display_list_state(ctx);
    DisplayList* l = find_display_list(id);
    if (l != nullptr) {
        if (l->open) {
            // Another context's piece of the same list: that recording is replaced.
            l->open = false;
            forgetOpen(l);
        }
        reset_display_list(l);
    } else {
        l = static_cast<DisplayList*>(calloc(1, sizeof(DisplayList)));
        if (l == nullptr) allocFailure(__FILE__, __LINE__);
        l->id = id;
        DisplayList*& head = display_list_hash[display_list_index(id)];
        l->next = head;
        if (head != nullptr) head->previous = l;
        head = l;
        ++recordedLists;
    }
    // Every other context recording this list lets go of it, but stays in
    // its compile until its glEndList, as GL does: the calls it makes must
    // not reach GL, which would compile them nested in its own list.
    for (auto& [other, state] : contextStates) {
        if (&state != s && state.current_list == l) state.current_list = nullptr;
    }
    s->id = id;
    s->current_list = l;
    s->mode = mode;
    if (ensureCopy(start, end)) openPiece(l, start);
}

int end_display_list(GLXContext ctx, char* position) {
    DisplayListState* s = display_list_state(ctx);
    DisplayList* l = s->current_list;
    if (l == nullptr || s->mode == 0) {
        fprintf(stderr, "ERROR!! end_display_list call with no current list!\n");
        s->mode = 0;
        return 0;
    }
    if (l->replay) {
        if (l->open) closePiece(l, position);
    } else {
        if (l->open) {
            l->open = false;
            forgetOpen(l);
        }
        // Served by the host's GL list alone.
        free_display_list_chunks(l);
    }
    const int mode = s->mode;
    s->mode = 0;
    if (mode == GL_COMPILE_AND_EXECUTE) call_display_list(ctx, s->id);
    return 1;
}

void wlnDisplayListBufferBegin(char* begin, char* end) {
    GLXContext ctx = currentLocalContext();
    if (ctx == nullptr) return;
    DisplayListState* s = display_list_state(ctx);
    if (s->mode == 0 || s->current_list == nullptr || s->current_list->open) return;
    if (ensureCopy(begin, end)) openPiece(s->current_list, begin);
}

void wlnDisplayListBufferEnd(char* end) {
    // Every piece still open ends with the buffer, also one of a context that
    // is no longer current.
    while (!openLists.empty())
        closePiece(openLists.back(), end);
    copy.valid = false;
    copy.base = copy.end = nullptr;
    // An oversized buffer's copy is not kept for the run.
    if (copy.bytes.capacity() > static_cast<std::size_t>(ServerTransport::DEFAULT_BUFFER_SIZE)) {
        std::vector<char>().swap(copy.bytes);
    }
}

bool call_display_list(GLXContext ctx, unsigned int id) {
    DisplayList* l = find_display_list(id);
    DisplayListState* s = display_list_state(ctx);
    if (s->mode != 0) {
        // Not executed now and not compiled into the host's list, also for a
        // list compiled and executed (which runs at glEndList): the outer
        // list's own bytes hold this call, which runs when they are replayed.
        // Nested in the host's lists, GL would run every call of a list that
        // calls itself twice down to its nesting limit: 2^64 calls.
        mark_display_list_replay(ctx);
        return true;
    }
    if (l != nullptr && l->replay) return replay(l);
    if (replayAbandoned) return false;
    wlnCallHostList(id);
    return true;
}

void delete_display_list(kelUINT32 id) {
    DisplayList* l = find_display_list(id);
    if (l == nullptr) return;
    // GL deletes what the name held and still makes the list being compiled
    // at glEndList: its recording goes on. Dropped, the calls the list makes
    // would go to GL, which compiles them nested in its own list.
    for (auto& [ctx, state] : contextStates) {
        if (state.current_list == l && state.mode != 0) return;
    }
    for (auto& [ctx, state] : contextStates) {
        if (state.current_list == l) state.current_list = nullptr;
    }
    if (l->open) forgetOpen(l);
    free_display_list_chunks(l);
    if (l->next != nullptr) l->next->previous = l->previous;
    if (l->previous != nullptr) {
        l->previous->next = l->next;
    } else {
        display_list_hash[display_list_index(id)] = l->next;
    }
    free(l);
    --recordedLists;
}

void delete_display_lists(unsigned int first, int range) {
    if (range <= 0 || recordedLists == 0) return;
    const kelUINT64 last = kelUINT64{first} + static_cast<kelUINT64>(range);  // one past
    if (static_cast<std::size_t>(range) <= recordedLists) {
        for (kelUINT64 id = first; id < last && id <= 0xffffffffu; ++id)
            delete_display_list(static_cast<kelUINT32>(id));
        return;
    }
    for (DisplayList*& head : display_list_hash) {
        for (DisplayList* l = head; l != nullptr;) {
            DisplayList* next = l->next;
            if (l->id >= first && l->id < last) delete_display_list(l->id);
            l = next;
        }
    }
}

void forget_display_list_context(GLXContext ctx) {
    auto it = contextStates.find(ctx);
    if (it == contextStates.end()) return;
    DisplayList* l = it->second.current_list;
    if (l != nullptr && it->second.mode != 0) {
        // The list it was compiling never ends: its recording goes.
        if (l->open) {
            l->open = false;
            forgetOpen(l);
        }
        reset_display_list(l);
    }
    contextStates.erase(it);
}

void note_display_list_names(unsigned int first, long long count) {
    if (count <= 0) return;
    const unsigned long long last = first + static_cast<unsigned long long>(count) - 1;
    const unsigned int top = last > 0xffffffffull ? 0xffffffffu : static_cast<unsigned int>(last);
    if (top > highestListName) highestListName = top;
}

unsigned int highest_display_list_name() {
    return highestListName;
}

std::size_t wlnRecordedListCount() {
    return recordedLists;
}

std::size_t wlnListReplayCount() {
    return replaysBegun;
}

void wlnResetDisplayLists() {
    // The table is walked only when it holds lists: most callers (the fuzz
    // targets after every input) recorded none.
    for (DisplayList*& head : display_list_hash) {
        if (recordedLists == 0) break;
        while (head != nullptr) {
            DisplayList* next = head->next;
            free_display_list_chunks(head);
            free(head);
            head = next;
        }
    }
    recordedLists = 0;
    highestListName = 0;
    replaysBegun = 0;
    contextStates.clear();
    openLists.clear();
    copy.valid = false;
    replayDepth = 0;
    replayAbandoned = false;
    gCallingDisplayList = false;
}
