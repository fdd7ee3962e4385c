/* The MPI library's own collectives as the reference for the MPI transports:
 * run by the flavour's launcher with one process per render server plus one,
 * rank 0 times rounds of 16 broadcasts of 2 MiB each closed by a one-byte
 * gather (the transport's delivery rounds), barriers (the bare swap barrier),
 * and the floor of a synchronised swap: a broadcast of the swap's few bytes
 * followed by a barrier. Each figure runs for about SECONDS (default 0.5)
 * after a warm-up: rank 0 times the batches and tells every rank how many to
 * run, so that the collectives stay matched. Prints "delivery <bytes per second>",
 * "barrier <barriers per second>", "swapfloor <swaps per second>" and
 * "swapfloorcpu <us>": the processor time of one floor swap summed over every
 * rank (user and system time of all its threads).
 *
 *   mpi_raw [SECONDS] */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { BUFFER = 2 << 20, PER_ROUND = 16, SWAP_BYTES = 28 };

static char* buffer;
static char* gathered;

static void deliveryRound(void) {
    for (int i = 0; i < PER_ROUND; ++i)
        MPI_Bcast(buffer, BUFFER, MPI_BYTE, 0, MPI_COMM_WORLD);
    char one = 1;
    MPI_Gather(&one, 1, MPI_BYTE, gathered, 1, MPI_BYTE, 0, MPI_COMM_WORLD);
}

static void barrier(void) {
    MPI_Barrier(MPI_COMM_WORLD);
}

/* What a synchronised swap needs at the least: its bytes to every server,
 * then every process through one barrier. */
static void swapFloor(void) {
    MPI_Bcast(buffer, SWAP_BYTES, MPI_BYTE, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
}

static double timeRuns(void (*run)(void), int n) {
    double start = MPI_Wtime();
    for (int i = 0; i < n; ++i)
        run();
    return MPI_Wtime() - start;
}

/* This process's processor time so far, in seconds. */
static double processorSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Runs per second of `run` over about `seconds`, on rank 0: batches of 1,
 * 4, 16, ... runs warm up until one takes a fifth of that time, and size the
 * measured batch. On rank 0, `processorPerRun` (if given) receives the
 * processor time of one run of the measured batch summed over every rank, in
 * microseconds. */
static double rate(void (*run)(void), double seconds, double* processorPerRun) {
    int n = 1;
    double t = 0;
    for (;;) {
        t = timeRuns(run, n);
        int more = t < seconds / 5 && n < 1000000;
        MPI_Bcast(&more, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!more) break;
        n *= 4;
    }
    const double want = t > 0 ? seconds * n / t : n;
    int count = want < 1 ? 1 : want > 1e7 ? 10000000 : (int)want;
    MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
    const double cpu = processorSeconds();
    const double measured = count / timeRuns(run, count);
    double spent = processorSeconds() - cpu, total = 0;
    MPI_Reduce(&spent, &total, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    if (processorPerRun) *processorPerRun = total * 1e6 / count;
    return measured;
}

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const double seconds = argc > 1 && atof(argv[1]) > 0 ? atof(argv[1]) : 0.5;
    buffer = malloc(BUFFER);
    gathered = malloc((size_t)size);
    memset(buffer, 1, BUFFER);
    const double rounds = rate(deliveryRound, seconds, NULL);
    const double barriers = rate(barrier, seconds, NULL);
    double swapProcessor = 0;
    const double swaps = rate(swapFloor, seconds, &swapProcessor);
    if (rank == 0) {
        printf("delivery %.6g\n", rounds * PER_ROUND * BUFFER);
        printf("barrier %.6g\n", barriers);
        printf("swapfloor %.6g\n", swaps);
        printf("swapfloorcpu %.6g\n", swapProcessor);
    }
    free(buffer);
    free(gathered);
    MPI_Finalize();
    return 0;
}
