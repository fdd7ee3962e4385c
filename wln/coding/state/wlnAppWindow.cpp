/*
 * Holds the recorded window sizes, zero until first written.
 */
#include "wlnAppWindow.h"

int currAppWidth = 0;
int currAppHeight = 0;
int glV_currAppWidth = 0;
int glV_currAppHeight = 0;
int updateScalingNeeded = 0;
