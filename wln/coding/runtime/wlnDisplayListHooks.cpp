/*
 * Keeps no recordings: the hooks are inert except the list call, which goes straight to a GL
 * entry.
 */
#include "wlnDisplayListHooks.h"

#include "wlnOpTables.h"

bool gCallingDisplayList = false;

GLXContext wlnCurrentLocalContext() { return nullptr; }

int display_list_mode(GLXContext) { return 0; }

void mark_display_list_start(char*) {}

void append_display_list(char*) {}

void mark_display_list_replay(GLXContext) {}

void call_display_list(GLXContext, unsigned int list) {
  // This table is copied before overloads and plug-ins are installed, so their wrappers never see
  // this call.
  reinterpret_cast<void (*)(unsigned int)>(system_glOpTable[wlnOp_glCallList])(list);
}

void delete_display_lists(unsigned int, int) {}
