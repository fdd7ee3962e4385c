/*
 * Carries calls from application threads to a transport thread and brings the answers back. A call
 * fills a request record, queues it and, if its kind is one that waits, sleeps on the record's
 * semaphore until the other side has filled the outputs and signalled. Buffers travel with the
 * requests: the caller gives its buffer up on submission, and it comes back through
 * freeDataBuffer, also when the request is dropped. Once the queue is stopped, new requests are
 * refused and completed with nothing delivered, so their callers still wake.
 */
#include "ClientTransport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HandOff.h"
#include "ReplyParts.h"
#include "RequestFifo.h"
#include "kelEnv.h"

ClientTransport::ClientTransport(kelList<const char*>& hostList, int p)
    : param(p),
      opHead(nullptr),
      opTail(nullptr),
      opCount(0),
      freeOps(nullptr),
      lastSync(nullptr),
      poolSignal(1),
      buffersToCreate(0) {
    // This is an allowance still to be spent, not a count of existing buffers: allocDataBuffer
    // creates a buffer only when the pool is empty and lowers the number each time.
    buffersToCreate = kelEnv::getInt("WLN_NUM_DATA_BUFFERS", DEFAULT_NUM_BUFFERS);
    if (buffersToCreate <= 0) {
        // No buffer at all would block the first allocation for ever.
        std::fprintf(stderr, "WLN: WLN_NUM_DATA_BUFFERS is %d; using 1 buffer\n", buffersToCreate);
        buffersToCreate = 1;
    }
    std::fprintf(stderr, "I'm using %d buffers.\n", buffersToCreate);
    // The names are copied, so the caller's list need not outlive this call. Null entries are
    // skipped, which matters because the gather calls derive their part counts from
    // hosts.length().
    for (const char* h : hostList)
        if (h) hosts.append(strdup(h));
}

ClientTransport::~ClientTransport() {
    for (char* h : hosts)
        std::free(h);
    hosts.clear();

    // Requests still queued own their buffers, so these are deleted along with the records; a
    // terminate request has a null buffer, which delete accepts.
    wlnfifo::destroy(*this, [](cmpi_op* op) { delete op->buffer; });

    poolMutex.lock();
    DataBuffer* b = nullptr;
    while (pool.removeFirst(&b))
        delete b;
    poolMutex.unlock();
}

int ClientTransport::getWLNDefaultBuffer() {
    return DEFAULT_BUFFER_SIZE;
}

void ClientTransport::cmpiEnqueueEpilog() {}

bool ClientTransport::waitForStart() {
    return false;
}

int ClientTransport::endian() {
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
}

int ClientTransport::requestFlags(int kind, bool overMPI) {
    switch (kind) {
    case CMPI_GET_ONE_FIXED:
    case CMPI_GET_ONE_VARIABLE:
    case CMPI_GATHER_FIXED:
    case CMPI_GATHER_VARIABLE:
    case CMPI_FLUSH_2:
        return DATA_FLAG_REPLIES;
    case CMPI_GATHER_ALL_FIXED:
    case CMPI_GATHER_ALL_VARIABLE:
        // Answered by the servers' gathers, or by their all-gather when the
        // buffer makes one.
        return DATA_FLAG_REPLIES | DATA_FLAG_ALL_GATHER;
    case CMPI_SWAP_SYNC:
        // Over MPI the barrier that follows replaces the acknowledgement.
        return overMPI ? DATA_FLAG_REPLIES : (DATA_FLAG_SYNC | DATA_FLAG_REPLIES);
    case CMPI_SYNC:
        return DATA_FLAG_SYNC;
    case CMPI_FLUSH:
        return 0;
    default:
        return -1;
    }
}

// Decides who recycles a record: submit does it for kinds that wait, the transport side for the
// two flushes. submit and releaseRequest must both follow this answer, or a record would be freed
// twice or never.
bool ClientTransport::requestWaits(int kind) {
    return kind != CMPI_FLUSH && kind != CMPI_FLUSH_2;
}

bool ClientTransport::wakesWhenSent(int kind, bool overMPI) {
    return !overMPI && (kind == CMPI_SWAP_SYNC || kind == CMPI_SYNC);
}

DataBuffer* ClientTransport::allocDataBuffer(int size) {
    const int def = getWLNDefaultBuffer();
    // With the default of 2097152, a request for 3000000 bytes gets a private buffer of that size,
    // while one for 100 or exactly 2097152 bytes gets a full-size pooled buffer.
    if (size > def) {
        if (size > DataBuffer::MAX_CAPACITY) {
            std::fprintf(stderr, "KEL WLN ERROR: refused a data buffer of %d bytes\n", size);
            return nullptr;
        }
        DataBuffer* b = new DataBuffer(size);
        if (!b->valid()) {
            std::fprintf(stderr, "KEL WLN ERROR: no memory for a data buffer of %d bytes\n", size);
            delete b;
            return nullptr;
        }
        b->setup();
        return b;
    }
    // The semaphore is only a hint to look again. It starts at 1 and is raised on every return to
    // the pool, even with nobody waiting, so a wake-up may find the pool empty and must recheck
    // under the lock.
    for (;;) {
        DataBuffer* b = nullptr;
        poolMutex.lock();
        if (pool.removeFirst(&b)) {
            poolMutex.unlock();
            b->setup();
            return b;
        }
        // The allowance is spent under poolMutex so that two threads cannot both take the last
        // one; the allocation itself then runs outside the lock.
        bool create = buffersToCreate > 0;
        if (create) --buffersToCreate;
        poolMutex.unlock();
        // Once stopped nothing returns buffers on its own any more, so the
        // caller gets a fresh one instead of waiting.
        if (create || stopped()) {
            b = new DataBuffer(def);
            if (!b->valid()) {
                std::fprintf(stderr, "KEL WLN ERROR: no memory for a data buffer of %d bytes\n", def);
                delete b;
                return nullptr;
            }
            b->setup();
            return b;
        }
        poolSignal.P();
    }
}

void ClientTransport::freeDataBuffer(DataBuffer* b) {
    if (!b) return;
    // Capacity alone tells pooled from private buffers. An override of getWLNDefaultBuffer must
    // therefore return the same value throughout, or pooled buffers would be deleted here and
    // their allowance never restored.
    if (b->capacity != getWLNDefaultBuffer()) {
        delete b;
        return;
    }
    poolMutex.lock();
    pool.append(b);
    poolMutex.unlock();
    poolSignal.V();
}

ClientTransport::cmpi_op* ClientTransport::get_free_cmpi_op() {
    cmpi_op* op = wlnfifo::newRecord(*this);
    // Every field except done is reset here. The semaphore must already be back at zero when a
    // record is freed, otherwise the next waiter would return before its request is served.
    op->kind = 0;
    op->next = nullptr;
    op->buffer = nullptr;
    op->param = 0;
    op->size = 0;
    op->answer = nullptr;
    op->answerLength = nullptr;
    op->answerData = nullptr;
    op->part = nullptr;
    op->partLength = 0;
    op->results = nullptr;
    op->lengths = nullptr;
    return op;
}

void ClientTransport::free_cmpi_op(cmpi_op* op) {
    wlnfifo::recycle(*this, op);
}

void ClientTransport::cmpiEnqueue(cmpi_op* op) {
    if (!op) return;
    if (!wlnfifo::append(*this, op)) {
        dropRequest(op);
        return;
    }
    cmpiEnqueueEpilog();
}

ClientTransport::cmpi_op* ClientTransport::cmpiDequeue() {
    return wlnfifo::take(*this);
}

// A request that no transport thread will serve: its buffer goes back to the
// pool and a waiting caller is woken with nothing delivered.
void ClientTransport::dropRequest(cmpi_op* op) {
    DataBuffer* b = op->buffer;
    // Cleared before the release, because a woken caller may recycle the record at once.
    op->buffer = nullptr;
    freeDataBuffer(b);
    releaseRequest(op);
}

void ClientTransport::releaseRequest(cmpi_op* op) {
    if (requestWaits(op->kind))
        op->done.V();
    else
        free_cmpi_op(op);
}

void ClientTransport::wait_for_last_sync(cmpi_op* op) {
    lastSyncMutex.lock();
    cmpi_op* last = lastSync;
    // Swapping under the lock gives each parked request to exactly one later caller, which waits
    // for it outside the lock and recycles it. Whoever parks a request here must not free it;
    // passing null only collects the previous one.
    lastSync = op;
    lastSyncMutex.unlock();
    if (last) {
        last->done.P();
        free_cmpi_op(last);
    }
}

ClientTransport::cmpi_op* ClientTransport::newRequest(int kind, DataBuffer* buffer) {
    cmpi_op* op = get_free_cmpi_op();
    op->kind = kind;
    op->buffer = buffer;
    return op;
}

void ClientTransport::submit(cmpi_op* op) {
    // Read before queuing: the transport thread may serve and recycle a flush before cmpiEnqueue
    // returns, so op must not be touched afterwards unless this call waits.
    const bool wait = requestWaits(op->kind);
    wait_for_last_sync(nullptr);
    cmpiEnqueue(op);
    if (wait) {
        wlnhandoff::wait(op->done);
        free_cmpi_op(op);
    }
}

void ClientTransport::get_one_fixed(DataBuffer* buffer, int p, int size, void* answer) {
    cmpi_op* op = newRequest(CMPI_GET_ONE_FIXED, buffer);
    op->param = p;
    op->size = size;
    op->answer = answer;
    submit(op);
}

void ClientTransport::get_one_variable(DataBuffer* buffer, int p, int* length, void** answer) {
    // Cleared first, so that a length of 0 and a null answer remain when the request is dropped. A
    // delivered answer belongs to the caller, who releases it with free.
    if (length) *length = 0;
    if (answer) *answer = nullptr;
    cmpi_op* op = newRequest(CMPI_GET_ONE_VARIABLE, buffer);
    op->param = p;
    op->answerLength = length;
    op->answerData = answer;
    submit(op);
}

// Fixed kinds pass no lengths; for variable kinds the lengths tell whether the
// parts arrived.
bool ClientTransport::gather(int kind, DataBuffer* buffer, void* own, int length, void** results, int** lengths) {
    if (results) *results = nullptr;
    if (lengths) *lengths = nullptr;
    cmpi_op* op = newRequest(kind, buffer);
    op->part = own;
    op->partLength = length;
    op->results = results;
    op->lengths = lengths;
    submit(op);
    if (kind == CMPI_GATHER_VARIABLE || kind == CMPI_GATHER_ALL_VARIABLE) return lengths && *lengths;
    return results && *results;
}

// With three hosts there are four parts, the caller's own included: count becomes 3 here but 4 in
// the other gather calls, and 0 everywhere when nothing arrived.
void ClientTransport::gather_fixed(DataBuffer* buffer, int length, void* own, void** results, int* count) {
    const bool delivered = gather(CMPI_GATHER_FIXED, buffer, own, length, results, nullptr);
    // One less than the parts delivered; callers of this interface rely on it.
    if (count) *count = delivered ? hosts.length() : 0;
}

void ClientTransport::gather_variable(DataBuffer* buffer, int** lengths, void* own, int length, void** results,
                                      int* count) {
    const bool delivered = gather(CMPI_GATHER_VARIABLE, buffer, own, length, results, lengths);
    if (count) *count = delivered ? hosts.length() + 1 : 0;
}

void ClientTransport::gather_all_fixed(DataBuffer* buffer, int length, void* own, void** results, int* count) {
    const bool delivered = gather(CMPI_GATHER_ALL_FIXED, buffer, own, length, results, nullptr);
    if (count) *count = delivered ? hosts.length() + 1 : 0;
}

void ClientTransport::gather_all_variable(DataBuffer* buffer, int** lengths, void* own, int length, void** results,
                                          int* count) {
    const bool delivered = gather(CMPI_GATHER_ALL_VARIABLE, buffer, own, length, results, lengths);
    if (count) *count = delivered ? hosts.length() + 1 : 0;
}

void ClientTransport::wln_flush(DataBuffer* buffer) {
    submit(newRequest(CMPI_FLUSH, buffer));
}

// Returns once queued, like wln_flush, although its buffer travels with the replies flag.
void ClientTransport::wln_flush_2(DataBuffer* buffer) {
    submit(newRequest(CMPI_FLUSH_2, buffer));
}

void ClientTransport::wln_sync(DataBuffer* buffer) {
    submit(newRequest(CMPI_SYNC, buffer));
}

void ClientTransport::wln_swap(DataBuffer* buffer, int mode) {
    switch (mode) {
    case 0:
    case 1:
        wln_flush(buffer);
        break;
    case 2:
        wln_sync(buffer);
        break;
    case 3:
        submit(newRequest(CMPI_SWAP_SYNC, buffer));
        break;
    default:
        // The buffer holds encoded calls; dropping them would lose them.
        std::fprintf(stderr, "WLN: unknown swap mode %d; flushing the buffer\n", mode);
        wln_flush(buffer);
        break;
    }
}

void ClientTransport::terminate() {
    // If a stop slips in between this check and the queuing, cmpiEnqueue refuses the request and
    // dropRequest signals it, so submit still returns.
    if (stopped()) return;
    submit(newRequest(CMPI_TERMINATE, nullptr));
}

void ClientTransport::deliverAnswer(cmpi_op* op, bool delivered, int length, void* answer) {
    if (delivered && op->answerLength) *op->answerLength = length;
    // The caller takes ownership only if it gave a place for the pointer; otherwise the answer is
    // freed here, even when delivered.
    if (delivered && op->answerData)
        *op->answerData = answer;
    else
        std::free(answer);
    // Must come last: once signalled, the caller may recycle op and read its outputs.
    op->done.V();
}

void ClientTransport::deliverParts(cmpi_op* op, bool delivered, void* results, int* lengths) {
    wlnreply::handOverParts(op, delivered, results, lengths);
    op->done.V();
}

void* ClientTransport::allocReply(int64_t bytes) {
    void* p = nullptr;
    // The upper bound guards the cast where size_t has 32 bits: 4294967304 would otherwise shrink
    // to 8. Zero bytes still allocate one, so a null pointer can only mean failure, and a negative
    // size ends the program just as exhausted memory does.
    if (bytes >= 0 && static_cast<uint64_t>(bytes) < SIZE_MAX)
        p = std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (!p) {
        std::fputs("KEL WLN ERROR: out of memory reading reply.\n", stderr);
        std::exit(20);
    }
    return p;
}

void ClientTransport::stop() {
    // The mark reads as a terminate request, so that a request loop ends.
    if (!wlnfifo::stop(*this, CMPI_TERMINATE, [this](cmpi_op* op) { dropRequest(op); })) return;
    // Wakes a thread blocked in allocDataBuffer; if the pool is still empty, it sees stopped() and
    // creates a buffer beyond the allowance.
    poolSignal.V();
}

bool ClientTransport::stopped() {
    return wlnfifo::stopped(*this);
}
