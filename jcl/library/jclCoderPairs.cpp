#include "jclCoderPairs.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "jclDecoder.h"
#include "jclEncoder.h"

struct jclCoderPair {
    CJPEGEncoder encoder;
    CJPEGDecoder decoder;
    bool owned = false;  // kept under the key
};

namespace {

pthread_key_t g_key;
std::atomic<bool> g_haveKey{false};
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
std::atomic<int> g_alive{0};

jclCoderPair* newPair() {
    jclCoderPair* p = new (std::nothrow) jclCoderPair;
    if (p) ++g_alive;
    return p;
}

void deletePair(jclCoderPair* p) {
    if (!p) return;
    delete p;
    --g_alive;
}

// Runs when a thread that coded ends.
void releaseAtThreadExit(void* p) {
    deletePair(static_cast<jclCoderPair*>(p));
}

void createKey() {
    if (pthread_key_create(&g_key, releaseAtThreadExit) == 0) g_haveKey = true;
}

}  // namespace

// Also made on the first call, for code that links the codec without the
// plug-in's load hook.
void jclCoderPairsInit() {
    pthread_once(&g_keyOnce, createKey);
}

void jclCoderPairsFini() {
    if (!g_haveKey) return;
    g_haveKey = false;
    // Other threads' pairs stay allocated: after the key is gone nothing can
    // reach them, and no destructor may run into an unloaded library.
    deletePair(static_cast<jclCoderPair*>(pthread_getspecific(g_key)));
    pthread_setspecific(g_key, nullptr);
    pthread_key_delete(g_key);
}

jclCoderPair* jclAcquireCoderPair() {
    jclCoderPairsInit();
    if (!g_haveKey) return newPair();
    auto* p = static_cast<jclCoderPair*>(pthread_getspecific(g_key));
    if (p) return p;
    p = newPair();
    if (!p) return nullptr;
    if (pthread_setspecific(g_key, p) != 0) return p;  // used for this call only
    p->owned = true;
    return p;
}

void jclReleaseCoderPair(jclCoderPair* pair) {
    if (pair && !pair->owned) deletePair(pair);
}

CJPEGEncoder& jclEncoderOf(jclCoderPair* pair) {
    return pair->encoder;
}
CJPEGDecoder& jclDecoderOf(jclCoderPair* pair) {
    return pair->decoder;
}

int jclCoderPairsAlive() {
    return g_alive;
}
