// The loopback source over a scripted loopback client: conversion of the mix
// format to the stream's, silence at the stream's pace while no packets come
// (as Windows does while nothing plays), the hand-back of the partly filled
// buffer at a stop, and the failures a start reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/loopback/FrameConverter.h"
#include "capture/loopback/LoopbackSource.h"
#include "capture/loopback/SilencePacer.h"
#include "support/CaptureLossCount.h"
#include "support/RecordingSink.h"
#include "support/WaitUntil.h"

namespace {

using platform::LoopbackFormat;

LoopbackFormat Layout(uint32_t nRate, uint32_t nChannels, uint32_t nBits, bool bFloat, uint32_t nValid = 0) {
    LoopbackFormat format;
    format.nSamplesPerSec = nRate;
    format.nChannels = nChannels;
    format.nContainerBits = nBits;
    format.nValidBits = nValid != 0 ? nValid : nBits;
    format.bFloat = bFloat;
    return format;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

struct ConversionCase {
    const char* szName;
    LoopbackFormat from;
    std::vector<uint8_t> in;
    uint32_t nToChannels;
    uint32_t nToBits;
    std::vector<uint8_t> expected;
};

TEST(LoopbackFrameConverter, ConvertsSamplesAndChannelsAsStated) {
    const std::vector<ConversionCase> cases = {
        {"float to 16-bit: exact steps, rounding, clipping", Layout(48000, 2, 32, true),
         Bytes(std::vector<float>{0.5f, -1.0f, 1.5f, 3.0f / 65536.0f}), 2, 16,
         Bytes(std::vector<int16_t>{16384, -32768, 32767, 2})},
        {"float to 8-bit unsigned",
         Layout(48000, 1, 32, true),
         Bytes(std::vector<float>{0.0f, -1.0f, 0.5f}),
         1,
         8,
         {128, 0, 192}},
        {"16-bit stereo to mono: the mean", Layout(44100, 2, 16, false),
         Bytes(std::vector<int16_t>{1000, 3000, -2, -4}), 1, 16, Bytes(std::vector<int16_t>{2000, -3})},
        {"mono to stereo: copied", Layout(44100, 1, 16, false), Bytes(std::vector<int16_t>{7, -9}), 2, 16,
         Bytes(std::vector<int16_t>{7, 7, -9, -9})},
        {"6 channels to stereo: the first two", Layout(48000, 6, 16, false),
         Bytes(std::vector<int16_t>{1, 2, 3, 4, 5, 6}), 2, 16, Bytes(std::vector<int16_t>{1, 2})},
        {"stereo to 4 channels: silence past the source's", Layout(48000, 2, 16, false),
         Bytes(std::vector<int16_t>{5, 6}), 4, 16, Bytes(std::vector<int16_t>{5, 6, 0, 0})},
        {"32-bit integer to 16-bit: the top bits", Layout(48000, 1, 32, false, 24),
         Bytes(std::vector<int32_t>{0x12345600, -0x00010000}), 1, 16, Bytes(std::vector<int16_t>{0x1234, -1})},
        {"24-bit to 32-bit",
         Layout(48000, 1, 24, false),
         {0x56, 0x34, 0x12},
         1,
         32,
         Bytes(std::vector<int32_t>{0x12345600})},
        {"16-bit to 24-bit", Layout(48000, 1, 16, false), Bytes(std::vector<int16_t>{-2}), 1, 24, {0x00, 0xFE, 0xFF}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.szName);
        FrameConverter converter;
        ASSERT_TRUE(converter.Configure(c.from, c.from.nSamplesPerSec, c.nToChannels, c.nToBits));
        const uint32_t nFrames = static_cast<uint32_t>(c.in.size() / converter.FromFrameBytes());
        std::vector<uint8_t> out(nFrames * converter.ToFrameBytes());
        converter.Convert(c.in.data(), nFrames, out.data());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LoopbackFrameConverter, RefusesWhatItCannotConvert) {
    FrameConverter converter;
    EXPECT_FALSE(converter.Configure(Layout(48000, 2, 32, true), 44100, 2, 16)) << "a rate change";
    EXPECT_FALSE(converter.Configure(Layout(48000, 2, 64, true), 48000, 2, 16)) << "double samples";
    EXPECT_FALSE(converter.Configure(Layout(48000, 2, 12, false), 48000, 2, 16)) << "12-bit containers";
    EXPECT_FALSE(converter.Configure(Layout(48000, 2, 16, false), 48000, 2, 20)) << "20-bit stream";
    EXPECT_TRUE(converter.Configure(Layout(48000, 2, 16, false), 48000, 2, 16));
    EXPECT_TRUE(converter.IsIdentity());
}

TEST(LoopbackSilencePacer, FillsGapsBeyondTheLagAndFollowsEarlyPackets) {
    SilencePacer pacer(1000, 50);  // a frame per millisecond, 50 frames of lag
    pacer.Start(1000000);
    EXPECT_EQ(pacer.SilentFramesDue(1000000 + 50000), 0u);
    EXPECT_EQ(pacer.SilentFramesDue(1000000 + 80000), 30u);
    pacer.OnFrames(30, 1000000 + 80000);
    EXPECT_EQ(pacer.SilentFramesDue(1000000 + 80000), 0u);
    // A burst of packets puts the stream ahead: the clock follows, so the
    // next gap counts from the stream's end.
    pacer.OnFrames(200, 1000000 + 90000);
    EXPECT_EQ(pacer.SilentFramesDue(1000000 + 90000 + 50000), 0u);
    EXPECT_EQ(pacer.SilentFramesDue(1000000 + 90000 + 60000), 10u);
}

// Packets the test queues, handed out as the system would.
class ScriptedLoopback final : public platform::LoopbackClient {
public:
    explicit ScriptedLoopback(const LoopbackFormat& format) : m_format(format) {}
    const LoopbackFormat& Format() const override { return m_format; }
    bool Start() override { return s_bStarts; }
    void WaitForPackets(uint32_t nTimeoutMs) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(nTimeoutMs));
    }
    int32_t NextPacket(platform::LoopbackPacket& packet) override {
        const std::lock_guard<std::mutex> lock(s_lock);
        if (s_packets.empty()) return 0;
        m_current = s_packets.front().bytes;
        packet.nLostFrames = s_packets.front().nLostFrames;
        s_packets.pop_front();
        packet.pData = m_current.data();
        packet.nFrames = static_cast<uint32_t>(m_current.size() / (m_format.nChannels * m_format.nContainerBits / 8));
        packet.bSilent = false;
        return 1;
    }
    void ReleasePacket(uint32_t nFrames) override { (void)nFrames; }

    struct Packet {
        std::vector<uint8_t> bytes;
        uint64_t nLostFrames;
    };
    static void Queue(std::vector<uint8_t> packet, uint64_t nLostFrames = 0) {
        const std::lock_guard<std::mutex> lock(s_lock);
        s_packets.push_back({std::move(packet), nLostFrames});
    }
    static bool AllTaken() {
        const std::lock_guard<std::mutex> lock(s_lock);
        return s_packets.empty();
    }
    static void Reset(const LoopbackFormat& format) {
        const std::lock_guard<std::mutex> lock(s_lock);
        s_packets.clear();
        s_format = format;
        s_bStarts = true;
        s_bOpens = true;
    }

    static std::unique_ptr<platform::LoopbackClient> Open(const LoopbackFormat& wanted, uint32_t nBufferMs,
                                                          const char*& szFailure) {
        (void)wanted;
        (void)nBufferMs;
        if (!s_bOpens) {
            szFailure = "scripted: no endpoint";
            return nullptr;
        }
        return std::unique_ptr<platform::LoopbackClient>(new ScriptedLoopback(s_format));
    }
    static bool Name(std::string& strName) {
        strName = "Speakers (Scripted Audio Device)";
        return true;
    }

    static std::mutex s_lock;
    static std::deque<Packet> s_packets;
    static LoopbackFormat s_format;
    static bool s_bStarts;
    static bool s_bOpens;

private:
    LoopbackFormat m_format;
    std::vector<uint8_t> m_current;
};
std::mutex ScriptedLoopback::s_lock;
std::deque<ScriptedLoopback::Packet> ScriptedLoopback::s_packets;
LoopbackFormat ScriptedLoopback::s_format;
bool ScriptedLoopback::s_bStarts = true;
bool ScriptedLoopback::s_bOpens = true;

class LoopbackSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ScriptedLoopback::Reset(Layout(48000, 2, 32, true)); }
    static CaptureFormat StreamFormat() {
        CaptureFormat format;
        format.nSamplesPerSec = 48000;
        format.nChannels = 2;
        format.nBitsPerSample = 16;
        return format;
    }
    LoopbackSource m_source{0, &ScriptedLoopback::Name, &ScriptedLoopback::Open};
    RecordingSink m_sink;
};

TEST_F(LoopbackSourceTest, ListsOneDeviceNamedAfterTheEndpointWithinTheNameLimit) {
    const std::vector<CaptureDeviceInfo> devices = m_source.ListDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].strName, "Loopback of Speakers (Scripted ");
    EXPECT_EQ(devices[0].strSystemName, "Speakers (Scripted Audio Device)");
}

TEST_F(LoopbackSourceTest, WithoutPacketsSilenceKeepsTheStreamsPace) {
    // 20 ms buffers; the scripted system delivers nothing at all.
    ASSERT_EQ(m_source.Open(0, StreamFormat(), 48000 * 4 / 50), nullptr);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(m_source.Start(&m_sink), nullptr);
    ASSERT_TRUE(m_sink.WaitForCalls(10));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    m_source.Stop();
    // Ten buffers of 20 ms cannot come sooner than 200 ms less the lag.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200 - LoopbackSource::kLagMs));
    EXPECT_EQ(m_sink.Bytes().find_first_not_of('\0'), std::string::npos);
    for (uint32_t nSize : m_sink.Sizes()) EXPECT_LE(nSize, 48000u * 4 / 50);
}

TEST_F(LoopbackSourceTest, ConvertsPacketsAndHandsBackThePartlyFilledBufferAtTheStop) {
    std::vector<float> samples;
    for (int i = 0; i < 480 * 2; ++i) samples.push_back(static_cast<float>(i - 480) / 32768.0f);
    ScriptedLoopback::Queue(Bytes(samples));
    // A buffer larger than everything sent; the lag keeps silence out for 100 ms.
    ASSERT_EQ(m_source.Open(0, StreamFormat(), 1 << 20), nullptr);
    ASSERT_EQ(m_source.Start(&m_sink), nullptr);
    // A packet once taken is handed on before the recording thread ends.
    ASSERT_TRUE(WaitUntil([] { return ScriptedLoopback::AllTaken(); }));
    m_source.Stop();
    std::vector<int16_t> expected;
    for (int i = 0; i < 480 * 2; ++i) expected.push_back(static_cast<int16_t>(i - 480));
    // Silence may come first on a busy machine (a recording thread that
    // waited past the lag); the packet follows it unchanged.
    const std::string bytes = m_sink.Bytes();
    const std::string wanted(reinterpret_cast<const char*>(expected.data()), expected.size() * 2);
    EXPECT_NE(bytes.find(wanted), std::string::npos);
}

TEST_F(LoopbackSourceTest, AGlitchTheSystemReportsIsACaptureLoss) {
    const CaptureLossCount losses;
    // 480 frames lost before a packet: 10 ms at 48000 Hz.
    ScriptedLoopback::Queue(Bytes(std::vector<float>(96, 0.25f)), 480);
    ASSERT_EQ(m_source.Open(0, StreamFormat(), 1 << 20), nullptr);
    ASSERT_EQ(m_source.Start(&m_sink), nullptr);
    ASSERT_TRUE(WaitUntil([] { return ScriptedLoopback::AllTaken(); }));
    m_source.Stop();
    EXPECT_EQ(losses.Ms(), 10u);
    const std::string bytes = m_sink.Bytes();
    const std::vector<int16_t> packet(96, 8192);
    EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(packet.data()), packet.size() * 2)),
              std::string::npos)
        << "the packet itself still goes out";
}

TEST_F(LoopbackSourceTest, StartReportsWhatKeptTheLoopbackFromRunning) {
    ScriptedLoopback::Reset(Layout(44100, 2, 32, true));
    ASSERT_EQ(m_source.Open(0, StreamFormat(), 4096), nullptr);
    EXPECT_STREQ(m_source.Start(&m_sink), "the loopback's mix format cannot be converted to the stream's format");
    ScriptedLoopback::Reset(Layout(48000, 2, 32, true));
    ScriptedLoopback::s_bOpens = false;
    EXPECT_STREQ(m_source.Start(&m_sink), "scripted: no endpoint");
    ScriptedLoopback::s_bOpens = true;
    ScriptedLoopback::s_bStarts = false;
    EXPECT_STREQ(m_source.Start(&m_sink), "the loopback would not start");
    EXPECT_NE(m_source.Open(1, StreamFormat(), 4096), nullptr) << "no such device";
    CaptureFormat odd = StreamFormat();
    odd.nBitsPerSample = 12;
    EXPECT_NE(m_source.Open(0, odd, 4096), nullptr);
    EXPECT_EQ(m_sink.TotalBytes(), 0u);
}

}  // namespace
