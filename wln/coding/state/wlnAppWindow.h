// The application window as the stream gives its size: the make-current
// decoders and the glViewport decoder record it, the tile transform scales the
// wall by it.
//
// Main (decode) thread only.
#pragma once

// The application window size of the last make-current call.
extern int currAppWidth;
extern int currAppHeight;

// The application window size the last glViewport command carried.
extern int glV_currAppWidth;
extern int glV_currAppHeight;

// 1 when the glViewport decoder saw an application window size other than the
// recorded one; the viewport overload then fits the tile window again.
extern int updateScalingNeeded;
