/*
 * Turns environment variables into the global mode flags, once at start-up. Defaults go into the
 * environment first and the flags are read after that, so an unset variable and one set to its
 * default act alike. wlnServerMain calls this before it creates the transport and binds the
 * tables, since both the table binding and the later set-up look at the flags.
 */
#include "wlnReadModeFlags.h"

#include <unistd.h>

#include "kelEnv.h"
#include "wlnModeFlags.h"
#include "wlnRuntimeMessages.h"

namespace {

// Only the exact value 1 switches a mode on: "2", "-1" or a word leave it off.
bool isOne(const char* name) {
    return kelEnv::getInt(name, 0) == 1;
}

}  // namespace

void wlnReadModeFlags() {
    // Plug-ins and later readers look at these, so they stay in the environment.
    kelEnv::setDefault("WLN_RENDER_ON_CLIENT", "1", false);
    kelEnv::setDefault("WLN_RENDER_POINTER", "0", false);
    kelEnv::setDefault("WLN_DMX_ENABLE", "0", false);
    kelEnv::setDefault("WLN_WLNPXS_ENABLE", "0", false);
    kelEnv::setDefault("WLN_WLNPXS_OPTIMIZE", "0", false);

    // Assigned either way, so "0" or "2" turns it off; the flags set under an if below are only
    // ever switched on and otherwise keep their initial value.
    kel_wln_render_on_client = isOne("WLN_RENDER_ON_CLIENT");
    if (isOne("WLN_RENDER_POINTER")) kel_wln_render_pointer = true;
    gSwapOnRetrace = kelEnv::getBool("WLN_SWAP_ON_RETRACE", true);
    if (isOne("WLN_DMX_ENABLE")) {
        WLN_WLN_ENABLE_VAR = false;
        WLN_DMX_ENABLE_VAR = true;
    }
    if (isOne("WLN_WLNPXS_ENABLE")) {
        wln::say::pixelStreamingEnabled(static_cast<int>(getpid()));
        WLN_WLNPXS_ENABLE_VAR = true;
    }
    if (isOne("WLN_WLNPXS_OPTIMIZE")) {
        wln::say::pixelStreamingOptimized(static_cast<int>(getpid()));
        WLN_WLNPXS_OPTIMIZE_VAR = true;
    }
    // Must follow both reads: with both variables at 1, both messages appear but only the optimize
    // flag stays set.
    if (WLN_WLNPXS_OPTIMIZE_VAR) WLN_WLNPXS_ENABLE_VAR = false;
    if (isOne("WLN_GOOGLEEARTH_MODE")) {
        wln::say::modeEnabled("WLN_GOOGLEEARTH_MODE");
        WLN_GOOGLEEARTH_MODE_VAR = true;
    }
    if (isOne("WLN_STEREO_MODE")) {
        wln::say::modeEnabled("WLN_STEREO_MODE");
        WLN_STEREO_MODE_VAR = true;
    }
    if (isOne("WLN_FLICKER_REDUCTION")) {
        wln::say::modeEnabled("WLN_FLICKER_REDUCTION");
        WLN_FLICKER_REDUCTION_VAR = true;
    }
    if (isOne("WLN_UNSCALED_BITMAPS")) WLN_UNSCALED_BITMAPS_VAR = true;
    if (isOne("WLN_VSYNC")) WLN_VSYNC_VAR = true;
}
