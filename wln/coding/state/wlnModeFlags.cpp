/*
 * Defines the mode switches with the values they have until start-up changes them: only tiled
 * rendering and client-side answers begin switched on.
 */
#include "wlnModeFlags.h"

bool WLN_WLN_ENABLE_VAR = true;
bool WLN_DMX_ENABLE_VAR = false;
bool WLN_WLNPXS_ENABLE_VAR = false;
bool WLN_WLNPXS_HAS_VAR = false;
bool WLN_WLNPXS_OPTIMIZE_VAR = false;
bool WLN_GOOGLEEARTH_MODE_VAR = false;
bool WLN_STEREO_MODE_VAR = false;
bool WLN_FLICKER_REDUCTION_VAR = false;
bool WLN_UNSCALED_BITMAPS_VAR = false;
bool WLN_VSYNC_VAR = false;
bool gSwapOnRetrace = false;
bool kel_wln_render_on_client = true;
bool kel_wln_render_pointer = false;
