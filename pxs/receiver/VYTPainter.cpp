/*
 * Runs the process's single painter, which sorts incoming TCP and UDP frames into windows and has
 * the windows progress them with the decoder. Receivers queue messages through pushTCPMsg() and
 * pushUDPMsg(); these are sorted either at once in the calling thread or later in svc(). The
 * window lock covers the window map, the sorting lists and the metric counters, while the queues
 * and the pools of reusable messages have locks of their own. Windows are only marked inactive by
 * freeWindow() and are deleted later by the painter's thread.
 */
#include "VYTPainter.h"

#include <cstdio>
#include <cstdlib>

#include "decompressThread.h"
#include "kelHighResTimer.h"
#include "kelProcessLifetime.h"
#include "kelUtil.h"
#include "pxsQueues.h"

namespace {

const char* const V = "PXS_VERBOSE";

// Read and written only under the mutex from get_VYTPainterMut().
VYTPainter* painterInstance = nullptr;

// Pixels of a message as its header claims them; saturating, so that forged
// sizes cannot overflow the counter.
void addPixels(std::int64_t& counter, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t room = std::uint64_t(INT64_MAX) - std::uint64_t(counter);
    // Dividing first avoids overflow in the product: with a counter of 0 and a height of 2, a
    // width above INT64_MAX / 2 yields the whole room. A height of 0 skips the division and adds
    // nothing.
    const std::uint64_t pixels = height && width > room / height ? room : width * height;
    counter += static_cast<std::int64_t>(pixels < room ? pixels : room);
}

}  // namespace

kelMutex* get_VYTPainterMut() {
    static kelProcessLifetime<kelMutex> guard;
    return &guard.get();
}

// Creation and start happen under the mutex, so two first callers cannot make two painters. The
// returned pointer is valid only until killVYTPainter().
VYTPainter* getVYTPainter() {
    kelMutex* guard = get_VYTPainterMut();
    guard->lock();
    if (!painterInstance) {
        painterInstance = new VYTPainter;
        painterInstance->start();
    }
    VYTPainter* p = painterInstance;
    guard->unlock();
    return p;
}

void killVYTPainter() {
    // The decoder hands finished messages to the painter: it stops first.
    killDecompressThread();
    kelMutex* guard = get_VYTPainterMut();
    guard->lock();
    if (painterInstance) {
        // The thread has to end before the delete, since svc() works on the painter's members.
        painterInstance->exitThread();
        // A painter thread stopped right at its start may have made a decoder.
        killDecompressThread();
        delete painterInstance;
        painterInstance = nullptr;
    }
    guard->unlock();
}

VYTPainter::VYTPainter() = default;

VYTPainter::~VYTPainter() {
    // Windows go first, while the pools and queues still exist, because freeData() is handed this
    // painter.
    for (auto it = windows.begin(); it != windows.end(); it.forward_i()) {
        if (it->value) {
            it->value->freeData(this);
            delete it->value;
            it->value = nullptr;
        }
    }
    // What the stopped decoder still holds is abandoned by now: every window
    // that held it is gone.
    releaseStoppedDecompressThreads(this);
    TCPMsg* t = nullptr;
    while (inTCPMsgs.removeFirst(&t))
        delete t;
    while (freeTCPMsgs.removeFirst(&t))
        delete t;
    UDPMsg* u = nullptr;
    while (inUDPMsgs.removeFirst(&u))
        delete u;
    while (freeUDPMsgs.removeFirst(&u))
        delete u;
}

namespace {

// The first pooled message, or null.
template <class Msg>
Msg* takePooled(kelMutex& lock, kelList<Msg*>& pool) {
    lock.lock();
    // Stays null when the pool is empty; the caller then allocates a message outside the lock.
    Msg* m = nullptr;
    pool.removeFirst(&m);
    lock.unlock();
    return m;
}

void reset(TCPMsg* m) {
    m->freeTCPMsg();
}
void reset(UDPMsg* m) {
    m->freeUDPMsg();
}

// A TCP frame's image stays for a later frame to decode into.
void keepImage(pxsSpareImages& spare, TCPMsg* m) {
    spare.keep(m->out, m->outCapacity);
    // The pointer is cleared because the spare store has the image now; the message's own reset
    // would otherwise free it.
    m->out = nullptr;
    m->outCapacity = 0;
}
// UDP buffers come from new[] and the spare images from calloc, so the two must not share a store.
void keepImage(pxsSpareImages&, UDPMsg*) {}

// Resets the message into the pool, or destroys it when the pool is full.
template <class Msg>
void returnToPool(kelMutex& lock, kelList<Msg*>& pool, int limit, pxsSpareImages& spare, Msg* msg) {
    if (!msg) return;
    lock.lock();
    // Must precede both reset() and the delete, as either would release the image.
    keepImage(spare, msg);
    bool keep = pool.length() < limit;
    if (keep) {
        reset(msg);
        pool.append(msg);
    }
    lock.unlock();
    // Destroyed outside the lock, so freeing its payloads does not hold up other users of the
    // pool. A message that was kept may already belong to another thread here and must not be
    // touched.
    if (!keep) delete msg;
}

}  // namespace

TCPMsg* VYTPainter::allocTCPMsg() {
    TCPMsg* m = takePooled(poolLock, freeTCPMsgs);
    return m ? m : new TCPMsg;
}

UDPMsg* VYTPainter::allocUDPMsg(kelDecompressor* decompressor, unsigned window, unsigned frame) {
    UDPMsg* m = takePooled(poolLock, freeUDPMsgs);
    if (!m) return new UDPMsg(decompressor, window, frame);
    // A pooled message still carries its previous codec, window and frame; the constructor does
    // this step for a new one.
    m->setup(decompressor, window, frame);
    return m;
}

void VYTPainter::freeTCPMsg(TCPMsg* msg) {
    returnToPool(poolLock, freeTCPMsgs, TCP_POOL_LIMIT, spareImages, msg);
}

void VYTPainter::freeUDPMsg(UDPMsg* msg) {
    returnToPool(poolLock, freeUDPMsgs, UDP_POOL_LIMIT, spareImages, msg);
}

void VYTPainter::pushTCPMsg(TCPMsg* msg) {
    handInSorted(inTCPMsgs, msg);
}

void VYTPainter::pushUDPMsg(UDPMsg* msg) {
    handInSorted(inUDPMsgs, msg);
}

// The caller must hold the window lock for as long as it uses the result, unless a running copy
// pins the window. Unknown, emptied and inactive entries all give null.
VYTWindow* VYTPainter::activeWindow(unsigned id) {
    auto it = windows.find(id);
    if (it == windows.end() || !it->value || !it->value->active) return nullptr;
    return it->value;
}

void VYTPainter::createWindow(unsigned id) {
    kellprintf(1, V, "VYTPainter::createWindow() - win %d\n", id);
    windowLock.lock();
    auto it = windows.find(id);
    // A window freed but not yet deleted is revived with the state it has, which also takes it out
    // of reach of deleteInactiveWindows().
    if (it != windows.end() && it->value)
        it->value->active = true;
    else if (it != windows.end())
        it->value = new VYTWindow(id);
    else
        windows.insert(id, new VYTWindow(id));
    windowLock.unlock();
}

void VYTPainter::freeWindow(unsigned id) {
    kellprintf(1, V, "VYTPainter::freeWindow() - win %d\n", id);
    windowLock.lock();
    VYTWindow* w = activeWindow(id);
    if (w) {
        w->framePerScd();
        w->active = false;
    }
    windowLock.unlock();
    // Outside the lock `w` serves only as a flag: the painter's thread may already have deleted
    // the window. A second call for the same id finds no active window and wakes nobody.
    if (w) {
        // Set before the wake-up, so that the woken thread sees it.
        deleteWindows.store(true);
        wakeup.V();
    }
}

void VYTPainter::restartWindowFrames(unsigned id) {
    windowLock.lock();
    if (VYTWindow* w = activeWindow(id)) w->restartFrames(this);
    windowLock.unlock();
}

void VYTPainter::renderWindow(unsigned id, void* buffer, int stride, const PXS_Region* region) {
    kellprintf(1, V, "VYTPainter::renderWindow() - win %d\n", id);
    windowLock.lock();
    VYTWindow* w = activeWindow(id);
    VYTWindow::HostCopy copy;
    const bool copying = w && w->beginCopy(this, copy);
    windowLock.unlock();
    // The host's buffer is left untouched when there is no active window or nothing to copy.
    if (!copying) return;
    // The copy itself runs without the window lock, so that it holds up
    // neither the painter nor the receivers' questions; the window stays
    // (deletion waits for its copies) and so does the pinned image.
    VYTWindow::copyToHost(copy, buffer, stride, region);
    windowLock.lock();
    w->endCopy(this, copy);
    windowLock.unlock();
}

// Does not wait for the window lock: false means it was held elsewhere and nothing was done, so
// the caller has to come back. True means the matter is settled, also when the window is unknown
// or inactive.
bool VYTPainter::frameDecoded(unsigned id, decompressThread* decoder) {
    if (!windowLock.trylock(0)) return false;
    if (VYTWindow* w = activeWindow(id)) w->progressFrames(this, decoder);
    windowLock.unlock();
    return true;
}

unsigned VYTPainter::getWindowIndex(unsigned id) {
    windowLock.lock();
    VYTWindow* w = activeWindow(id);
    // 0xFFFFFFFF stands for no active window.
    unsigned index = w ? w->frameIndex : 0xFFFFFFFFu;
    windowLock.unlock();
    return index;
}

double VYTPainter::getWindowUDPMsgPercent(unsigned id) {
    windowLock.lock();
    VYTWindow* w = activeWindow(id);
    double percent = w ? w->udpPercent : 0.0;
    windowLock.unlock();
    return percent;
}

void VYTPainter::setWindowUDPMsgPercent(unsigned id, double percent) {
    windowLock.lock();
    if (VYTWindow* w = activeWindow(id)) w->udpPercent = percent;
    windowLock.unlock();
}

int VYTPainter::pooledTCP() {
    poolLock.lock();
    int n = freeTCPMsgs.length();
    poolLock.unlock();
    return n;
}

int VYTPainter::spareImageCount() {
    poolLock.lock();
    int n = spareImages.count();
    poolLock.unlock();
    return n;
}

// Returns an image of at least the wanted size from the spare store, or else a new one from
// calloc; on failure the result is null and the capacity 0. The capacity is reported separately
// because a reused image may be larger than asked for.
unsigned char* VYTPainter::takeImage(std::uint64_t size, std::uint64_t& capacity) {
    poolLock.lock();
    unsigned char* image = spareImages.take(size, capacity);
    poolLock.unlock();
    if (!image) {
        // Zeroed: pixels and fourth bytes that no codec writes must not show
        // the process's old memory to the host.
        image = static_cast<unsigned char*>(std::calloc(size, 1));
        capacity = image ? size : 0;
    }
    return image;
}

int VYTPainter::pooledUDP() {
    poolLock.lock();
    int n = freeUDPMsgs.length();
    poolLock.unlock();
    return n;
}

void VYTPainter::pixelMetric() {
    // Either more than 50000000 pixels or enough frames must have gathered before the clock is
    // read at all.
    if (metricPixels <= 50000000 && metricFrames < metricFrameLimit) return;
    std::int64_t now = kelHighResTimer::GetTimestamp();
    float seconds = float(now - metricStart) / 1000.0f;
    // Below three seconds the counters keep growing and a later frame tries again. For example,
    // 120000000 pixels in 4 seconds print as 30.000 megapixels/sec.
    if (!(seconds > 3.0f)) return;
    std::fprintf(stderr, "  %5.2f seconds elapsed put %9.3f megapixels/sec\n", static_cast<double>(seconds),
                 double(metricPixels) / (seconds * 1000000.0));
    metricStart = now;
    metricPixels = 0;
    metricFrames = 0;
}

void VYTPainter::exitThread() {
    kellprintf(1, V, "VYTPainter::exitThread()\n");
    pxsWorker::exitThread();
}

// Takes the window lock itself, so it must not be called with that lock held. A window whose host
// copies still run is passed over and stays in the map for a later pass.
void VYTPainter::deleteInactiveWindows() {
    kellprintf(1, V, "VYTPainter::svc() - deleting windows\n");
    windowLock.lock();
    auto it = windows.begin();
    while (it != windows.end()) {
        VYTWindow* w = it->value;
        if (w && !w->active && w->copiesRunning == 0) {
            // `w` was fetched beforehand because the iterator no longer refers to the window after
            // this.
            windows.erase(it);  // rewinds: the walk starts again
            w->freeData(this);
            delete w;
            if (it.forward_i() != 1) break;
            continue;
        }
        if (it.forward_i() != 1) break;
    }
    windowLock.unlock();
}

// The caller must hold the window lock. Both queues are emptied in one step under the queue lock,
// so receivers can go on queueing while the messages are sorted.
void VYTPainter::sortIncoming(decompressThread* decoder) {
    kelList<TCPMsg*>& tcp = sortingTCP;
    kelList<UDPMsg*>& udp = sortingUDP;
    pxsTakeAll(queueLock, inTCPMsgs, inUDPMsgs, tcp, udp);
    TCPMsg* t = nullptr;
    UDPMsg* u = nullptr;
    while (tcp.removeFirst(&t)) {
        auto it = windows.find(t->header.window);
        if (it == windows.end() || !it->value) {
            // No window has this id, so the message goes straight back to the pool. An inactive
            // window that is still in the map does take its message.
            freeTCPMsg(t);
            continue;
        }
        ++metricFrames;
        addPixels(metricPixels, t->header.width, t->header.height);
        pixelMetric();
        it->value->pushTCPMsg(this, t);
    }
    while (udp.removeFirst(&u)) {
        auto it = windows.find(u->windowId);
        if (it == windows.end() || !it->value) {
            freeUDPMsg(u);
            continue;
        }
        ++metricFrames;
        addPixels(metricPixels, u->width, u->height);
        pixelMetric();
        it->value->pushUDPMsg(this, u);
    }
    // Runs once after all messages are sorted, and also for active windows that received none, as
    // they may have older frames to advance.
    for (auto it = windows.begin(); it != windows.end(); it.forward_i())
        if (it->value && it->value->active) it->value->progressFrames(this, decoder);
}

template <class Msg>
void VYTPainter::handInSorted(kelList<Msg*>& queue, Msg* msg) {
    queueLock.lock();
    queue.append(msg);
    // Let go before sorting, because sortIncoming() needs the queue lock to take the messages.
    queueLock.unlock();
    // Sorted at once in this thread when the window lock is free, which saves
    // waking the painter's thread; whoever holds the lock takes the queues in
    // order, so frames are sorted in the order they arrived.
    decompressThread* decoder = sortingDecoder.load();
    if (decoder && windowLock.trylock(0)) {
        sortIncoming(decoder);
        windowLock.unlock();
        return;
    }
    // Needed even if another thread is sorting right now: it may have emptied the queues before
    // this message was appended.
    wakeup.V();
}

void VYTPainter::svc() {
    decompressThread* decoder = getDecompressThread(this);
    kellprintf(1, V, "VYTPainter::svc()\n");
    if (metricStart == 0) metricStart = kelHighResTimer::GetTimestamp();
    // From here on, threads that hand in messages may sort them themselves.
    sortingDecoder.store(decoder);
    while (waitForWork()) {
        // Done before the lock below is taken, since the deletion locks the windows itself.
        if (deleteWindows.load()) deleteInactiveWindows();
        windowLock.lock();
        sortIncoming(decoder);
        windowLock.unlock();
    }
    kellprintf(1, V, "VYTPainter::svc() - exiting\n");
}
