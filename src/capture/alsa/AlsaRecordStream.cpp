#include "capture/alsa/AlsaRecordStream.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "audio_link/PcmSample.h"
#include "capture/CaptureFailures.h"
#include "platform/CaptureLoss.h"

using platform::ReportCaptureLoss;

namespace {

// One read delivers at most a period. The period follows the capture buffers
// (one wake-up per buffer), within these bounds.
constexpr unsigned kMinPeriodMicroseconds = 20000;
constexpr unsigned kMaxPeriodMicroseconds = 250000;
// The ring: room for a capture thread that reads late (a starved one loses
// nothing for this long; it costs memory, not latency), and at least four periods.
constexpr unsigned kMinBufferMicroseconds = 2000000;
bool PcmFormatFor(uint32_t nBits, snd_pcm_format_t& pcmFormat) {
    static const snd_pcm_format_t kFormats[4] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                                 SND_PCM_FORMAT_S32_LE};
    return pcm_sample::ForBits(nBits, kFormats, pcmFormat);
}

CaptureFailure ConfigureCapture(snd_pcm_t* pPcm, const CaptureFormat& format, unsigned nPeriodTime,
                                snd_pcm_uframes_t& nPeriodFrames, int& nWaitMs) {
    snd_pcm_format_t pcmFormat = SND_PCM_FORMAT_UNKNOWN;
    if (!PcmFormatFor(format.nBitsPerSample, pcmFormat)) return capture_failure::kFormatRefused;
    snd_pcm_hw_params_t* pParams = nullptr;
    if (snd_pcm_hw_params_malloc(&pParams) < 0) return capture_failure::kNoMemory;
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
    if (!bPeriod || nFrames == 0) return capture_failure::kFormatRefused;
    nPeriodFrames = nFrames;
    const uint64_t nPeriodMs = static_cast<uint64_t>(nFrames) * 1000 / format.nSamplesPerSec;
    nWaitMs = static_cast<int>(2 * nPeriodMs + 20);
    return snd_pcm_prepare(pPcm) < 0 ? capture_failure::kDeviceFailed : nullptr;
}

class AlsaRecordStream : public ReadStream {
public:
    ~AlsaRecordStream() override;
    AlsaRecordStream(const AlsaRecordStream&) = delete;
    AlsaRecordStream& operator=(const AlsaRecordStream&) = delete;

    CaptureFailure Start() override;
    // Nothing reads until the next start, which drops what came meanwhile.
    void Halt() override { m_bHaltDue = true; }
    int32_t Read(char* pData, uint32_t nBytes) override;
    void InterruptRead() override;
    uint64_t DropBacklog() override;

    AlsaRecordStream(snd_pcm_t* pPcm, const CaptureFormat& format, unsigned long nPeriodFrames, int nWaitMs);

private:
    // As snd_pcm_wait, and ends early (0) when InterruptRead is called:
    // 1 data ready, 0 none in time, a negative error to recover from.
    int WaitForData();
    // Overruns and suspends are recovered (the audio meanwhile is lost, as
    // with any device nobody reads, and an overrun's loss is reported);
    // anything else ends the stream.
    bool Recover(int nError);
    // What an overrun loses: the full ring, which the recovery drops, and
    // what came since the device stopped at the overrun.
    uint64_t OverrunFrames();

    static constexpr int kMaxPollFds = 8;

    snd_pcm_t* const m_pPcm;
    const CaptureFormat m_format;
    const uint32_t m_nFrameBytes;
    const int m_nWakeFd;  // signalled by InterruptRead
    const unsigned long m_nPeriodFrames;
    const int m_nWaitMs;
    bool m_bHaltDue = false;  // halted and not started since
};

}  // namespace

AlsaRecordStream::AlsaRecordStream(snd_pcm_t* pPcm, const CaptureFormat& format, snd_pcm_uframes_t nPeriodFrames,
                                   int nWaitMs)
    : m_pPcm(pPcm),
      m_format(format),
      m_nFrameBytes(format.nChannels * (format.nBitsPerSample / 8)),
      m_nWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_nPeriodFrames(nPeriodFrames),
      m_nWaitMs(nWaitMs) {}

AlsaRecordStream::~AlsaRecordStream() {
    snd_pcm_close(m_pPcm);
    if (m_nWakeFd >= 0) close(m_nWakeFd);
}

CaptureFailure OpenAlsaRecordStream(const std::string& strPcmName, const CaptureFormat& format, uint32_t nBufferBytes,
                                    std::unique_ptr<ReadStream>& pStream) {
    snd_pcm_t* pPcm = nullptr;
    const int nOpened = snd_pcm_open(&pPcm, strPcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (nOpened < 0) return nOpened == -EBUSY ? capture_failure::kDeviceBusy : capture_failure::kNoSuchDevice;
    // The period follows the buffers (one wake-up per buffer), within bounds.
    const uint32_t nFrameBytes = format.nChannels * (format.nBitsPerSample / 8);
    const uint64_t nBufferUs =
        nFrameBytes == 0 || format.nSamplesPerSec == 0
            ? kMinPeriodMicroseconds
            : static_cast<uint64_t>(nBufferBytes / nFrameBytes) * 1000000 / format.nSamplesPerSec;
    const unsigned nPeriodUs =
        static_cast<unsigned>(std::clamp<uint64_t>(nBufferUs, kMinPeriodMicroseconds, kMaxPeriodMicroseconds));
    snd_pcm_uframes_t nPeriodFrames = 0;
    int nWaitMs = 0;
    if (CaptureFailure failure = ConfigureCapture(pPcm, format, nPeriodUs, nPeriodFrames, nWaitMs)) {
        snd_pcm_close(pPcm);
        return failure;
    }
    pStream.reset(new (std::nothrow) AlsaRecordStream(pPcm, format, nPeriodFrames, nWaitMs));
    if (!pStream) {
        snd_pcm_close(pPcm);
        return capture_failure::kNoMemory;
    }
    return nullptr;
}

CaptureFailure AlsaRecordStream::Start() {
    uint64_t nSignals = 0;
    if (m_nWakeFd >= 0 && read(m_nWakeFd, &nSignals, sizeof nSignals) < 0) nSignals = 0;  // none pending
    if (m_bHaltDue) {
        // What the device captured since the halt goes.
        m_bHaltDue = false;
        snd_pcm_drop(m_pPcm);
    }
    if (snd_pcm_state(m_pPcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(m_pPcm) < 0)
        return capture_failure::kDeviceFailed;
    return snd_pcm_start(m_pPcm) < 0 ? capture_failure::kDeviceFailed : nullptr;
}

void AlsaRecordStream::InterruptRead() {
    const uint64_t nOne = 1;
    if (m_nWakeFd >= 0 && write(m_nWakeFd, &nOne, sizeof nOne) < 0) return;  // signalled already
}

int32_t AlsaRecordStream::Read(char* pData, uint32_t nBytes) {
    snd_pcm_uframes_t nFrames = nBytes / m_nFrameBytes;
    if (nFrames > m_nPeriodFrames) nFrames = m_nPeriodFrames;
    if (nFrames == 0) return 0;
    // Waits for data at most twice; a silent device yields 0, not a hang.
    for (int nTry = 0; nTry < 3; ++nTry) {
        const snd_pcm_sframes_t nRead = snd_pcm_readi(m_pPcm, pData, nFrames);
        if (nRead > 0) return static_cast<int32_t>(static_cast<uint32_t>(nRead) * m_nFrameBytes);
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

uint64_t AlsaRecordStream::DropBacklog() {
    // Read away, since not every plugin moves forward (a sound server's does not).
    // The device opened non-blocking: the reads end where the backlog does.
    std::vector<char> vecScratch(static_cast<size_t>(m_nPeriodFrames) * m_nFrameBytes);
    uint64_t nDropped = 0;
    const uint64_t nAtMost = static_cast<uint64_t>(m_format.nSamplesPerSec) * 10;  // a ring holds far less
    while (nDropped < nAtMost) {
        const snd_pcm_sframes_t nRead = snd_pcm_readi(m_pPcm, vecScratch.data(), m_nPeriodFrames);
        if (nRead <= 0) break;
        nDropped += static_cast<uint64_t>(nRead);
    }
    return nDropped;
}

int AlsaRecordStream::WaitForData() {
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

bool AlsaRecordStream::Recover(int nError) {
    if (nError == -EPIPE) ReportCaptureLoss(OverrunFrames(), m_format.nSamplesPerSec);
    return snd_pcm_recover(m_pPcm, nError, 1) >= 0;
}

uint64_t AlsaRecordStream::OverrunFrames() {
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
