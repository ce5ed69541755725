// Protects AudioLink's acknowledgement window: which buffers go out, which are dropped, and what a drop leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "projector/ProjectorEmulator.h"
#include "support/AudioLinkProbe.h"
#include "support/LoopbackPeer.h"
#include "support/WaitUntil.h"

namespace {

// Two tests drive the link to the edge of its window: one sets the counters by hand and reads the
// raw bytes, the other lets real sends and a single acknowledgement move them. In both, a buffer
// goes out while the last number sent is at most three above the last one acknowledged, or while
// that one is still 0. Otherwise it is dropped without using a number, and the acknowledged number
// goes up by one.
constexpr int kDropped = AudioLink::kChunkDropped;

TEST(AudioLinkFlowControl, WindowOfThreeBeyondTheLastAcknowledgement) {
    struct Case {
        uint32_t nAckSeq;
        uint32_t nSendSeq;
        bool bSent;
        uint32_t nAckSeqAfter;
    };
    // With 10 acknowledged, 13 is three ahead and passes, while 14 is four ahead and is dropped.
    // The drop leaves 11, and 14 - 11 = 3 would pass again.
    const Case cases[] = {
        {0, 1000, true, 0},                       // no acknowledgement since the announcement: never dropped
        {10, 13, true, 10}, {10, 14, false, 11},  // dropped; the window moves so that the next one passes
        {7, 7, true, 7},    {7, 11, false, 8},
    };
    LoopbackPeer peer;
    AudioLinkProbe link;
    ASSERT_EQ(link.ConnectTo(peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    // No announcement is made here, so the version is set by hand; the 61 bytes read below count
    // on the form with prefix and code.
    link.SetServerVer(4096);
    const std::string strAudio(16, 'a');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nAckSeq) + " " + std::to_string(c.nSendSeq));
        // One link serves all the cases and its log keeps growing, so each case compares against
        // the count before it.
        const size_t nNoticesBefore = link.Messages("NOTICE", "SendAudioChunk drop").size();
        link.SetCounters(c.nAckSeq, c.nSendSeq);
        const int32_t nResult = link.SendAudioChunk(16, strAudio.data());
        EXPECT_EQ(nResult, c.bSent ? 0 : kDropped);
        // A drop is recorded like an error code, and the sent case after it shows that a success
        // sets the record back to 0.
        EXPECT_EQ(link.RecordedError(), nResult);
        EXPECT_EQ(link.AckSeq(), c.nAckSeqAfter);
        EXPECT_EQ(link.SendSeq(), c.bSent ? c.nSendSeq + 1 : c.nSendSeq);
        const std::string strWire = peer.Read(9 + 36 + 16, c.bSent ? 5000 : 100);
        if (c.bSent) {
            ASSERT_EQ(strWire.size(), 61u);
            const uint32_t nSequence = c.nSendSeq + 1;
            // The sequence number follows the 8-byte prefix, the code byte and the 4-byte length,
            // hence offset 13.
            EXPECT_EQ(strWire.substr(13, 4), Bytes({int(nSequence >> 24), int(nSequence >> 16 & 0xFF),
                                                    int(nSequence >> 8 & 0xFF), int(nSequence & 0xFF)}));
        } else {
            EXPECT_EQ(strWire, "");
        }
        const std::vector<std::string> vecNotices = link.Messages("NOTICE", "SendAudioChunk drop");
        ASSERT_EQ(vecNotices.size(), nNoticesBefore + (c.bSent ? 0 : 1));
        if (!c.bSent) {
            // The notice names the counters as they were before the window moved, such as 10 and
            // 14.
            EXPECT_EQ(vecNotices.back(), "SendAudioChunk drop one audio chunk " + std::to_string(c.nAckSeq) + " " +
                                             std::to_string(c.nSendSeq));
        }
    }
    EXPECT_TRUE(link.Log().LinesWith("ERROR").empty());  // a drop is no failure
}

TEST(AudioLinkFlowControl, OnlyTheFirstAcknowledgementMakesSentAndDroppedAlternate) {
    projector::Options options;
    options.ackMode = projector::AckMode::kFirstOnly;
    projector::ProjectorEmulator emulator(options);
    const int32_t nPort = emulator.Start();
    ASSERT_GT(nPort, 0) << emulator.StartError();

    AudioLinkProbe link;
    ASSERT_EQ(link.ConnectTo(static_cast<uint16_t>(nPort)), 0);
    ASSERT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
    const std::string strAudio(4096, 'b');
    ASSERT_EQ(link.SendAudioChunk(4096, strAudio.data()), 0);
    // While the acknowledged number is 0 nothing is dropped, so sending on before it turns 1 would
    // make the results below depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return link.AckSeq() == 1; }));

    // Buffers 2 to 10; buffer 1 went out above.
    std::vector<int32_t> vecResults;
    for (int i = 2; i <= 10; ++i) vecResults.push_back(link.SendAudioChunk(4096, strAudio.data()));
    // Buffers 2 to 5 raise the sent number to 5. Buffer 6 finds 5 - 1 = 4 and is dropped, leaving
    // 2; buffer 7 finds 5 - 2 = 3 and goes out as number 6; buffer 8 finds 6 - 2 = 4, and so on.
    EXPECT_EQ(vecResults, (std::vector<int32_t>{0, 0, 0, 0, kDropped, 0, kDropped, 0, kDropped}));
    EXPECT_EQ(link.Messages("NOTICE", "SendAudioChunk drop"),
              (std::vector<std::string>{"SendAudioChunk drop one audio chunk 1 5",
                                        "SendAudioChunk drop one audio chunk 2 6",
                                        "SendAudioChunk drop one audio chunk 3 7"}));

    // Drops use up no sequence number: the projector sees 1..7 without a gap.
    ASSERT_TRUE(emulator.WaitForBytes(7 * 4096, 5000));
    const projector::ProjectorStats stats = emulator.Snapshot();
    const projector::ConnectionStats* pConnection = stats.Connection(1);
    ASSERT_NE(pConnection, nullptr);
    EXPECT_EQ(pConnection->nChunks, 7u);
    EXPECT_EQ(pConnection->nFirstSequence, 1u);
    EXPECT_EQ(pConnection->nLastSequence, 7u);
    EXPECT_EQ(pConnection->nGaps, 0u);
    // A single acknowledgement shows that the later sends passed only because drops had moved the
    // window.
    EXPECT_EQ(pConnection->nAcksSent, 1u);
    link.CloseConnect();
}

}  // namespace
