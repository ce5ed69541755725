#pragma once
// A property a fuzz target checks on every input: when it fails, the target
// names it and aborts, so that libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(bCondition, szWhat)                                                             \
    do {                                                                                           \
        if (!(bCondition)) {                                                                       \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", (szWhat), __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
