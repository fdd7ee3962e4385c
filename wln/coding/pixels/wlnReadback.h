// Read-back and copy of pixels across tiles. Every render server holds only
// its tile of the application's window:
//  - glReadPixels reads the part of the rectangle on this tile, resamples it
//    to application-window pixels and contributes it as one piece of a
//    gather (every server, answering or not); the application side puts the
//    pieces together. Two more modes fill or read into a pixel-pack buffer.
//  - glCopyPixels reads this tile's part of the source, exchanges the parts
//    of all servers through an all-gather and draws every part whose
//    destination lies on this tile, at the context's window position.
//
// Hardest part: every server must take part in every gather and release the
// reply phase exactly once, whatever its tile holds (nothing, no drawable, a
// failed read), or the application side and the other servers wait for
// ever. The pieces that come back are outside input: each is walked by its
// own length and checked before a pixel of it is drawn. During a display-list
// replay nothing may be exchanged or released: a replayed read-back does
// nothing, a replayed copy works within this tile only.
//
// Main (decode) thread only.
#pragma once

char* _glReadPixels(char* p, char* end);
char* _glCopyPixels(char* p, char* end);

// The test switches WLN_TEST_DO_READBACK and WLN_TEST_CLAMP_RECT_SIZE are read
// at the first read-back of the process; tests read them again.
void wlnResetReadbackSwitches();
