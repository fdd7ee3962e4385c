/*
 * Defines the shared transport pointer, null at first.
 */
#include "wlnTransportBinding.h"

ServerTransport* transport = nullptr;
