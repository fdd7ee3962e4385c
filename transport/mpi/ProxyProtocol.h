// The start-up proxy's message on its Unix socket: the arguments and the
// environment with which the application side joins the MPI job as world
// rank 0, and the word that tells the proxy that the job is over. Every
// integer is 32 bits in the host's byte order (both ends run on one host).
//
//   argc; argc times (size, size bytes ending in NUL);
//   environment entries (size, "NAME=value" and NUL) ...; -1
//   later, from the application side: 9989 (end of the job)
//
// The reader trusts nothing: every size is bounded before it sizes anything,
// and a short read within the deadline fails the start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wlnmpi {

constexpr int32_t PROXY_END_OF_ENVIRONMENT = -1;
constexpr int32_t PROXY_END_OF_JOB = 9989;
// Bounds on what the proxy may hand over.
constexpr int32_t PROXY_MAX_ENTRY_BYTES = 64 * 1024;
constexpr int32_t PROXY_MAX_ENTRIES = 4096;

struct ProxyMessage {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // entries without '=' are skipped
};

// Reads one message from `fd` until the end of the environment, waiting at
// most until `deadlineMs` (CLOCK_MONOTONIC milliseconds). On failure prints
// the message for the step that failed and returns false.
bool readProxyMessage(int fd, int64_t deadlineMs, ProxyMessage& out);

// Writes a message (the proxy's side). False when the peer is gone.
bool writeProxyMessage(int fd, const std::vector<std::string>& args, const std::vector<std::string>& env);
bool writeProxyWord(int fd, int32_t word);

// Puts the received environment into this process's environment, overwriting.
// Variables that steer the dynamic loader (LD_*) are never taken.
void applyProxyEnvironment(const ProxyMessage& msg);

// Whether the proxy may hand over this variable to the application side.
bool proxyMayPass(const std::string& name);

}  // namespace wlnmpi
