// Moving whole queues of messages between the threads' lists.
#pragma once

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "kelList.h"
#include "kelMutex.h"

// Moves every element of `from`, in order, to the tail of `to`.
template <class T>
void pxsMoveAll(kelList<T>& from, kelList<T>& to) {
    T elem{};
    while (from.removeFirst(&elem))
        to.append(elem);
}

// Takes both queues of a thread's inbox under its lock, TCP then UDP.
inline void pxsTakeAll(kelMutex& lock, kelList<TCPMsg*>& tcpIn, kelList<UDPMsg*>& udpIn, kelList<TCPMsg*>& tcpOut,
                       kelList<UDPMsg*>& udpOut) {
    lock.lock();
    pxsMoveAll(tcpIn, tcpOut);
    pxsMoveAll(udpIn, udpOut);
    lock.unlock();
}
