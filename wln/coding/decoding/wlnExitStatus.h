// Exit statuses of the render server, as its documents give them. The decoding
// core ends the process only through the fatal stub; the runtime ends it on
// start-up failures and on a signal; glXUseXFont when the tile has no font.
#pragma once

enum wlnExitStatus : int {
    WLN_EXIT_DONE = 0,      // the stream ended and the server shut down
    WLN_EXIT_FAILURE = 1,   // host GL library, overload plug-ins, memory, unresolved call
    WLN_EXIT_SETUP = 20,    // configuration, transport, pixel-sender library; a signal
    WLN_EXIT_NO_FONT = 50,  // no font at all for glXUseXFont
};
