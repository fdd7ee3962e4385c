// The current GLX state: the display, drawable and context the application's
// last make-current refers to, as records of wlnLocalRecords.h. The context
// decoders set them; the decoders, the tiling overloads and the plug-ins read
// them.
//
// Main (decode) thread only.
#pragma once

struct LocalDisplay;
struct LocalDrawableInfo;
struct LocalContextInfo;

extern LocalDisplay* currLocalDisplay;
extern LocalDrawableInfo* currDrawableInfo;
extern LocalContextInfo* currContextInfo;

LocalDisplay* getCurrLocalDisplay();
LocalDrawableInfo* getCurrDrawableInfo();
LocalContextInfo* getCurrContextInfo();
