/*
 * Builds the record that ties an application display to this server's tile, and finds or frees
 * such records later. CreateLocalDisplay settles the mode first, then takes name and geometry from
 * the wall file or the DMX server, opens the tile display, registers the record and shows the
 * banner. The mode flags are shared with the rest of the server and may change during that call.
 * Lookups walk the same list under its mutex.
 */
#include "wlnLocalDisplay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelEnv.h"
#include "wlnAllocation.h"
#include "wlnBanner.h"
#include "wlnDmx.h"
#include "wlnExitStatus.h"
#include "wlnModeFlags.h"
#include "wlnTransportBinding.h"
#include "wlnWallFile.h"
#include "wlnXErrors.h"

// Never destroyed, like the record tables: a server that leaves through
// exit() keeps its tile displays reachable to the end, and the X error
// handler may still look one up meanwhile.
kelList<LocalDisplay*>& localDisplayList = *new kelList<LocalDisplay*>;
kelMutex localDisplayMutex;
Display* dmxDisplay = nullptr;
void (*wlnWallModeRestored)() = nullptr;

namespace {

char* copyOf(const char* s, size_t n) {
    return wlnCopyString(s, n);
}
char* copyOf(const char* s) {
    return wlnCopyString(s, std::strlen(s));
}

// Before a transport is bound the server counts as the first one.
int serverIndex() {
    return transport != nullptr ? transport->serverIndex : 0;
}

// Opens the DMX front end on the application's display; on failure DMX mode
// gives way to wall mode for the rest of the run.
void probeDmx(const char* name) {
    dmxDisplay = XOpenDisplay(name);
    int eventBase = 0;
    int errorBase = 0;
    // The extension is queried only on an open connection; a failed open and a missing extension
    // end in the same fallback.
    if (dmxDisplay == nullptr || !wlnDmx().queryExtension(dmxDisplay, &eventBase, &errorBase)) {
        fprintf(stderr, "WLN: Error, DMX not found, defaulting to normal display.\n");
        if (dmxDisplay != nullptr) XCloseDisplay(dmxDisplay);
        dmxDisplay = nullptr;
        // CreateLocalDisplay tests these flags right after this call, so the same record goes on
        // to read its wall entry and skips the DMX geometry.
        WLN_DMX_ENABLE_VAR = false;
        WLN_WLN_ENABLE_VAR = true;
        if (wlnWallModeRestored != nullptr) wlnWallModeRestored();
    }
}

// Takes the display token and the geometry from this server's wall entry.
bool readWallEntry(LocalDisplay* ld) {
    char* line = ReadWallConfigLine();
    if (line == nullptr) return false;
    WallEntry e;
    wlnParseWallEntry(line, &e);  // ReadWallConfigLine has checked the ':'
    // The parsed display token points into line, so it has to be copied before line is freed.
    ld->local_display_string = copyOf(e.display, e.displayLength);
    ld->screen = e.screen;
    ld->wall_width = e.wallWidth;
    ld->wall_height = e.wallHeight;
    ld->tile_x = e.tileX;
    ld->tile_y = e.tileY;
    ld->tile_width = e.tileWidth;
    ld->tile_height = e.tileHeight;
    ld->window_x_offset = e.xOffset;
    ld->window_y_offset = e.yOffset;
    free(line);
    return true;
}

// The geometry of this server's DMX screen; servers beyond the last screen
// share the last one.
void readDmxGeometry(LocalDisplay* ld) {
    // Reached only while DMX mode is still on after probeDmx, so dmxDisplay is an open connection
    // here.
    ld->dmx_display = dmxDisplay;
    int count = 0;
    if (!wlnDmx().getScreenCount(dmxDisplay, &count)) count = 0;
    int i = serverIndex();
    // With 4 screens, server 5 gets screen 3. With no screens the index becomes -1 and the
    // attribute query is skipped.
    if (i > count - 1) i = count - 1;
    DMXScreenAttributes screen;
    std::memset(&screen, 0, sizeof screen);
    if (i >= 0 && wlnDmx().getScreenAttributes(dmxDisplay, i, &screen)) {
        DMXDesktopAttributes desktop;
        // Zeroed so that a failed desktop query gives a wall size of 0, which the banner treats as
        // having no map, rather than stray values.
        std::memset(&desktop, 0, sizeof desktop);
        wlnDmx().getDesktopAttributes(dmxDisplay, &desktop);
        ld->wall_width = static_cast<int>(desktop.width);
        ld->wall_height = static_cast<int>(desktop.height);
        ld->tile_x = 0;
        ld->tile_y = 0;
        ld->tile_width = static_cast<float>(screen.screenWindowWidth);
        ld->tile_height = static_cast<float>(screen.screenWindowHeight);
        // If wall mode is on as well, the name read from the wall file is replaced here.
        free(ld->local_display_string);
        ld->local_display_string = copyOf(screen.displayName != nullptr ? screen.displayName : "");
    } else if (count < 1) {
        fprintf(stderr, "WLN Error: the DMX server reports no screens\n");
    }
    fprintf(stderr, "WLN: DMX Enabled on %d\n", static_cast<int>(getpid()));
    fflush(stderr);
}

int truncated(float v) {
    return static_cast<int>(v);
}

}  // namespace

char* ReadWallConfigLine() {
    char name[1024];
    kelEnv::getString("WLN_DISPLAY", name, sizeof name, "");
    if (name[0] == '\0') {
        fprintf(stderr, "WLN Error: WLN_DISPLAY not set, unable to parse wall configuration file\n");
        return nullptr;
    }
    FILE* file = fopen(name, "r");
    if (file == nullptr) {
        fprintf(stderr, "WLN: unable to open wall configuration file %s\n", name);
        return nullptr;
    }
    int entries = 0;
    // The file is closed and the entry lives on the heap, so every return path of the caller must
    // free it.
    char* line = wlnReadWallEntry(file, wlnWallEntryIndex(serverIndex(), WLN_WLNPXS_HAS_VAR), &entries);
    fclose(file);
    if (line == nullptr) {
        fprintf(stderr, "WLN: not enough entries in wall configuration file %s\n", name);
        exit(WLN_EXIT_SETUP);
    }
    // Callers parse the entry without checking it again, so a line that has no ':' must not get
    // past this point.
    if (std::strchr(line, ':') == nullptr) {
        fprintf(stderr, "WLN: invalid X display string in wall configuration file %s\n", name);
        fprintf(stderr, "line was: %s\n", line);
        free(line);
        exit(WLN_EXIT_SETUP);
    }
    return line;
}

char* getTileDisplayName() {
    if (WLN_WLNPXS_ENABLE_VAR) return copyOf(":0.0");
    char* line = ReadWallConfigLine();
    if (line == nullptr) exit(WLN_EXIT_SETUP);
    WallEntry e;
    wlnParseWallEntry(line, &e);
    // Keeps whatever stands before the display token too: a token of 4 bytes starting at offset 5
    // gives the first 9 bytes of the line.
    char* name = copyOf(line, static_cast<size_t>(e.display - line) + e.displayLength);
    free(line);
    return name;
}

LocalDisplay* CreateLocalDisplay(XID appDisplayId, const char* appDisplayName) {
    // Every X connection of the server is opened here: from now on an X error
    // is reported, not fatal.
    wlnInstallXErrorHandler();
    const char* name = appDisplayName != nullptr ? appDisplayName : "";
    // Zeroed memory lets FreeLocalDisplay take a half-built record on the failure paths below.
    auto* ld = static_cast<LocalDisplay*>(calloc(1, sizeof(LocalDisplay)));
    if (ld == nullptr) allocFailure(__FILE__, __LINE__);
    ld->app_display_string = copyOf(name);

    // Has to come before both mode tests, because it can switch DMX mode off and wall mode on.
    if (WLN_DMX_ENABLE_VAR) probeDmx(name);
    if (WLN_WLN_ENABLE_VAR && !readWallEntry(ld)) {
        FreeLocalDisplay(ld);
        return nullptr;
    }
    if (WLN_DMX_ENABLE_VAR) readDmxGeometry(ld);
    // Comes last, so on the pixel node the application's display name wins over one taken from the
    // wall file or DMX.
    if (WLN_WLNPXS_ENABLE_VAR) {
        free(ld->local_display_string);
        ld->local_display_string = copyOf(name);
    }

    // With none of the three modes on, the name is still null and XOpenDisplay uses the DISPLAY
    // environment variable.
    ld->display = XOpenDisplay(ld->local_display_string);
    if (ld->display == nullptr) {
        fprintf(stderr, "WLN: unable to open display: %s\n",
                ld->local_display_string != nullptr ? ld->local_display_string : "");
        FreeLocalDisplay(ld);
        return nullptr;
    }
    ld->app_display_id = appDisplayId;
    // A tile width of 0 means no size was given, so the tile covers its whole screen; the height
    // is then replaced as well.
    if (ld->tile_width == 0) {
        ld->tile_width = static_cast<float>(DisplayWidth(ld->display, ld->screen));
        ld->tile_height = static_cast<float>(DisplayHeight(ld->display, ld->screen));
    }

    // Registered only once complete, so another thread never finds a record without an open
    // display.
    localDisplayMutex.lock();
    bool added = localDisplayList.append(ld) != nullptr;
    localDisplayMutex.unlock();
    if (!added) allocFailure(__FILE__, __LINE__);

    // Called after the mutex is released: the banner may sleep for seconds, and lookups in other
    // threads would wait that long.
    ShowWallBanner(ld->display, ld->screen, ld->wall_width, ld->wall_height, truncated(ld->tile_x),
                   truncated(ld->tile_y), truncated(ld->tile_width), truncated(ld->tile_height));
    return ld;
}

LocalDisplay* FindLocalDisplay(XID appDisplayId) {
    LocalDisplay* found = nullptr;
    localDisplayMutex.lock();
    for (LocalDisplay* ld : localDisplayList) {
        if (ld->app_display_id == appDisplayId) {
            // The pointer is used after the lock is released, which holds only as long as
            // registered records are not freed during a run.
            found = ld;
            break;
        }
    }
    localDisplayMutex.unlock();
    return found;
}

LocalDisplay* GetLocalDisplay(XID appDisplayId) {
    LocalDisplay* ld = FindLocalDisplay(appDisplayId);
    if (ld == nullptr) {
        fprintf(stderr, "Error: %s %d: No local display\n", __FILE__, __LINE__);
        exit(WLN_EXIT_FAILURE);
    }
    return ld;
}

// Does not take the record out of localDisplayList; for a registered record the caller must do
// that first. The dmx_display connection stays open, since dmxDisplay refers to it too.
void FreeLocalDisplay(LocalDisplay* ld) {
    if (ld == nullptr) return;
    if (ld->display != nullptr) XCloseDisplay(ld->display);
    free(ld->app_display_string);
    free(ld->local_display_string);
    free(ld);
}
