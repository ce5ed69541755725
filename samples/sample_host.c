/* The smallest host: links against the import library (Velmorin.lib with
 * MSVC-style linkers, libVelmorin.dll.a with mingw-w64), streams this PC's
 * sound to a projector for a few seconds and stops.
 *   sample_host IP PORT [SECONDS]
 * Exit code 0 when the stream ran, 1 when it could not start, 2 for a bad
 * command line. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "velmorin/velmorin.h"

static void SleepSeconds(int nSeconds) {
#ifdef _WIN32
    Sleep((DWORD)nSeconds * 1000u);
#else
    sleep((unsigned int)nSeconds);
#endif
}

static const char* StartResultText(int nResult) {
    switch (nResult) {
        case VELMORIN_OK:
            return "streaming";
        case VELMORIN_ERR_CONNECT:
            return "the projector cannot be reached";
        case VELMORIN_ERR_ANNOUNCE:
            return "the projector did not take the stream format";
        case VELMORIN_ERR_NO_DEVICE:
            return "this PC has no capture device";
        case VELMORIN_ERR_DEVICE:
            return "the capture device did not start";
        default:
            return "unknown result";
    }
}

int main(int argc, char** argv) {
    unsigned long nPort;
    int nSeconds = 5;
    int nResult;
    char* pEnd = NULL;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: sample_host IP PORT [SECONDS]\n");
        return 2;
    }
    nPort = strtoul(argv[2], &pEnd, 10);
    if (*pEnd != '\0' || nPort == 0 || nPort > 65535) {
        fprintf(stderr, "sample_host: bad port %s\n", argv[2]);
        return 2;
    }
    if (argc == 4) nSeconds = atoi(argv[3]);

    /* 44100 samples per second, stereo, 16 bits, a tenth of a second per buffer. */
    nResult = StartVelmorin(argv[1], (unsigned int)nPort, 44100, 2, 16, 17640);
    printf("StartVelmorin: %d (%s)\n", nResult, StartResultText(nResult));
    fflush(stdout);
    if (nResult != VELMORIN_OK) return 1;

    SleepSeconds(nSeconds);
    StopVelmorin(); /* always before the process ends or the library is unloaded */
    printf("stopped after %d s\n", nSeconds);
    return 0;
}
