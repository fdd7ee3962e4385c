/*
 * Locking takes the single unit of a semaphore and unlocking returns it, passing failures through
 * unchanged.
 */
#include "kelMutex.h"

kelMutex::kelMutex() : _sem(1) {}

kelMutex::~kelMutex() = default;

bool kelMutex::lock(kelWhereInfo w) {
    return _sem.P(w);
}

bool kelMutex::unlock(kelWhereInfo w) {
    return _sem.V(w);
}

bool kelMutex::trylock(int ms, kelWhereInfo w) {
    return _sem.tryP(static_cast<unsigned>(ms), w);
}
