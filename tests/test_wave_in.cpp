// Protects the wave-in layer's device semantics: format and header checks, buffer order, reset, close and notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ThreadNotices.h"
#include "platform/WaveIn.h"
#include "support/ScriptedCaptureBackend.h"

using namespace platform;

namespace {

// Drives the wave-in functions against a scripted capture backend and checks return codes, header
// flags, recorded bytes and the notices posted to the test's thread. A buffer is prepared, queued
// and, once full or reset, handed back through a data notice that carries its header's address.
// The fixture empties the notice queue before each case, so a test can assert the exact sequence
// from the open notice on. The backend's bytes depend on their offset in the stream, which lets
// the tests spot lost, repeated or misplaced data.
WAVEFORMATEX Pcm(uint32_t nRate, uint16_t nChannels, uint16_t nBits) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = nChannels;
    format.nSamplesPerSec = nRate;
    format.wBitsPerSample = nBits;
    // Whole bytes per sample times channels: 2 channels of 16 bits give 2 * 2 = 4, and at 48000
    // frames a second 192000 bytes. With 12 bits the division rounds down to 1, giving 2.
    format.nBlockAlign = static_cast<uint16_t>(nChannels * (nBits / 8));
    format.nAvgBytesPerSec = format.nBlockAlign * nRate;
    return format;
}

// Notices come to the test's own thread; each case starts with an empty queue.
class WaveInLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadNotice notice{};
        // Passing true removes the notice. The queue belongs to the thread, not to the fixture, so
        // leftovers of an earlier case would otherwise be read as this one's.
        while (PeekThreadNotice(notice, true)) {
        }
    }

    HWAVEIN Open(const WAVEFORMATEX& format) {
        HWAVEIN hWaveIn = nullptr;
        // With CALLBACK_THREAD the callback argument is a thread id, here the caller's own, which
        // is why the tests can poll for notices without a second thread.
        EXPECT_EQ(waveInOpen(&hWaveIn, 0, &format, CurrentThreadId(), 0, CALLBACK_THREAD), MMSYSERR_NOERROR);
        return hWaveIn;
    }

    // The next notice of this thread, waiting up to nTimeoutMs.
    bool NextNotice(ThreadNotice& notice, uint32_t nTimeoutMs = 5000) {
        const uint32_t nStart = GetTickCount();
        while (!PeekThreadNotice(notice, true)) {
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x10 it is 32.
            if (GetTickCount() - nStart > nTimeoutMs) return false;
            Sleep(1);
        }
        return true;
    }

    // The header only points into the vector, so the vector must outlive its use by the device and
    // must not be resized meanwhile.
    WAVEHDR Header(std::vector<char>& buffer) {
        WAVEHDR hdr{};
        hdr.lpData = buffer.data();
        hdr.dwBufferLength = static_cast<uint32_t>(buffer.size());
        return hdr;
    }

    ScriptedCaptureBackend m_backend;
};

TEST_F(WaveInLayer, OpenChecksItsArguments) {
    struct Case {
        const char* szWhat;
        WAVEFORMATEX format;
    };
    std::vector<Case> vecBad = {
        {"not PCM", Pcm(48000, 2, 16)},     {"no channels", Pcm(48000, 0, 16)},
        {"no bits", Pcm(48000, 2, 0)},      {"12 bits", Pcm(48000, 2, 12)},
        {"7 bits", Pcm(48000, 2, 7)},       {"rate 0", Pcm(0, 2, 16)},
        {"block align", Pcm(48000, 2, 16)}, {"bytes per second", Pcm(48000, 2, 16)},
    };
    // These three rows were built valid and are spoiled in one field each, so the refusal can only
    // come from that field. The block align becomes 2 where 4 is right, the byte rate 1 where
    // 192000 is right.
    vecBad[0].format.wFormatTag = 3;
    vecBad[6].format.nBlockAlign = 2;
    vecBad[7].format.nAvgBytesPerSec = 1;
    for (const Case& bad : vecBad) {
        // A non-null start value shows that a failed open itself writes null to the handle.
        HWAVEIN hWaveIn = reinterpret_cast<HWAVEIN>(1);
        EXPECT_EQ(waveInOpen(&hWaveIn, 0, &bad.format, CurrentThreadId(), 0, CALLBACK_THREAD), WAVERR_BADFORMAT)
            << bad.szWhat;
        EXPECT_EQ(hWaveIn, nullptr) << bad.szWhat;
    }
    const WAVEFORMATEX good = Pcm(48000, 2, 16);
    HWAVEIN hWaveIn = nullptr;
    EXPECT_EQ(waveInOpen(nullptr, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&hWaveIn, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&hWaveIn, 1, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(&hWaveIn, 0, &good, 0, 0, 0x30000), MMSYSERR_INVALFLAG);
    // A thread that does not exist cannot take the notices.
    EXPECT_EQ(waveInOpen(&hWaveIn, 0, &good, 0x7FFFFFF0u, 0, CALLBACK_THREAD), MMSYSERR_INVALPARAM);
    // No refused open may leave a stream behind or post a notice.
    EXPECT_EQ(m_backend.OpenStreams(), 0);
    ThreadNotice notice{};
    EXPECT_FALSE(PeekThreadNotice(notice, true));
}

TEST_F(WaveInLayer, OpenAndCloseNoticesNameTheHandle) {
    HWAVEIN hWaveIn = Open(Pcm(48000, 2, 16));
    ASSERT_NE(hWaveIn, nullptr);
    ThreadNotice notice{};
    ASSERT_TRUE(NextNotice(notice));
    EXPECT_EQ(notice.message, MM_WIM_OPEN);
    EXPECT_EQ(notice.wParam, reinterpret_cast<uintptr_t>(hWaveIn));
    EXPECT_EQ(waveInClose(hWaveIn), MMSYSERR_NOERROR);
    ASSERT_TRUE(NextNotice(notice));
    EXPECT_EQ(notice.message, MM_WIM_CLOSE);
    EXPECT_EQ(notice.wParam, reinterpret_cast<uintptr_t>(hWaveIn));
    EXPECT_EQ(m_backend.OpenStreams(), 0);
    // The handle is gone for good.
    EXPECT_EQ(waveInClose(hWaveIn), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(hWaveIn), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(hWaveIn), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInLayer, HeadersAreChecked) {
    HWAVEIN hWaveIn = Open(Pcm(48000, 2, 16));
    std::vector<char> buffer(4096);
    WAVEHDR hdr = Header(buffer);
    const uint32_t cb = sizeof(WAVEHDR);

    EXPECT_EQ(waveInAddBuffer(hWaveIn, &hdr, cb), WAVERR_UNPREPARED);
    // One byte short of the structure is enough to be refused.
    EXPECT_EQ(waveInPrepareHeader(hWaveIn, &hdr, cb - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(hWaveIn, nullptr, cb), MMSYSERR_INVALPARAM);
    WAVEHDR empty{};
    EXPECT_EQ(waveInPrepareHeader(hWaveIn, &empty, cb), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(nullptr, &hdr, cb), MMSYSERR_INVALHANDLE);

    ASSERT_EQ(waveInPrepareHeader(hWaveIn, &hdr, cb), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & WHDR_PREPARED, WHDR_PREPARED);
    ASSERT_EQ(waveInAddBuffer(hWaveIn, &hdr, cb), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);
    // While the device holds the buffer, queueing it again, unpreparing it and closing the handle
    // are all refused. The reset below is what ends that state.
    EXPECT_EQ(waveInAddBuffer(hWaveIn, &hdr, cb), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(hWaveIn, &hdr, cb), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(hWaveIn), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveInReset(hWaveIn), MMSYSERR_NOERROR);
    // Masking both flags checks two things at once: done is set and in-queue is cleared.
    EXPECT_EQ(hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveInUnprepareHeader(hWaveIn, &hdr, cb), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & WHDR_PREPARED, 0u);

    // A buffer too small for one frame (4 bytes here) can never be filled.
    std::vector<char> tiny(3);
    WAVEHDR tinyHdr = Header(tiny);
    // Preparing accepts the 3 bytes; the frame size is only checked when the buffer is queued. The
    // refused buffer is not in the queue, so the close below succeeds although the header is still
    // prepared.
    ASSERT_EQ(waveInPrepareHeader(hWaveIn, &tinyHdr, cb), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(hWaveIn, &tinyHdr, cb), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInClose(hWaveIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInLayer, QueuedBuffersAreFilledInOrderAndHandedBackDone) {
    m_backend.SetReads(1000, 0);
    HWAVEIN hWaveIn = Open(Pcm(48000, 2, 16));
    // 4098 is not a whole number of frames: the device fills 4096.
    std::vector<std::vector<char>> buffers(3, std::vector<char>(4098));
    std::vector<WAVEHDR> hdrs;
    // All headers are in place before the first one is queued. Growing the vector later would move
    // them, and the device and its notices refer to them by address.
    for (auto& buffer : buffers) hdrs.push_back(Header(buffer));
    for (WAVEHDR& hdr : hdrs) {
        ASSERT_EQ(waveInPrepareHeader(hWaveIn, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(hWaveIn, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    ThreadNotice notice{};
    ASSERT_TRUE(NextNotice(notice));
    ASSERT_EQ(notice.message, MM_WIM_OPEN);
    // Nothing is filled before the start.
    Sleep(20);
    // Passing false only looks and leaves a notice in the queue.
    EXPECT_FALSE(PeekThreadNotice(notice, false));
    ASSERT_EQ(waveInStart(hWaveIn), MMSYSERR_NOERROR);

    // Runs on across the buffers: the second must begin with stream byte 4096 and the third with
    // 8192, so a gap between two buffers fails as well.
    uint64_t nOffset = 0;
    for (WAVEHDR& hdr : hdrs) {
        ASSERT_TRUE(NextNotice(notice));
        ASSERT_EQ(notice.message, MM_WIM_DATA);
        EXPECT_EQ(notice.wParam, reinterpret_cast<uintptr_t>(hWaveIn));
        ASSERT_EQ(notice.lParam, reinterpret_cast<intptr_t>(&hdr));
        // An exact comparison, so a leftover in-queue flag would fail too.
        EXPECT_EQ(hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
        ASSERT_EQ(hdr.dwBytesRecorded, 4096u);
        for (uint32_t i = 0; i < hdr.dwBytesRecorded; ++i) {
            ASSERT_EQ(hdr.lpData[i], ScriptedCaptureBackend::StreamByte(nOffset++)) << "byte " << i;
        }
    }
    // All handed back: close is allowed.
    EXPECT_EQ(waveInClose(hWaveIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInLayer, ResetHandsBackEveryQueuedBufferWithWhatItHolds) {
    m_backend.SetReads(64, 2);
    HWAVEIN hWaveIn = Open(Pcm(48000, 2, 16));
    // One mebibyte each, so the first buffer is still unfinished when the reset comes.
    std::vector<std::vector<char>> buffers(2, std::vector<char>(1 << 20));
    WAVEHDR hdrs[2] = {Header(buffers[0]), Header(buffers[1])};
    for (WAVEHDR& hdr : hdrs) {
        ASSERT_EQ(waveInPrepareHeader(hWaveIn, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(hWaveIn, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    ThreadNotice notice{};
    ASSERT_TRUE(NextNotice(notice));
    ASSERT_EQ(waveInStart(hWaveIn), MMSYSERR_NOERROR);
    // The device reads on the thread it posts to, while that thread looks
    // for its notices: 40 ms of looking fill part of the first buffer.
    const uint32_t nStart = GetTickCount();
    while (GetTickCount() - nStart < 40) ASSERT_FALSE(PeekThreadNotice(notice, false));
    ASSERT_EQ(waveInReset(hWaveIn), MMSYSERR_NOERROR);

    ASSERT_TRUE(NextNotice(notice));
    ASSERT_EQ(notice.message, MM_WIM_DATA);
    // The reset keeps the queue order: the partly filled buffer first, then the untouched one.
    ASSERT_EQ(notice.lParam, reinterpret_cast<intptr_t>(&hdrs[0]));
    EXPECT_GT(hdrs[0].dwBytesRecorded, 0u);
    EXPECT_LT(hdrs[0].dwBytesRecorded, 1u << 20);
    // Even a buffer cut short holds whole frames of 4 bytes.
    EXPECT_EQ(hdrs[0].dwBytesRecorded % 4, 0u);
    for (uint32_t i = 0; i < hdrs[0].dwBytesRecorded; ++i) {
        ASSERT_EQ(hdrs[0].lpData[i], ScriptedCaptureBackend::StreamByte(i));
    }
    ASSERT_TRUE(NextNotice(notice));
    ASSERT_EQ(notice.message, MM_WIM_DATA);
    ASSERT_EQ(notice.lParam, reinterpret_cast<intptr_t>(&hdrs[1]));
    // A buffer the device never reached is still handed back, marked done with zero bytes.
    EXPECT_EQ(hdrs[1].dwBytesRecorded, 0u);
    EXPECT_EQ(hdrs[1].dwFlags, WHDR_PREPARED | WHDR_DONE);

    // Stopped: a buffer queued now stays empty until the next start.
    ASSERT_EQ(waveInAddBuffer(hWaveIn, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Sleep(20);
    EXPECT_FALSE(PeekThreadNotice(notice, false));
    EXPECT_EQ(hdrs[0].dwBytesRecorded, 0u);
    ASSERT_EQ(waveInReset(hWaveIn), MMSYSERR_NOERROR);
    ASSERT_TRUE(NextNotice(notice));
    EXPECT_EQ(notice.lParam, reinterpret_cast<intptr_t>(&hdrs[0]));
    EXPECT_EQ(waveInClose(hWaveIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInLayer, CapabilitiesCarryTheNameCutToFit) {
    // The longest name that fits: szPname holds 32 bytes, one of them for the terminator.
    const std::string strLong = "Thirty-one characters exactly!!";  // 31
    ASSERT_EQ(strLong.size(), 31u);
    m_backend.SetDevices({{strLong, false},
                          {strLong + "and more", false},
                          {"broken", true},
                          // 30 ASCII bytes and a two-byte character: the character is dropped whole.
                          {std::string(30, 'a') + "\xC3\xA9", false}});
    ASSERT_EQ(waveInGetNumDevs(), 4u);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), strLong);
    ASSERT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), strLong);
    // The broken device still counts among the four and keeps its index, so the one after it is
    // found at 3.
    EXPECT_NE(waveInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The full name has 30 + 2 = 32 bytes, one more than fits. A plain cut at 31 would leave half
    // of the last character.
    EXPECT_EQ(std::string(caps.szPname), std::string(30, 'a'));
    // With four devices, 3 is the last valid index.
    EXPECT_NE(waveInGetDevCapsA(4, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
}

}  // namespace
