/*
 * Keeps two process-wide lists of receiver pointers, built by whichever call comes first. enter()
 * puts a receiver on the running list, complete() moves it over, and takeCompleted() hands the
 * finished ones to the caller in a batch; the registry itself deletes no receiver. takeAll()
 * empties both lists and sets the stopping flag, so that enter() and complete() change nothing
 * until release() discards the lists and the next call builds new ones.
 */
#include "ReceiverRegistry.h"

#include <algorithm>
#include <mutex>

#include "kelUtil.h"

namespace {

struct ReceiverLists {
    std::mutex lock;
    std::vector<farendRcvr*> running;
    std::vector<farendRcvr*> completed;
    bool stopping = false;
};

// Guards only the pointer below; the contents have their own lock, taken after this one is let go.
std::mutex listsGuard;
ReceiverLists* listsInstance = nullptr;

// Created on first use, freed by release().
ReceiverLists& lists() {
    std::lock_guard<std::mutex> guard(listsGuard);
    if (!listsInstance) listsInstance = new ReceiverLists;
    return *listsInstance;
}

}  // namespace

namespace ReceiverRegistry {

void enter(farendRcvr* receiver) {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.stopping) {
        kellprintf(1, "PXS_VERBOSE", "pushing %lx\n", (unsigned long)receiver);
        l.running.push_back(receiver);
    }
}

void complete(farendRcvr* receiver) {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.stopping) return;  // the shutdown owns both lists
    kellprintf(1, "PXS_VERBOSE", "removing %lx\n", (unsigned long)receiver);
    // Erasing does nothing when the receiver is not listed; it joins the completed list all the
    // same.
    l.running.erase(std::remove(l.running.begin(), l.running.end(), receiver), l.running.end());
    l.completed.push_back(receiver);
}

std::vector<farendRcvr*> takeCompleted() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    std::vector<farendRcvr*> done;
    // Swapping under the lock leaves an empty list behind, so no entry is handed out twice.
    done.swap(l.completed);
    return done;
}

void takeAll(std::vector<farendRcvr*>& running, std::vector<farendRcvr*>& completed) {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    l.stopping = true;
    running.swap(l.running);
    completed.swap(l.completed);
}

// Call it only when no other registry call is in progress: the reference from lists() is used
// after listsGuard has been let go.
void release() {
    std::lock_guard<std::mutex> guard(listsGuard);
    delete listsInstance;
    listsInstance = nullptr;
}

int runningCount() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return int(l.running.size());
}

int completedCount() {
    ReceiverLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return int(l.completed.size());
}

}  // namespace ReceiverRegistry
