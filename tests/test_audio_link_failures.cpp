// Protects how AudioLink reports failed sends: the negated system error returned and recorded, one ERROR line each,
// nothing more of the buffer sent, and no connection handled cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/AudioLinkProbe.h"
#include "support/LoopbackPeer.h"
#include "support/SystemErrors.h"
#include "support/TextPattern.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFullMessageBytes = 8 + 1 + 36 + 65536;

std::string VersionFrame4096() { return "Velmorin" + Bytes({0x14, 0x10, 0x00}) + std::string(32, '\0'); }

// ERROR entries that carry this code, each in the composed form with the raising site
// (the system text in it may end in a line break).
size_t ErrorLines(AudioLinkProbe& link, int32_t nCode) {
    const std::string strPattern =
        "##:##:##.### ERROR | ErrorCode=" + std::to_string(nCode) + " -> * [AudioLink.cpp:+]";
    size_t nCount = 0;
    for (const std::string& strLine : link.Log().EntriesWith(" ERROR | ")) {
        if (MatchesPattern(strLine, strPattern)) ++nCount;
    }
    return nCount;
}

TEST(AudioLinkFailures, WithoutAConnectionBothSendsFailCleanly) {
    for (const bool bConnectedBefore : {false, true}) {
        SCOPED_TRACE(bConnectedBefore ? "after a close" : "never connected");
        LoopbackPeer peer;
        AudioLinkProbe link;
        if (bConnectedBefore) {
            ASSERT_EQ(link.ConnectTo(peer.Port()), 0);
            link.CloseConnect();
        }

        const auto start = Clock::now();
        EXPECT_EQ(link.SendStreamFormat(44100, 2, 16), -kErrorNotASocket);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
        EXPECT_EQ(link.RecordedError(), -kErrorNotASocket);
        EXPECT_EQ(link.CmdPrefix(), "Velmorin");  // no version wait, so the prefix stays
        EXPECT_EQ(ErrorLines(link, -kErrorNotASocket), 1u);

        const std::string strAudio(200000, 'c');
        EXPECT_EQ(link.SendAudioChunk(200000, strAudio.data()), -kErrorNotASocket);
        EXPECT_EQ(link.SendSeq(), 1u);  // the first message used its number; the rest was not tried
        EXPECT_EQ(link.RecordedError(), -kErrorNotASocket);
        EXPECT_EQ(ErrorLines(link, -kErrorNotASocket), 2u);
        EXPECT_EQ(link.Messages("DEBUG ", "SendAudioChunk ").size(), 1u);
    }
}

TEST(AudioLinkFailures, SendTimeoutOnAProjectorThatStopsReading) {
    LoopbackPeer peer;  // never reads
    AudioLinkProbe link;
    link.SetSndRcvTimeout(1);
    ASSERT_EQ(link.ConnectTo(peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Write(VersionFrame4096()));
    ASSERT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
    const std::string strSmall(100, 's');
    ASSERT_EQ(link.SendAudioChunk(100, strSmall.data()), 0);
    EXPECT_EQ(link.RecordedError(), 0);

    // Far more than the socket buffers of both ends hold.
    constexpr uint32_t kMessages = 512;
    const std::string strLarge(kMessages * 65536, 'L');
    EXPECT_EQ(link.SendAudioChunk(static_cast<uint32_t>(strLarge.size()), strLarge.data()), -kErrorTimedOut);
    EXPECT_EQ(link.RecordedError(), -kErrorTimedOut);
    EXPECT_EQ(ErrorLines(link, -kErrorTimedOut), 1u);
    const uint32_t nLast = link.SendSeq();
    ASSERT_GT(nLast, 2u);
    ASSERT_LT(nLast, 1 + kMessages);

    // Messages 2 .. nLast-1 went out whole, nLast in part at most, none after it.
    size_t nReceived = 0;
    for (size_t nGot = 1; nGot > 0; nReceived += nGot) nGot = peer.ReadAvailable(100).size();
    nReceived -= 44 + (8 + 1 + 36 + 100);
    EXPECT_GE(nReceived, (nLast - 2) * kFullMessageBytes);
    EXPECT_LT(nReceived, (nLast - 1) * kFullMessageBytes);
}

}  // namespace
