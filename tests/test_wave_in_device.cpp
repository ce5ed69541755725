// Protects the double-buffered recorder: formats, delivery, start and stop, every failure text and the release after
// it, live audio after a stall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/WaveInDevice.h"
#include "platform/CaptureLoss.h"
#include "platform/Clock.h"
#include "support/CaptureLossCount.h"
#include "support/ProcessResources.h"
#include "support/RecordingSink.h"
#include "support/ScriptedCaptureBackend.h"
#include "support/StallingSink.h"
#include "support/WaveInDevices.h"

using Call = ScriptedCaptureBackend::Call;

namespace {

platform::WAVEINCAPSA Caps(const char* szName) {
    platform::WAVEINCAPSA caps{};
    std::strncpy(caps.szPname, szName, sizeof caps.szPname - 1);
    return caps;
}

// Bytes delivered so far are the stream from its first byte, nothing lost or repeated.
::testing::AssertionResult IsStreamStart(const std::string& strBytes) {
    for (size_t i = 0; i < strBytes.size(); ++i) {
        if (strBytes[i] != ScriptedCaptureBackend::StreamByte(i)) {
            return ::testing::AssertionFailure() << "byte " << i << " of " << strBytes.size() << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override { m_nBaseThreads = BaselineThreadCount(); }

    std::unique_ptr<WaveInDevice> NewDevice() {
        return std::make_unique<WaveInDevice>(0, Caps("Scripted Virtual Mic"));
    }

    // Closed, sink forgotten, no stream open and every thread of the start ended.
    void ExpectReleased(const WaveInDevice& device) {
        EXPECT_EQ(device.m_hWaveIn.load(), nullptr);
        EXPECT_EQ(device.m_pSink.load(), nullptr);
        EXPECT_EQ(m_backend.OpenStreams(), 0);
        EXPECT_TRUE(WaitForThreadCount(m_nBaseThreads))
            << CountThreads() << " threads, " << m_nBaseThreads << " before";
    }

    // Starts, sees some buffers arrive and stops.
    void ExpectRecords(WaveInDevice& device) {
        RecordingSink sink;
        ASSERT_EQ(StartText(device, &sink), "");
        EXPECT_TRUE(sink.WaitForCalls(3));
        device.Stop();
        EXPECT_TRUE(IsStreamStart(sink.Bytes()));
        ExpectReleased(device);
    }

    ScriptedCaptureBackend m_backend;
    int m_nBaseThreads = 0;
};

TEST_F(Recorder, DefaultsBeforeAnyFormat) {
    auto pDevice = NewDevice();
    const platform::WAVEFORMATEX& format = pDevice->m_format;
    EXPECT_EQ(format.wFormatTag, platform::WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_EQ(pDevice->m_hdr1.dwBufferLength, 22050u);
    EXPECT_EQ(pDevice->m_hdr2.dwBufferLength, 22050u);
    EXPECT_EQ(pDevice->m_hdr1.lpData, nullptr);
    EXPECT_EQ(pDevice->m_hdr1.dwFlags, 0u);
    EXPECT_EQ(pDevice->m_hWaveIn.load(), nullptr);
    EXPECT_EQ(std::string(pDevice->m_caps.szPname), "Scripted Virtual Mic");

    // It records in whole 4-byte frames: 22048 of the 22050 bytes.
    m_backend.SetReads(8192, 1);
    RecordingSink sink;
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    ASSERT_TRUE(sink.WaitForCalls(2));
    pDevice->Stop();
    EXPECT_EQ(sink.Sizes()[0], 22048u);
    EXPECT_EQ(sink.Sizes()[1], 22048u);
}

TEST_F(Recorder, SetFormatDerivesAlignmentAndRate) {
    struct Case {
        int32_t nRate;
        uint32_t nChannels, nBits;
        int32_t nBuffer;
        uint16_t nBlockAlign;
        uint32_t nAvgBytes;
    };
    const Case cases[] = {
        {48000, 1, 16, 9600, 2, 96000},
        {22050, 2, 12, 4096, 2, 44100},  // 12 / 8 rounds down to 1
        {44100, 2, 16, 22050, 4, 176400},
        {8000, 0x10002, 8, 100, 2, 16000},  // channels keep their low 16 bits
    };
    for (const Case& c : cases) {
        auto pDevice = NewDevice();
        pDevice->SetFormat(c.nRate, c.nChannels, c.nBits, c.nBuffer);
        EXPECT_EQ(pDevice->m_format.nSamplesPerSec, static_cast<uint32_t>(c.nRate));
        EXPECT_EQ(pDevice->m_format.nChannels, static_cast<uint16_t>(c.nChannels));
        EXPECT_EQ(pDevice->m_format.wBitsPerSample, c.nBits);
        EXPECT_EQ(pDevice->m_format.nBlockAlign, c.nBlockAlign) << c.nRate;
        EXPECT_EQ(pDevice->m_format.nAvgBytesPerSec, c.nAvgBytes) << c.nRate;
        EXPECT_EQ(pDevice->m_format.wFormatTag, platform::WAVE_FORMAT_PCM);
        EXPECT_EQ(pDevice->m_hdr1.dwBufferLength, static_cast<uint32_t>(c.nBuffer));
        EXPECT_EQ(pDevice->m_hdr2.dwBufferLength, static_cast<uint32_t>(c.nBuffer));
    }
}

TEST_F(Recorder, DeliversTheStreamInOrderInFullBuffers) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 1, 16, 9600);
    m_backend.SetReads(960, 1);
    RecordingSink sink;
    std::mutex sinkThreadLock;
    std::vector<std::thread::id> vecSinkThreads;
    sink.SetHook([&](uint32_t) {
        std::lock_guard<std::mutex> lock(sinkThreadLock);
        if (vecSinkThreads.empty() || vecSinkThreads.back() != std::this_thread::get_id()) {
            vecSinkThreads.push_back(std::this_thread::get_id());
        }
    });
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    EXPECT_EQ(pDevice->m_hdr2.lpData, pDevice->m_hdr1.lpData + 9600);
    ASSERT_TRUE(sink.WaitForCalls(20));
    pDevice->Stop();
#ifndef _WIN32
    // The stream is read on the thread that hands the buffers on: a filled
    // buffer reaches the sink without waking another thread.
    {
        std::lock_guard<std::mutex> lock(sinkThreadLock);
        ASSERT_EQ(vecSinkThreads.size(), 1u);
        EXPECT_EQ(m_backend.ReaderThreads(), vecSinkThreads);
    }
#endif
    const std::vector<uint32_t> sizes = sink.Sizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], 0u);
        // Only the two buffers handed back by the stop may be partly filled.
        if (i + 2 < sizes.size()) {
            EXPECT_EQ(sizes[i], 9600u) << "buffer " << i;
        }
    }
    EXPECT_TRUE(IsStreamStart(sink.Bytes()));
    EXPECT_FALSE(sink.SawOverlap());
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, StopHandsThePartlyFilledBufferToTheSink) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 1, 16, 9600);
    m_backend.SetReads(400, 2);
    RecordingSink sink;
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    ASSERT_TRUE(sink.WaitForCalls(1));
    // The first buffer full and the second one begun: the stop hands it over.
    ASSERT_TRUE(m_backend.WaitForBytesRead(9600 + 400));
    pDevice->Stop();
    const std::vector<uint32_t> sizes = sink.Sizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), 9600u);
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LT(sizes.back(), 9600u);
    EXPECT_TRUE(IsStreamStart(sink.Bytes()));
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, EmptyBuffersAreNotPassedOn) {
    auto pDevice = NewDevice();
    m_backend.SetReads(0, 5);  // the device delivers nothing
    RecordingSink sink;
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    platform::Sleep(30);
    pDevice->Stop();
    EXPECT_EQ(sink.Sizes().size(), 0u);
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, StopRightAfterStartStillTakesBothBuffersBack) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 2, 16, 4096);
    m_backend.SetReads(64, 0);
    for (int nCycle = 0; nCycle < 20; ++nCycle) {
        RecordingSink sink;
        ASSERT_EQ(StartText(*pDevice, &sink), "");
        // Most likely before the recording thread has seen the start.
        pDevice->Stop();
        EXPECT_EQ(pDevice->m_nReturned.load(), 2) << "cycle " << nCycle;
        EXPECT_TRUE(IsStreamStart(sink.Bytes()));
    }
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, StartWhileRecordingKeepsTheFirstSink) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 1, 16, 960);
    RecordingSink first, second;
    ASSERT_EQ(StartText(*pDevice, &first), "");
    const platform::HWAVEIN hWaveIn = pDevice->m_hWaveIn.load();
    ASSERT_EQ(StartText(*pDevice, &second), "");
    EXPECT_EQ(pDevice->m_hWaveIn.load(), hWaveIn);
    const size_t nBefore = first.TotalBytes();
    EXPECT_TRUE(first.WaitForBytes(nBefore + 3 * 960));
    pDevice->Stop();
    EXPECT_EQ(second.TotalBytes(), 0u);
    EXPECT_EQ(m_backend.StreamsOpened(), 1);
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, StopIsHarmlessWhenClosed) {
    auto pDevice = NewDevice();
    pDevice->Stop();
    EXPECT_EQ(m_backend.StreamsOpened(), 0);
    ExpectRecords(*pDevice);
    pDevice->Stop();
    pDevice->Stop();
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, EachStartHasItsOwnThreadAndReusesTheBlock) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 2, 16, 4096);
    ExpectRecords(*pDevice);
    char* pBlock = pDevice->m_hdr1.lpData;
    ASSERT_NE(pBlock, nullptr);
    EXPECT_EQ(pDevice->m_hdr1.dwFlags, 0u);
    EXPECT_EQ(pDevice->m_hdr2.dwFlags, 0u);
    ExpectRecords(*pDevice);
    EXPECT_EQ(pDevice->m_hdr1.lpData, pBlock);
    // A smaller capacity fits in the same block.
    pDevice->SetFormat(48000, 2, 16, 1024);
    ExpectRecords(*pDevice);
    EXPECT_EQ(pDevice->m_hdr1.lpData, pBlock);
    EXPECT_EQ(pDevice->m_hdr2.lpData, pBlock + 1024);
    EXPECT_EQ(m_backend.StreamsOpened(), 3);
}

TEST_F(Recorder, LargerCapacityGetsABlockThatFits) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 2, 16, 4096);
    ExpectRecords(*pDevice);
    const char* pSmallBlock = pDevice->m_hdr1.lpData;

    pDevice->SetFormat(48000, 2, 16, 1 << 20);
    m_backend.SetReads(1 << 16, 0);
    RecordingSink sink;
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    EXPECT_NE(pDevice->m_hdr1.lpData, pSmallBlock);
    EXPECT_EQ(pDevice->m_hdr2.lpData, pDevice->m_hdr1.lpData + (1 << 20));
    ASSERT_TRUE(sink.WaitForCalls(4));
    pDevice->Stop();
    EXPECT_EQ(sink.Sizes()[0], 1u << 20);
    EXPECT_EQ(sink.Sizes()[1], 1u << 20);
    EXPECT_TRUE(IsStreamStart(sink.Bytes()));
    ExpectReleased(*pDevice);
}

TEST_F(Recorder, EveryFailureTextLeavesTheDeviceReleased) {
    struct Case {
        const char* szText;
        Call call;
        int nNth;
        bool bFullStop;  // a stop ran and saw both buffers out of the device
    };
    const Case cases[] = {
        {"Can't create WAVE recording thread.", Call::kWorkerThread, 1, false},
        {"Can't open WaveIN Device.", Call::kOpen, 1, false},
        {"Can't allocate memory for WAVE buffer.", Call::kPages, 1, false},
        {"Error preparing WAVEHDR 1.", Call::kPrepare, 1, false},
        {"Error preparing WAVEHDR 2.", Call::kPrepare, 2, false},
        {"Error queueing WAVEHDR 1.", Call::kAddBuffer, 1, false},
        // Only the first buffer was with the device: the stop waits for that one alone.
        {"Error queueing WAVEHDR 2.", Call::kAddBuffer, 2, true},
        {"Error starting record.", Call::kStart, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szText);
        auto pDevice = NewDevice();
        pDevice->SetFormat(48000, 2, 16, 4096);
        m_backend.FailCall(c.call, c.nNth);
        RecordingSink sink;
        EXPECT_EQ(StartText(*pDevice, &sink), c.szText);
        if (c.bFullStop) {
            EXPECT_EQ(pDevice->m_nReturned.load(), 2);
        }
        ExpectReleased(*pDevice);
        EXPECT_EQ(sink.TotalBytes(), 0u);
        // The failure was a one-off: the next start records.
        ExpectRecords(*pDevice);
    }
}

TEST_F(Recorder, RefusedFormatsFailCleanly) {
    struct Case {
        int32_t nRate;
        uint32_t nChannels, nBits;
        int32_t nBuffer;
        const char* szText;
    };
    const char* szOpen = "Can't open WaveIN Device.";
    const char* szMemory = "Can't allocate memory for WAVE buffer.";
    const Case cases[] = {
        {0, 2, 16, 4096, szOpen},
        {-48000, 2, 16, 4096, szOpen},
        {48000, 0, 16, 4096, szOpen},
        {48000, 2, 0, 4096, szOpen},
        {48000, 2, 12, 4096, szOpen},
        {48000, 2, 7, 4096, szOpen},
        {48000, 2, 16, 0, szMemory},
        {48000, 2, 16, -1, szMemory},
        {48000, 2, 16, -9600, szMemory},
        {48000, 2, 16, 0x7FFFFFFF, szMemory},
        {48000, 2, 16, static_cast<int32_t>(WaveInDevice::kMaxBufferBytes + 1), szMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nRate << "/" << c.nChannels << "/" << c.nBits << "/" << c.nBuffer);
        auto pDevice = NewDevice();
        pDevice->SetFormat(c.nRate, c.nChannels, c.nBits, c.nBuffer);
        RecordingSink sink;
        EXPECT_EQ(StartText(*pDevice, &sink), c.szText);
        EXPECT_EQ(pDevice->m_hdr1.lpData, nullptr);
        ExpectReleased(*pDevice);
        pDevice->SetFormat(48000, 2, 16, 4096);
        ExpectRecords(*pDevice);
    }
}

TEST_F(Recorder, StopEndsWhenABufferIsQueuedAgainAfterTheReset) {
    auto pDevice = NewDevice();
    pDevice->SetFormat(48000, 2, 16, 4096);
    m_backend.SetReads(512, 1);
    // Adds 1 and 2 come from the start; add 3 is the recording thread giving
    // the first filled buffer back, and it lands just after the stop's reset.
    m_backend.HoldAddUntilReset(3);
    RecordingSink sink;
    ASSERT_EQ(StartText(*pDevice, &sink), "");
    ASSERT_TRUE(m_backend.WaitUntilAddHeld());
    auto stopped = std::async(std::launch::async, [&] { pDevice->Stop(); });
    if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "Stop did not end";
        std::abort();  // the stop thread cannot be joined
    }
    ExpectReleased(*pDevice);
    EXPECT_TRUE(IsStreamStart(sink.Bytes()));
    ExpectRecords(*pDevice);
}

// The recording thread held up in a buffer (a reconnect does that) leaves no
// buffer with the device once the other one is full. A device that keeps
// everything until it is read (a sound server's stream) must not hand over
// that backlog afterwards: the buffer queued again is filled with live audio.
// A moment's gap is bridged. Buffers of 10 ms under 20 ms periods: one period
// fills both at once, so the queue is empty at each period in steady state.
// What the stall left out is reported as a capture loss, and nothing else.
TEST_F(Recorder, AfterAStallTheDeviceDeliversLiveAudio) {
    struct Case {
        const char* szWhat;
        uint32_t nStallMs;
        bool bLive;  // the stall's audio is left out; else nothing is
    };
    const Case cases[] = {{"a moment", 10, false}, {"a reconnect", 1000, true}};
    m_backend.SetClockedReads(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        auto pDevice = NewDevice();
        pDevice->SetFormat(48000, 2, 16, 1920);
        StallingSink sink(48000, 20, c.nStallMs);
        const CaptureLossCount losses;
        ASSERT_EQ(StartText(*pDevice, &sink), "");
        EXPECT_TRUE(sink.WaitForBuffersAfterStall(10));
        pDevice->Stop();
        const StallingSink::Report report = sink.Summary();
        EXPECT_EQ(report.strProblem, "");
        const std::string strMeasured = "lag " + std::to_string(report.dLagMs) + " ms, skipped " +
                                        std::to_string(report.dSkippedMs) + " ms, burst " +
                                        std::to_string(report.dBurstMs) + " ms, reported lost " +
                                        std::to_string(losses.Ms()) + " ms";
        if (c.bLive) {
            // Within a period or two of live, not a stall behind.
            EXPECT_LE(report.dLagMs, 60) << strMeasured;
            EXPECT_GE(report.dSkippedMs, c.nStallMs - 100.0) << strMeasured;
            // Each lost report is rounded to a millisecond.
            EXPECT_NEAR(static_cast<double>(losses.Ms()), report.dSkippedMs, 5) << strMeasured;
        } else {
            EXPECT_EQ(report.dSkippedMs, 0) << strMeasured;
            EXPECT_EQ(losses.Ms(), 0u) << strMeasured;
        }
        ExpectReleased(*pDevice);
    }
}

}  // namespace
