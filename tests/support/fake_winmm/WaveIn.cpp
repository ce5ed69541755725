// Our wave-in layer on POSIX: handles, format checks and the capabilities
// record over the active capture backend; each open handle is a WaveInDriver.
#include "platform/WaveIn.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/fake_winmm/CaptureBackend.h"
#include "support/fake_winmm/WaveInDriver.h"

namespace platform {

namespace {

// The bits of fdwOpen that select the callback type. waveInOpen refuses a flag outside them, and
// of the types inside them takes only CALLBACK_NULL and CALLBACK_THREAD.
constexpr uint32_t kCallbackTypeMask = 0x70000;

// Handles are numbers that are never reused, so a stale handle is recognised
// instead of reaching a driver that is gone.
struct DriverTable {
    // Guards the map and the counter, and is held just for a lookup, an insert or an erase. Driver
    // calls run outside it, so one device that blocks in a reset or close does not hold up the
    // others.
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<WaveInDriver>> drivers;
    // Starts at 1, so no open device gets the null handle that waveInOpen stores on failure.
    uintptr_t nNextHandle = 1;
};

// Never destroyed: recording threads may outlive static destruction.
DriverTable& Table() {
    static DriverTable* pTable = new DriverTable;
    return *pTable;
}

// The caller gets its own share of the driver, which keeps it alive through the call even when
// another thread closes the handle and erases the entry meanwhile. An unknown, closed or null
// handle gives nullptr.
std::shared_ptr<WaveInDriver> FindDriver(HWAVEIN hWaveIn) {
    DriverTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.drivers.find(reinterpret_cast<uintptr_t>(hWaveIn));
    return it == table.drivers.end() ? nullptr : it->second;
}

// At most 31 bytes, never ending inside a UTF-8 sequence.
void CopyProductName(const std::string& strName, char (&szPname)[32]) {
    size_t nLength = strName.size() < sizeof szPname - 1 ? strName.size() : sizeof szPname - 1;
    // A cut is needed only for names over 31 bytes. If a two-byte character sits at bytes 30 and
    // 31, nLength starts at 31, finds a continuation byte there, steps back to the lead byte at 30
    // and stops, so 30 bytes are copied.
    if (nLength < strName.size()) {
        while (nLength > 0 && (static_cast<unsigned char>(strName[nLength]) & 0xC0) == 0x80) --nLength;
    }
    std::memcpy(szPname, strName.data(), nLength);
    szPname[nLength] = '\0';
}

bool IsHeaderArgument(const WAVEHDR* pHdr, uint32_t cbHdr) { return pHdr != nullptr && cbHdr >= sizeof(WAVEHDR); }

// The operations report failures by result code only; memory exhaustion
// inside them (or in a backend) becomes MMSYSERR_NOMEM.
template <typename Body>
MMRESULT Guarded(Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        // Any std::exception ends up here, not just std::bad_alloc.
        return MMSYSERR_NOMEM;
    }
}

}  // namespace

std::string WaveInListingName() { return ActiveCaptureBackend().ListingName(); }

std::string WaveInSourceName(uint32_t uDeviceID) {
    std::string strName;
    try {
        // A backend may have written to strName before it returned false; clearing it makes "" the
        // one sign of no name.
        if (!ActiveCaptureBackend().GetSourceName(uDeviceID, strName)) strName.clear();
    } catch (const std::exception&) {
        strName.clear();
    }
    return strName;
}

std::string WaveInListingProblem() { return ActiveCaptureBackend().ListingProblem(); }

uint32_t waveInGetNumDevs() {
    try {
        return ActiveCaptureBackend().GetDeviceCount();
    } catch (const std::exception&) {
        // The return value has no room for an error code, so a failed enumeration looks like a
        // system without devices.
        return 0;
    }
}

MMRESULT waveInGetDevCapsA(uint32_t uDeviceID, WAVEINCAPSA* pCaps, uint32_t cbCaps) {
    return Guarded([&]() -> MMRESULT {
        if (pCaps == nullptr || cbCaps < sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
        std::string strName;
        if (!ActiveCaptureBackend().GetDeviceName(uDeviceID, strName)) return MMSYSERR_BADDEVICEID;
        // Cleared only once the name is known, so a failed call leaves the caller's record
        // untouched. The zeros also fill szPname behind a short name.
        std::memset(pCaps, 0, sizeof(WAVEINCAPSA));
        CopyProductName(strName, pCaps->szPname);
        // The same for every device; whether a format really works is decided by OpenStream.
        pCaps->wChannels = 2;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInOpen(HWAVEIN* phWaveIn, uint32_t uDeviceID, const WAVEFORMATEX* pFormat, uintptr_t dwCallback,
                    uintptr_t /*dwInstance*/, uint32_t fdwOpen) {
    return Guarded([&]() -> MMRESULT {
        // The handle is nulled right after this check, so every later failure leaves the caller
        // with a null handle.
        if (phWaveIn == nullptr) return MMSYSERR_INVALPARAM;
        *phWaveIn = nullptr;
        if (pFormat == nullptr) return MMSYSERR_INVALPARAM;
        const uint32_t nCallbackType = fdwOpen & kCallbackTypeMask;
        if ((fdwOpen & ~kCallbackTypeMask) != 0 ||
            (nCallbackType != CALLBACK_NULL && nCallbackType != CALLBACK_THREAD)) {
            return MMSYSERR_INVALFLAG;
        }
        // OpenStream counts on a validated format, so this check has to come before it.
        if (!IsValidPcmFormat(*pFormat)) return WAVERR_BADFORMAT;

        std::unique_ptr<CaptureStream> pStream;
        MMRESULT nResult = ActiveCaptureBackend().OpenStream(uDeviceID, *pFormat, pStream);
        if (nResult != MMSYSERR_NOERROR) return nResult;
        if (!pStream) return MMSYSERR_ERROR;

        DriverTable& table = Table();
        uintptr_t nHandle = 0;
        {
            // The number is taken before the driver exists because the driver carries its handle
            // in every notice. If a later step fails, the number is simply skipped.
            std::lock_guard<std::mutex> guard(table.lock);
            nHandle = table.nNextHandle++;
        }
        const HWAVEIN hWaveIn = reinterpret_cast<HWAVEIN>(nHandle);
        auto pDriver =
            std::make_shared<WaveInDriver>(hWaveIn, std::move(pStream), pFormat->nBlockAlign, pFormat->nAvgBytesPerSec,
                                           nCallbackType == CALLBACK_THREAD, static_cast<ThreadId>(dwCallback));
        {
            std::lock_guard<std::mutex> guard(table.lock);
            // Entered before Open posts MM_WIM_OPEN: the receiving thread may use the handle
            // before waveInOpen has returned, and FindDriver must know it by then.
            table.drivers[nHandle] = pDriver;
        }
        if (!pDriver->Open()) {
            std::lock_guard<std::mutex> guard(table.lock);
            table.drivers.erase(nHandle);
            // Without notices, Open can fail only because its capture thread could not be created.
            // With them, the usual cause is a thread that takes no notice, hence a bad parameter.
            return nCallbackType == CALLBACK_THREAD ? MMSYSERR_INVALPARAM : MMSYSERR_NOMEM;
        }
        *phWaveIn = hWaveIn;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInPrepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        if (!pDriver) return MMSYSERR_INVALHANDLE;
        if (!IsHeaderArgument(pHdr, cbHdr) || pHdr->lpData == nullptr || pHdr->dwBufferLength == 0) {
            return MMSYSERR_INVALPARAM;
        }
        return pDriver->Prepare(*pHdr);
    });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        if (!pDriver) return MMSYSERR_INVALHANDLE;
        // Neither lpData nor the length is checked here, since unpreparing touches only the flags.
        if (!IsHeaderArgument(pHdr, cbHdr)) return MMSYSERR_INVALPARAM;
        return pDriver->Unprepare(*pHdr);
    });
}

MMRESULT waveInAddBuffer(HWAVEIN hWaveIn, WAVEHDR* pHdr, uint32_t cbHdr) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        if (!pDriver) return MMSYSERR_INVALHANDLE;
        // The length is left to the driver, which refuses a buffer too short for one whole frame.
        if (!IsHeaderArgument(pHdr, cbHdr) || pHdr->lpData == nullptr) return MMSYSERR_INVALPARAM;
        return pDriver->AddBuffer(*pHdr);
    });
}

MMRESULT waveInStart(HWAVEIN hWaveIn) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        return pDriver ? pDriver->Start() : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveInReset(HWAVEIN hWaveIn) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        // Returns after a read in progress has ended and all queued buffers have been handed back,
        // which is what lets a following waveInClose succeed.
        return pDriver ? pDriver->Reset() : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveInClose(HWAVEIN hWaveIn) {
    return Guarded([&]() -> MMRESULT {
        std::shared_ptr<WaveInDriver> pDriver = FindDriver(hWaveIn);
        if (!pDriver) return MMSYSERR_INVALHANDLE;
        const MMRESULT nResult = pDriver->Close();
        // A close refused with WAVERR_STILLPLAYING keeps the entry, so the handle stays usable for
        // a reset and another try. When two threads close at once, the driver lets one through and
        // the other gets MMSYSERR_INVALHANDLE.
        if (nResult == MMSYSERR_NOERROR) {
            DriverTable& table = Table();
            std::lock_guard<std::mutex> guard(table.lock);
            table.drivers.erase(reinterpret_cast<uintptr_t>(hWaveIn));
        }
        return nResult;
    });
}

}  // namespace platform
