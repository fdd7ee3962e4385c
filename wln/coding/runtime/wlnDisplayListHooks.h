// What the main loop needs of display-list recording. Until recording exists
// these are placeholders: no context ever compiles a list, so the loop records
// nothing.
#pragma once

typedef struct __GLXcontextRec* GLXContext;

// True while a recorded list is replayed through decodeBuffer.
extern bool gCallingDisplayList;

// The local GL context of the current context record; null while none is current.
GLXContext wlnCurrentLocalContext();

// Recording mode of the list the context compiles (GL_COMPILE or
// GL_COMPILE_AND_EXECUTE), 0 when it compiles none.
int display_list_mode(GLXContext ctx);

// Marks where the bytes of the list being recorded begin in this buffer.
void mark_display_list_start(char* p);

// Appends the bytes from the marked start up to p to the list being recorded.
void append_display_list(char* p);

// Marks the list the context compiles for replay through the decoders.
void mark_display_list_replay(GLXContext ctx);

// Calls a list: its recorded command bytes through the decoders when its
// replay depends on the server's overloads, otherwise the host's glCallList.
void call_display_list(GLXContext ctx, unsigned int list);

// Forgets the recordings of the lists first .. first + range - 1. Only lists
// that were recorded are visited, so a huge range costs nothing.
void delete_display_lists(unsigned int first, int range);
