// Application side of a transport: a bounded pool of default-size buffers and
// the FIFO of requests that the transport thread serves one after another.
//
// The capture library and every client transport plug-in compile this one
// definition, so the virtual slot order and the fields below are an interface
// across shared libraries: never reorder them and never add a field
// (TransportLayout.cpp checks both word sizes). The request record stays inside
// the plug-in; its layout is the plug-in's own.
//
// Every request hands its buffer over: the transport thread sends it and gives
// it back with freeDataBuffer.
#pragma once

#include <cstdint>

#include "DataBuffer.h"
#include "kelList.h"
#include "kelMutex.h"
#include "kelSemaphore.h"

class ClientTransport {
public:
    enum {
        CMPI_GET_ONE_FIXED = 0,
        CMPI_GET_ONE_VARIABLE = 1,
        CMPI_GATHER_FIXED = 2,
        CMPI_GATHER_VARIABLE = 3,
        CMPI_GATHER_ALL_FIXED = 4,
        CMPI_GATHER_ALL_VARIABLE = 5,
        CMPI_SWAP_SYNC = 6,
        CMPI_SYNC = 7,
        CMPI_FLUSH = 8,
        CMPI_FLUSH_2 = 9,
        CMPI_TERMINATE = 10,
    };

    static constexpr int DEFAULT_BUFFER_SIZE = 2097152;
    static constexpr int DEFAULT_NUM_BUFFERS = 8;

    struct cmpi_op {
        cmpi_op() : done(0) {}
        cmpi_op(const cmpi_op&) = delete;
        cmpi_op& operator=(const cmpi_op&) = delete;

        int kind = 0;
        cmpi_op* next = nullptr;
        DataBuffer* buffer = nullptr;  // sent first; null for CMPI_TERMINATE
        kelSemaphore done;

        // CMPI_GET_ONE_FIXED, CMPI_GET_ONE_VARIABLE
        int param = 0;                // passed through by the caller
        int size = 0;                 // fixed answer size
        void* answer = nullptr;       // caller's buffer of size bytes
        int* answerLength = nullptr;  // variable: where the length goes
        void** answerData = nullptr;  // variable: where the new (malloc) answer goes
        // CMPI_GATHER_* and CMPI_GATHER_ALL_*
        void* part = nullptr;  // the caller's own part
        int partLength = 0;
        void** results = nullptr;  // new memory (malloc): own part first, then the servers'
        int** lengths = nullptr;   // variable kinds: new memory, one length per part
    };

    ClientTransport(kelList<const char*>& hosts, int param);

    // Virtual slots, in this order.
    virtual int getWLNDefaultBuffer();
    virtual void cmpiEnqueueEpilog();
    virtual ~ClientTransport();
    virtual int threadBody() = 0;
    // Base: queues CMPI_TERMINATE and waits until it is served; returns at once
    // when the transport has stopped.
    virtual void terminate();
    virtual bool waitForStart();

    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    static int endian();

    // Header flags with which a request's buffer travels; -1 for a kind that
    // sends no buffer of its own (CMPI_TERMINATE ends the stream) or is unknown.
    static int requestFlags(int kind, bool overMPI);
    // Whether the caller of a request kind waits for it.
    static bool requestWaits(int kind);
    // Whether the caller of a request kind goes on as soon as its buffer is
    // sent: a swap or a sync over sockets, where the next request reads the
    // acknowledgement. Over MPI the caller waits for the barrier or the
    // acknowledgement itself.
    static bool wakesWhenSent(int kind, bool overMPI);

    // A buffer set up for filling. Above the default size a private buffer of
    // exactly `size` bytes (null above DataBuffer::MAX_CAPACITY); otherwise a
    // pooled one, waiting while all WLN_NUM_DATA_BUFFERS are out.
    DataBuffer* allocDataBuffer(int size);
    // Default-size buffers go back to the pool, others are deleted.
    void freeDataBuffer(DataBuffer* buffer);

    // Requests, served strictly in order.
    void get_one_fixed(DataBuffer* buffer, int param, int size, void* answer);
    void get_one_variable(DataBuffer* buffer, int param, int* length, void** answer);
    void gather_fixed(DataBuffer* buffer, int length, void* own, void** results, int* count);
    void gather_variable(DataBuffer* buffer, int** lengths, void* own, int length, void** results, int* count);
    void gather_all_fixed(DataBuffer* buffer, int length, void* own, void** results, int* count);
    void gather_all_variable(DataBuffer* buffer, int** lengths, void* own, int length, void** results, int* count);
    void wln_flush(DataBuffer* buffer);
    void wln_flush_2(DataBuffer* buffer);
    void wln_sync(DataBuffer* buffer);
    // Mode 0 or 1 flush, 2 sync, 3 synchronised swap; any other mode flushes.
    void wln_swap(DataBuffer* buffer, int mode);
    void wait_for_last_sync(cmpi_op* op);

    // Request FIFO. After stop() cmpiEnqueue serves nothing (buffer back to the
    // pool, waiter woken) and cmpiDequeue returns at once a terminate request.
    void cmpiEnqueue(cmpi_op* op);
    cmpi_op* cmpiDequeue();
    // The terminate request that cmpiDequeue hands out after stop().
    static bool isStopRequest(const cmpi_op* op) { return op && op->next == op; }
    cmpi_op* get_free_cmpi_op();
    void free_cmpi_op(cmpi_op* op);

    // Completing a request on the transport thread. The answer or the parts
    // (malloc'ed) go to the caller when `delivered`, else they are freed; then
    // the caller is woken.
    static void deliverAnswer(cmpi_op* op, bool delivered, int length, void* answer);
    static void deliverParts(cmpi_op* op, bool delivered, void* results, int* lengths);
    // Memory for an answer or gathered parts (at least one byte); running out
    // ends the program with status 20.
    static void* allocReply(int64_t bytes);

    // How a request's buffer went out: as asked; without asking for answers,
    // because the request cannot be carried (its caller gets nothing); or not
    // at all, because the transport no longer works.
    enum class Sent { Done, Refused, Lost };
    // Why a request loop ended: a terminate request was served, the transport
    // was stopped, or it no longer works.
    enum class LoopEnd { Terminated, Stopped, Lost };

    // The transport thread's request loop: serves requests in order until a
    // terminate request, a stop or a failure. For each request it sends the
    // buffer with `send(op, buffer, flags)`, which gives the buffer back and
    // says how it went out, then does the kind's own work with
    // `carry(kind, op)`, which says whether the transport still works. The loop
    // completes every request as its kind requires:
    // - a kind that sends nothing: buffer back, caller woken, carry not asked;
    // - kinds 1 to 5: carry delivers (deliverAnswer, deliverParts), also when it fails;
    // - kinds 0, 6 and 7: caller woken after carry, or before it when the kind
    //   wakes as soon as the buffer is sent; carry then gets a null request,
    //   because its caller may already have reused it;
    // - flushes: recycled after carry;
    // - CMPI_TERMINATE: carry ends the stream, then the caller is woken.
    // A refused or lost buffer wakes the caller (or recycles a flush) and
    // skips carry.
    template <class Send, class Carry>
    LoopEnd serveRequests(bool overMPI, Send&& send, Carry&& carry) {
        for (;;) {
            cmpi_op* op = cmpiDequeue();
            if (!op) continue;
            if (isStopRequest(op)) return LoopEnd::Stopped;
            // The request may be reused by its caller once woken.
            const int kind = op->kind;
            if (kind == CMPI_TERMINATE) {
                carry(kind, op);
                op->done.V();
                return LoopEnd::Terminated;
            }
            const int flags = requestFlags(kind, overMPI);
            if (flags < 0) {
                dropRequest(op);
                continue;
            }
            DataBuffer* buffer = op->buffer;
            op->buffer = nullptr;
            const Sent sent = send(op, buffer, flags);
            if (sent != Sent::Done) {
                releaseRequest(op);
                if (sent == Sent::Lost) return LoopEnd::Lost;
                continue;
            }
            const bool early = wakesWhenSent(kind, overMPI);
            if (early) op->done.V();
            const bool good = carry(kind, early ? nullptr : op);
            switch (kind) {
            case CMPI_GET_ONE_FIXED:
            case CMPI_SWAP_SYNC:
            case CMPI_SYNC:
                if (!early) op->done.V();
                break;
            case CMPI_FLUSH:
            case CMPI_FLUSH_2:
                free_cmpi_op(op);
                break;
            default:
                // Kinds 1 to 5: carry has completed them.
                break;
            }
            if (!good) return LoopEnd::Lost;
        }
    }

    // Stops the transport: queued requests are dropped (buffers back to the
    // pool, waiters woken with nothing delivered), buffer waiters are released,
    // and later requests return at once. A transport thread calls it when its
    // request loop ends. Idempotent; callable from any thread.
    void stop();
    bool stopped();

    // Fields, in this order (interface across shared libraries).
    int param;
    kelList<char*> hosts;
    cmpi_op* opHead;
    cmpi_op* opTail;
    kelMutex opMutex;
    kelSemaphore opCount;
    kelMutex freeOpMutex;
    cmpi_op* freeOps;
    kelMutex lastSyncMutex;
    cmpi_op* lastSync;
    kelMutex poolMutex;
    kelSemaphore poolSignal;
    kelList<DataBuffer*> pool;
    int buffersToCreate;

private:
    cmpi_op* newRequest(int kind, DataBuffer* buffer);
    void submit(cmpi_op* op);
    void dropRequest(cmpi_op* op);
    // Completes a request with nothing delivered: the caller is woken, a
    // request nobody waits for is recycled.
    void releaseRequest(cmpi_op* op);
    // Serves one of the CMPI_GATHER_* kinds; true when the parts arrived.
    bool gather(int kind, DataBuffer* buffer, void* own, int length, void** results, int** lengths);
};

// Factory interface of a client transport plug-in.
extern "C" {
typedef ClientTransport* (*dl_create_client_transport_t)(kelList<const char*>& hosts, int param);
typedef void (*dl_release_client_transport_t)(ClientTransport* transport);
}
