/*
 * Runs a render server's MPI side on one transport thread: it receives the application's command
 * buffers, queues them for decoding and answers the requests that decoding raises. threadBody()
 * initialises MPI, takes the start header, posts the first header receive and then loops:
 * receive_buffer() forwards a header down the tree and assembles the bytes from slices,
 * pushBuffer() queues the result, and process_smpi_op_queue() serves replies when the header's
 * flags ask for them. Transfers other than the synchronisation acknowledgement are started
 * nonblocking and finished through wait(), so that stopRequested can end them. MPI_Finalize is
 * reached only when the application side ended the stream itself.
 */
#include "ServerMPITransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MpiLayout.h"
#include "ReplyParts.h"
#include "RelayTree.h"
#include "StreamRecords.h"
#include "kelByteOrder.h"

using namespace wlnmpi;
using wlnreply::MAX_REPLY_BYTES;

namespace {

// The same call encodes and decodes, because swapping twice gives the value back: with swap set,
// 0x00000102 becomes 0x02010000 and the other way round.
uint32_t maybeSwap(uint32_t v, bool swap) {
    return swap ? kel::byteSwap(v) : v;
}

}  // namespace

ServerMPITransport::ServerMPITransport(int argcIn, char** argvIn, int kind, kelList<char*>& hostList)
    : ServerTransport(argcIn, argvIn, kind, hostList) {}

ServerMPITransport::~ServerMPITransport() = default;

// The gate opens in threadBody() only after the start header has been decoded and the first header
// receive is posted, so startParam, startConstant and swapNeeded are set by then.
bool ServerMPITransport::waitForStart() {
    return gate.waitForStart();
}

void ServerMPITransport::terminate() {
    // Wakes the transport thread from whatever it waits for.
    stopRequested = true;
    // The flag is set before this call and the wait for the thread comes last: waiting first would
    // block on a thread that nobody has told to leave.
    stop();
    gate.waitForEnd();
}

// Callers go on only with Wait::Done; any other result means that the requests may be unfinished,
// and they give up the stream.
Wait ServerMPITransport::wait(int count, MPI_Request* reqs, const char* what) {
    return waitAll(count, reqs, what, [this] { return goOn(); });
}

bool ServerMPITransport::make_communicators(int kind) {
    return makeCommunicators(kind, comms);
}

// Must run after worldSize and serverIndex are known and before the first receive_buffer(), which
// starts by waiting for the header receive posted here.
bool ServerMPITransport::init_receive_buffer() {
    const HeaderTree t = headerTree(serverIndex, worldSize);
    parent = t.parent;
    firstChild = t.firstChild;
    secondChild = t.secondChild;
    try {
        // Sized once for the largest use: the slice exchange needs a receive and a send for each
        // of the other servers, 2 * (numServers - 1) requests, and forwarding a header needs at
        // most two. With 5 servers that is 8 of the 12 entries. The vector must not grow while MPI
        // holds pointers into it.
        requests.assign(2 * static_cast<size_t>(numServers) + 2, MPI_REQUEST_NULL);
    } catch (const std::bad_alloc&) {
        std::fputs("KEL WLN ERROR: out of memory.\n", stderr);
        return false;
    }
    return ok(MPI_Irecv(header, sizeof header, MPI_BYTE, parent, TAG_HEADER, MPI_COMM_WORLD, &headerRequest),
              "receiving a data header");
}

int ServerMPITransport::threadBody() {
    // Kept apart from `up`, which later steps may clear: the shutdown below has to know whether
    // MPI was initialised, even when the start failed afterwards.
    bool initialised = false;
    bool up = initThreaded(&argc, &argv, initialised);
    if (up) {
        MPI_Comm_size(MPI_COMM_WORLD, &worldSize);
        MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
        numServers = worldSize - 1;
        serverIndex = worldRank - 1;
        if (worldRank < 1) {
            // Rank 0 belongs to the application side.
            std::fputs("KEL WLN ERROR: a render server cannot be world rank 0 of the MPI job.\n", stderr);
            up = false;
        }
    }
    if (up && !make_communicators(serverKind)) {
        std::fputs("KEL WLN ERROR: MPI Initialization FAILED - out of memory.\n", stderr);
        up = false;
    }
    if (up) {
        // Every all-gather delivers one part per render server; the caller's
        // count (allGatherSize - 1) is that number of parts.
        allGatherSize = comms.perKindSize + 1;
        replyMember = comms.replyMember;
        replyRoot = comms.replyMember && comms.perKindRank == 0;
        uint8_t raw[wlnstream::START_HEADER_SIZE] = {};
        MPI_Request r = MPI_REQUEST_NULL;
        // Collective over the whole job, so each rank has to take part before any header travels.
        // The nonblocking form lets terminate() end the wait when rank 0 never sends.
        up = ok(MPI_Ibcast(raw, sizeof raw, MPI_BYTE, 0, MPI_COMM_WORLD, &r), "receiving the start header") &&
             wait(1, &r, "receiving the start header") == Wait::Done;
        if (up) {
            const wlnstream::StartHeader sh = wlnstream::decodeStartHeader(raw);
            startParam = static_cast<kelINT32>(sh.param);
            startConstant = static_cast<kelINT32>(sh.constant);
            swapNeeded = wlnstream::needSwapFor(sh);
            up = init_receive_buffer();
        }
    }
    if (up) {
        gate.open();
        while (!stopRequested) {
            DataBuffer* b = receive_buffer();
            if (!b) break;
            // Copied first, because the buffer is freed or handed to the queue below and must not
            // be read after that.
            const uint16_t flags = b->headerFlags;
            bool queued = false;
            if (b->length <= 0)
                freeDataBuffer(b);
            else if (!(queued = pushBuffer(b)))
                break;
            // A reply phase follows only a buffer that was queued, so that a
            // release can come.
            allGatherAsked = (flags & DATA_FLAG_ALL_GATHER) != 0;
            if (queued && (flags & DATA_FLAG_REPLIES) && !process_smpi_op_queue()) break;
            // One acknowledgement is enough for the application side, so only the first server
            // (world rank 1) sends it, after any reply phase of the same buffer has finished.
            if ((flags & DATA_FLAG_SYNC) && serverIndex == 0) {
                int32_t word = flags;
                if (!ok(MPI_Send(&word, 1, MPI_INT, 0, TAG_SYNC_ACK, MPI_COMM_WORLD),
                        "sending the synchronisation acknowledgement"))
                    break;
            }
        }
        pushBuffer(nullptr);
    }
    // Nothing serves requests from here on: the decode loop ends, waiting
    // callers are released and later requests return at once.
    stop();
    if (initialised) {
        // The application side finalises only once every server has told it
        // that it has reached the end of the stream.
        int32_t word = 0;
        MPI_Request r = MPI_REQUEST_NULL;
        // endOfStream is set only by a header with a negative length. After a failure or a stop it
        // is still false, so neither the end word nor MPI_Finalize is attempted.
        if (endOfStream && ok(MPI_Isend(&word, 1, MPI_INT, 0, TAG_END, MPI_COMM_WORLD, &r), "end of the job") &&
            wait(1, &r, "end of the job") == Wait::Done) {
            freeCommunicators(comms);
            ok(MPI_Finalize(), "MPI_Finalize");
        } else if (!stopRequested && gate.isOpen()) {
            // MPI_Finalize would wait for processes that may be gone.
            std::fputs("KEL WLN ERROR: the MPI stream broke off; leaving the job without finalising MPI.\n", stderr);
        }
    }
    // Last of all, after the final MPI call, since terminate() waits on the gate for this thread
    // to be through.
    stopRequested = true;
    gate.signal();
    return 0;
}

// Handles one header and its bytes, and leaves the receive for the next header posted. The order
// is fixed: header in, header forwarded, slices exchanged, next receive posted.
DataBuffer* ServerMPITransport::receive_buffer() {
    if (wait(1, &headerRequest, "receiving a data header") != Wait::Done) return nullptr;
    int n = 0;
    // A child of 0 means none, since rank 0 is never a child. The bytes go on undecoded, so each
    // server does its own swapping.
    if (firstChild) MPI_Isend(header, sizeof header, MPI_BYTE, firstChild, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    if (secondChild)
        MPI_Isend(header, sizeof header, MPI_BYTE, secondChild, TAG_HEADER, MPI_COMM_WORLD, &requests[n++]);
    // The forwards must be complete before the function ends, because the next header is received
    // into the same eight bytes.
    if (n && wait(n, requests.data(), "forwarding a data header") != Wait::Done) return nullptr;

    const wlnstream::DataHeader h = wlnstream::decodeDataHeader(header, swapNeeded);
    // The end mark has already been forwarded, so the servers below see it as well. No further
    // header receive is posted.
    if (h.length < 0) {
        endOfStream = true;
        return nullptr;
    }
    // A length of 0 is valid: such a buffer only carries flags, skips the slice exchange and is
    // freed by threadBody().
    DataBuffer* b = allocDataBuffer(h.length);
    if (!b) {
        std::fprintf(stderr, "KEL WLN ERROR: no buffer for %d bytes; ending the stream.\n", h.length);
        return nullptr;
    }
    b->setup_inc(h.length, h.flags, swapNeeded);

    if (h.length > 0) {
        const int servers = numServers;
        // Rank 0 sends each server just one slice and the servers pass them round. For 10 bytes
        // and 4 servers the slices are 2, 2, 2 and 4 bytes: server 3 gets 4 bytes at offset 6 from
        // rank 0, and the bytes at offsets 0, 2 and 4 from its peers.
        const wlnsock::Slice own = wlnsock::sliceOf(h.length, servers, serverIndex);
        MPI_Request ownRequest = MPI_REQUEST_NULL;
        bool good = ok(MPI_Irecv(b->data + own.offset, static_cast<int>(own.length), MPI_BYTE, 0, TAG_SLICE,
                                 MPI_COMM_WORLD, &ownRequest),
                       "receiving a slice");
        n = 0;
        // Posted before the own slice is awaited, so that peers who got theirs sooner can deliver
        // straight into place.
        for (int i = 0; good && i < servers; ++i) {
            if (i == serverIndex) continue;
            const wlnsock::Slice s = wlnsock::sliceOf(h.length, servers, i);
            good = ok(MPI_Irecv(b->data + s.offset, static_cast<int>(s.length), MPI_BYTE, i + 1, TAG_PEER_SLICE,
                                MPI_COMM_WORLD, &requests[n++]),
                      "receiving a slice");
        }
        // The own slice must have arrived whole before it is passed on; the sends below read it
        // from the buffer.
        good = good && wait(1, &ownRequest, "receiving a slice") == Wait::Done;
        for (int i = 0; good && i < servers; ++i) {
            if (i == serverIndex) continue;
            good = ok(MPI_Isend(b->data + own.offset, static_cast<int>(own.length), MPI_BYTE, i + 1, TAG_PEER_SLICE,
                                MPI_COMM_WORLD, &requests[n++]),
                      "passing a slice on");
        }
        // Covers receives and sends together: the buffer may be handed on only when it is complete
        // and MPI no longer reads the own slice from it.
        good = good && wait(n, requests.data(), "exchanging slices") == Wait::Done;
        if (!good) {
            freeDataBuffer(b);
            return nullptr;
        }
    }
    if (!ok(MPI_Irecv(header, sizeof header, MPI_BYTE, parent, TAG_HEADER, MPI_COMM_WORLD, &headerRequest),
            "receiving a data header")) {
        freeDataBuffer(b);
        return nullptr;
    }
    return b;
}

// The receive arguments are null because MPI reads them only at the root, rank 0 of the reply
// communicator. A negative length takes part with 0 bytes, since a collective needs every member.
bool ServerMPITransport::serveGatherFixed(smpi_op* op) {
    MPI_Request r = MPI_REQUEST_NULL;
    return ok(MPI_Igather(op->data, op->length < 0 ? 0 : op->length, MPI_BYTE, nullptr, 0, MPI_BYTE, 0, comms.reply,
                          &r),
              "gathering parts") &&
           wait(1, &r, "gathering parts") == Wait::Done;
}

// Two gathers in a fixed order: the root needs all lengths before it can place the parts of the
// second one.
bool ServerMPITransport::serveGatherVariable(smpi_op* op) {
    const int32_t len = op->length < 0 ? 0 : op->length;
    // Sent as four plain bytes, which MPI does not convert, so the swap to the application's byte
    // order happens here.
    int32_t word = static_cast<int32_t>(maybeSwap(static_cast<uint32_t>(len), swapNeeded));
    MPI_Request r = MPI_REQUEST_NULL;
    bool good = ok(MPI_Igather(&word, 4, MPI_BYTE, nullptr, 0, MPI_BYTE, 0, comms.reply, &r), "gathering lengths") &&
                wait(1, &r, "gathering lengths") == Wait::Done;
    good = good &&
           ok(MPI_Igatherv(op->data, len, MPI_BYTE, nullptr, nullptr, nullptr, MPI_BYTE, 0, comms.reply, &r),
              "gathering parts") &&
           wait(1, &r, "gathering parts") == Wait::Done;
    return good;
}

bool ServerMPITransport::answerAllGather(smpi_op* op, bool variable) {
    if (!allGatherAsked) return true;
    // One part per server and buffer: a second all-gather of the buffer
    // stays among the servers, so that the answers keep in step.
    allGatherAsked = false;
    // Tested after the flag is cleared, so that servers outside the reply communicator keep the
    // same state as its members.
    if (!comms.replyMember) return true;
    return variable ? serveGatherVariable(op) : serveGatherFixed(op);
}

bool ServerMPITransport::serveAllGather(smpi_op* op) {
    // 64 bits wide so that the product below cannot overflow: 4 members with 1,000,000,000 bytes
    // each make 4,000,000,000, more than an int holds.
    const int64_t part = op->length;
    const int members = comms.perKindSize;
    uint8_t* results = nullptr;
    bool good = false;
    // The part length is this server's own; every server decodes the same
    // command, so all refuse together.
    if (part < 0 || part * members > MAX_REPLY_BYTES) {
        std::fprintf(stderr, "KEL WLN ERROR: all-gather of %d bytes a part refused.\n", op->length);
        // A refusal is no transport failure: no all-gather was started among the servers, so the
        // stream can go on.
        good = true;
    } else if (!(results = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(part * members) + 1)))) {
        std::fputs("KEL WLN ERROR: out of memory in all-gather.\n", stderr);
        std::exit(20);
    } else {
        MPI_Request r = MPI_REQUEST_NULL;
        good = ok(MPI_Iallgather(op->data, static_cast<int>(part), MPI_BYTE, results, static_cast<int>(part), MPI_BYTE,
                                 comms.perKind, &r),
                  "all-gather") &&
               wait(1, &r, "all-gather") == Wait::Done;
    }
    good = good && answerAllGather(op, false);
    deliverAllGather(op, good, results, nullptr);
    return good;
}

// Like serveAllGather(), but the parts may differ in size, so a first all-gather exchanges the
// lengths and a second one the bytes, placed by displs.
bool ServerMPITransport::serveAllGatherV(smpi_op* op) {
    const int members = comms.perKindSize;
    const int32_t own = op->length < 0 ? 0 : op->length;
    int32_t* lengths = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (members + 1)));
    std::vector<int> displs(members, 0);
    uint8_t* results = nullptr;
    if (!lengths) {
        std::fputs("KEL WLN ERROR: out of memory in all-gather.\n", stderr);
        std::exit(20);
    }
    // The lengths travel in the application's byte order.
    int32_t word = static_cast<int32_t>(maybeSwap(static_cast<uint32_t>(own), swapNeeded));
    MPI_Request r = MPI_REQUEST_NULL;
    bool good = ok(MPI_Iallgather(&word, 4, MPI_BYTE, lengths, 4, MPI_BYTE, comms.perKind, &r), "all-gather") &&
                wait(1, &r, "all-gather") == Wait::Done;
    // Kept apart from `good`: refused lengths make the delivery report a failure, while the return
    // value still lets the stream continue.
    bool refused = false;
    if (good) {
        // Lengths come from the peers: checked before they size anything. Every
        // server sees the same lengths, so all refuse together.
        for (int k = 0; k < members; ++k)
            lengths[k] = static_cast<int32_t>(maybeSwap(static_cast<uint32_t>(lengths[k]), swapNeeded));
        int64_t total = 0;
        if (!wlnreply::placeParts(lengths, members, displs.data(), total)) {
            std::fputs("KEL WLN ERROR: all-gather lengths refused.\n", stderr);
            // The extra byte in the allocation below keeps its size above zero when all parts are
            // empty; malloc(0) may return null, which would pass for lack of memory.
            refused = true;
        } else if (!(results = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total) + 1)))) {
            std::fputs("KEL WLN ERROR: out of memory in all-gather.\n", stderr);
            std::exit(20);
        } else {
            good = ok(MPI_Iallgatherv(op->data, own, MPI_BYTE, results, lengths, displs.data(), MPI_BYTE, comms.perKind,
                                      &r),
                      "all-gather") &&
                   wait(1, &r, "all-gather") == Wait::Done;
        }
    }
    good = good && answerAllGather(op, true);
    deliverAllGather(op, good && !refused, results, reinterpret_cast<int*>(lengths));
    return good;
}

// Returning true from the handler counts a request as served, also on servers that have no part in
// it; false means that an MPI call failed or its wait was cut short.
bool ServerMPITransport::process_smpi_op_queue() {
    return serveRequests([this](smpi_op* op) {
        MPI_Request r[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
        switch (op->kind) {
        case SMPI_SEND_FIXED:
            // All servers decode the same command, but the application side expects one answer, so
            // only the reply root sends.
            return !replyRoot || (ok(MPI_Isend(op->data, op->length < 0 ? 0 : op->length, MPI_BYTE, 0, TAG_ANSWER_FIXED,
                                               comms.reply, &r[0]),
                                     "sending an answer") &&
                                  wait(1, r, "sending an answer") == Wait::Done);
        case SMPI_SEND_VARIABLE: {
            if (!replyRoot) return true;
            const int32_t len = op->length < 0 ? 0 : op->length;
            int32_t word = static_cast<int32_t>(maybeSwap(static_cast<uint32_t>(len), swapNeeded));
            // Both sends are started before either is awaited, and separate tags keep length and
            // data apart. `word` has to live until the wait returns.
            return ok(MPI_Isend(&word, 4, MPI_BYTE, 0, TAG_ANSWER_LENGTH, comms.reply, &r[0]), "sending an answer") &&
                   ok(MPI_Isend(op->data, len, MPI_BYTE, 0, TAG_ANSWER_DATA, comms.reply, &r[1]),
                      "sending an answer") &&
                   wait(2, r, "sending an answer") == Wait::Done;
        }
        case SMPI_GATHER_FIXED:
            return !comms.replyMember || serveGatherFixed(op);
        case SMPI_GATHER_VARIABLE:
            return !comms.replyMember || serveGatherVariable(op);
        case SMPI_GATHER_ALL_FIXED:
            return serveAllGather(op);
        case SMPI_GATHER_ALL_VARIABLE:
            return serveAllGatherV(op);
        default:  // SMPI_SYNC_DISPLAY
            // The barrier spans MPI_COMM_WORLD, so it completes only once the application side's
            // rank 0 has entered it too.
            return ok(MPI_Ibarrier(MPI_COMM_WORLD, &r[0]), "swap barrier") && wait(1, r, "swap barrier") == Wait::Done;
        }
    });
}

extern "C" {

// Unmangled and exported, so that the library's loader can look it up by name. The object must go
// back through dl_release_server_transport(), which deletes it in the library that allocated it.
__attribute__((visibility("default"))) ServerTransport* dl_create_server_transport(int argc, char** argv, int kind,
                                                                                   kelList<char*>& hosts) {
    return new ServerMPITransport(argc, argv, kind, hosts);
}

__attribute__((visibility("default"))) void dl_release_server_transport(ServerTransport* transport) {
    delete transport;
}
}
