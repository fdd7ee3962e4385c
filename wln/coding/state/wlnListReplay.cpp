/*
 * Defines the replay flag and the hook, both initially off.
 */
#include "wlnListReplay.h"

bool gCallingDisplayList = false;
void (*wlnMarkListReplay)(GLXContext ctx) = nullptr;
