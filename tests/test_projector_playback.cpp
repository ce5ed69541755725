// Protects the emulator's --play: the received audio plays in real time on a local output, bit-exact through a second
// virtual sink of the private PulseAudio server, following format changes; a missing output fails the start.
#include <gtest/gtest.h>

#include <string>

#include "capture/pulse/PulseSource.h"
#include "platform/Clock.h"
#include "projector/ProjectorEmulator.h"
#include "support/RawClient.h"
#include "support/RecordingSink.h"
#include "support/TestAudio.h"
#include "support/SourceDevices.h"
#include "support/VirtualSpeaker.h"

namespace {

using namespace projector_test;
using projector::ChunkForm;

// Copies byte for byte, zeros included, as the length comes from the string and not from a
// terminator.
Bytes ToBytes(const std::string& strText) { return Bytes(strText.begin(), strText.end()); }

class ProjectorPlayback : public ::testing::Test {};

// The audio goes full circle: client, emulator, named sink, that sink's monitor, recording. The
// first connection is compared byte by byte, the second by the emulator's counters.
TEST_F(ProjectorPlayback, ReceivedAudioPlaysBitExactIntoTheNamedSinkAndFollowsFormatChanges) {
    // The same format as the tone and the capture, so the server has nothing to convert and the
    // bytes can match exactly.
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(speaker.AddSink("received_speaker", "Received Speaker"));

    // The sink the emulator plays into is captured from its monitor.
    PulseSource monitor;
    const std::vector<CaptureDeviceInfo> vecDevices = monitor.ListDevices();
    // The capture below picks its device by index 1, so these checks make sure that it is the sink
    // played into.
    ASSERT_EQ(vecDevices.size(), 2u);
    ASSERT_EQ(vecDevices[1].strName, "Monitor of Received Speaker");
    RecordingSink sink;
    // Recording starts before the emulator does, so the beginning of the tone can't be missed.
    ASSERT_EQ(StartText(monitor, 1, kStereo48k, 9600, &sink), "");

    projector::Options options;
    options.bPlay = true;
    options.strPlayDevice = "received_speaker";
    projector::ProjectorEmulator emulator(options);
    ASSERT_GT(emulator.Start(), 0) << emulator.StartError();

    // 24000 frames of 4 bytes make 96000 bytes.
    const std::string strTone = MakeTestTone(24000, 2, 48000);  // half a second
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(emulator.Port()));
        ASSERT_TRUE(client.Send(Announcement(48000, 2, 16)));
        // Chunks that split frames: the player writes whole frames only.
        const size_t nChunk = 9601;
        for (size_t nAt = 0, nSequence = 1; nAt < strTone.size(); nAt += nChunk, ++nSequence) {
            const Bytes audio = ToBytes(strTone.substr(nAt, nChunk));
            ASSERT_TRUE(client.Send(Chunk(ChunkForm::kPrefixCode, static_cast<uint32_t>(nSequence), audio)));
        }
        client.Close();
    }
    const uint32_t nStart = platform::GetTickCount();
    size_t nOffset = std::string::npos;
    while (platform::MsSince(nStart) < 10000) {
        const std::string strBytes = sink.Bytes();
        // Silence comes before the tone, so its first 64 bytes, 16 frames, serve to find where it
        // begins.
        nOffset = strBytes.find(strTone.substr(0, 64));
        // Finding the start isn't enough; the whole tone must have been recorded behind it.
        if (nOffset != std::string::npos && strBytes.size() >= nOffset + strTone.size()) break;
        platform::Sleep(50);
    }
    {
        const std::string strBytes = sink.Bytes();
        ASSERT_NE(nOffset, std::string::npos) << "the received audio was never played";
        ASSERT_GE(strBytes.size(), nOffset + strTone.size());
        // Compared inside EXPECT_TRUE so that a failure doesn't print 96000 bytes.
        EXPECT_TRUE(strBytes.compare(nOffset, strTone.size(), strTone) == 0);
    }

    // A connection in another format opens the output again in that format.
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(emulator.Port()));
        ASSERT_TRUE(client.Send(Announcement(44100, 1, 16)));
        // 4410 mono frames of 2 bytes are the 8820 bytes added to the tone's length below.
        ASSERT_TRUE(client.Send(Chunk(ChunkForm::kPrefixCode, 1, ToBytes(MakeTestTone(4410, 1, 44100)))));
        client.Close();
    }
    EXPECT_TRUE(
        emulator.WaitUntil([](const projector::ProjectorStats& s) { return s.nConnectionsServed == 2; }, kWaitMs));
    const uint32_t nWaitStart = platform::GetTickCount();
    projector::ProjectorStats stats = emulator.Snapshot();
    // Being served doesn't mean being played yet, so this waits for the output to catch up, for 5
    // s at most.
    while ((stats.nPlayFormats < 2 || stats.nPlayedBytes < strTone.size() + 8820) &&
           platform::MsSince(nWaitStart) < 5000) {
        platform::Sleep(20);
        stats = emulator.Snapshot();
    }
    monitor.Stop();
    emulator.Stop();
    // Taken again after the stop for the final numbers: exactly 96000 + 8820 = 104820 bytes, none
    // lost and none played twice.
    stats = emulator.Snapshot();
    EXPECT_EQ(stats.strPlayOutput, "PulseAudio sink received_speaker");
    EXPECT_EQ(stats.nPlayFormats, 2u);
    EXPECT_EQ(stats.nPlayedBytes, strTone.size() + 8820);
    EXPECT_EQ(stats.nPlayDroppedBytes, 0u);
    EXPECT_NE(emulator.Summary().find("play: PulseAudio sink received_speaker, " + std::to_string(stats.nPlayedBytes) +
                                      " bytes played, 0 dropped"),
              std::string::npos)
        << emulator.Summary();
}

TEST_F(ProjectorPlayback, AnOutputThatDoesNotExistFailsTheStart) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    // With a working server, the first name fails for want of the sink, not of a server.
    ASSERT_TRUE(speaker.Ok());
    for (const char* szDevice : {"pulse:no_such_sink", "alsa:no_such_pcm"}) {
        projector::Options options;
        options.bPlay = true;
        options.strPlayDevice = szDevice;
        projector::ProjectorEmulator emulator(options);
        EXPECT_LT(emulator.Start(), 0) << szDevice;
        // rfind from position 0 tests for a prefix: the error must begin with the flag it is
        // about.
        EXPECT_EQ(emulator.StartError().rfind("--play: ", 0), 0u) << emulator.StartError();
    }
}

}  // namespace
