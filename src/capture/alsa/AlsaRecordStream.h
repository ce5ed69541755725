#pragma once
// Interleaved capture from one ALSA PCM in exactly the format asked for, read
// with snd_pcm_readi, one period per read.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/ReadStream.h"

typedef struct _snd_pcm snd_pcm_t;  // NOLINT(modernize-use-using,bugprone-reserved-identifier): ALSA's own declaration

class AlsaRecordStream : public ReadStream {
public:
    // Opens the PCM for buffers of nBufferBytes (its period follows them,
    // within bounds); kFormatRefused when the device refuses the format.
    static CaptureFailure Open(const std::string& strPcmName, const CaptureFormat& format, uint32_t nBufferBytes,
                               std::unique_ptr<ReadStream>& pStream);
    ~AlsaRecordStream() override;
    AlsaRecordStream(const AlsaRecordStream&) = delete;
    AlsaRecordStream& operator=(const AlsaRecordStream&) = delete;

    CaptureFailure Start() override;
    // Nothing reads until the next start, which drops what came meanwhile.
    void Halt() override { m_bHaltDue = true; }
    int32_t Read(char* pData, uint32_t nBytes) override;
    void InterruptRead() override;
    uint64_t DropBacklog() override;

private:
    AlsaRecordStream(snd_pcm_t* pPcm, const CaptureFormat& format, unsigned long nPeriodFrames, int nWaitMs);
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
