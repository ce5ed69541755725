/*
 * Records a loopback on a thread of its own. Open only checks and stores the format, Start
 * launches the thread and waits for its report, and Stop ends it. The thread opens the client,
 * converts its packets and gathers them in a buffer, which goes to the sink from that same thread
 * when full. Packet frames and filled-in silence are both counted by the pacer, which decides when
 * more silence is due. The start report passes under m_startLock, the stop request through an
 * atomic flag.
 */
#include "capture/loopback/LoopbackSource.h"

#include <algorithm>
#include <chrono>

#include "capture/loopback/FrameConverter.h"
#include "capture/loopback/SilencePacer.h"
#include "platform/CaptureLoss.h"
#include "platform/ProcessExit.h"
#include "platform/Threads.h"

namespace {

// Longest device name a listing holds.
constexpr size_t kMaxNameChars = 31;
// The system's buffer holds this much at least, so a late look loses nothing.
constexpr uint32_t kMinSystemBufferMs = 200;
// Silence goes into the buffer in pieces of about this size.
constexpr uint32_t kSilenceBytes = 4096;

// The steady clock never steps back when the system's time is set, and the pacer's differences
// rely on that.
uint64_t NowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

LoopbackSource::LoopbackSource(uint32_t nDeviceIndex, NameLookup pLookup, Opener pOpener)
    : m_nDeviceIndex(nDeviceIndex), m_pLookup(pLookup), m_pOpener(pOpener) {}

LoopbackSource::~LoopbackSource() { Stop(); }

std::vector<CaptureDeviceInfo> LoopbackSource::ListDevices() {
    std::vector<CaptureDeviceInfo> vecDevices;
    std::string strEndpoint;
    if (!m_pLookup(strEndpoint)) return vecDevices;
    CaptureDeviceInfo info;
    info.nIndex = m_nDeviceIndex;
    info.strName = "Loopback of " + strEndpoint;
    // The prefix takes 12 of the 31 characters and leaves 19 to the endpoint; the uncut name stays
    // in strSystemName.
    if (info.strName.size() > kMaxNameChars) info.strName.resize(kMaxNameChars);
    info.strSystemName = strEndpoint;
    vecDevices.push_back(info);
    return vecDevices;
}

CaptureFailure LoopbackSource::Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) {
    // A running thread reads m_format and m_nBufferBytes, so it is stopped before they change. The
    // system's loopback is opened only by Start, so a failure to open it shows up there.
    Stop();
    m_bOpened = false;
    if (nIndex != m_nDeviceIndex) return "no such loopback device";
    const uint32_t nBits = format.nBitsPerSample;
    if ((nBits != 8 && nBits != 16 && nBits != 24 && nBits != 32) || format.nChannels == 0 ||
        format.nSamplesPerSec == 0) {
        return "the loopback cannot record this format";
    }
    // 16-bit stereo has 4 bytes a frame, so a buffer of 4410 bytes is used up to 4408. Refusing
    // less than one frame also keeps m_nBufferBytes above 0; with 0, Append would never get
    // further.
    const uint32_t nFrameBytes = format.nChannels * nBits / 8;
    if (nBufferBytes < nFrameBytes) return "the buffer holds no whole frame";
    m_format = format;
    // Only whole frames go into a buffer.
    m_nBufferBytes = nBufferBytes - nBufferBytes % nFrameBytes;
    m_bOpened = true;
    return nullptr;
}

CaptureFailure LoopbackSource::Start(CaptureSink* pSink) {
    if (!m_bOpened) return "the loopback is not open";
    // A start while the thread runs changes nothing: the first sink stays.
    if (m_bThreadStarted) return nullptr;
    try {
        m_vecBuffer.clear();
        // Append never fills beyond this size and clear() keeps the memory, so filling the buffer
        // allocates nothing on the recording thread.
        m_vecBuffer.reserve(m_nBufferBytes);
        // Whole frames of silence, at least one; 8-bit samples are unsigned
        // and their silence is 128.
        const uint32_t nFrameBytes = m_format.nChannels * m_format.nBitsPerSample / 8;
        // For 24-bit stereo, 4096 bytes are cut to 4092, which is 682 frames. A frame larger than
        // 4096 bytes would cut it to 0, hence the minimum of one frame: AppendSilence could not
        // advance with an empty block.
        m_vecSilence.assign(std::max<uint32_t>(kSilenceBytes - kSilenceBytes % nFrameBytes, nFrameBytes),
                            m_format.nBitsPerSample == 8 ? 128 : 0);
    } catch (const std::bad_alloc&) {
        return "no memory for the loopback's buffer";
    }
    m_pSink = pSink;
    // Cleared before the thread exists; a flag left from the last stop would end its loop at once.
    m_bStopping = false;
    {
        const std::lock_guard<std::mutex> lock(m_startLock);
        // Reset before the thread starts, or the wait below could take the last start's report for
        // this one.
        m_bStartReported = false;
        m_startFailure = nullptr;
    }
    if (!platform::CreateWorkerThread(&LoopbackSource::RecordThreadMain, this, true, &m_recordThread)) {
        m_pSink = nullptr;
        return "the loopback's recording thread could not start";
    }
    m_bThreadStarted = true;
    std::unique_lock<std::mutex> lock(m_startLock);
    // The condition also covers a report made before this wait begins.
    m_started.wait(lock, [this] { return m_bStartReported; });
    const CaptureFailure failure = m_startFailure;
    lock.unlock();
    // The thread ends by itself after reporting a failure; Stop waits for that and clears the
    // sink.
    if (failure != nullptr) Stop();
    return failure;
}

void LoopbackSource::Stop() {
    m_bStopping = true;
    // At a process exit the system has ended the thread already.
    if (m_bThreadStarted && !platform::ProcessIsExiting()) {
        platform::WaitForWorkerThread(m_recordThread, kThreadEndWaitMs);
    }
    m_bThreadStarted = false;
    // Cleared only after the wait, because the ending thread still hands its last, partly filled
    // buffer to the sink.
    m_pSink = nullptr;
}

void LoopbackSource::RecordThreadMain(void* pArg) { static_cast<LoopbackSource*>(pArg)->RecordThread(); }

void LoopbackSource::ReportStarted(CaptureFailure failure) {
    const std::lock_guard<std::mutex> lock(m_startLock);
    m_startFailure = failure;
    m_bStartReported = true;
    m_started.notify_all();
}

CaptureFailure LoopbackSource::OpenOnThread(std::unique_ptr<platform::LoopbackClient>& pClient) {
    platform::LoopbackFormat wanted;
    wanted.nSamplesPerSec = m_format.nSamplesPerSec;
    wanted.nChannels = m_format.nChannels;
    wanted.nContainerBits = m_format.nBitsPerSample;
    wanted.nValidBits = m_format.nBitsPerSample;
    // Worked out in 64 bits, as bytes times 1000 pass 32 bits from about 4.3 million bytes on. At
    // 48000 Hz in 16-bit stereo, 57600 bytes are 300 ms, so 600 ms are asked of the system; the
    // request stays between 200 and 2000 ms.
    const uint64_t nBufferMs = uint64_t{m_nBufferBytes} * 1000u /
                               (uint64_t{m_format.nSamplesPerSec} * m_format.nChannels * m_format.nBitsPerSample / 8);
    const auto nSystemMs = static_cast<uint32_t>(std::max<uint64_t>(kMinSystemBufferMs, 2 * nBufferMs));
    CaptureFailure failure = nullptr;
    pClient = m_pOpener(wanted, std::min<uint32_t>(nSystemMs, 2000), failure);
    if (pClient == nullptr) return failure != nullptr ? failure : "the loopback could not be opened";
    if (!pClient->Start()) return "the loopback would not start";
    return nullptr;
}

void LoopbackSource::RecordThread() {
    // Declared first and so destroyed last, after the client and the converter.
    const platform::LoopbackThreadScope scope;
    std::unique_ptr<platform::LoopbackClient> pClient;
    FrameConverter converter;
    CaptureFailure failure = OpenOnThread(pClient);
    if (failure == nullptr &&
        !converter.Configure(pClient->Format(), m_format.nSamplesPerSec, m_format.nChannels, m_format.nBitsPerSample)) {
        failure = "the loopback's mix format cannot be converted to the stream's format";
    }
    if (failure != nullptr) {
        pClient.reset();
        ReportStarted(failure);
        return;
    }
    ReportStarted(nullptr);

    // The lag in frames: 4800 at 48000 Hz.
    SilencePacer pacer(m_format.nSamplesPerSec, m_format.nSamplesPerSec * kLagMs / 1000);
    pacer.Start(NowUs());
    bool bLost = false;
    while (!m_bStopping) {
        // The wait is bounded, so the stop flag and the pacer get their turn even when no packet
        // comes.
        pClient->WaitForPackets(kWaitMs);
        platform::LoopbackPacket packet;
        int32_t nResult = 0;
        // 1 means a packet and a negative result a lost endpoint; anything else ends this round.
        // After a loss no more packets are asked for.
        while (!bLost && !m_bStopping && (nResult = pClient->NextPacket(packet)) == 1) {
            platform::ReportCaptureLoss(packet.nLostFrames, m_format.nSamplesPerSec);
            if (packet.bSilent) {
                AppendSilence(packet.nFrames);
            } else {
                try {
                    m_vecConverted.resize(static_cast<size_t>(packet.nFrames) * converter.ToFrameBytes());
                    converter.Convert(packet.pData, packet.nFrames, m_vecConverted.data());
                    Append(m_vecConverted.data(), static_cast<uint32_t>(m_vecConverted.size()));
                } catch (const std::bad_alloc&) {
                    platform::ReportCaptureLoss(packet.nFrames, m_format.nSamplesPerSec);
                }
            }
            // Released only now, since the conversion reads packet.pData.
            pClient->ReleasePacket(packet.nFrames);
            pacer.OnFrames(packet.nFrames, NowUs());
        }
        // An endpoint that went away delivers nothing more: the stream goes
        // on in silence, and the loss is told once.
        if (nResult < 0 && !bLost) {
            bLost = true;
            platform::ReportCaptureLoss(m_format.nSamplesPerSec * kLagMs / 1000, m_format.nSamplesPerSec);
        }
        // One time serves both calls, so the silence is booked at the moment it was worked out
        // for. Once the lag is used up, a round of 10 ms without packets fills in about 480 frames
        // at 48000 Hz.
        const uint64_t nNow = NowUs();
        const uint64_t nDue = pacer.SilentFramesDue(nNow);
        if (nDue > 0) {
            AppendSilence(nDue);
            pacer.OnFrames(nDue, nNow);
        }
    }
    pClient.reset();
    // The partly filled buffer goes to the sink before the stop returns.
    if (!m_vecBuffer.empty() && m_pSink != nullptr) {
        m_pSink->OnCapturedData(reinterpret_cast<const char*>(m_vecBuffer.data()),
                                static_cast<uint32_t>(m_vecBuffer.size()));
    }
    m_vecBuffer.clear();
}

void LoopbackSource::Append(const uint8_t* pFrames, uint32_t nBytes) {
    while (nBytes > 0) {
        // A packet may span buffers: with 4000 of 4408 bytes filled, 1000 new bytes give 408 to
        // this buffer and 592 to the next. The sink is handed this buffer's own memory, which is
        // reused once its call returns.
        const auto nTake = static_cast<uint32_t>(std::min<size_t>(nBytes, m_nBufferBytes - m_vecBuffer.size()));
        m_vecBuffer.insert(m_vecBuffer.end(), pFrames, pFrames + nTake);
        pFrames += nTake;
        nBytes -= nTake;
        if (m_vecBuffer.size() == m_nBufferBytes) {
            if (m_pSink != nullptr) {
                m_pSink->OnCapturedData(reinterpret_cast<const char*>(m_vecBuffer.data()), m_nBufferBytes);
            }
            m_vecBuffer.clear();
        }
    }
}

void LoopbackSource::AppendSilence(uint64_t nFrames) {
    const uint32_t nFrameBytes = m_format.nChannels * m_format.nBitsPerSample / 8;
    const auto nChunkFrames = static_cast<uint32_t>(m_vecSilence.size() / nFrameBytes);
    while (nFrames > 0) {
        // In 16-bit stereo the block holds 1024 frames, so 2400 frames go in as 1024, 1024 and
        // 352.
        const auto nTake = static_cast<uint32_t>(std::min<uint64_t>(nFrames, nChunkFrames));
        Append(m_vecSilence.data(), nTake * nFrameBytes);
        nFrames -= nTake;
    }
}
