/*
 * Joins a transport thread to the decode thread by two queues: command buffers pass through a
 * bounded queue (pushBuffer, popBuffer), and replies go the other way as requests in a FIFO
 * (smpiEnqueue, smpiDequeue). For a buffer that announces answers the decode thread calls
 * popBuffer, the reply methods and then server_release; popBuffer and finishBuffer add the release
 * if it did not come. A decode state per transport, held in a map under its own mutex, decides
 * which replies may pass. stop() puts an end mark into both queues, so that waits on either side
 * come to an end.
 */
#include "ServerTransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "HandOff.h"
#include "ReplyParts.h"
#include "RequestFifo.h"

namespace {

// What the decode thread knows about the buffer it is decoding. Kept outside the
// object because the object's layout is shared with the plug-ins.
struct DecodeState {
    bool open = false;      // a popped buffer is being decoded
    bool replies = false;   // ...and it announced answers
    bool released = false;  // ...and its reply phase has been released
    int replay = 0;         // depth of display-list replay
};

// std::mutex needs no destructor, so it stays usable while exit handlers run.
std::mutex& decodeMutex() {
    static std::mutex m;
    return m;
}

// Created by the first decode-side call and never destroyed, because exit
// handlers may still stop a transport while the decode thread runs. Builds
// that never decode (the plug-ins) never create it.
std::unordered_map<const ServerTransport*, DecodeState>* gDecodeStates = nullptr;

// Callers hold decodeMutex() and go on holding it while they use an entry.
std::unordered_map<const ServerTransport*, DecodeState>& decodeStates() {
    if (!gDecodeStates) gDecodeStates = new std::unordered_map<const ServerTransport*, DecodeState>;
    return *gDecodeStates;
}

// Whether a reply request of the decode thread may reach the transport thread.
// A transport whose decode loop never used popBuffer is not tracked and passes
// everything through.
bool admitReply(const ServerTransport* t, const char* what, bool isRelease) {
    std::lock_guard<std::mutex> lock(decodeMutex());
    if (!gDecodeStates) return true;
    // Looked up with find, because operator[] would add an entry and make an untracked transport a
    // tracked one that refuses its replies.
    auto it = gDecodeStates->find(t);
    if (it == gDecodeStates->end()) return true;
    DecodeState& s = it->second;
    if (s.replay > 0) {
        std::fprintf(stderr, "WLN: %s during a display-list replay ignored\n", what);
        return false;
    }
    if (!s.open || !s.replies) {
        std::fprintf(stderr, "WLN Error: %s while decoding a buffer that expects no answers; ignored\n", what);
        return false;
    }
    if (s.released) {
        if (isRelease)
            std::fprintf(stderr, "WLN: second release for one buffer ignored\n");
        else
            std::fprintf(stderr, "WLN Error: %s after the release of its buffer; ignored\n", what);
        return false;
    }
    // Set under the same lock as the checks, so one buffer gets one release, whether the decode
    // thread asks for it or closeDecodedBuffer adds it.
    if (isRelease) s.released = true;
    return true;
}

}  // namespace

// queueSpace counts free slots and queueFilled counts queued entries, so they start at QUEUE_SLOTS
// and 0: a push waits when the queue is full, a pop when it is empty.
ServerTransport::ServerTransport(int argcIn, char** argvIn, int kind, kelList<char*>& hostList)
    : argc(argcIn),
      argv(argvIn),
      replyMember(false),
      replyRoot(false),
      swapNeeded(false),
      startParam(0),
      startConstant(0),
      allGatherSize(0),
      numServers(0),
      serverIndex(0),
      serverKind(kind),
      opHead(nullptr),
      opTail(nullptr),
      opCount(0),
      freeOps(nullptr),
      queueSpace(QUEUE_SLOTS),
      queueFilled(0) {
    // The names are copied, so the caller's list may go away; the destructor frees the copies.
    for (char* h : hostList)
        if (h) hosts.append(strdup(h));
}

ServerTransport::~ServerTransport() {
    for (char* h : hosts)
        std::free(h);
    hosts.clear();

    poolMutex.lock();
    DataBuffer* b = nullptr;
    while (bufferPool.removeFirst(&b))
        delete b;
    poolMutex.unlock();

    // Buffers still queued were lent to nobody yet; nulls are end marks.
    queueMutex.lock();
    while (queue.length() > 0)
        delete queue.pop();
    queueMutex.unlock();

    wlnfifo::destroy(*this, [](smpi_op* op) {
        // Goes by the order of the kind constants: a kind that owns its data has to be numbered no
        // higher than SMPI_GATHER_ALL_VARIABLE, or data still queued here would leak.
        if (op->kind <= SMPI_GATHER_ALL_VARIABLE) std::free(op->data);
    });

    std::lock_guard<std::mutex> lock(decodeMutex());
    // Without this a later transport at the same address would start with the old decode state.
    if (gDecodeStates) gDecodeStates->erase(this);
}

int ServerTransport::getWLNDefaultBuffer() {
    return DEFAULT_BUFFER_SIZE;
}

void ServerTransport::terminate() {
    stop();
}

bool ServerTransport::waitForStart() {
    return false;
}

int ServerTransport::svc(ServerTransport* t) {
    if (t) t->threadBody();
    return 0;
}

int ServerTransport::endian() {
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
}

DataBuffer* ServerTransport::allocDataBuffer(int size) {
    if (size < 0 || size > DataBuffer::MAX_CAPACITY) {
        std::fprintf(stderr, "WLN Error: refused a data buffer of %d bytes\n", size);
        return nullptr;
    }
    poolMutex.lock();
    // Takes the first pooled buffer that is large enough, not the best fitting one.
    for (auto* n = bufferPool.first(); n != bufferPool.sentinel(); n = n->next) {
        if (n->elem && n->elem->capacity >= size) {
            DataBuffer* b = n->elem;
            bufferPool.remove(n);
            poolMutex.unlock();
            return b;
        }
    }
    poolMutex.unlock();
    int def = getWLNDefaultBuffer();
    // Small requests are rounded up to the default size, so that the buffer can serve other
    // requests once it is back in the pool.
    DataBuffer* b = new DataBuffer(size > def ? size : def);
    if (!b->valid()) {
        std::fprintf(stderr, "WLN Error: no memory for a data buffer of %d bytes\n", size);
        // A failed allocation still leaves the DataBuffer object itself, which has to be deleted.
        delete b;
        return nullptr;
    }
    return b;
}

void ServerTransport::freeDataBuffer(DataBuffer* b) {
    if (!b) return;
    // Buffers above the default size are not pooled, so one large request does not hold its memory
    // for good.
    if (b->capacity > getWLNDefaultBuffer()) {
        delete b;
        return;
    }
    poolMutex.lock();
    bufferPool.append(b);
    poolMutex.unlock();
}

// Takes over the buffer in either case: on false it has already been given back and the caller
// must not touch it. Waits while the queue is full.
bool ServerTransport::pushBuffer(DataBuffer* b) {
    queueSpace.P();
    // Looked at only after the wait, since it may be stop() that ended the wait by posting
    // queueSpace.
    if (stopped()) {
        queueSpace.V();  // keep later pushes from waiting
        freeDataBuffer(b);
        return false;
    }
    queueMutex.lock();
    queue.push(b);
    queueMutex.unlock();
    queueFilled.V();
    return true;
}

// Ends the decoding of the current buffer. With none open it adds no release, so calling it again,
// as popBuffer does after finishBuffer, is harmless.
void ServerTransport::closeDecodedBuffer() {
    bool addRelease = false;
    {
        std::lock_guard<std::mutex> lock(decodeMutex());
        DecodeState& s = decodeStates()[this];
        if (s.open && s.replies && !s.released) {
            addRelease = true;
            s.released = true;
        }
        s.open = false;
        s.replay = 0;
    }
    if (addRelease) {
        std::fprintf(stderr, "WLN: a buffer expecting answers ended without its release; releasing it\n");
        // Queued directly and not through server_release, which would refuse it now that
        // `released` is set. The decode lock has been let go by then.
        queueRequest(SMPI_RELEASE, 0, nullptr, nullptr, nullptr, false);
    }
}

DataBuffer* ServerTransport::popBuffer() {
    // The previous buffer's reply phase must end before the transport thread
    // can deliver the next one.
    closeDecodedBuffer();
    wlnhandoff::wait(queueFilled);
    queueMutex.lock();
    DataBuffer* b = queue.pop();
    queueMutex.unlock();
    queueSpace.V();
    std::lock_guard<std::mutex> lock(decodeMutex());
    DecodeState& s = decodeStates()[this];
    // A null is the end mark: nothing is open after it, so replies are refused. Since stop()
    // appends the mark, buffers queued before it still come out first.
    s.open = b != nullptr;
    s.replies = b && (b->headerFlags & DATA_FLAG_REPLIES);
    s.released = false;
    s.replay = 0;
    return b;
}

void ServerTransport::finishBuffer(DataBuffer* b) {
    closeDecodedBuffer();
    freeDataBuffer(b);
}

// Counts depth because replays can nest: after two begins and one end the depth is 1 and replies
// are still ignored.
void ServerTransport::replayBegin() {
    std::lock_guard<std::mutex> lock(decodeMutex());
    ++decodeStates()[this].replay;
}

void ServerTransport::replayEnd() {
    std::lock_guard<std::mutex> lock(decodeMutex());
    DecodeState& s = decodeStates()[this];
    // closeDecodedBuffer may have set the depth to 0 in between; an end that comes later must not
    // take it below zero.
    if (s.replay > 0) --s.replay;
}

void ServerTransport::smpiEnqueue(smpi_op* op) {
    // After a stop the FIFO takes nothing more. Dropping the request here wakes its caller, who
    // would otherwise wait for ever in queueRequest.
    if (op && !wlnfifo::append(*this, op)) dropRequest(op);
}

ServerTransport::smpi_op* ServerTransport::smpiDequeue() {
    return wlnfifo::take(*this);
}

// A recycled record still holds its old pointers, so the fields are set anew. `done` is not reset:
// it is back at zero because each post to it is used up by the one wait in queueRequest.
ServerTransport::smpi_op* ServerTransport::get_free_smpi_op() {
    smpi_op* op = wlnfifo::newRecord(*this);
    op->next = nullptr;
    op->kind = 0;
    op->length = 0;
    op->data = nullptr;
    op->results = nullptr;
    op->lengths = nullptr;
    return op;
}

void ServerTransport::free_smpi_op(smpi_op* op) {
    wlnfifo::recycle(*this, op);
}

// A request that no transport thread will serve: its data are freed and a
// waiting caller is woken with nothing delivered.
void ServerTransport::dropRequest(smpi_op* op) {
    switch (op->kind) {
    case SMPI_SEND_FIXED:
    case SMPI_SEND_VARIABLE:
    case SMPI_GATHER_FIXED:
    case SMPI_GATHER_VARIABLE:
        std::free(op->data);
        op->data = nullptr;
        free_smpi_op(op);
        break;
    case SMPI_GATHER_ALL_FIXED:
    case SMPI_GATHER_ALL_VARIABLE:
        std::free(op->data);
        op->data = nullptr;
        // The record is not recycled here: the caller in queueRequest still waits on it and
        // recycles it after waking.
        op->done.V();
        break;
    case SMPI_SYNC_DISPLAY:
        op->done.V();
        break;
    default:
        free_smpi_op(op);
        break;
    }
}

// Without `wait` the record belongs to the serving side once it is queued and must not be touched
// again. With `wait` the caller keeps it and recycles it after `done`, so the serving side must
// not.
void ServerTransport::queueRequest(int kind, int length, void* data, void** results, int** lengths, bool wait) {
    smpi_op* op = get_free_smpi_op();
    op->kind = kind;
    op->length = length;
    op->data = data;
    op->results = results;
    op->lengths = lengths;
    smpiEnqueue(op);
    if (wait) {
        wlnhandoff::wait(op->done);
        free_smpi_op(op);
    }
}

// Takes over `data`, which must come from malloc: it is freed here when the reply is refused, and
// otherwise goes with the request. The gather methods do the same.
void ServerTransport::server_send_fixed(int length, void* data) {
    if (!admitReply(this, "server_send_fixed", false)) {
        std::free(data);
        return;
    }
    queueRequest(SMPI_SEND_FIXED, length, data, nullptr, nullptr, false);
}

void ServerTransport::server_send_variable(int length, void* data) {
    if (!admitReply(this, "server_send_variable", false)) {
        std::free(data);
        return;
    }
    queueRequest(SMPI_SEND_VARIABLE, length, data, nullptr, nullptr, false);
}

void ServerTransport::server_gather_fixed(int length, void* data) {
    if (!admitReply(this, "server_gather_fixed", false)) {
        std::free(data);
        return;
    }
    queueRequest(SMPI_GATHER_FIXED, length, data, nullptr, nullptr, false);
}

void ServerTransport::server_gather_variable(int length, void* data) {
    if (!admitReply(this, "server_gather_variable", false)) {
        std::free(data);
        return;
    }
    queueRequest(SMPI_GATHER_VARIABLE, length, data, nullptr, nullptr, false);
}

void ServerTransport::server_gather_all_fixed(int length, void* data, void** results, int& count) {
    void* scratch = nullptr;
    // A caller that does not want the results still needs the count, so they go to a scratch
    // pointer that is freed below.
    void** out = results ? results : &scratch;
    *out = nullptr;
    if (!admitReply(this, "server_gather_all_fixed", false)) {
        std::free(data);
        count = 0;
        return;
    }
    queueRequest(SMPI_GATHER_ALL_FIXED, length, data, out, nullptr, true);
    // A null result means that nothing was delivered, as after a stop, and gives 0; otherwise an
    // allGatherSize of 5 gives 4.
    count = *out ? allGatherSize - 1 : 0;
    std::free(scratch);
}

void ServerTransport::server_gather_all_variable(int length, void* data, int** lengths, void** results, int& count) {
    void* scratch = nullptr;
    int* scratchLengths = nullptr;
    void** out = results ? results : &scratch;
    int** outLengths = lengths ? lengths : &scratchLengths;
    *out = nullptr;
    *outLengths = nullptr;
    if (!admitReply(this, "server_gather_all_variable", false)) {
        std::free(data);
        count = 0;
        return;
    }
    queueRequest(SMPI_GATHER_ALL_VARIABLE, length, data, out, outLengths, true);
    // Here it is the lengths, not the results, that tell whether anything was delivered.
    count = *outLengths ? allGatherSize - 1 : 0;
    std::free(scratch);
    std::free(scratchLengths);
}

void ServerTransport::server_sync_display() {
    if (!admitReply(this, "server_sync_display", false)) return;
    // Blocks the decode thread until the request has been served or dropped.
    queueRequest(SMPI_SYNC_DISPLAY, 0, nullptr, nullptr, nullptr, true);
}

void ServerTransport::server_release() {
    if (!admitReply(this, "server_release", true)) return;
    // Does not wait: the decode thread can go on while the reply phase is being ended.
    queueRequest(SMPI_RELEASE, 0, nullptr, nullptr, nullptr, false);
}

void ServerTransport::deliverAllGather(smpi_op* op, bool delivered, void* results, int* lengths) {
    std::free(op->data);
    op->data = nullptr;
    wlnreply::handOverParts(op, delivered, results, lengths);
    // Comes last: the woken caller reads the results and recycles the record at once, so `op` must
    // not be used after this. When nothing was delivered the caller's pointers keep the null they
    // were given before the request.
    op->done.V();
}

void ServerTransport::stop() {
    // The mark reads as a release, so that a reply phase waiting for one ends.
    if (!wlnfifo::stop(*this, SMPI_RELEASE, [this](smpi_op* op) { dropRequest(op); })) return;

    // End the decode loop without waiting for a slot, and release a producer
    // that waits for one.
    queueMutex.lock();
    queue.push(nullptr);
    queueMutex.unlock();
    queueFilled.V();
    // One post is enough for any number of waiting producers, because each one that finds the
    // transport stopped posts again in pushBuffer.
    queueSpace.V();
}

bool ServerTransport::stopped() {
    // The mark at the head of the FIFO is the only record of a stop, so there is no separate flag
    // to keep in step.
    return wlnfifo::stopped(*this);
}
