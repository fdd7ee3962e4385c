// The transport the decoders answer through: the render server's one server
// transport, which the runtime creates, runs and shuts down
// (wlnTransportThread.h). Decoders send answers and release reply phases on it
// and test it for null, which it is before creation, after clean-up and in
// tests that run decoders without a transport.
#pragma once

#include "ServerTransport.h"

// The process's one transport; null before creation and after clean-up.
extern ServerTransport* transport;
