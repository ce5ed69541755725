// The demo needs the Linux virtual speaker and emulator; on Windows it says so.
#include <cstdio>

#include "Commands.h"

int RunDemoCommand(int, char**) {
    std::fprintf(stderr, "velmorin demo: runs on Linux only; use velmorin stream with a projector or the emulator\n");
    return 2;
}
