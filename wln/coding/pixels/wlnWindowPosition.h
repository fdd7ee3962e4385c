// The application window's geometry for the tile transform: the glViewport
// decoder, which notices a resized application window from the size each
// viewport carries, and the glWindowPos decoders, which map the application's
// window position onto this tile and keep it where a copy of pixels reads its
// destination.
//
// Hardest part: a display list replays the viewport with the window size it
// had when it was compiled; taking that size again would rescale the tile to
// a window the application no longer has. A replayed viewport sets the
// viewport only.
//
// Main (decode) thread only.
#pragma once

char* _glViewport(char* p, char* end);

char* _glWindowPos2d(char* p, char* end);
char* _glWindowPos2dv(char* p, char* end);
char* _glWindowPos2fv(char* p, char* end);
char* _glWindowPos2iv(char* p, char* end);
char* _glWindowPos2sv(char* p, char* end);
char* _glWindowPos3d(char* p, char* end);
char* _glWindowPos3dv(char* p, char* end);
char* _glWindowPos3fv(char* p, char* end);
char* _glWindowPos3iv(char* p, char* end);
char* _glWindowPos3sv(char* p, char* end);

// The window position of the application's (x, y) on this tile, in tile
// window pixels, as GL gets it and the context keeps it: the coordinates are
// truncated toward zero and mapped by the live QVCoordsClientToServer entry
// (unchanged without a current drawable and tile).
void wlnMapWindowPos(double x, double y, int* mx, int* my);
