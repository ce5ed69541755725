/* A POSIX host written as outside developers write them: plain C,
 * libvelmorin.so loaded with dlopen. The test runs it in one of these modes:
 *   posix_exit_host LIBRARY IP PORT exit           start, then return from main while streaming
 *   posix_exit_host LIBRARY IP PORT dlclose-exit   start, dlclose without a stop, return
 * Every line is flushed at once: the test takes its times from them. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "velmorin/velmorin.h"

int main(int argc, char** argv) {
    void* pLibrary;
    VelmorinStartFn pfnStart;
    int nResult;
    if (argc != 5) {
        fprintf(stderr, "usage: posix_exit_host LIBRARY IP PORT exit|dlclose-exit\n");
        return 2;
    }
    pLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == NULL) {
        printf("load-failed %s\n", dlerror());
        return 1;
    }
    *(void**)&pfnStart = dlsym(pLibrary, "StartVelmorin");
    if (pfnStart == NULL) return 1;
    nResult = pfnStart(argv[2], (unsigned int)strtoul(argv[3], NULL, 10), 44100, 2, 16, 4410);
    printf("started %d\n", nResult);
    fflush(stdout);
    if (nResult != 0) return 1;
    usleep(300 * 1000); /* streaming for a while */
    if (strcmp(argv[4], "dlclose-exit") == 0) {
        /* A host error: the library stops its stream as it goes. */
        dlclose(pLibrary);
        printf("closed 0\n");
        fflush(stdout);
        usleep(200 * 1000);
    }
    printf("returning 0\n");
    fflush(stdout);
    return 0;
}
