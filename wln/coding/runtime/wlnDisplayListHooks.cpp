#include "wlnDisplayListHooks.h"

bool gCallingDisplayList = false;

GLXContext wlnCurrentLocalContext() { return nullptr; }

int display_list_mode(GLXContext) { return 0; }

void mark_display_list_start(char*) {}

void append_display_list(char*) {}

void mark_display_list_replay(GLXContext) {}
