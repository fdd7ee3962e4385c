// Mode flags of the render server: set once by start-up from the environment
// (wlnReadModeFlags.h) and read by the decoders, the tiling overloads and the
// plug-ins, which is why they are exported data of the program.
#pragma once

extern bool WLN_WLN_ENABLE_VAR;         // tiled wall rendering
extern bool WLN_DMX_ENABLE_VAR;         // tiles are screens of one multi-head X server
extern bool WLN_WLNPXS_ENABLE_VAR;      // this server renders untiled into the pixel sender
extern bool WLN_WLNPXS_HAS_VAR;         // the run has a pixel node
extern bool WLN_WLNPXS_OPTIMIZE_VAR;    // pixel streaming switched off on this server
extern bool WLN_GOOGLEEARTH_MODE_VAR;   // load the built-in vertex-program plug-in
extern bool WLN_STEREO_MODE_VAR;        // load the built-in stereo plug-in
extern bool WLN_FLICKER_REDUCTION_VAR;  // an extra 1x1 window per drawable
extern bool WLN_UNSCALED_BITMAPS_VAR;   // bitmaps drawn unscaled
extern bool WLN_VSYNC_VAR;              // swap interval 1 at start-up
extern bool gSwapOnRetrace;             // frame-lock set-up
extern bool kel_wln_render_on_client;   // the application side answers some queries itself
extern bool kel_wln_render_pointer;     // draw the application's pointer before each swap
