// One end of one conference-protocol connection. One class serves every role:
// inside the coordinator there is one Caller per accepted connection (standing for
// a sender or a farend); a farend and a sender each hold one for their connection
// to the coordinator.
//
// Threads: the read thread is the only producer of the message queue, and the
// thread that runs negotiate() and process() its only consumer. Inside the
// coordinator other threads write on a caller's connection (the conference thread,
// and the process() of the partner caller); every write holds the target's send
// lock. Locks nest as: formulate lock, then send lock; the queue lock, the exchange
// lock and the socket lock are taken alone.
//
// Hardest part: every message comes from a network peer. A caller acts on a
// keyword only in the role that receives it and only within an exchange it takes
// part in (its partner's token and its port), so a peer cannot steer another
// conference, keep a port or reach a caller it was not paired with. The tokens in
// messages name callers through the registry (CallerRegistry.h), never as
// addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Messages.h"
#include "kelList.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelSocket.h"
#include "kelThread.h"

class Activelist;
class Caller;
class Portmanager;
struct Sender_ES_data;

// Runs a static body with the Caller as its object.
class CallerThread : public kelThread<Caller> {
public:
    CallerThread(Caller* caller, int (*body)(Caller*)) : kelThread<Caller>(caller, body) {}
};

// Bridge of a farend: context and the connected data descriptor.
typedef int (*CallerBridge)(void*, int);

class Caller {
public:
    static constexpr auto& Keyword = pxs::kCallerKeywords;

    enum { TYPE_UNKNOWN = 0, TYPE_SENDER = 2, TYPE_FAREND = 3 };

    // Unconnected; the coordinator's listening caller.
    Caller();
    // Over a connection the coordinator accepted: such a caller gets a peer token.
    explicit Caller(int fd);
    // A farend's caller whose data connection goes to the bridge.
    Caller(CallerBridge bridge, void* context);
    ~Caller();

    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Binds every local address at the port and listens; false when the bind fails.
    bool listen(int port, int backlog, int unused);
    // Stores copies of the texts and the type, then connects to the host; may be
    // called again after a failure. An attempt ends after the conference time-out.
    bool connect(int port, const char* host, int type, const char* nickname, const char* confid, const char* key);
    // Descriptor of the next connection, or -1.
    int accept(int unused);
    // Writes the text and its NUL. Bytes written, -1 on failure.
    int send(const char* message) const;

    bool startreadthread();
    static int svc(Caller* caller);
    int readthread();

    // The oldest message (malloc'ed; the caller frees it), waiting while none is
    // queued. Null once the conversation has ended.
    char* receive();
    // The same with a bounded wait; on null, *timedOut tells a time-out from the end.
    char* receive_for(int timeoutMs, bool* timedOut);
    // The oldest message without waiting, or null.
    char* nextline();
    bool peek() const;

    const char* name() const { return m_nickname; }
    const char* confid() const { return m_confid; }
    bool isSender() const { return m_type == TYPE_SENDER; }
    int type() const { return m_type; }
    bool exited() const { return m_exit.load() != 0; }
    // Peer token of a caller the coordinator accepted; 0 for every other caller.
    pxs::CallerToken token() const { return m_token; }

    // Composes and sends one keyword message about a caller of this process.
    bool formulate(int keyword, const Caller* peer, const char* text) const;
    // The same about a caller known only by a token read from a message; only the
    // keywords sent on this caller's own connection.
    bool formulate(int keyword, pxs::CallerToken peer, const char* text) const;

    // Walks the negotiation script as role iAm towards role itIs (the coordinator
    // 1, 0, 1; a farend 1, 3, 0; a sender 1, 2, 0). False when the conversation
    // ends, a line does not come within the conference time-out, a line lacks its
    // prefix or the caller type is neither name.
    bool negotiate(int mode, int iAm, int itIs);

    // Joins the conference of m_confid in the process-wide list, or in the list given.
    bool add();
    bool add(Activelist& list);

    static int coord_port();
    // The pool this caller checks data ports out of; the process-wide one unless set
    // before process() runs.
    void use_ports(Portmanager* ports) { m_ports = ports; }

    // The keyword state machine (CallerProcess.cpp). 1: a sender's caller whose
    // exchange ended while its connection lives (call it again); 0: the
    // conversation is over; -1: the sender was rejected.
    int process();
    bool keytest(kelTCPSocket* connection);
    int Sender_ES_acceptor(Sender_ES_data* data);
    int vyt_pt();
    static int vyt_svc(Caller* caller);
    static int s_bridge(int fd);

    // Ends the conversation from any thread: sets the exit flag and shuts the
    // connections down, so that every wait of this caller's threads returns.
    void shutdown();

    // Called by the conference thread: records the nomination, then sends Nominate.
    bool nominate(Caller* farend);

    // True once a data connection of this farend passed the key test and went to the
    // bridge.
    bool bridge_started() const { return m_bridge_started.load(); }
    // True once this farend's key test found the sender's share of the key wrong
    // (another key, or one of another length).
    bool key_refused() const { return m_key_refused.load(); }
    // Coordinator side: true once an exchange of this caller reached its data
    // connection (the farend reported Connected); it then no longer waits unpaired.
    bool paired() const { return m_paired.load(); }

private:
    friend struct Sender_ES_data;

    // One exchange between a farend and a sender, as one end sees it.
    enum ExchangeState {
        EX_NOMINATED = 0,  // sender side: nominated, no port yet
        EX_LISTEN_SENT,    // CS: Listen sent; S: acceptor started
        EX_CONNECT_SENT,   // CS and CF: Connect relayed to the farend
        EX_CONNECTED,      // CS: the farend reported Connected
    };
    struct Exchange {
        pxs::CallerToken partner;
        int port;
        int state;
        bool pooled;           // the port came from this caller's pool
        std::int64_t started;  // ms, steady clock
        int portsInUse = 0;    // ports the sender reported in use
    };

    void init_common();
    void handle(const pxs::KeywordMessage& m, int* done, bool* rejected);
    bool send_on(const Caller* target, const char* message) const;
    bool compose_and_send(int keyword, pxs::CallerToken token, const char* text, const Caller* target) const;
    void end_connection();
    void queue_message(char* message);
    // Takes the oldest queue entry under m_queue_lock; *taken tells an entry (which
    // may be the end mark, null) from an empty queue.
    char* take_locked(bool* taken);
    // Replaces a text that the read thread may read.
    void replace_text(char** field, const char* value);
    Portmanager* ports();

    // Exchange table helpers (each takes m_exchange_lock on its own).
    int find_exchange(pxs::CallerToken partner, int port, int state) const;
    // Moves the exchange (partner, port, from) to state to; false when there is none.
    bool advance_exchange(pxs::CallerToken partner, int port, int from, int to);
    // Moves the exchange (partner, port) from Connect sent to Connected: this
    // caller is paired from then on. False when there is none.
    bool exchange_connected(pxs::CallerToken partner, int port);
    // Takes the exchange (partner, port, state) out; false when there is none.
    bool end_exchange(pxs::CallerToken partner, int port, int state);
    // Gives a data port back to this caller's pool.
    void return_port(int port);
    // Gives back the port of an exchange that ended without success: at once when
    // no sender listened on it yet, else after the conference time-out.
    void release_port(const Exchange& e);
    // Ports whose wait is over (or all of them) go back to the pool.
    void return_cooled_ports(bool all);
    // Gives the exchange (partner, port) a new pool port and sends Listen, or ends it
    // (the farend waits again) when no port comes free.
    void offer_port(pxs::CallerToken partner, int port);
    void abandon_exchanges_of(pxs::CallerToken partner, bool notifyPartner);
    void expire_exchanges();
    int next_expiry_ms() const;
    void release_all_exchanges();
    // Called by the partner caller through the registry.
    bool partner_connect_sent(pxs::CallerToken senderSide, int port);
    void partner_failed(pxs::CallerToken farendSide);

    void farend_connect(pxs::CallerToken tcs, const char* portText);
    void start_acceptor(pxs::CallerToken tcf, const char* portText);
    void acceptor_done();

    CallerThread* m_readthread = nullptr;
    CallerThread* m_vytthread = nullptr;
    mutable kelMutex m_formulate_lock;
    mutable kelMutex m_send_lock;
    mutable kelMutex m_queue_lock;
    kelSemaphore m_queue_signal{1};
    char* m_host = nullptr;
    char* m_confid = nullptr;
    char* m_key = nullptr;
    char* m_nickname = nullptr;
    kelList<char*> m_queue;
    double m_version = 0.0;
    int m_type = TYPE_UNKNOWN;
    std::atomic<int> m_exit{0};
    int m_added = 0;
    CallerBridge m_bridge = nullptr;
    void* m_bridge_context = nullptr;
    kelTCPSocket* m_socket = nullptr;
    kelTCPSocket* m_pixel_socket = nullptr;

    pxs::CallerToken m_token = 0;
    Activelist* m_activelist = nullptr;
    Portmanager* m_ports = nullptr;
    int m_queued = 0;      // messages in m_queue
    bool m_ended = false;  // the end-of-conversation sentinel was taken
    std::atomic<bool> m_bridge_started{false};
    std::atomic<bool> m_key_refused{false};
    std::atomic<bool> m_paired{false};
    // Guards the texts that negotiate() replaces, m_added, m_activelist and m_left
    // against the read thread, which reads them when it starts and when it ends.
    mutable std::mutex m_text_lock;
    // The read thread has ended; a caller whose connection is gone joins no conference.
    bool m_left = false;
    // Guards replacing m_socket in connect and m_pixel_socket against shutdown().
    mutable std::mutex m_socket_lock;
    mutable std::mutex m_exchange_lock;
    std::vector<Exchange> m_exchanges;
    struct Cooling {
        int port;
        std::int64_t until;  // ms, steady clock
    };
    std::vector<Cooling> m_cooling;
    // A farend's current exchange: the token of the sender's caller and the port.
    pxs::CallerToken m_farend_partner = 0;
    // Sender acceptors still using this caller, and their sockets to shut down.
    std::mutex m_acceptor_lock;
    int m_acceptors = 0;
    std::vector<kelSocket*> m_acceptor_sockets;
};

// The record handed to a sender's acceptor thread.
struct Sender_ES_data;
class Sender_ES_dataThread : public kelThread<Sender_ES_data> {
public:
    Sender_ES_dataThread(Sender_ES_data* data, int (*body)(Sender_ES_data*)) : kelThread<Sender_ES_data>(data, body) {}
};

struct Sender_ES_data {
    pxs::CallerToken m_peer = 0;
    char m_port[100] = {};
    Caller* m_caller = nullptr;
    Sender_ES_dataThread* m_thread = nullptr;
    kelSemaphore m_started{0};  // posted once m_thread is stored

    // Runs the acceptor, then deletes its thread object and the record.
    static int svc(Sender_ES_data* data);
};
