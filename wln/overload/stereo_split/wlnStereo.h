// The stereo and CAVE eye plug-in: one render server's tile renders the left or
// right eye of a stereo pair (the perspective frustum shifted sideways and the
// eye translated) or the left or right side of a CAVE (the projection turned by
// 15 degrees about the vertical axis). Its role comes from a configuration file
// shared by all servers, one line per display name.
//
// The hard part is the projection stack. After every operation on the
// projection matrix and every viewport change the plug-in pushes an adjusted
// copy of the application's projection; before the next operation it pops that
// copy again, so the application always works on its own matrix. It pops only
// what it pushed in the current context, and it reads the matrix mode from GL
// rather than trusting what it saw go by, since glPopAttrib and context
// switches change the mode behind its back.
//
// Where zero parallax falls: the frustum shift moves every depth by the same
// amount on the screen and the eye translation moves a point at distance d by
// an amount that falls off as 1/d; the two cancel at d = 2 x focal distance.
// Points nearer than that show crossed parallax (the left eye's image lies to
// the right of the right eye's), points beyond it uncrossed parallax.
#pragma once

#define WLN_STEREO_API __attribute__((visibility("default")))

// Roles a configuration line gives a display.
enum wlnStereoRole {
    WLN_STEREO_NONE = 0,
    WLN_STEREO_LEFT = 1,
    WLN_STEREO_RIGHT = 2,
    WLN_CAVE_LEFT = 3,
    WLN_CAVE_RIGHT = 4,
};

// One per process.
struct wlnStereoInfo {
    int role;
    double separation;    // eye separation, eye-space units
    double protuberance;  // zero-parallax plane between near (0) and far (1)
    double focal;         // focal distance
    double shift;         // frustum shift added to or taken from m[8]
    int matrixMode;       // the mode last set through glMatrixMode
    double nearDistance;
    double farDistance;
    double width;  // frustum width at the near plane
    int valid;     // the last projection seen is a usable frustum
};

extern "C" {
WLN_STEREO_API extern wlnStereoInfo* myStereoInfo;
WLN_STEREO_API extern char* myDisplayName;
WLN_STEREO_API extern int separationEnv;  // WLN_STEREO_SEPARATION was set to a number
WLN_STEREO_API extern float separation;
WLN_STEREO_API extern float protuberance;

WLN_STEREO_API int is_blank(int c);
// The line selects the display: after leading blanks it begins with the name
// and has at least one more character.
WLN_STEREO_API int checkLine(const char* line, const char* name);
// Sets the role from the keywords of a selected line; always 1.
WLN_STEREO_API int parseLine(const char* line);
// Reads WLN_STEREO_FILE and the file; 1 when a line selected this display.
WLN_STEREO_API int parser(void);
// Reads WLN_STEREO_SEPARATION and WLN_STEREO_PROTUBERANCE.
WLN_STEREO_API void getProtuberance(void);
// Analyses a column-major projection; sets and returns the valid flag.
WLN_STEREO_API int getFrustumFromMatrix(const double* m, wlnStereoInfo* info);
}

// The process's record, created on first use with no role.
wlnStereoInfo* stereoInfo();
