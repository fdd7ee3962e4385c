// A server transport plug-in with a factory but no release function, which the
// render server must refuse.
#include "ServerTransport.h"

extern "C" __attribute__((visibility("default"))) ServerTransport* dl_create_server_transport(int, char**, int,
                                                                                              kelList<char*>&) {
    return nullptr;
}
