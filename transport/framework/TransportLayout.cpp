// Compile-time checks of the layouts that the render server, the capture
// library and the transport plug-ins share. Each build checks its own word
// size; the i386 and x86-64 builds together cover both.
//
// offsetof on a class with virtual functions is conditionally supported; GCC and
// Clang give the Itanium layout, which is exactly what the plug-ins are built
// with, so the warning about it is switched off for this file only.
#include <cstddef>

#include "ClientTransport.h"
#include "DataBuffer.h"
#include "ServerTransport.h"

namespace {

constexpr std::size_t P = sizeof(void*);

constexpr std::size_t alignUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

// DataBuffer is standard layout: its offsets are fixed numbers.
static_assert(offsetof(DataBuffer, data) == 0);
static_assert(offsetof(DataBuffer, cursor) == P);
static_assert(offsetof(DataBuffer, end) == 2 * P);
static_assert(offsetof(DataBuffer, length) == 3 * P);
static_assert(offsetof(DataBuffer, capacity) == 3 * P + 4);
static_assert(offsetof(DataBuffer, headerFlags) == 3 * P + 8);
static_assert(offsetof(DataBuffer, swapBytes) == 3 * P + 10);
static_assert(sizeof(DataBuffer) == alignUp(3 * P + 12, P));
static_assert(sizeof(DataBuffer::length) == 4 && sizeof(DataBuffer::capacity) == 4);
static_assert(sizeof(DataBuffer::headerFlags) == 2 && sizeof(DataBuffer::swapBytes) == 2);

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Field `f` directly follows field `prev`: same order, nothing in between.
#define WLN_FOLLOWS(C, prev, f)                                                                            \
    static_assert(offsetof(C, f) == alignUp(offsetof(C, prev) + sizeof(C::prev), alignof(decltype(C::f))), \
                  #C "::" #f " must directly follow " #prev)

namespace {

// The vtable pointer comes first, then the fields in declaration order.
static_assert(offsetof(ServerTransport, hosts) == P);
WLN_FOLLOWS(ServerTransport, hosts, argc);
WLN_FOLLOWS(ServerTransport, argc, argv);
WLN_FOLLOWS(ServerTransport, argv, replyMember);
WLN_FOLLOWS(ServerTransport, replyMember, replyRoot);
WLN_FOLLOWS(ServerTransport, replyRoot, swapNeeded);
WLN_FOLLOWS(ServerTransport, swapNeeded, startParam);
WLN_FOLLOWS(ServerTransport, startParam, startConstant);
WLN_FOLLOWS(ServerTransport, startConstant, allGatherSize);
WLN_FOLLOWS(ServerTransport, allGatherSize, numServers);
WLN_FOLLOWS(ServerTransport, numServers, serverIndex);
WLN_FOLLOWS(ServerTransport, serverIndex, serverKind);
WLN_FOLLOWS(ServerTransport, serverKind, opHead);
WLN_FOLLOWS(ServerTransport, opHead, opTail);
WLN_FOLLOWS(ServerTransport, opTail, opMutex);
WLN_FOLLOWS(ServerTransport, opMutex, opCount);
WLN_FOLLOWS(ServerTransport, opCount, freeOpMutex);
WLN_FOLLOWS(ServerTransport, freeOpMutex, freeOps);
WLN_FOLLOWS(ServerTransport, freeOps, poolMutex);
WLN_FOLLOWS(ServerTransport, poolMutex, bufferPool);
WLN_FOLLOWS(ServerTransport, bufferPool, queueMutex);
WLN_FOLLOWS(ServerTransport, queueMutex, queue);
WLN_FOLLOWS(ServerTransport, queue, queueSpace);
WLN_FOLLOWS(ServerTransport, queueSpace, queueFilled);
static_assert(sizeof(ServerTransport) ==
                  alignUp(offsetof(ServerTransport, queueFilled) + sizeof(kelSemaphore), alignof(ServerTransport)),
              "ServerTransport has no field after queueFilled");
static_assert(sizeof(ServerTransport::argc) == 4 && sizeof(ServerTransport::startParam) == 4 &&
              sizeof(ServerTransport::startConstant) == 4 && sizeof(ServerTransport::serverKind) == 4);
static_assert(sizeof(ServerTransport::replyMember) == 1);

static_assert(offsetof(ServerTransport::smpi_op, next) == 0);
WLN_FOLLOWS(ServerTransport::smpi_op, next, kind);
WLN_FOLLOWS(ServerTransport::smpi_op, kind, length);
WLN_FOLLOWS(ServerTransport::smpi_op, length, data);
WLN_FOLLOWS(ServerTransport::smpi_op, data, results);
WLN_FOLLOWS(ServerTransport::smpi_op, results, lengths);
WLN_FOLLOWS(ServerTransport::smpi_op, lengths, done);

static_assert(offsetof(ClientTransport, param) == P);
WLN_FOLLOWS(ClientTransport, param, hosts);
WLN_FOLLOWS(ClientTransport, hosts, opHead);
WLN_FOLLOWS(ClientTransport, opHead, opTail);
WLN_FOLLOWS(ClientTransport, opTail, opMutex);
WLN_FOLLOWS(ClientTransport, opMutex, opCount);
WLN_FOLLOWS(ClientTransport, opCount, freeOpMutex);
WLN_FOLLOWS(ClientTransport, freeOpMutex, freeOps);
WLN_FOLLOWS(ClientTransport, freeOps, lastSyncMutex);
WLN_FOLLOWS(ClientTransport, lastSyncMutex, lastSync);
WLN_FOLLOWS(ClientTransport, lastSync, poolMutex);
WLN_FOLLOWS(ClientTransport, poolMutex, poolSignal);
WLN_FOLLOWS(ClientTransport, poolSignal, pool);
WLN_FOLLOWS(ClientTransport, pool, buffersToCreate);
static_assert(sizeof(ClientTransport) ==
                  alignUp(offsetof(ClientTransport, buffersToCreate) + sizeof(int), alignof(ClientTransport)),
              "ClientTransport has no field after buffersToCreate");

}  // namespace

#pragma GCC diagnostic pop
