// Protects the bytes AudioLink puts on a real connection and reads from it: the announcement, both chunk forms,
// splitting and sequence numbers, acknowledgement and version.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/AudioLinkProbe.h"
#include "support/LoopbackPeer.h"
#include "support/WaitUntil.h"

namespace {

// The link under test talks to a peer in the same process, and its bytes are compared with images
// built by hand from the helpers below. The fixture connects the two and, where a test needs it,
// gets the announcement out of the way so that the next read starts at the first chunk. In the
// other direction the peer writes version and acknowledgement frames, and the tests wait for the
// link's counters and log lines to follow. The last two tests run the peer in a thread of its own,
// because the announcement blocks while it waits for a version.
const std::string kPrefix = "Velmorin";

std::string Zeros(size_t nCount) { return std::string(nCount, '\0'); }

// nBytes of audio that differ from any other buffer of another seed.
std::string Audio(size_t nBytes, unsigned nSeed) {
    std::string strAudio(nBytes, '\0');
    // The i >> 8 term keeps a 256-byte stretch from repeating the one before it: with seed 1, byte
    // 0 is 31 and byte 256 is 32.
    for (size_t i = 0; i < nBytes; ++i) strAudio[i] = static_cast<char>((i * 7 + nSeed * 31 + (i >> 8)) & 0xFF);
    return strAudio;
}

// SERVER_VER as the projector sends it while the prefix is "Velmorin".
std::string VersionFrame(int nHigh, int nLow) { return kPrefix + Bytes({0x14, nHigh, nLow}) + Zeros(32); }

// Builds the 36 bytes that precede the audio in both chunk forms: length and sequence number, high
// byte first, then 28 zeros. A length of 22050 becomes 00 00 56 22.
std::string Header(uint32_t nLength, uint32_t nSequence) {
    return Bytes({int(nLength >> 24), int(nLength >> 16 & 0xFF), int(nLength >> 8 & 0xFF), int(nLength & 0xFF),
                  int(nSequence >> 24), int(nSequence >> 16 & 0xFF), int(nSequence >> 8 & 0xFF),
                  int(nSequence & 0xFF)}) +
           Zeros(28);
}

class AudioLinkWireTest : public ::testing::Test {
protected:
    // The ASSERT_ macros return from the function they stand in and so need a void one;
    // ConnectAndAnnounce returns a string and uses EXPECT_ instead.
    void Connect() {
        ASSERT_EQ(link.ConnectTo(peer.Port()), 0);
        ASSERT_TRUE(peer.Accept());
    }
    // Connects, lets the projector report the version and announces 44100/2/16;
    // the announcement as the peer read it.
    std::string ConnectAndAnnounce(int nVersionHigh = 0x10, int nVersionLow = 0x00) {
        Connect();
        // The version is written before the announcement goes out, so with 4096 or above the wait
        // inside SendStreamFormat ends early.
        EXPECT_TRUE(peer.Write(VersionFrame(nVersionHigh, nVersionLow)));
        EXPECT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
        // Taking exactly the 44 announcement bytes off the stream leaves the first chunk at the
        // front for the next read.
        return peer.Read(44);
    }
    std::string Sock() { return " sock:" + std::to_string(link.GetSocket()); }
    std::vector<std::string> SendLines() { return link.Messages("DEBUG ", "SendAudioChunk "); }

    LoopbackPeer peer;
    // Declared after the peer and therefore destroyed before it, so the link is gone while its
    // other end still exists.
    AudioLinkProbe link;
};

TEST_F(AudioLinkWireTest, AnnouncementAndFirstChunkAreExactImages) {
    const std::string strAnnouncement = ConnectAndAnnounce();
    EXPECT_EQ(strAnnouncement,
              Bytes({0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10, 0x01}) + Zeros(31));
    EXPECT_EQ(link.ServerVer(), 4096);
    EXPECT_EQ(link.CmdPrefix(), kPrefix);

    const std::string strAudio = Audio(22050, 1);
    EXPECT_EQ(link.SendAudioChunk(22050, strAudio.data()), 0);
    // The length 0x5622 is 22050, and the first chunk after an announcement has number 1, not 0.
    const std::string strExpected =
        kPrefix + Bytes({0x12, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x01}) + Zeros(28) + strAudio;
    EXPECT_EQ(peer.Read(strExpected.size()), strExpected);
    // The exact read above cannot show surplus bytes; this one does.
    EXPECT_EQ(peer.ReadAvailable(50), "");
    EXPECT_EQ(link.RecordedError(), 0);
    EXPECT_EQ(SendLines(), std::vector<std::string>{"SendAudioChunk 22050 1" + Sock()});
}

TEST_F(AudioLinkWireTest, BuffersSplitIntoMessagesOfAtMost65536WithConsecutiveNumbers) {
    struct Case {
        uint32_t nBytes;
        std::vector<uint32_t> vecPieces;
    };
    // The numbers run on across the cases: 1, then 2, then 3 and 4 for 65537, 5 and 6 for 131072,
    // none for 0, and 7 to 10 for 200000. The peer acknowledges nothing, so the window never drops
    // a buffer here.
    const Case cases[] = {
        {1, {1}},  // so that the next ones start at n = 1
        {65536, {65536}},
        {65537, {65536, 1}},
        {131072, {65536, 65536}},
        {0, {}},  // sends nothing
        {200000, {65536, 65536, 65536, 3392}},
    };
    ConnectAndAnnounce();
    uint32_t nSequence = 0;
    unsigned nSeed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBytes);
        const std::string strAudio = Audio(c.nBytes, ++nSeed);
        const size_t nLinesBefore = SendLines().size();
        ASSERT_EQ(link.SendAudioChunk(c.nBytes, strAudio.data()), 0);

        std::string strExpected;
        std::vector<std::string> vecExpectedLines;
        size_t nOffset = 0;
        for (uint32_t nPiece : c.vecPieces) {
            ++nSequence;
            strExpected += kPrefix + Bytes({0x12}) + Header(nPiece, nSequence) + strAudio.substr(nOffset, nPiece);
            vecExpectedLines.push_back("SendAudioChunk " + std::to_string(nPiece) + " " + std::to_string(nSequence) +
                                       Sock());
            nOffset += nPiece;
        }
        // Checks the table itself: the pieces of a case must add up to its buffer.
        EXPECT_EQ(nOffset, c.nBytes);
        EXPECT_TRUE(peer.Read(strExpected.size()) == strExpected);  // too long for a readable diff
        EXPECT_EQ(link.SendSeq(), nSequence);
        const std::vector<std::string> vecLines = SendLines();
        EXPECT_EQ(std::vector<std::string>(vecLines.begin() + static_cast<std::ptrdiff_t>(nLinesBefore),
                                           vecLines.end()),
                  vecExpectedLines);
    }
    EXPECT_EQ(peer.ReadAvailable(50), "");
}

TEST_F(AudioLinkWireTest, Version4095CountsAsOldProjector) {
    // 0x0FFF is 4095, one below the lowest version that keeps the prefix. The version is recorded
    // all the same, but the prefix is emptied as if none had come.
    ConnectAndAnnounce(0x0F, 0xFF);  // waits the whole 1.5 s
    EXPECT_EQ(link.ServerVer(), 4095);
    EXPECT_EQ(link.Messages("DEBUG ", "OnRecvServerVer "), std::vector<std::string>{"OnRecvServerVer 4095" + Sock()});
    EXPECT_EQ(link.CmdPrefix(), "");

    const std::string strAudio = Audio(300, 2);
    EXPECT_EQ(link.SendAudioChunk(300, strAudio.data()), 0);
    const std::string strExpected = Header(300, 1) + strAudio;  // no prefix, no code
    EXPECT_EQ(peer.Read(strExpected.size()), strExpected);
    EXPECT_EQ(peer.ReadAvailable(50), "");
}

TEST_F(AudioLinkWireTest, AcknowledgementIsReadAsBigEndian) {
    Connect();
    // The acknowledgement of 256 must not lie above the last number sent, or it would be ignored.
    // Read in the wrong byte order it would be 65536, which is above 300.
    link.SetCounters(0, 300);  // chunks up to 300 were sent
    ASSERT_TRUE(peer.Write(kPrefix + Bytes({0x10, 0x00, 0x00, 0x01, 0x00})));
    ASSERT_TRUE(WaitUntil([&] { return link.AckSeq() == 256; }));
    // The counter may change before the line is logged, so the log gets a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return link.Messages("DEBUG ", "OnRecvChunkAck ").size() == 1; }));
    EXPECT_EQ(link.Messages("DEBUG ", "RecvChunkAckData "), std::vector<std::string>{"RecvChunkAckData" + Sock()});
    EXPECT_EQ(link.Messages("DEBUG ", "OnRecvChunkAck "), std::vector<std::string>{"OnRecvChunkAck 256" + Sock()});

    // The frame after it is read in step: a version right behind the acknowledgement.
    ASSERT_TRUE(peer.Write(VersionFrame(0x10, 0x01)));
    EXPECT_TRUE(WaitUntil([&] { return link.ServerVer() == 4097; }));
    EXPECT_EQ(link.AckSeq(), 256u);
}

TEST_F(AudioLinkWireTest, AcknowledgementAboveTheLastChunkSentIsIgnoredWithOneNotice) {
    Connect();
    link.SetCounters(0, 20);
    // 21 is the nearest value to refuse and 20 the highest to accept. The two large values would
    // be negative, and so seem below 20, if compared as signed numbers.
    const uint32_t acks[] = {0xFFFFFFFFu, 21, 0x80000000u, 20, 0xFFFFFFFFu};
    for (uint32_t nAck : acks) {
        ASSERT_TRUE(
            peer.Write(kPrefix + Bytes({0x10, static_cast<int>(nAck >> 24), static_cast<int>((nAck >> 16) & 0xFF),
                                        static_cast<int>((nAck >> 8) & 0xFF), static_cast<int>(nAck & 0xFF)})));
    }
    ASSERT_TRUE(WaitUntil([&] { return link.AckSeq() == 20; }));
    // An ignored acknowledgement leaves nothing to wait for, so the last frame, sent after 20,
    // gets a fixed time to arrive and do harm.
    platform::Sleep(50);
    EXPECT_EQ(link.AckSeq(), 20u) << "only the acknowledgement of a chunk sent is taken in";
    // Four of the five frames are refused, yet only the first of them is logged.
    EXPECT_EQ(link.Messages("NOTICE", "OnRecvChunkAck "),
              std::vector<std::string>{"OnRecvChunkAck 4294967295 is above the last sequence number sent 20, ignored" +
                                       Sock()});
    EXPECT_EQ(link.Messages("DEBUG ", "OnRecvChunkAck "), std::vector<std::string>{"OnRecvChunkAck 20" + Sock()});
}

TEST_F(AudioLinkWireTest, ProjectorGoneDuringTheVersionWaitKeepsThePrefix) {
    Connect();
    std::thread vanishing([&] {
        // Reading the announcement before closing lets the send succeed, so that the connection is
        // lost during the wait and not before it.
        peer.Read(44);
        peer.Close();
    });
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
    vanishing.join();
    // The limit lies well below the 1.5 s a full wait takes, so only a wait cut short can pass.
    EXPECT_LT(platform::MsSince(nStart), 1000u) << "the wait outlived the connection";
    EXPECT_EQ(link.CmdPrefix(), "Velmorin") << "a projector that went away is no older projector";
}

TEST_F(AudioLinkWireTest, VersionWaitEndsWhenTheVersionArrives) {
    Connect();
    std::thread projector([&] {
        peer.Read(44);
        platform::Sleep(100);
        peer.Write(VersionFrame(0x10, 0x00));
    });
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
    // Taken before the join, so that only the call itself is measured.
    const uint32_t nElapsed = platform::MsSince(nStart);
    projector.join();
    // The version leaves about 100 ms after the announcement is read; the slightly lower bound
    // allows for timer rounding and still shows that the call did wait.
    EXPECT_GE(nElapsed, 90u);
    EXPECT_LT(nElapsed, 1000u) << "the wait went on after the version";
    EXPECT_EQ(link.CmdPrefix(), "Velmorin");
}

}  // namespace
