/*
 * Chooses the coordinator port and lends out the data ports above it, up to the top port.
 * m_all_ports owns the Port objects for the life of the pool; the free and unusable lists and the
 * name map only point to them, and m_lock guards lists and states together. A port moves from free
 * to checked out, then back through checkin or through a rest after mark_unusable. No timer ends
 * that rest: checkout and the state queries first free the ports whose time has come.
 */
#include "Portmanager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConferenceTimings.h"
#include "kelEnv.h"
#include "kelProcessLifetime.h"
#include "kelSocket.h"
#include "kelUtil.h"

namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Port::Port(int number) : m_number(number) {
    std::snprintf(m_name, sizeof m_name, "%d", number);
}

Portmanager::Portmanager() {
    determine_ports();
    build_pool();
}

Portmanager::Portmanager(int coordPort, int topPort) : m_coord_port(coordPort), m_top_port(topPort) {
    correct_ports();
    build_pool();
}

Portmanager::~Portmanager() {
    for (Port* p : m_all_ports)
        delete p;
}

void Portmanager::exportDefaults() {
    kelEnv::setDefault("PXS_COORDINATOR_PORT", "0", false);
    kelEnv::setDefault("PXS_TOP_PORT", "0", false);
}

namespace {

struct ConfiguredPorts {
    int coord;  // 0: none given
    int top;
};

// The environment's ports, else the services' (when the coordinator port is not given).
ConfiguredPorts configuredPorts() {
    ConfiguredPorts p{kelEnv::getInt("PXS_COORDINATOR_PORT", 0), kelEnv::getInt("PXS_TOP_PORT", 0)};
    if (p.coord == 0) {
        p.coord = kelSocket::getServByName("kelpxs");
        p.top = kelSocket::getServByName("kelpxstop");
    }
    return p;
}

// Whether the variable's value reads as a port number of at most `highest`;
// unset, empty and "<null>" values count as unset (kelEnv's rules).
bool portValue(const char* name, long long highest, std::string* problem) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || std::strcmp(value, "<null>") == 0) return true;
    std::string text(value);
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // Ten digits always fit a long long, so stoll cannot throw; the length is tested before it
    // runs.
    const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoll(text) <= highest) return true;
    if (problem) *problem = std::string("KEL PXS: ") + name + "=\"" + value + "\" is not a port number";
    return false;
}

}  // namespace

void Portmanager::determine_ports() {
    const ConfiguredPorts p = configuredPorts();
    m_coord_port = p.coord;
    m_top_port = p.top;
    if (kelEnv::getInt("PXS_COORDINATOR_PORT", 0) != 0)
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: m_coord_port=%d\n", m_coord_port);
    correct_ports();
}

int Portmanager::configured_coord_port() {
    const int port = configuredPorts().coord;
    // The same default as in correct_ports, so that this and determine_ports name the same port.
    return port == 0 ? kDefaultCoordPort : port;
}

bool Portmanager::settings_valid(std::string* problem) {
    // A top port above the highest is cut to it (correct_ports).
    return portValue("PXS_COORDINATOR_PORT", kHighestPort, problem) && portValue("PXS_TOP_PORT", INT32_MAX, problem);
}

bool Portmanager::check_settings() {
    std::string problem;
    if (settings_valid(&problem)) return true;
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
}

void Portmanager::correct_ports() {
    // The order of the steps matters. Port 7300 with no top port gives 7220, which is not above
    // it, so the top becomes 7320. Port 65530 gives 65550, which only the cut at the end brings
    // back to 65535; the pool is then 65531 to 65535.
    if (m_coord_port == 0) m_coord_port = kDefaultCoordPort;
    if (m_top_port == 0) m_top_port = kDefaultTopPort;
    if (m_top_port <= m_coord_port) m_top_port = m_coord_port + 20;
    if (m_top_port > kHighestPort) m_top_port = kHighestPort;
}

void Portmanager::build_pool() {
    m_lock.lock();
    // Port numbers outside 1..65535 cannot be bound: they never enter the pool.
    for (int n = std::max(m_coord_port + 1, 1); n <= m_top_port; ++n) {
        Port* p = new Port(n);
        m_all_ports.append(p);
        m_free_ports.append(p);
        m_ports_by_name.insert(p->getname(), p);
    }
    m_lock.unlock();
}

Port* Portmanager::find_locked(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = m_ports_by_name.find(name);
    return it == m_ports_by_name.end() ? nullptr : it->value;
}

const char* Portmanager::checkout() {
    return checkout(conferenceTimings().conferenceTimeoutMs);
}

const char* Portmanager::checkout(int timeoutMs, const std::atomic<int>* leave) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        m_lock.lock();
        // The attempt to take a port comes before the checks of leave and time, so a time-out of 0
        // still gets a port that is free now.
        free_rested_locked();
        Port* p = nullptr;
        if (m_free_ports.removeFirst(&p)) {
            p->m_state = Port::CHECKED_OUT;
            m_lock.unlock();
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: popped port %s \n", p->getname());
            // Valid after the unlock: the name is not changed and lives until the pool is
            // destroyed.
            return p->getname();
        }
        m_lock.unlock();
        // The semaphore counts checkins, not free ports: after a wake-up the list
        // is looked at again. Short slices let a leaving caller give up promptly.
        if (leave && leave->load() != 0) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        // The slice of 100 ms also finds rested ports, for which nobody signals the semaphore. A
        // count left over from a checkin whose port was taken without a wait only causes one more
        // look at the list.
        m_free_count.tryP(static_cast<unsigned>(std::min<long long>(left, 100)));
    }
}

bool Portmanager::checkin(const char* name) {
    m_lock.lock();
    Port* p = find_locked(name);
    // The state test stops a second checkin of the same port, which would put it on the free list
    // twice and hand it to two callers.
    if (p == nullptr || p->m_state != Port::CHECKED_OUT) {
        m_lock.unlock();
        kellprintf(1, "PXS_VERBOSE", "KEL PXS:  port %s not among ports\n", name ? name : "");
        return false;
    }
    p->m_state = Port::FREE;
    m_free_ports.append(p);
    m_lock.unlock();
    m_free_count.V();
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: recycling port %s \n", name);
    return true;
}

bool Portmanager::mark_unusable(const char* name, int coolDownMs) {
    m_lock.lock();
    Port* p = find_locked(name);
    const bool ok = p != nullptr && p->m_state == Port::CHECKED_OUT;
    if (ok) {
        p->m_state = Port::UNUSABLE;
        // With the clock at 5000 and a cool-down of 60000 the port is free from 65000 on; a
        // negative cool-down counts as 0.
        p->m_usable_at = nowMs() + std::max(coolDownMs, 0);
        m_unusable_ports.append(p);
    }
    m_lock.unlock();
    return ok;
}

// Call with m_lock held. Cool-downs can differ, so the list need not be ordered by m_usable_at and
// is walked to its end; ports still resting go back in the same order.
void Portmanager::free_rested_locked() {
    if (m_unusable_ports.empty()) return;
    const std::int64_t now = nowMs();
    kelList<Port*> resting;
    Port* p = nullptr;
    while (m_unusable_ports.removeFirst(&p)) {
        if (p->m_usable_at <= now) {
            p->m_state = Port::FREE;
            m_free_ports.append(p);
        } else {
            resting.append(p);
        }
    }
    while (resting.removeFirst(&p))
        m_unusable_ports.append(p);
}

int Portmanager::state_of(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", number);
    m_lock.lock();
    free_rested_locked();
    Port* p = find_locked(name);
    const int state = p ? p->m_state : -1;
    m_lock.unlock();
    return state;
}

int Portmanager::count_in_state(int state) {
    m_lock.lock();
    free_rested_locked();
    int n = 0;
    for (Port* p : m_all_ports) {
        if (p->m_state == state) ++n;
    }
    m_lock.unlock();
    return n;
}

Portmanager* getPortManager() {
    // One pool for all who call this, so that they share the port states; C++ runs the
    // initialisation once even if threads arrive together.
    static kelProcessLifetime<Portmanager> pool;
    return &pool.get();
}
