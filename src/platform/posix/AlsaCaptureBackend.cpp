#include "platform/posix/AlsaCaptureBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CaptureLoss.h"

namespace platform {

namespace {

// One read delivers at most a period. The period follows the capture buffers
// (one wake-up per buffer), within these bounds.
constexpr unsigned kMinPeriodMicroseconds = 20000;
constexpr unsigned kMaxPeriodMicroseconds = 250000;
// The ring: room for a capture thread that reads late (a starved one loses
// nothing for this long; it costs memory, not latency), and at least four periods.
constexpr unsigned kMinBufferMicroseconds = 2000000;
constexpr size_t kMaxNameBytes = 31;

struct HintText {
    char* szText;
    explicit HintText(char* sz) : szText(sz) {}
    ~HintText() { std::free(szText); }
    HintText(const HintText&) = delete;
    HintText& operator=(const HintText&) = delete;
};

bool PcmFormatFor(uint16_t wBitsPerSample, snd_pcm_format_t& pcmFormat) {
    switch (wBitsPerSample) {
        case 8:
            pcmFormat = SND_PCM_FORMAT_U8;
            return true;  // 8-bit wave PCM is unsigned
        case 16:
            pcmFormat = SND_PCM_FORMAT_S16_LE;
            return true;
        case 24:
            pcmFormat = SND_PCM_FORMAT_S24_3LE;
            return true;
        case 32:
            pcmFormat = SND_PCM_FORMAT_S32_LE;
            return true;
        default:
            return false;
    }
}

MMRESULT ConfigureCapture(snd_pcm_t* pPcm, const WAVEFORMATEX& format, unsigned nPeriodTime,
                          snd_pcm_uframes_t& nPeriodFrames, int& nWaitMs) {
    snd_pcm_format_t pcmFormat = SND_PCM_FORMAT_UNKNOWN;
    if (!PcmFormatFor(format.wBitsPerSample, pcmFormat)) return WAVERR_BADFORMAT;
    snd_pcm_hw_params_t* pParams = nullptr;
    if (snd_pcm_hw_params_malloc(&pParams) < 0) return MMSYSERR_NOMEM;
    unsigned nBufferTime = std::max(kMinBufferMicroseconds, 4 * nPeriodTime);
    int nDir = 0;
    const bool bAccepted = snd_pcm_hw_params_any(pPcm, pParams) >= 0 &&
                           snd_pcm_hw_params_set_access(pPcm, pParams, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                           snd_pcm_hw_params_set_format(pPcm, pParams, pcmFormat) >= 0 &&
                           snd_pcm_hw_params_set_channels(pPcm, pParams, format.nChannels) >= 0 &&
                           snd_pcm_hw_params_set_rate(pPcm, pParams, format.nSamplesPerSec, 0) >= 0 &&
                           snd_pcm_hw_params_set_buffer_time_near(pPcm, pParams, &nBufferTime, &nDir) >= 0 &&
                           snd_pcm_hw_params_set_period_time_near(pPcm, pParams, &nPeriodTime, &nDir) >= 0 &&
                           snd_pcm_hw_params(pPcm, pParams) >= 0;
    snd_pcm_uframes_t nFrames = 0;
    const bool bPeriod = bAccepted && snd_pcm_hw_params_get_period_size(pParams, &nFrames, &nDir) >= 0;
    snd_pcm_hw_params_free(pParams);
    if (!bPeriod || nFrames == 0) return WAVERR_BADFORMAT;
    nPeriodFrames = nFrames;
    const uint64_t nPeriodMs = static_cast<uint64_t>(nFrames) * 1000 / format.nSamplesPerSec;
    nWaitMs = static_cast<int>(2 * nPeriodMs + 20);
    return snd_pcm_prepare(pPcm) < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

class AlsaCaptureStream : public CaptureStream {
public:
    AlsaCaptureStream(snd_pcm_t* pPcm, const WAVEFORMATEX& format, snd_pcm_uframes_t nPeriodFrames, int nWaitMs)
        : m_pPcm(pPcm),
          m_format(format),
          m_nWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_nPeriodFrames(nPeriodFrames),
          m_nWaitMs(nWaitMs) {}
    ~AlsaCaptureStream() override {
        snd_pcm_close(m_pPcm);
        if (m_nWakeFd >= 0) close(m_nWakeFd);
    }
    AlsaCaptureStream(const AlsaCaptureStream&) = delete;
    AlsaCaptureStream& operator=(const AlsaCaptureStream&) = delete;

    MMRESULT Start() override {
        m_bPeriodChosen = true;
        uint64_t nSignals = 0;
        if (m_nWakeFd >= 0 && read(m_nWakeFd, &nSignals, sizeof nSignals) < 0) nSignals = 0;  // none pending
        if (m_bHaltDue) {
            // What the device captured since the halt goes.
            m_bHaltDue = false;
            snd_pcm_drop(m_pPcm);
        }
        if (snd_pcm_state(m_pPcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(m_pPcm) < 0) return MMSYSERR_ERROR;
        return snd_pcm_start(m_pPcm) < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }

    void InterruptRead() override {
        const uint64_t nOne = 1;
        if (m_nWakeFd >= 0 && write(m_nWakeFd, &nOne, sizeof nOne) < 0) return;  // signalled already
    }

    uint32_t ReadyBytes() override {
        const snd_pcm_sframes_t nFrames = snd_pcm_avail(m_pPcm);
        return nFrames > 0 ? static_cast<uint32_t>(nFrames) * m_format.nBlockAlign : 0;
    }

    // Nothing reads until the next start, which drops what came meanwhile.
    // Stopping the device here would cost a stop that closes it next (as
    // every stop of the recorder does) two round trips to a sound server
    // behind the PCM: the drop, and the prepare that sets its stream up anew.
    void Halt() override { m_bHaltDue = true; }

    // The first buffer queued before the first start sets the period, so the
    // device wakes the capture thread about once per buffer.
    MMRESULT Queue(WAVEHDR& hdr) override {
        std::lock_guard<std::mutex> lock(m_periodLock);
        if (m_bPeriodChosen) return MMSYSERR_NOERROR;
        m_bPeriodChosen = true;
        const uint64_t nBufferUs =
            static_cast<uint64_t>(hdr.dwBufferLength / m_format.nBlockAlign) * 1000000 / m_format.nSamplesPerSec;
        const unsigned nPeriodUs =
            static_cast<unsigned>(std::clamp<uint64_t>(nBufferUs, kMinPeriodMicroseconds, kMaxPeriodMicroseconds));
        const uint64_t nCurrentUs = static_cast<uint64_t>(m_nPeriodFrames) * 1000000 / m_format.nSamplesPerSec;
        if (nPeriodUs <= nCurrentUs + nCurrentUs / 4) return MMSYSERR_NOERROR;
        snd_pcm_uframes_t nPeriodFrames = 0;
        int nWaitMs = 0;
        snd_pcm_drop(m_pPcm);
        if (snd_pcm_hw_free(m_pPcm) >= 0 &&
            ConfigureCapture(m_pPcm, m_format, nPeriodUs, nPeriodFrames, nWaitMs) == MMSYSERR_NOERROR) {
            m_nPeriodFrames = nPeriodFrames;
            m_nWaitMs = nWaitMs;
            return MMSYSERR_NOERROR;
        }
        // The device keeps the period it had.
        const unsigned nOldUs = static_cast<unsigned>(nCurrentUs);
        return ConfigureCapture(m_pPcm, m_format, nOldUs, nPeriodFrames, nWaitMs) == MMSYSERR_NOERROR ? MMSYSERR_NOERROR
                                                                                                      : MMSYSERR_ERROR;
    }

    int32_t Read(char* pData, uint32_t nBytes) override {
        snd_pcm_uframes_t nFrames = nBytes / m_format.nBlockAlign;
        if (nFrames > m_nPeriodFrames) nFrames = m_nPeriodFrames;
        if (nFrames == 0) return 0;
        // Waits for data at most twice; a silent device yields 0, not a hang.
        for (int nTry = 0; nTry < 3; ++nTry) {
            const snd_pcm_sframes_t nRead = snd_pcm_readi(m_pPcm, pData, nFrames);
            if (nRead > 0) return static_cast<int32_t>(nRead * m_format.nBlockAlign);
            if (nRead == 0) return 0;
            if (nRead == -EAGAIN) {
                if (nTry == 2) return 0;
                const int nReady = WaitForData();
                if (nReady == 0) return 0;
                if (nReady > 0) continue;
                if (!Recover(nReady)) return -1;
                continue;
            }
            if (!Recover(static_cast<int>(nRead))) return -1;
        }
        return 0;
    }

private:
    // As snd_pcm_wait, and ends early (0) when InterruptRead is called:
    // 1 data ready, 0 none in time, a negative error to recover from.
    int WaitForData() {
        pollfd fds[kMaxPollFds + 1];
        const int nPcmFds = snd_pcm_poll_descriptors(m_pPcm, fds, kMaxPollFds);
        if (nPcmFds <= 0 || m_nWakeFd < 0) return snd_pcm_wait(m_pPcm, m_nWaitMs);
        fds[nPcmFds] = pollfd{m_nWakeFd, POLLIN, 0};
        const int nReady = poll(fds, static_cast<nfds_t>(nPcmFds) + 1, m_nWaitMs);
        if (nReady < 0) return errno == EINTR ? 0 : -errno;
        if (nReady == 0 || (fds[nPcmFds].revents & POLLIN)) return 0;
        unsigned short nEvents = 0;
        if (snd_pcm_poll_descriptors_revents(m_pPcm, fds, static_cast<unsigned>(nPcmFds), &nEvents) < 0) return -EIO;
        if (nEvents & (POLLERR | POLLNVAL)) {
            // The state tells which error to recover from (an overrun, a suspend).
            const snd_pcm_state_t state = snd_pcm_state(m_pPcm);
            return state == SND_PCM_STATE_XRUN ? -EPIPE : state == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE : -EIO;
        }
        return (nEvents & POLLIN) ? 1 : 0;
    }

    static constexpr int kMaxPollFds = 8;

    // Overruns and suspends are recovered (the audio meanwhile is lost, as
    // with any device nobody reads, and an overrun's loss is reported);
    // anything else ends the stream. The next read starts the recovered
    // stream again.
    bool Recover(int nError) {
        if (nError == -EPIPE) ReportCaptureLoss(OverrunFrames(), m_format.nSamplesPerSec);
        return snd_pcm_recover(m_pPcm, nError, 1) >= 0;
    }

    // What an overrun loses: the full ring, which the recovery drops, and
    // what came since the device stopped at the overrun.
    uint64_t OverrunFrames() {
        snd_pcm_uframes_t nBufferFrames = 0;
        snd_pcm_uframes_t nPeriodFrames = 0;
        if (snd_pcm_get_params(m_pPcm, &nBufferFrames, &nPeriodFrames) < 0) nBufferFrames = 0;
        uint64_t nFrames = nBufferFrames;
        snd_pcm_status_t* pStatus = nullptr;
        if (snd_pcm_status_malloc(&pStatus) < 0) return nFrames;
        if (snd_pcm_status(m_pPcm, pStatus) >= 0 && snd_pcm_status_get_state(pStatus) == SND_PCM_STATE_XRUN) {
            snd_htimestamp_t stoppedAt{};
            snd_htimestamp_t now{};
            snd_pcm_status_get_trigger_htstamp(pStatus, &stoppedAt);
            snd_pcm_status_get_htstamp(pStatus, &now);
            const int64_t nStoppedNs = static_cast<int64_t>(stoppedAt.tv_sec) * 1000000000 + stoppedAt.tv_nsec;
            const int64_t nNowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
            // Plugins without time stamps leave them 0: the ring alone is counted then.
            if (nStoppedNs > 0 && nNowNs > nStoppedNs) {
                nFrames += static_cast<uint64_t>(nNowNs - nStoppedNs) * m_format.nSamplesPerSec / 1000000000;
            }
        }
        snd_pcm_status_free(pStatus);
        return nFrames;
    }

    snd_pcm_t* const m_pPcm;
    const WAVEFORMATEX m_format;
    const int m_nWakeFd;  // signalled by InterruptRead
    std::mutex m_periodLock;
    bool m_bPeriodChosen = false;  // guarded by m_periodLock; Start sets it before any read
    std::atomic<snd_pcm_uframes_t> m_nPeriodFrames;
    std::atomic<int> m_nWaitMs;
    bool m_bHaltDue = false;  // halted and not started since; Start and Halt run while no Read does
};

}  // namespace

bool AlsaCaptureBackend::IsCaptureHint(const char* szIoid) {
    return szIoid == nullptr || std::strcmp(szIoid, "Input") == 0;
}

std::string AlsaCaptureBackend::ProductName(const char* szDescription, const char* szPcmName) {
    std::string strName = szDescription != nullptr && szDescription[0] != '\0' ? szDescription
                          : szPcmName != nullptr                               ? szPcmName
                                                                               : "";
    const size_t nLineEnd = strName.find_first_of("\r\n");
    if (nLineEnd != std::string::npos) strName.resize(nLineEnd);
    if (strName.size() > kMaxNameBytes) {
        size_t nLength = kMaxNameBytes;
        while (nLength > 0 && (static_cast<unsigned char>(strName[nLength]) & 0xC0) == 0x80) --nLength;
        strName.resize(nLength);
    }
    return strName;
}

void AlsaCaptureBackend::EnumerateLocked() {
    m_vecDevices.clear();
    m_bEnumerated = true;
    void** ppHints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &ppHints) < 0 || ppHints == nullptr) return;
    for (void** ppHint = ppHints; *ppHint != nullptr; ++ppHint) {
        HintText name(snd_device_name_get_hint(*ppHint, "NAME"));
        if (name.szText == nullptr) continue;
        HintText ioid(snd_device_name_get_hint(*ppHint, "IOID"));
        if (!IsCaptureHint(ioid.szText)) continue;
        HintText description(snd_device_name_get_hint(*ppHint, "DESC"));
        m_vecDevices.push_back(Device{name.szText, ProductName(description.szText, name.szText)});
    }
    snd_device_name_free_hint(ppHints);
}

uint32_t AlsaCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    EnumerateLocked();
    return static_cast<uint32_t>(m_vecDevices.size());
}

bool AlsaCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    if (uDevice >= m_vecDevices.size()) return false;
    strName = m_vecDevices[uDevice].strProductName;
    return true;
}

bool AlsaCaptureBackend::GetPcmName(uint32_t uDevice, std::string& strPcmName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    if (uDevice >= m_vecDevices.size()) return false;
    strPcmName = m_vecDevices[uDevice].strPcmName;
    return true;
}

MMRESULT AlsaCaptureBackend::OpenStream(uint32_t uDevice, const WAVEFORMATEX& format,
                                        std::unique_ptr<CaptureStream>& pStream) {
    std::string strPcmName;
    {
        std::lock_guard<std::mutex> lock(m_devicesLock);
        if (!m_bEnumerated) EnumerateLocked();
        if (uDevice >= m_vecDevices.size()) return MMSYSERR_BADDEVICEID;
        strPcmName = m_vecDevices[uDevice].strPcmName;
    }
    snd_pcm_t* pPcm = nullptr;
    const int nOpened = snd_pcm_open(&pPcm, strPcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (nOpened < 0) return nOpened == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    snd_pcm_uframes_t nPeriodFrames = 0;
    int nWaitMs = 0;
    const MMRESULT nResult = ConfigureCapture(pPcm, format, kMinPeriodMicroseconds, nPeriodFrames, nWaitMs);
    if (nResult != MMSYSERR_NOERROR) {
        snd_pcm_close(pPcm);
        return nResult;
    }
    pStream.reset(new AlsaCaptureStream(pPcm, format, nPeriodFrames, nWaitMs));
    return MMSYSERR_NOERROR;
}

}  // namespace platform
