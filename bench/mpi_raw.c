/* The MPI library's own collectives as the reference for the MPI transports:
 * run by the flavour's launcher with one process per render server plus one,
 * rank 0 times rounds of 16 broadcasts of 2 MiB each closed by a one-byte
 * gather (the transport's delivery rounds), and barriers (the swap barrier).
 * Prints "delivery <bytes per second>" and "barrier <barriers per second>". */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BUFFER = 2 << 20, PER_ROUND = 16 };

static double timeRounds(int rounds, char* buffer, char* gathered) {
    double start = MPI_Wtime();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < PER_ROUND; ++i)
            MPI_Bcast(buffer, BUFFER, MPI_BYTE, 0, MPI_COMM_WORLD);
        char one = 1;
        MPI_Gather(&one, 1, MPI_BYTE, gathered, 1, MPI_BYTE, 0, MPI_COMM_WORLD);
    }
    return MPI_Wtime() - start;
}

static double timeBarriers(int n) {
    double start = MPI_Wtime();
    for (int i = 0; i < n; ++i)
        MPI_Barrier(MPI_COMM_WORLD);
    return MPI_Wtime() - start;
}

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int rounds = argc > 1 ? atoi(argv[1]) : 20;
    const int barriers = argc > 2 ? atoi(argv[2]) : 2000;
    char* buffer = malloc(BUFFER);
    char* gathered = malloc((size_t)size);
    memset(buffer, 1, BUFFER);
    timeRounds(2, buffer, gathered); /* warm-up */
    const double delivery = timeRounds(rounds, buffer, gathered);
    timeBarriers(100);
    const double barrier = timeBarriers(barriers);
    if (rank == 0) {
        printf("delivery %.6g\n", (double)rounds * PER_ROUND * BUFFER / delivery);
        printf("barrier %.6g\n", barriers / barrier);
    }
    free(buffer);
    free(gathered);
    MPI_Finalize();
    return 0;
}
