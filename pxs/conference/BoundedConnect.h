// A TCP connect that ends within a time limit or as soon as its owner is stopped,
// so that no stop request waits for the system's own connect time-out.
#pragma once

#include <functional>

class kelIPAddr;
class kelSocket;

namespace pxs {

// Connects the socket to addr:port. False on failure, after timeoutMs, or once
// stopped() returns true (looked at every few tens of milliseconds). The socket
// is left blocking.
bool connectBounded(kelSocket& socket, const kelIPAddr& addr, unsigned short port, int timeoutMs,
                    const std::function<bool()>& stopped);

}  // namespace pxs
