/*
 * Runs a client plug-in inside the test process and reads what the servers report. The transport
 * is created from the loaded library, runs on its own thread, and is ended in a fixed order: wait
 * for the start, terminate, join, release. awaitStart() wraps that whole life for tests of the
 * start itself, while the report readers work from files alone and need no client.
 */
#include "wall_client.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "socket_wall.h"

namespace wlnsocktest {

namespace {

int runClient(ClientTransport* t) {
    return t->threadBody();
}

}  // namespace

void WallClient::startClient(const std::string& path, const std::vector<std::string>& hosts) {
    _lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return;
    }
    auto create = reinterpret_cast<dl_create_client_transport_t>(dlsym(_lib, "dl_create_client_transport"));
    // The transport keeps copies of the host names.
    kelList<const char*> list;
    for (const auto& h : hosts)
        list.append(h.c_str());
    _client = create(list, 4711);
    _thread.start(_client, &runClient);
}

// The transport is asked once and its answer kept, so tests and finish() can both call this.
// Without a client the answer is false.
bool WallClient::started() {
    if (!_startChecked) {
        _startChecked = true;
        _startOk = _client && _client->waitForStart();
    }
    return _startOk;
}

void WallClient::finish() {
    if (_finished || !_client) return;
    _finished = true;
    // terminate() comes only after the wait for the start is over, and the release only after the
    // join, because the thread runs inside the transport until then. A second call returns early,
    // so the destructor may follow an explicit finish().
    started();
    _client->terminate();
    _thread.join();
    auto release = reinterpret_cast<dl_release_client_transport_t>(dlsym(_lib, "dl_release_client_transport"));
    release(_client);
}

std::string WallClient::cause() {
    if (!_lib || !_client || _finished) return "";
    // Beside the factory pair, where a plug-in gives it.
    using CauseFn = const char* (*)(ClientTransport*);
    auto fn = reinterpret_cast<CauseFn>(dlsym(_lib, "dl_client_transport_cause"));
    const char* text = fn ? fn(_client) : nullptr;
    return text ? text : "";
}

DataBuffer* WallClient::dataBuffer(size_t n) {
    // The cursor ends up behind the pattern, while `data` still points at the start, where
    // scriptBuffer() writes its header over the first bytes.
    DataBuffer* b = _client->allocDataBuffer(static_cast<int>(n));
    fillPattern(b->cursor, n);
    b->cursor += n;
    return b;
}

DataBuffer* WallClient::scriptBuffer(const Script& s, size_t n) {
    if (n < SCRIPT_HEADER_SIZE) n = SCRIPT_HEADER_SIZE;
    DataBuffer* b = dataBuffer(n);
    putScript(b->data, s);
    return b;
}

StartResult awaitStart(WallClient& wall, const std::function<bool()>& stopWhen) {
    std::thread stopper;
    if (stopWhen)
        stopper = std::thread([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!stopWhen() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Also reached when the 30 seconds run out, so the client is stopped even if the
            // condition never held.
            if (wall.client()) wall.client()->stop();
        });
    StartResult r;
    const auto t0 = std::chrono::steady_clock::now();
    r.started = wall.started();
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The stopper uses the client, so it must end before finish() releases it; the cause too can
    // only be read before that. The time was taken earlier and leaves out this join.
    if (stopper.joinable()) stopper.join();
    r.cause = wall.cause();
    wall.finish();
    return r;
}

int WallReports::number(const std::string& name) const {
    const std::string s = readFile(file(name));
    // Text that does not begin with a number reads 0, not -1.
    return s.empty() ? -1 : std::atoi(s.c_str());
}

int WallReports::status(int id) const {
    return number("server-" + std::to_string(id) + ".status");
}
int WallReports::pid(int id) const {
    return number("server-" + std::to_string(id) + ".pid");
}
std::string WallReports::out(int id) const {
    return readFile(file("server-" + std::to_string(id) + ".out"));
}
std::string WallReports::err(int id) const {
    return readFile(file("server-" + std::to_string(id) + ".err"));
}

std::vector<std::string> WallReports::lines(int id, const std::string& kind) const {
    return reportLines(out(id), kind);
}

}  // namespace wlnsocktest
