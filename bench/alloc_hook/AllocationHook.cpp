/*
 * The replaced allocating functions call Count first and then glibc's allocator, while the freeing
 * ones go straight to glibc. Count matches the caller's stack against the table that LoadModules
 * fills, then adds to a per-thread slot and, for our library, to a hash table of call sites. These
 * tables are static arrays of fixed size updated through atomics, so recording takes no lock and
 * no heap memory. The expected order is LoadModules, Reset, StartCounting, StopCounting, and then
 * CountsByThread and OurSites, because the readers and Reset do not hold back threads that are
 * still counting.
 */
#include "AllocationHook.h"

#include <execinfo.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
// glibc's own entry points under their internal names. Calling plain malloc from the replacement
// below would only call the replacement again.
void* __libc_malloc(size_t nBytes);
void* __libc_calloc(size_t nCount, size_t nBytes);
void* __libc_realloc(void* p, size_t nBytes);
void* __libc_memalign(size_t nAlignment, size_t nBytes);
void __libc_free(void* p);
}

// The hook's own code lies in one section, so its frames can be skipped.
#define HOOK_CODE __attribute__((noinline, section("velmorin_alloc_hook")))
#define EXPORTED __attribute__((visibility("default")))
extern "C" char __start_velmorin_alloc_hook[];
extern "C" char __stop_velmorin_alloc_hook[];

namespace alloc_hook {

namespace {

constexpr int kMaxFrames = 48;
constexpr size_t kMaxModules = 512;
constexpr size_t kMaxThreads = 512;
// NoteSite masks with kMaxSites - 1 in place of a modulo, which works only for a power of two.
constexpr size_t kMaxSites = 4096;  // a power of two

// One executable segment of a loaded module, covering addresses from nLow up to but not including
// nHigh. A module with several such segments takes several entries.
struct Module {
    uintptr_t nLow, nHigh, nBase;
    Origin origin;
};

// A slot is claimed once by a thread and never handed back, so the counts of a thread that has
// ended stay readable.
struct ThreadSlot {
    std::atomic<pid_t> tid{0};
    std::atomic<uint64_t> anByOrigin[kOriginCount];
};

// Address 0 marks a free slot; once claimed, a slot keeps its address until Reset.
struct SiteSlot {
    std::atomic<uintptr_t> nAddress{0};
    std::atomic<uint64_t> nCount{0};
};

std::atomic<bool> g_bCounting{false};
Module g_aModules[kMaxModules];
size_t g_nModules = 0;
uintptr_t g_nOursBase = 0;
std::string* g_pOursPath = nullptr;
ThreadSlot g_aThreads[kMaxThreads];
std::atomic<size_t> g_nThreads{0};
SiteSlot g_aSites[kMaxSites];

// Static TLS of the executable: touching it never allocates.
__thread bool t_bInside = false;
__thread ThreadSlot* t_pSlot = nullptr;

// The main program is tested first because its path usually arrives empty and could not be told by
// name. The other tests look only at the part after the last slash, and ours goes before the
// substring tests so that it wins over them.
Origin OriginOfModule(const char* szPath, bool bMain, const std::string& strOurs) {
    if (bMain) return kBench;
    const char* szName = std::strrchr(szPath, '/');
    szName = szName ? szName + 1 : szPath;
    if (!strOurs.empty() && std::strncmp(szName, strOurs.c_str(), strOurs.size()) == 0) return kOurs;
    if (std::strstr(szName, "pulse") != nullptr) return kPulse;
    if (std::strstr(szName, "asound") != nullptr) return kAlsa;
    for (const char* szRuntime :
         {"libc.so", "libstdc++", "libgcc_s", "libm.so", "ld-linux", "linux-vdso", "libpthread"}) {
        // A prefix match, so version suffixes do not matter: "libm.so" also covers "libm.so.6".
        if (std::strncmp(szName, szRuntime, std::strlen(szRuntime)) == 0) return kRuntime;
    }
    return kOther;
}

HOOK_CODE const Module* FindModule(uintptr_t nAddress) {
    for (size_t i = 0; i < g_nModules; ++i) {
        if (nAddress >= g_aModules[i].nLow && nAddress < g_aModules[i].nHigh) return &g_aModules[i];
    }
    return nullptr;
}

// Returns the calling thread's slot, claiming the next free one on its first counted allocation.
// Once kMaxThreads slots are taken, further threads get null and their allocations are left out of
// the thread counts; g_nThreads still rises, which is why readers cap it.
HOOK_CODE ThreadSlot* OwnSlot() {
    if (t_pSlot != nullptr) return t_pSlot;
    const size_t nIndex = g_nThreads.fetch_add(1);
    if (nIndex >= kMaxThreads) return nullptr;
    ThreadSlot& slot = g_aThreads[nIndex];
    slot.tid = static_cast<pid_t>(syscall(SYS_gettid));
    t_pSlot = &slot;
    return t_pSlot;
}

// Open addressing with linear probing: the search starts at the hashed index and wraps at the end,
// (4095 + 1) & 4095 being 0. If all slots hold other addresses the site is dropped, though Count
// still adds the allocation to the thread's total.
HOOK_CODE void NoteSite(uintptr_t nAddress) {
    size_t nIndex = (nAddress * 0x9E3779B97F4A7C15ull >> 20) & (kMaxSites - 1);
    for (size_t nProbe = 0; nProbe < kMaxSites; ++nProbe, nIndex = (nIndex + 1) & (kMaxSites - 1)) {
        SiteSlot& slot = g_aSites[nIndex];
        uintptr_t nSeen = slot.nAddress.load(std::memory_order_relaxed);
        // When another thread claims the slot first, the failed exchange puts that thread's
        // address into nSeen. The next test then either shares the slot, if both came from the
        // same site, or moves on to the next one.
        if (nSeen == 0 && slot.nAddress.compare_exchange_strong(nSeen, nAddress)) nSeen = nAddress;
        if (nSeen == nAddress) {
            slot.nCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Called by every allocation function; counts only while counting is on.
HOOK_CODE void Count() {
    // The flag is per thread: an allocation made by backtrace re-enters Count and returns here
    // instead of recursing, while other threads go on counting.
    if (!g_bCounting.load(std::memory_order_relaxed) || t_bInside) return;
    t_bInside = true;  // the unwinder may allocate the first time
    void* apFrames[kMaxFrames];
    const int nFrames = backtrace(apFrames, kMaxFrames);
    const uintptr_t nHookLow = reinterpret_cast<uintptr_t>(__start_velmorin_alloc_hook);
    const uintptr_t nHookHigh = reinterpret_cast<uintptr_t>(__stop_velmorin_alloc_hook);
    // This stays the answer when no frame leads to a known module outside the runtimes, also when
    // such a caller lies deeper than kMaxFrames.
    Origin origin = kRuntime;
    for (int i = 0; i < nFrames; ++i) {
        const uintptr_t nAddress = reinterpret_cast<uintptr_t>(apFrames[i]);
        // The hook is linked into the executable, so without this skip its own frames would make
        // every allocation look like the benchmark's.
        if (nAddress >= nHookLow && nAddress < nHookHigh) continue;
        const Module* pModule = FindModule(nAddress);
        if (pModule == nullptr || pModule->origin == kRuntime) continue;
        origin = pModule->origin;
        if (origin == kOurs) NoteSite(nAddress);
        break;
    }
    if (ThreadSlot* pSlot = OwnSlot()) pSlot->anByOrigin[origin].fetch_add(1, std::memory_order_relaxed);
    t_bInside = false;
}

}  // namespace

const char* OriginName(int nOrigin) {
    // The names must stay in the order of enum Origin, which indexes them.
    static const char* const s_aszNames[kOriginCount] = {"ours", "pulse", "alsa", "bench", "runtime", "other"};
    return nOrigin >= 0 && nOrigin < kOriginCount ? s_aszNames[nOrigin] : "?";
}

// Rebuilds the module table from scratch, so it can be called again after more libraries are
// loaded. Counting must be off meanwhile, since FindModule reads the table without a lock.
void LoadModules(const std::string& strOurs) {
    struct Context {
        const std::string* pOurs;
        bool bFirst;
    } context{&strOurs, true};
    if (g_pOursPath == nullptr) g_pOursPath = new std::string;
    g_pOursPath->clear();
    g_nModules = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void* pData) -> int {
            auto* pContext = static_cast<Context*>(pData);
            const bool bMain = pContext->bFirst;  // the executable comes first
            pContext->bFirst = false;
            const char* szPath = pInfo->dlpi_name ? pInfo->dlpi_name : "";
            const Origin origin = OriginOfModule(szPath, bMain, *pContext->pOurs);
            if (origin == kOurs) {
                *g_pOursPath = szPath;
                g_nOursBase = pInfo->dlpi_addr;
            }
            // Only executable segments matter, as return addresses point into code. Ranges beyond
            // kMaxModules are left out, and Count passes over frames in them as unknown.
            for (int i = 0; i < pInfo->dlpi_phnum && g_nModules < kMaxModules; ++i) {
                const ElfW(Phdr)& header = pInfo->dlpi_phdr[i];
                if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
                const uintptr_t nLow = pInfo->dlpi_addr + header.p_vaddr;
                g_aModules[g_nModules++] = Module{nLow, nLow + header.p_memsz, pInfo->dlpi_addr, origin};
            }
            return 0;
        },
        &context);
    // The unwinder loads its helper library on first use: not while counting.
    void* apWarm[4];
    backtrace(apWarm, 4);
}

const std::string& OursPath() {
    static const std::string s_strNone;
    return g_pOursPath ? *g_pOursPath : s_strNone;
}

// Switching the flag does not wait for other threads: one already past the test in Count still
// finishes its entry after StopCounting.
void StartCounting() { g_bCounting = true; }
void StopCounting() { g_bCounting = false; }

// Clears the counts but keeps the slots and their thread ids, because running threads hold
// pointers to them in t_pSlot.
void Reset() {
    for (size_t i = 0; i < std::min(g_nThreads.load(), kMaxThreads); ++i) {
        for (auto& nCount : g_aThreads[i].anByOrigin) nCount = 0;
    }
    for (SiteSlot& slot : g_aSites) {
        slot.nAddress = 0;
        slot.nCount = 0;
    }
}

// Threads with a slot but no counts since Reset are included with zeros. The vector itself
// allocates, so calling this while counting is on would add to the figures.
std::vector<ThreadCounts> CountsByThread() {
    std::vector<ThreadCounts> vecCounts;
    for (size_t i = 0; i < std::min(g_nThreads.load(), kMaxThreads); ++i) {
        ThreadCounts counts;
        counts.tid = g_aThreads[i].tid;
        for (int n = 0; n < kOriginCount; ++n) counts.anByOrigin[n] = g_aThreads[i].anByOrigin[n];
        vecCounts.push_back(counts);
    }
    return vecCounts;
}

std::vector<Site> OurSites() {
    std::vector<Site> vecSites;
    for (const SiteSlot& slot : g_aSites) {
        // Subtracting the load address turns a run-time address into an offset in the library:
        // with base 0x7f0000000000, return address 0x7f0000012345 becomes 0x12345.
        if (slot.nAddress != 0 && slot.nCount != 0) vecSites.push_back({slot.nAddress - g_nOursBase, slot.nCount});
    }
    std::sort(vecSites.begin(), vecSites.end(), [](const Site& a, const Site& b) { return a.nCount > b.nCount; });
    return vecSites;
}

}  // namespace alloc_hook

// The replaced allocation functions: glibc's allocator does the work.
extern "C" {

EXPORTED HOOK_CODE void* malloc(size_t nBytes) {
    alloc_hook::Count();
    return __libc_malloc(nBytes);
}

EXPORTED HOOK_CODE void* calloc(size_t nCount, size_t nBytes) {
    alloc_hook::Count();
    return __libc_calloc(nCount, nBytes);
}

EXPORTED HOOK_CODE void* realloc(void* p, size_t nBytes) {
    // Counts calls, not bytes or moved blocks, so a resize in place counts like any other.
    alloc_hook::Count();
    return __libc_realloc(p, nBytes);
}

EXPORTED HOOK_CODE void free(void* p) { __libc_free(p); }

EXPORTED HOOK_CODE void* memalign(size_t nAlignment, size_t nBytes) {
    alloc_hook::Count();
    return __libc_memalign(nAlignment, nBytes);
}

EXPORTED HOOK_CODE void* aligned_alloc(size_t nAlignment, size_t nBytes) {
    alloc_hook::Count();
    return __libc_memalign(nAlignment, nBytes);
}

// Reports failure through the return value and leaves *pp untouched then. The call is counted
// before the checks, so a rejected request counts too.
EXPORTED HOOK_CODE int posix_memalign(void** pp, size_t nAlignment, size_t nBytes) {
    alloc_hook::Count();
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16, so
    // 24 is refused.
    if (nAlignment < sizeof(void*) || (nAlignment & (nAlignment - 1)) != 0) return 22;  // EINVAL
    void* p = __libc_memalign(nAlignment, nBytes);
    if (p == nullptr) return 12;  // ENOMEM
    *pp = p;
    return 0;
}

EXPORTED HOOK_CODE void* valloc(size_t nBytes) {
    alloc_hook::Count();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), nBytes);
}

}  // extern "C"

namespace {

// Alignment 0 stands for the plain forms of new. It calls glibc directly rather than the malloc
// above, which would count the same allocation twice.
HOOK_CODE void* AllocateOrThrow(size_t nBytes, size_t nAlignment) {
    alloc_hook::Count();
    // operator new must return a non-null pointer even for size 0, whereas malloc may answer null,
    // which would be taken here for a failure.
    if (nBytes == 0) nBytes = 1;
    void* p = nAlignment == 0 ? __libc_malloc(nBytes) : __libc_memalign(nAlignment, nBytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Like AllocateOrThrow, but hands a null result to the caller, as the nothrow forms require.
HOOK_CODE void* AllocateOrNull(size_t nBytes, size_t nAlignment) noexcept {
    alloc_hook::Count();
    if (nBytes == 0) nBytes = 1;
    return nAlignment == 0 ? __libc_malloc(nBytes) : __libc_memalign(nAlignment, nBytes);
}

}  // namespace

EXPORTED HOOK_CODE void* operator new(size_t n) { return AllocateOrThrow(n, 0); }
EXPORTED HOOK_CODE void* operator new[](size_t n) { return AllocateOrThrow(n, 0); }
EXPORTED HOOK_CODE void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n, 0); }
EXPORTED HOOK_CODE void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n, 0); }
EXPORTED HOOK_CODE void* operator new(size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
EXPORTED HOOK_CODE void* operator new[](size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
EXPORTED HOOK_CODE void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(n, static_cast<size_t>(a));
}
EXPORTED HOOK_CODE void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(n, static_cast<size_t>(a));
}
// All forms of delete can ignore size and alignment, since glibc's free takes blocks from both
// __libc_malloc and __libc_memalign, and null as well.
EXPORTED HOOK_CODE void operator delete(void* p) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete[](void* p) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete(void* p, size_t) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
EXPORTED HOOK_CODE void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
