// The receivers of the process: those whose stream runs or is still being set
// up, and those whose stream has ended, waiting for the host's thread to join
// and delete them. The library's shutdown takes both lists at once; from then
// on the registry takes no receiver in and moves none, and a later start-up
// (after a host's explicit shutdown) finds new, empty lists.
#pragma once

#include <vector>

class farendRcvr;

namespace ReceiverRegistry {

// A receiver whose thread starts; refused once the shutdown has begun.
void enter(farendRcvr* receiver);
// Its stream has ended: from the running list to the completed one.
void complete(farendRcvr* receiver);
// Takes the completed receivers off their list.
std::vector<farendRcvr*> takeCompleted();
// The shutdown: takes both lists and refuses every later change.
void takeAll(std::vector<farendRcvr*>& running, std::vector<farendRcvr*>& completed);
// Frees the lists once nothing uses them any more.
void release();
int runningCount();
int completedCount();

}  // namespace ReceiverRegistry
