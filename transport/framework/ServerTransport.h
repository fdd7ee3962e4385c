// Render-server side of a transport: the buffer pool, the bounded queue of
// received buffers that the decode loop drains, and the FIFO of reply requests
// that decoders hand to the transport thread.
//
// The render server and every server transport plug-in compile this one
// definition and call each other's objects, so the virtual slot order and the
// fields below are an interface across shared libraries: never reorder them and
// never add a field (TransportLayout.cpp checks both word sizes). State that the
// decode side needs beyond these fields lives in the framework, keyed by object.
//
// Threads: the transport thread produces buffers (pushBuffer) and serves
// requests (smpiDequeue); the decode thread consumes buffers (popBuffer,
// finishBuffer) and makes requests (server_*). No two locks are held together.
#pragma once

#include <cstdlib>

#include "DataBuffer.h"
#include "kelList.h"
#include "kelMutex.h"
#include "kelQueue.h"
#include "kelSemaphore.h"
#include "kelTypes.h"

class ServerTransport {
public:
    enum {
        SMPI_SEND_FIXED = 0,
        SMPI_SEND_VARIABLE = 1,
        SMPI_GATHER_FIXED = 2,
        SMPI_GATHER_VARIABLE = 3,
        SMPI_GATHER_ALL_FIXED = 4,
        SMPI_GATHER_ALL_VARIABLE = 5,
        SMPI_SYNC_DISPLAY = 6,
        SMPI_RELEASE = 7,
        SMPI_TERMINATE = 8,
    };

    // Default capacity of a pooled buffer.
    static constexpr int DEFAULT_BUFFER_SIZE = 2097152;
    // Received buffers that may wait for the decode loop.
    static constexpr int QUEUE_SLOTS = 4;

    // A reply request. Data of kinds 0 to 5 come from malloc and are freed by
    // the transport thread; results of kinds 4 and 5 are malloc'ed by the
    // transport thread and belong to the caller.
    struct smpi_op {
        smpi_op() : done(0) {}
        ~smpi_op() = default;
        smpi_op(const smpi_op&) = delete;
        smpi_op& operator=(const smpi_op&) = delete;

        smpi_op* next = nullptr;
        int kind = 0;
        int length = 0;
        void* data = nullptr;
        void** results = nullptr;
        int** lengths = nullptr;
        kelSemaphore done;
    };

    ServerTransport(int argc, char** argv, int kind, kelList<char*>& hosts);

    // Virtual slots, in this order.
    virtual int getWLNDefaultBuffer();
    virtual ~ServerTransport();
    virtual int threadBody() = 0;
    // Base: stop() and return; it queues nothing for a transport thread to
    // serve. Derived transports stop their thread and should call stop() too.
    virtual void terminate();
    virtual bool waitForStart();

    ServerTransport(const ServerTransport&) = delete;
    ServerTransport& operator=(const ServerTransport&) = delete;

    // Thread function for a kelThread<ServerTransport>: runs threadBody.
    static int svc(ServerTransport* transport);

    // This host's byte order: 0 little-endian, 1 big-endian.
    static int endian();
    bool needToSwap() const { return swapNeeded; }

    // Pool. allocDataBuffer takes the first pooled buffer of at least `size`
    // bytes, else creates one of max(size, default); null for a size below 0 or
    // above DataBuffer::MAX_CAPACITY, or when memory runs out. freeDataBuffer
    // appends to the pool, except that a buffer larger than the default is
    // deleted (it served one oversized transfer). Null is ignored.
    DataBuffer* allocDataBuffer(int size);
    void freeDataBuffer(DataBuffer* buffer);

    // Received-buffer queue. pushBuffer (transport thread) waits for a free slot;
    // a null buffer ends the stream. After stop() it queues nothing, gives a
    // buffer back to the pool and returns false.
    bool pushBuffer(DataBuffer* buffer);
    // Decode thread: the next buffer (null at the end of the stream). Closes the
    // reply accounting of the previous buffer first and opens it for this one.
    DataBuffer* popBuffer();
    // Decode thread, after decoding: adds the release that a buffer announcing
    // answers did not make (with a warning), then gives the buffer back.
    void finishBuffer(DataBuffer* buffer);

    // Decode thread, around the replay of a display list (they nest): reply
    // requests and releases made meanwhile are dropped with a warning, because
    // replayed commands answer nothing.
    void replayBegin();
    void replayEnd();

    // Request FIFO. After stop() smpiEnqueue serves nothing (data freed, waiters
    // woken) and smpiDequeue returns at once a release, so that a reply phase ends.
    void smpiEnqueue(smpi_op* op);
    smpi_op* smpiDequeue();
    // The release that smpiDequeue hands out after stop(): nothing to answer.
    static bool isStopRequest(const smpi_op* op) { return op && op->next == op; }
    smpi_op* get_free_smpi_op();
    void free_smpi_op(smpi_op* op);

    // Reply operations (decode thread). Outside the reply phase of a buffer
    // that announces answers they are reported, free their data and do not wait.
    void server_send_fixed(int length, void* data);
    void server_send_variable(int length, void* data);
    void server_gather_fixed(int length, void* data);
    void server_gather_variable(int length, void* data);
    // count := allGatherSize - 1 (0 when no results were delivered).
    void server_gather_all_fixed(int length, void* data, void** results, int& count);
    void server_gather_all_variable(int length, void* data, int** lengths, void** results, int& count);
    void server_sync_display();
    void server_release();

    // Completes an all-gather request on the transport thread: the handed-over
    // data are freed, the results and lengths (malloc'ed) go to the caller when
    // `delivered`, else they are freed, and the caller is woken.
    static void deliverAllGather(smpi_op* op, bool delivered, void* results, int* lengths);

    // The transport thread's reply loop. `carry(op)` moves a request of kinds 0
    // to 6 over the wire and says whether the transport still works; the loop
    // completes it as its kind requires: data and request freed for kinds 0 to 3,
    // the waiter woken for kind 6 (kinds 4 and 5 complete through
    // deliverAllGather). Returns true at a release, false once stopped or when
    // `carry` fails.
    template <class Carry>
    bool serveRequests(Carry&& carry) {
        for (;;) {
            smpi_op* op = smpiDequeue();
            if (!op) continue;
            if (isStopRequest(op)) return false;
            bool good = true;
            switch (op->kind) {
            case SMPI_SEND_FIXED:
            case SMPI_SEND_VARIABLE:
            case SMPI_GATHER_FIXED:
            case SMPI_GATHER_VARIABLE:
                good = carry(op);
                std::free(op->data);
                free_smpi_op(op);
                break;
            case SMPI_GATHER_ALL_FIXED:
            case SMPI_GATHER_ALL_VARIABLE:
                good = carry(op);
                break;
            case SMPI_SYNC_DISPLAY:
                good = carry(op);
                op->done.V();
                break;
            case SMPI_RELEASE:
                free_smpi_op(op);
                return true;
            default:
                // Nobody waits for any other kind here.
                break;
            }
            if (!good) return false;
        }
    }

    // Stops the transport: requests still queued are dropped (their waiters
    // woken), a null buffer ends the decode loop, a producer waiting for a slot
    // is released, and every later request or push returns at once. Idempotent;
    // callable from any thread.
    void stop();
    bool stopped();

    // Fields, in this order (interface across shared libraries).
    kelList<char*> hosts;
    int argc;
    char** argv;
    bool replyMember;
    bool replyRoot;
    bool swapNeeded;
    kelINT32 startParam;
    kelINT32 startConstant;
    int allGatherSize;
    int numServers;
    int serverIndex;
    int serverKind;
    smpi_op* opHead;
    smpi_op* opTail;
    kelMutex opMutex;
    kelSemaphore opCount;
    kelMutex freeOpMutex;
    smpi_op* freeOps;
    kelMutex poolMutex;
    kelList<DataBuffer*> bufferPool;
    kelMutex queueMutex;
    kelQueue<DataBuffer*> queue;
    kelSemaphore queueSpace;
    kelSemaphore queueFilled;

private:
    void queueRequest(int kind, int length, void* data, void** results, int** lengths, bool wait);
    void dropRequest(smpi_op* op);
    void closeDecodedBuffer();
};

// Factory interface of a server transport plug-in.
extern "C" {
typedef ServerTransport* (*dl_create_server_transport_t)(int argc, char** argv, int kind, kelList<char*>& hosts);
typedef void (*dl_release_server_transport_t)(ServerTransport* transport);
}
