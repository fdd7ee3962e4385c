// Conferences inside the coordinator: each has at most one sender and a queue of
// farends waiting to be nominated to it. The Activelist is the table of
// conferences by ID; a conference is created by its first caller.
//
// Each conference's own thread nominates: whenever it is signalled while the
// conference has a sender, every waiting farend is nominated to the sender. A
// conference whose sender leaves keeps its waiting farends for the next sender of
// the same ID; it ends when it has neither sender nor waiting farends. IDs are
// kept whole, so two IDs never merge into one conference.
//
// Locks nest as: the Activelist's lock, a conference's signal lock, its list lock,
// then a caller's formulate and send locks. The conference thread never takes the
// Activelist's lock, so destroying a conference under it may join the thread.
#pragma once

#include <string>

#include "kelList.h"
#include "kelMap.h"
#include "kelMutex.h"
#include "kelSemaphore.h"
#include "kelThread.h"

class Caller;
class Conference;

class ConferenceThread : public kelThread<Conference> {
public:
    ConferenceThread(Conference* conference, int (*body)(Conference*)) : kelThread<Conference>(conference, body) {}
};

class Conference {
public:
    Conference(Caller* first, const char* confid);
    ~Conference();

    Conference(const Conference&) = delete;
    Conference& operator=(const Conference&) = delete;

    // A sender becomes the sender when there is none (a second one is refused);
    // anyone else waits.
    bool add(Caller* caller);
    void signal(Caller* caller);
    // Takes a waiting farend out; true when the conference is now empty.
    bool drop(Caller* caller);
    // The sender leaves; true when the conference is now empty.
    bool remove_sender(Caller* caller);

    void run();
    static int svc(Conference* conference);

    const char* confid() const { return m_confid.c_str(); }
    bool has_sender();
    int waiting_count();

private:
    ConferenceThread* m_thread = nullptr;
    kelList<Caller*> m_waiting;
    std::string m_confid;
    bool m_has_sender = false;
    Caller* m_sender = nullptr;
    Caller* m_signaller = nullptr;
    bool m_ending = false;  // set with the last signal
    kelMutex m_list_lock;
    kelMutex m_signal_lock;
    kelSemaphore m_signal{0};
};

class Activelist {
public:
    Activelist() = default;
    // Destroys the conferences still listed, joining their threads.
    ~Activelist();

    Activelist(const Activelist&) = delete;
    Activelist& operator=(const Activelist&) = delete;

    bool add(const char* confid, Caller* caller);
    void signal(const char* confid, Caller* caller);
    // The sender of the conference leaves; the conference ends when nobody waits.
    // False when the conference does not exist or the caller is not its sender.
    bool remove(const char* confid, Caller* sender);
    // A waiting farend leaves; the conference ends when it is left empty. False
    // when the conference does not exist.
    bool drop(const char* confid, Caller* caller);

    // For tests and the coordinator's own view: whether the conference exists, and
    // its sender and waiting farends.
    bool describe(const char* confid, bool* hasSender, int* waiting);
    int size();

private:
    void destroy_locked(const char* confid);

    kelMutex m_lock;
    kelMapBase<const char*, Conference*> m_conferences{32};
};

// The process-wide list, created on first use.
Activelist* getActivelist();
