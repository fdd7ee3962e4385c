// What the socket and MPI wall fixtures share: the client plug-in that plays
// the capture library in the test's process, and the reports the harness
// render servers leave in the wall's directory.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ClientTransport.h"
#include "kelThread.h"
#include "socket_script.h"

namespace wlnsocktest {

// A client plug-in loaded with dlopen, its transport created over a host list
// and run on a thread of its own.
class WallClient {
public:
    WallClient() = default;
    ~WallClient() { finish(); }
    WallClient(const WallClient&) = delete;
    WallClient& operator=(const WallClient&) = delete;

    // Waits until the client transport has started (or failed to).
    bool started();
    ClientTransport* client() { return _client; }
    // terminate, join and release the client transport.
    void finish();
    // The plug-in's account of why the start failed or the wall was lost, else
    // the first error line a render server said; empty when it gives none.
    std::string cause();

    // A pooled buffer filled with `n` pattern bytes (offset-dependent), or with
    // a script header followed by pattern bytes.
    DataBuffer* dataBuffer(size_t n);
    DataBuffer* scriptBuffer(const Script& s, size_t n = 64);

protected:
    // Loads the plug-in at `path` and starts its transport over `hosts`; on a
    // failure to load, says why and leaves no client.
    void startClient(const std::string& path, const std::vector<std::string>& hosts);

private:
    void* _lib = nullptr;
    ClientTransport* _client = nullptr;
    kelThread<ClientTransport> _thread;
    bool _startChecked = false;
    bool _startOk = false;
    bool _finished = false;
};

// How a start went: whether it worked, how long the wait for it took, and the
// cause the plug-in gave; the client is finished afterwards.
struct StartResult {
    bool started = false;
    std::chrono::milliseconds took{0};
    std::string cause;
};
// Waits for the start of `wall`'s client; with `stopWhen`, another thread
// stops the client as soon as that holds (it is asked for at most 30 s).
StartResult awaitStart(WallClient& wall, const std::function<bool()>& stopWhen = {});

// The report files of a wall's servers: server-<id>.status, .pid, .out, .err.
// Numbers read -1 while their file is missing or empty (a server still runs).
class WallReports {
public:
    int status(int id) const;
    int pid(int id) const;
    std::string out(int id) const;
    std::string err(int id) const;
    std::vector<std::string> lines(int id, const std::string& kind) const;

    const std::string& dir() const { return _dir; }

protected:
    std::string file(const std::string& name) const { return _dir + "/" + name; }
    int number(const std::string& name) const;

    std::string _dir;
};

}  // namespace wlnsocktest
