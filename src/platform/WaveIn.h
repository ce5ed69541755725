#pragma once
// Wave-in audio capture: device capabilities, the PCM format record, buffer
// headers, result codes and notices, and the operations the recorder calls.
// A device opened with CALLBACK_THREAD posts MM_WIM_OPEN, MM_WIM_DATA and
// MM_WIM_CLOSE to the given thread's notice queue (platform::PostThreadNotice);
// the notice's wParam is the device handle, for MM_WIM_DATA its lParam is the
// WAVEHDR handed back.
// On Windows the calls are winmm's and the records, results and flags have
// its layouts and values (pinned in win32/WaveIn.cpp). The names stay ours
// here, in namespace platform, since <mmsystem.h> defines many of them as
// macros; only the Win32 implementation includes that header, after this one.
#include <cstdint>
#include <string>

namespace platform {

using MMRESULT = uint32_t;

// Opaque device handle; null when no device is open.
struct WaveInHandleTag;
using HWAVEIN = WaveInHandleTag*;

struct WAVEINCAPSA {
    uint16_t wMid;            // manufacturer id
    uint16_t wPid;            // product id
    uint32_t vDriverVersion;  // driver version
    char szPname[32];         // product name, NUL-terminated (at most 31 characters)
    uint32_t dwFormats;       // mask of the standard formats supported
    uint16_t wChannels;       // 1 mono, 2 stereo
    uint16_t wReserved1;
};
static_assert(sizeof(WAVEINCAPSA) == 48, "WAVEINCAPSA is 48 bytes");

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;  // WAVE_FORMAT_PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;  // nBlockAlign * nSamplesPerSec
    uint16_t nBlockAlign;      // nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // 0 for PCM
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

struct WAVEHDR {
    char* lpData;              // the buffer's bytes
    uint32_t dwBufferLength;   // capacity in bytes
    uint32_t dwBytesRecorded;  // bytes filled by the device
    uintptr_t dwUser;
    uint32_t dwFlags;  // WHDR_*
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  // buffers still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Header flags.
constexpr uint32_t WHDR_DONE = 0x01;  // handed back by the device
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;  // queued with the device

// Notices.
constexpr uint32_t MM_WIM_OPEN = 0x3BE;
constexpr uint32_t MM_WIM_CLOSE = 0x3BF;
constexpr uint32_t MM_WIM_DATA = 0x3C0;

// waveInOpen flags.
constexpr uint32_t CALLBACK_NULL = 0x00000;
constexpr uint32_t CALLBACK_THREAD = 0x20000;  // dwCallback is a platform::ThreadId

uint32_t waveInGetNumDevs();
// Who lists the devices, as a person names it ("PulseAudio", "ALSA", the
// system's wave-in): for a host that tells what it captures from.
std::string WaveInListingName();
// The system's own name for a device of the last enumeration (a PulseAudio
// source name, an ALSA PCM name); empty where devices have no such name.
std::string WaveInSourceName(uint32_t uDeviceID);
// Why the last enumeration could list nothing when a setting is to blame
// (empty otherwise), for the log and for a host.
std::string WaveInListingProblem();
MMRESULT waveInGetDevCapsA(uint32_t uDeviceID, WAVEINCAPSA* pCaps, uint32_t cbCaps);
// Whether the format is plain PCM that a device can take: 8, 16, 24 or 32
// bits, at least one channel, a rate, and block size and byte rate that
// follow from them. waveInOpen refuses any other with WAVERR_BADFORMAT before
// the system sees it (Wine's wave-in accepts some and then crashes the process).
bool IsValidPcmFormat(const WAVEFORMATEX& format);

// Validates the PCM format; on success *phWaveIn is the new handle and the
// open notice is queued. On failure *phWaveIn is null.
MMRESULT waveInOpen(HWAVEIN* phWaveIn, uint32_t uDeviceID, const WAVEFORMATEX* pFormat, uintptr_t dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr);
MMRESULT waveInUnprepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr);
// Queues a prepared buffer; queued buffers are filled in order.
MMRESULT waveInAddBuffer(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr);
MMRESULT waveInStart(HWAVEIN hWaveIn);
// Stops recording and hands back every queued buffer with what it holds.
MMRESULT waveInReset(HWAVEIN hWaveIn);
// Refused with WAVERR_STILLPLAYING while buffers are queued; posts the close notice.
MMRESULT waveInClose(HWAVEIN hWaveIn);

}  // namespace platform
