/*
 * Brings each sender together with the farends that wait under the same conference ID. Caller::add
 * enters a caller through Activelist, which creates the conference or adds to the existing one,
 * and then signals it. The signal wakes the conference's thread, which drains the waiting queue
 * into the sender's nominate. Taking out the sender or a farend reports whether the conference is
 * now empty, and Activelist then destroys it under its own lock.
 */
#include "Conference.h"

#include <mutex>

#include "Caller.h"
#include "ConferenceTimings.h"
#include "kelUtil.h"

Conference::Conference(Caller* first, const char* confid) : m_confid(confid ? confid : "") {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: creating conference %s\n", m_confid.c_str());
    add(first);
    // Started last, so the thread finds the first caller already entered.
    m_thread = new ConferenceThread(this, &Conference::svc);
}

Conference::~Conference() {
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: destroying conference %s\n", m_confid.c_str());
    m_signal_lock.lock();
    m_signaller = nullptr;
    // Set under the signal lock before the semaphore is raised, so the wake that follows finds it
    // and run returns; otherwise the join would not finish.
    m_ending = true;
    m_signal_lock.unlock();
    m_signal.V();
    if (m_thread) {
        m_thread->join();
        delete m_thread;
    }
}

bool Conference::add(Caller* caller) {
    m_list_lock.lock();
    bool ok = true;
    if (caller->isSender()) {
        if (m_has_sender) {
            ok = false;
        } else {
            m_has_sender = true;
            m_sender = caller;
        }
    } else {
        // A null result from append means the farend was not queued, and the add is reported as
        // failed.
        ok = m_waiting.append(caller) != nullptr;
    }
    m_list_lock.unlock();
    return ok;
}

void Conference::signal(Caller* caller) {
    m_signal_lock.lock();
    // Tokens stay out of the log: the caller is shown by its type.
    kellprintf(1, "PXS_VERBOSE", "KEL PXS: conference signalling conference thread with caller %x \n",
               static_cast<unsigned>(caller ? caller->type() : 0));
    // Kept just for the timeout log; the thread nominates the whole queue, whoever signalled.
    m_signaller = caller;
    m_signal_lock.unlock();
    m_signal.V();
}

bool Conference::drop(Caller* caller) {
    m_list_lock.lock();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (*it == caller) {
            m_waiting.remove(it.node());
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: dropping disconnecting receiver from list of receivers\n");
            // The loop must stop here, because the iterator's node has just been removed.
            break;
        }
    }
    // Worked out under the same lock as the removal, so no add slips in between. Dropping the last
    // farend gives true without a sender and false with one.
    const bool empty = !m_has_sender && m_waiting.empty();
    m_list_lock.unlock();
    return empty;
}

bool Conference::remove_sender(Caller* caller) {
    m_list_lock.lock();
    if (m_has_sender && m_sender == caller) {
        m_has_sender = false;
        m_sender = nullptr;
    }
    const bool empty = !m_has_sender && m_waiting.empty();
    m_list_lock.unlock();
    return empty;
}

bool Conference::has_sender() {
    m_list_lock.lock();
    const bool has = m_has_sender;
    m_list_lock.unlock();
    return has;
}

int Conference::waiting_count() {
    m_list_lock.lock();
    const int n = m_waiting.length();
    m_list_lock.unlock();
    return n;
}

int Conference::svc(Conference* conference) {
    conference->run();
    return 0;
}

void Conference::run() {
    for (;;) {
        // A timeout just logs and waits again; it does not end the conference, however long a
        // farend has waited.
        if (!m_signal.tryP(static_cast<unsigned>(conferenceTimings().conferenceTimeoutMs))) {
            m_signal_lock.lock();
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: run thread timeout m_signaller =%x \n",
                       // The signaller may be gone by now: only whether there was one.
                       static_cast<unsigned>(m_signaller != nullptr));
            m_signal_lock.unlock();
            continue;
        }
        m_signal_lock.lock();
        if (m_ending) {
            m_signal_lock.unlock();
            return;
        }
        m_list_lock.lock();
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: run thread signalled\n");
        // Every waiting farend goes to a present sender; each exchange takes its own
        // data port.
        if (m_has_sender) {
            // The list lock is held throughout, so remove_sender cannot clear m_sender during a
            // nomination. If two farends queue before the sender joins, the sender's signal
            // nominates both, and a further signal finds the queue empty.
            Caller* farend = nullptr;
            while (m_waiting.removeFirst(&farend))
                m_sender->nominate(farend);
        }
        m_list_lock.unlock();
        m_signal_lock.unlock();
    }
}

Activelist::~Activelist() {
    m_lock.lock();
    // Each erase uses up the iterator, so the loop starts again from the beginning until the map
    // is empty.
    for (auto it = m_conferences.begin(); it != m_conferences.end(); it = m_conferences.begin()) {
        Conference* c = it->value;
        m_conferences.erase(it);
        delete c;
    }
    m_lock.unlock();
}

bool Activelist::add(const char* confid, Caller* caller) {
    if (confid == nullptr) confid = "";
    m_lock.lock();
    bool ok;
    auto it = m_conferences.find(confid);
    if (it == m_conferences.end()) {
        Conference* c = new Conference(caller, confid);
        // The key is the conference's own string, which lasts as long as the conference, and not
        // the argument, which belongs to the calling code.
        ok = m_conferences.insert(c->confid(), c) != m_conferences.end();
        if (ok) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: adding conference %s\n", confid);
        } else {
            delete c;
        }
    } else {
        ok = it->value->add(caller);
        if (ok)
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: adding caller to conference %s\n", confid);
        else
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: FAILED adding caller to conference %s\n", confid);
    }
    m_lock.unlock();
    return ok;
}

void Activelist::signal(const char* confid, Caller* caller) {
    if (confid == nullptr) confid = "";
    m_lock.lock();
    auto it = m_conferences.find(confid);
    // Holding the list's lock keeps the conference from being destroyed between the look-up and
    // the signal.
    if (it != m_conferences.end()) it->value->signal(caller);
    m_lock.unlock();
}

void Activelist::destroy_locked(const char* confid) {
    auto it = m_conferences.find(confid);
    if (it == m_conferences.end()) return;
    Conference* c = it->value;
    // Erased before the delete, since the entry was keyed with the conference's own string.
    m_conferences.erase(it);
    delete c;
}

bool Activelist::remove(const char* confid, Caller* sender) {
    if (confid == nullptr) confid = "";
    m_lock.lock();
    auto it = m_conferences.find(confid);
    bool ok = false;
    if (it == m_conferences.end()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: no such conference in activelist\n");
    } else {
        ok = it->value->has_sender();
        if (it->value->remove_sender(sender)) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: removed conference %s from active list\n", confid);
            destroy_locked(confid);
        }
    }
    m_lock.unlock();
    return ok;
}

bool Activelist::drop(const char* confid, Caller* caller) {
    if (confid == nullptr) confid = "";
    m_lock.lock();
    auto it = m_conferences.find(confid);
    // Remembered now because the conference may be destroyed below. True means that the conference
    // existed, even if the caller was not waiting in it.
    const bool found = it != m_conferences.end();
    if (found && it->value->drop(caller)) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: removed conference %s from active list\n", confid);
        destroy_locked(confid);
    }
    m_lock.unlock();
    return found;
}

bool Activelist::describe(const char* confid, bool* hasSender, int* waiting) {
    if (confid == nullptr) confid = "";
    m_lock.lock();
    auto it = m_conferences.find(confid);
    const bool found = it != m_conferences.end();
    if (found) {
        // Either pointer may be null when that answer is not wanted; for an unknown ID neither is
        // written.
        if (hasSender) *hasSender = it->value->has_sender();
        if (waiting) *waiting = it->value->waiting_count();
    }
    m_lock.unlock();
    return found;
}

int Activelist::size() {
    m_lock.lock();
    const int n = static_cast<int>(m_conferences.size());
    m_lock.unlock();
    return n;
}

Activelist* getActivelist() {
    static Activelist list;
    return &list;
}

bool Caller::add() {
    return add(*getActivelist());
}

bool Caller::add(Activelist& list) {
    std::lock_guard<std::mutex> guard(m_text_lock);
    // The connection is already gone: nothing would ever take the caller out again.
    if (m_left) return true;
    const char* confid = m_confid ? m_confid : "";
    const bool ok = list.add(confid, this);
    m_added = ok ? 1 : 0;
    if (ok) {
        m_activelist = &list;
        // Signalled after the add: the other way round, a new ID would have no conference yet and
        // the wake would be lost.
        list.signal(confid, this);
    }
    return ok;
}
