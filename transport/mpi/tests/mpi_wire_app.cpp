// An application side that speaks the MPI transports' wire protocol itself, as
// a big-endian host would: world rank 0 of a job of harness render servers.
// It announces a big-endian stream in the start header, sends its headers and
// answer lengths in that byte order, asks one variable answer and ends the
// stream. Writes what it received to <WLN_TEST_DIR>/app.out:
//   answer <length word as read big-endian> <bytes match>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "MpiLayout.h"
#include "kelByteOrder.h"
#include "socket_script.h"

using namespace wlnmpi;

namespace {

void sendHeader(int32_t length, uint16_t flags, int worldSize) {
    uint8_t h[8];
    wlnstream::encodeDataHeader({length, flags}, !wlnstream::hostIsBigEndian(), h);
    for (int rank = 1; rank <= 2 && rank < worldSize; ++rank)
        MPI_Send(h, 8, MPI_BYTE, rank, TAG_HEADER, MPI_COMM_WORLD);
}

void sendSlices(const std::vector<uint8_t>& b, int worldSize) {
    const int servers = worldSize - 1;
    const int64_t q = static_cast<int64_t>(b.size()) / servers;
    for (int i = 0; i < servers; ++i) {
        const int64_t len = i == servers - 1 ? static_cast<int64_t>(b.size()) - q * i : q;
        MPI_Send(b.data() + q * i, static_cast<int>(len), MPI_BYTE, i + 1, TAG_SLICE, MPI_COMM_WORLD);
    }
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The communicators the servers build.
    std::vector<int> kinds(size);
    int kind = 0;
    MPI_Allgather(&kind, 1, MPI_INT, kinds.data(), 1, MPI_INT, MPI_COMM_WORLD);
    MPI_Comm reply, perKind;
    MPI_Comm_split(MPI_COMM_WORLD, 1, 0, &reply);
    MPI_Comm_split(MPI_COMM_WORLD, 0, 0, &perKind);

    uint8_t start[wlnstream::START_HEADER_SIZE];
    startHeaderBytes(4711, true, start);
    // The transports' collectives are non-blocking, and only those match them.
    MPI_Request r;
    MPI_Ibcast(start, sizeof start, MPI_BYTE, 0, MPI_COMM_WORLD, &r);
    MPI_Wait(&r, MPI_STATUS_IGNORE);

    std::vector<uint8_t> data(100);
    wlnsocktest::fillPattern(data.data(), data.size());
    sendHeader(100, 0, size);
    sendSlices(data, size);

    std::vector<uint8_t> ask(64);
    wlnsocktest::fillPattern(ask.data(), ask.size());
    wlnsocktest::putScript(ask.data(), {wlnsocktest::OP_ANSWER_VARIABLE, 300, 0, 0});
    sendHeader(64, DATA_FLAG_REPLIES, size);
    sendSlices(ask, size);
    uint32_t word = 0;
    MPI_Recv(&word, 4, MPI_BYTE, 1, TAG_ANSWER_LENGTH, reply, MPI_STATUS_IGNORE);
    const uint32_t length = kel::loadWord<4>(&word, !wlnstream::hostIsBigEndian());
    std::vector<uint8_t> answer(length < 4096 ? length : 0);
    MPI_Recv(answer.data(), static_cast<int>(answer.size()), MPI_BYTE, 1, TAG_ANSWER_DATA, reply, MPI_STATUS_IGNORE);

    sendHeader(-1, 0, size);
    for (int rank = 1; rank < size; ++rank) {
        int32_t end = 0;
        MPI_Recv(&end, 1, MPI_INT, rank, TAG_END, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    MPI_Comm_free(&reply);
    MPI_Comm_free(&perKind);
    MPI_Finalize();

    const char* dir = std::getenv("WLN_TEST_DIR");
    FILE* f = std::fopen((std::string(dir ? dir : ".") + "/app.out").c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "answer %u %d\n", length, wlnsocktest::isPart(answer.data(), answer.size(), 0) ? 1 : 0);
    std::fclose(f);
    return 0;
}
