// Start-up's reading of the mode flags (wlnModeFlags.h) from the environment.
#pragma once

// Puts the defaults into the environment (without overwriting what the user
// set) and reads every flag, printing the messages of the flags that have one.
void wlnReadModeFlags();
