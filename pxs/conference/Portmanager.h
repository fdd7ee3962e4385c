// The coordinator port and the pool of data ports that the coordinator hands to
// senders, one per farend being connected. The pool holds the ports above the
// coordinator port up to the top port (at most 65535).
//
// Each port is free, checked out or unusable. Only a checked-out port can be
// checked in or marked unusable, so a peer that names a port it was never given
// changes nothing. An unusable port rests for a while and then is free again:
// a peer that reports every port in use cannot retire the pool. A checkout waits while no port is free, but gives up
// after the conference time-out or when the caller it serves leaves.
//
// Reading the configuration never writes the environment: the coordinator program
// publishes its defaults with exportDefaults() before it starts threads, while a
// host viewer's process only reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kelList.h"
#include "kelMap.h"
#include "kelMutex.h"
#include "kelSemaphore.h"

class Port {
public:
    enum State { FREE = 0, CHECKED_OUT = 1, UNUSABLE = 2 };

    explicit Port(int number);
    ~Port() = default;

    const char* getname() const { return m_name; }

    int m_number;
    char m_name[64];
    int m_state = FREE;
    std::int64_t m_usable_at = 0;  // unusable until then (ms, steady clock)
};

class Portmanager {
public:
    static constexpr int kDefaultCoordPort = 7200;
    static constexpr int kDefaultTopPort = 7220;
    static constexpr int kHighestPort = 65535;

    // Ports from the environment and the services (determine_ports).
    Portmanager();
    // Ports as given, with the same corrections as determine_ports.
    Portmanager(int coordPort, int topPort);
    ~Portmanager();

    Portmanager(const Portmanager&) = delete;
    Portmanager& operator=(const Portmanager&) = delete;

    void determine_ports();
    int coord_port() const { return m_coord_port; }
    // The coordinator port that determine_ports() would choose, without a pool:
    // what a sender or a farend needs.
    static int configured_coord_port();
    // False, with a line naming the variable and its value, when
    // PXS_COORDINATOR_PORT or PXS_TOP_PORT holds what is no port number (a word,
    // a sign, trailing text, a coordinator port above 65535), which would be read
    // as another port or the default. Unset, empty and 0 leave the default.
    static bool settings_valid(std::string* problem);
    // settings_valid(), its problem said in one line on standard error: what a
    // program checks before it starts.
    static bool check_settings();
    int top_port() const { return m_top_port; }

    // The oldest free port's text (owned by the pool), or null when none became
    // free within timeoutMs or *leave became non-zero while waiting.
    const char* checkout(int timeoutMs, const std::atomic<int>* leave = nullptr);
    // Waits at most the conference time-out.
    const char* checkout();
    // A checked-out port becomes free again; false for any other text.
    bool checkin(const char* name);
    // A checked-out port rests for coolDownMs and then is free again (appended to
    // the free ports); false for any other text.
    bool mark_unusable(const char* name, int coolDownMs);

    // State of a port of the pool; -1 for a number outside it.
    int state_of(int number);
    int count_in_state(int state);

    // Sets PXS_COORDINATOR_PORT and PXS_TOP_PORT to "0" where they are unset, so
    // that child processes see them. Only for the coordinator program, before it
    // starts any thread.
    static void exportDefaults();

private:
    void correct_ports();
    void build_pool();
    Port* find_locked(const char* name);
    void free_rested_locked();

    kelMutex m_lock;
    kelSemaphore m_free_count{0};
    kelList<Port*> m_all_ports;
    kelList<Port*> m_free_ports;
    kelList<Port*> m_unusable_ports;
    kelMapBase<const char*, Port*> m_ports_by_name{32};
    int m_coord_port = 0;
    int m_top_port = 0;
};

// The process-wide pool, created on first use.
Portmanager* getPortManager();
