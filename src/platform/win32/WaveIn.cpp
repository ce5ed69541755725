// Wave-in on winmm. Our header keeps names of its own for the records,
// results and notices; <mmsystem.h> defines the same names as macros, so it
// comes after ours and the two are pinned equal here, value by value and field
// by field. A closed device waits for the thread that took its notices.
#include "platform/WaveIn.h"

#include <cstddef>

namespace {

// Our values, taken before the system's macros hide the names.
namespace ours {
constexpr uint16_t kFormatPcm = platform::WAVE_FORMAT_PCM;
constexpr platform::MMRESULT kResults[] = {
    platform::MMSYSERR_NOERROR,   platform::MMSYSERR_ERROR,       platform::MMSYSERR_BADDEVICEID,
    platform::MMSYSERR_ALLOCATED, platform::MMSYSERR_INVALHANDLE, platform::MMSYSERR_NODRIVER,
    platform::MMSYSERR_NOMEM,     platform::MMSYSERR_INVALFLAG,   platform::MMSYSERR_INVALPARAM,
    platform::WAVERR_BADFORMAT,   platform::WAVERR_STILLPLAYING,  platform::WAVERR_UNPREPARED,
};
constexpr uint32_t kHeaderFlags[] = {platform::WHDR_DONE, platform::WHDR_PREPARED, platform::WHDR_INQUEUE};
constexpr uint32_t kNotices[] = {platform::MM_WIM_OPEN, platform::MM_WIM_CLOSE, platform::MM_WIM_DATA};
constexpr uint32_t kCallbacks[] = {platform::CALLBACK_NULL, platform::CALLBACK_THREAD};
}  // namespace ours

}  // namespace

#include <windows.h>
#include <mmsystem.h>

#include <mutex>
#include <unordered_map>

#include "platform/ProcessExit.h"
#include "platform/Threads.h"

namespace {

constexpr MMRESULT kSystemResults[] = {
    MMSYSERR_NOERROR,     MMSYSERR_ERROR,    MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED,
    MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER, MMSYSERR_NOMEM,       MMSYSERR_INVALFLAG,
    MMSYSERR_INVALPARAM,  WAVERR_BADFORMAT,  WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,
};
constexpr DWORD kSystemHeaderFlags[] = {WHDR_DONE, WHDR_PREPARED, WHDR_INQUEUE};
constexpr UINT kSystemNotices[] = {MM_WIM_OPEN, MM_WIM_CLOSE, MM_WIM_DATA};
constexpr DWORD kSystemCallbacks[] = {CALLBACK_NULL, CALLBACK_THREAD};

template <typename A, typename B, size_t nCount>
constexpr bool SameValues(const A (&ours)[nCount], const B (&system)[nCount]) {
    for (size_t i = 0; i < nCount; ++i) {
        if (ours[i] != system[i]) return false;
    }
    return true;
}

static_assert(ours::kFormatPcm == WAVE_FORMAT_PCM, "WAVE_FORMAT_PCM");
static_assert(SameValues(ours::kResults, kSystemResults), "MMSYSERR_* and WAVERR_*");
static_assert(SameValues(ours::kHeaderFlags, kSystemHeaderFlags), "WHDR_*");
static_assert(SameValues(ours::kNotices, kSystemNotices), "MM_WIM_*");
static_assert(SameValues(ours::kCallbacks, kSystemCallbacks), "CALLBACK_*");

#define VELMORIN_SAME_FIELD(OURS, SYSTEM, FIELD)                                                                    \
    static_assert(offsetof(OURS, FIELD) == offsetof(SYSTEM, FIELD) && sizeof(OURS::FIELD) == sizeof(SYSTEM::FIELD), \
                  #SYSTEM "::" #FIELD)

static_assert(sizeof(platform::WAVEINCAPSA) == sizeof(WAVEINCAPSA), "WAVEINCAPSA");
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, wMid);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, wPid);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, vDriverVersion);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, szPname);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, dwFormats);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, wChannels);
VELMORIN_SAME_FIELD(platform::WAVEINCAPSA, WAVEINCAPSA, wReserved1);

static_assert(sizeof(platform::WAVEFORMATEX) == sizeof(WAVEFORMATEX), "WAVEFORMATEX");
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, wFormatTag);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, nChannels);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, nSamplesPerSec);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, nAvgBytesPerSec);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, nBlockAlign);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, wBitsPerSample);
VELMORIN_SAME_FIELD(platform::WAVEFORMATEX, WAVEFORMATEX, cbSize);

static_assert(sizeof(platform::WAVEHDR) == sizeof(WAVEHDR), "WAVEHDR");
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, lpData);
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, dwBufferLength);
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, dwBytesRecorded);
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, dwUser);
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, dwFlags);
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, dwLoops);
// A pointer field and a handle: their sizes are compared with the system's on purpose.
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, lpNext);  // NOLINT(bugprone-sizeof-expression)
VELMORIN_SAME_FIELD(platform::WAVEHDR, WAVEHDR, reserved);

#undef VELMORIN_SAME_FIELD

static_assert(sizeof(platform::HWAVEIN) == sizeof(HWAVEIN), "HWAVEIN");  // NOLINT(bugprone-sizeof-expression)
static_assert(sizeof(platform::ThreadId) == sizeof(DWORD), "a thread id is a DWORD");

// How long a close waits for the thread that takes the device's notices:
// it ends on the close notice, after the buffers handed back before it.
constexpr DWORD kNoticeThreadEndMs = 5000;

// The thread each open device posts its notices to.
struct NoticeThreads {
    std::mutex lock;
    std::unordered_map<HWAVEIN, platform::ThreadId> byDevice;
};

// Devices may close while the library's other globals are destroyed.
platform::LibraryGlobal<NoticeThreads> g_receivers VELMORIN_PLATFORM_GLOBAL;

NoticeThreads& Receivers() { return g_receivers.Get(); }

HWAVEIN System(platform::HWAVEIN hWaveIn) { return reinterpret_cast<HWAVEIN>(hWaveIn); }
WAVEHDR* System(platform::WAVEHDR* pHdr) { return reinterpret_cast<WAVEHDR*>(pHdr); }

}  // namespace

namespace platform {

std::string WaveInListingName() { return "Windows wave-in"; }

std::string WaveInSourceName(uint32_t) { return ""; }

std::string WaveInListingProblem() { return ""; }

uint32_t waveInGetNumDevs() { return ::waveInGetNumDevs(); }

MMRESULT waveInGetDevCapsA(uint32_t uDeviceID, WAVEINCAPSA* pCaps, uint32_t cbCaps) {
    return ::waveInGetDevCapsA(uDeviceID, reinterpret_cast<::WAVEINCAPSA*>(pCaps), cbCaps);
}

MMRESULT waveInOpen(HWAVEIN* phWaveIn, uint32_t uDeviceID, const WAVEFORMATEX* pFormat, uintptr_t dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen) {
    if (phWaveIn == nullptr) return MMSYSERR_INVALPARAM;
    if (pFormat == nullptr || !IsValidPcmFormat(*pFormat)) return WAVERR_BADFORMAT;
    ::HWAVEIN hSystem = nullptr;
    const MMRESULT nResult = ::waveInOpen(&hSystem, uDeviceID, reinterpret_cast<const ::WAVEFORMATEX*>(pFormat),
                                          dwCallback, dwInstance, fdwOpen);
    *phWaveIn = nResult == MMSYSERR_NOERROR ? reinterpret_cast<HWAVEIN>(hSystem) : nullptr;
    if (nResult == MMSYSERR_NOERROR && (fdwOpen & CALLBACK_TYPEMASK) == CALLBACK_THREAD) {
        NoticeThreads& receivers = Receivers();
        std::lock_guard<std::mutex> guard(receivers.lock);
        receivers.byDevice[hSystem] = static_cast<ThreadId>(dwCallback);
    }
    return nResult;
}

MMRESULT waveInPrepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return ::waveInPrepareHeader(System(hWaveIn), System(pHdr), cbHdr);
}

MMRESULT waveInUnprepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return ::waveInUnprepareHeader(System(hWaveIn), System(pHdr), cbHdr);
}

MMRESULT waveInAddBuffer(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return ::waveInAddBuffer(System(hWaveIn), System(pHdr), cbHdr);
}

MMRESULT waveInStart(HWAVEIN hWaveIn) { return ::waveInStart(System(hWaveIn)); }

MMRESULT waveInReset(HWAVEIN hWaveIn) { return ::waveInReset(System(hWaveIn)); }

MMRESULT waveInClose(HWAVEIN hWaveIn) {
    const MMRESULT nResult = ::waveInClose(System(hWaveIn));
    if (nResult != MMSYSERR_NOERROR) return nResult;
    ThreadId receiver = 0;
    {
        NoticeThreads& receivers = Receivers();
        std::lock_guard<std::mutex> guard(receivers.lock);
        auto it = receivers.byDevice.find(System(hWaveIn));
        if (it == receivers.byDevice.end()) return nResult;
        receiver = it->second;
        receivers.byDevice.erase(it);
    }
    // No thread of the library runs on once the device is closed: the host
    // may unload the library right after its stop.
    WaitForWorkerThread(receiver, kNoticeThreadEndMs);
    return nResult;
}

}  // namespace platform
