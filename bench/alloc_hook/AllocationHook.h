#pragma once
// A counting allocator for one benchmark process: it replaces malloc, calloc,
// realloc, the memalign family and every operator new, hands each call on to
// glibc's allocator, and while counting is on attributes each allocation to
// the thread that made it and to the module of its innermost caller outside
// the C and C++ runtimes (found by unwinding the stack): our library, the
// PulseAudio client, ALSA, the benchmark itself (the in-process projector
// emulator), or the runtime alone. The innermost call site in our library is
// kept too, as an offset into the library file.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace alloc_hook {

enum Origin { kOurs, kPulse, kAlsa, kBench, kRuntime, kOther, kOriginCount };
const char* OriginName(int nOrigin);

// Reads the modules loaded now and their code ranges; call after everything
// that is to be told apart has been loaded. strOurs: the file name of our
// library ("libvelmorin.so").
void LoadModules(const std::string& strOurs);
// The path of our library as loaded, empty when LoadModules did not find it.
const std::string& OursPath();

void StartCounting();
void StopCounting();
// Forgets every count and site.
void Reset();

struct ThreadCounts {
    pid_t tid = 0;
    uint64_t anByOrigin[kOriginCount] = {};
};
std::vector<ThreadCounts> CountsByThread();

struct Site {
    uintptr_t nOffset = 0;  // of the call's return address in the library file
    uint64_t nCount = 0;
};
// The call sites in our library, most frequent first.
std::vector<Site> OurSites();

}  // namespace alloc_hook
