// The server transport plug-in that WLN_TRANSPORT and WLN_ROOT name: its
// library path and its factory pair.
#pragma once

#include <string>

#include "ServerTransport.h"

struct wlnTransportPlugin {
    std::string path;
    dl_create_server_transport_t create = nullptr;
    dl_release_server_transport_t release = nullptr;
};

// The library path: under WLN_ROOT (unset: the configured installation root)
// for the names MPI (also when unset), OPENMPI and SOCKET, else the value
// itself.
std::string wlnTransportPluginPath();

// Opens the plug-in, which stays loaded for the whole run, and finds its
// factory pair. False, after the message, when any of it is missing.
bool wlnOpenTransportPlugin(wlnTransportPlugin* plugin);
