// The private QV commands of the stream: what their decoders do beyond calling
// the QV entry points, and the decoders at either stream pointer width for the
// tests.
//
// Closing a window is the hard part: the record goes for good, so everything
// that names it lets go first (a current context, the current drawable,
// windows inside it).
//
// Main (decode) thread only.
#pragma once

#include <X11/X.h>

#include <cstddef>

#include "wlnClaims.h"

// Request identifiers of QVCommand.
enum : unsigned int {
    kQVCloseWindow = 1,
    kQVExchangeVisualFormats = 2,
    kQVMapWindow = 3,
};

// Destroys the drawable's tile window and frees its record; unknown drawables
// are ignored.
void wlnCloseWindow(XID drawable);
// Maps or unmaps the drawable's tile window, when the server mapped it itself.
void wlnMapWindow(XID drawable, bool map);

// The claim rows of the private commands with drawable fields W bytes wide.
constexpr std::size_t kPrivateClaimCount = 5;
template <int W>
const wlnClaim* wlnPrivateClaimRows();
