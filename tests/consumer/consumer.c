/* An outside program that links libvelmorin: streams for a moment to the
 * projector at ADDRESS PORT and stops. Exit status 0 when the start gave
 * VELMORIN_OK and the stop 0. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <velmorin/velmorin.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
        return 2;
    }
    const int start = StartVelmorin(argv[1], (unsigned int)strtoul(argv[2], NULL, 10), 44100, 2, 16, 17640);
    printf("start %d\n", start);
    if (start == VELMORIN_OK) {
        const struct timespec pause = {0, 500 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    const int stop = StopVelmorin();
    printf("stop %d\n", stop);
    return start == VELMORIN_OK && stop == 0 ? 0 : 1;
}
