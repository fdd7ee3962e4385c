// The tile displays: for each application display the stream names, the X
// display of this server's tile and where the tile lies in the wall.
//
// The geometry comes from this server's entry of the wall file (WLN_DISPLAY),
// or, in DMX mode, from the multi-head X server the application uses. On the
// pixel node the tile is the application's own display, untiled. The wall file
// is read again for every record and every display-name request; nothing of it
// is cached.
//
// Hardest part: DMX mode can switch itself off at the first record (no DMX
// server found); wall mode is then switched back on for the rest of the run,
// so that the tiles are transformed as in a plain wall.
#pragma once

#include <X11/Xlib.h>

#include "kelList.h"
#include "kelMutex.h"

struct LocalDisplay {
    Display* display;             // the tile's own display
    XID app_display_id;           // the application's display identifier (key)
    Display* dmx_display;         // the DMX front-end display, else null
    char* app_display_string;     // the application's display name
    char* local_display_string;   // the tile display's name
    int screen;                   // X screen of the tile
    int wall_width, wall_height;  // wall size in pixels
    int window_x_offset, window_y_offset;
    float tile_x, tile_y;           // the tile's origin in the wall
    float tile_width, tile_height;  // the tile's size in wall pixels
};

// Every record in creation order, guarded by localDisplayMutex. Records are
// never removed during a run.
extern kelList<LocalDisplay*>& localDisplayList;
extern kelMutex localDisplayMutex;

// The DMX front-end display of the last record created in DMX mode; null when
// DMX mode is off or no DMX server was found.
extern Display* dmxDisplay;

// Called when DMX mode gives way to wall mode at the first record, so that the
// tiling overloads that wall mode needs can go in; null: nothing to do.
extern void (*wlnWallModeRestored)();

// Builds, registers and returns the record for an application display; null
// (after a message) when the wall entry or the tile display cannot be had.
LocalDisplay* CreateLocalDisplay(XID appDisplayId, const char* appDisplayName);

// The first record of the identifier, or null.
LocalDisplay* FindLocalDisplay(XID appDisplayId);

// As FindLocalDisplay; a missing record ends the program with status 1.
LocalDisplay* GetLocalDisplay(XID appDisplayId);

// Closes the display and frees the record; null is ignored.
void FreeLocalDisplay(LocalDisplay* display);

// This server's wall-file entry as a heap string, or null after a message.
// Too few entries, or an entry without ':', end the program with status 20.
char* ReadWallConfigLine();

// The tile display's name as a heap string: ":0.0" on the pixel node,
// otherwise this server's entry up to the end of its display token.
char* getTileDisplayName();
