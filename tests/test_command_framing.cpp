// Protects the frame format on the wire: the command prefix before every frame sent, the code byte, and the prefix
// setters.
#include <gtest/gtest.h>

#include <string>

#include "support/LoopbackPeer.h"
#include "support/TestProtocol.h"

namespace {

// Each test drives a fresh transport against a loopback peer and checks the exact bytes the peer
// receives, or the prefix and frame the transport holds. Tests that look at the wire call Connect
// first; the others work on an unconnected transport. RequestCommand puts a code byte between
// prefix and payload, while SendCommandData adds the prefix alone. The peer is declared before the
// transport, so it outlives it on teardown.
class CommandFramingTest : public ::testing::Test {
protected:
    // Returns void because ASSERT macros need that; a failed one leaves only this helper, not the
    // calling test.
    void Connect() {
        ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
        ASSERT_TRUE(peer.Accept());
    }
    LoopbackPeer peer;
    TestProtocol transport;
};

TEST_F(CommandFramingTest, NewObjectHasNoPrefixAndAOneByteFrame) {
    EXPECT_EQ(transport.CmdPrefix(), "");
    EXPECT_EQ(transport.CustPrefix(), "");
    // Built by count, since a "\0" literal would convert to an empty string.
    EXPECT_EQ(transport.Frame(), std::string(1, '\0'));
}

TEST_F(CommandFramingTest, RequestFramesOnTheWire) {
    Connect();
    struct Case {
        std::string strPrefix;
        int32_t nReqCode;
        std::string strPayload;
        std::string strExpected;
    };
    // Only the low byte of the request code is sent, so 0x105 goes out as 0x05. The "P\0Q" prefix
    // shows that the given length counts, not a terminating zero: 3 prefix bytes, 0x7F and 'z'
    // make 5.
    const Case cases[] = {
        {"Velmorin", 0x05, Bytes({0xAA, 0xBB, 0xCC}), "Velmorin" + Bytes({0x05, 0xAA, 0xBB, 0xCC})},
        {"", 0x05, "", Bytes({0x05})},
        {"Velmorin", 0x105, "", "Velmorin" + Bytes({0x05})},
        {std::string("P\0Q", 3), 0x7F, "z", std::string("P\0Q\x7Fz", 5)},
    };
    for (const Case& c : cases) {
        transport.SetCmdPrefix(c.strPrefix.data(), static_cast<uint32_t>(c.strPrefix.size()));
        std::string strPayload = c.strPayload;
        // The second code, 0x06, and the name "Probe" appear nowhere in the expected bytes.
        EXPECT_EQ(transport.RequestCommand(c.nReqCode, 0x06, "Probe", strPayload, true, 0), 0);
        EXPECT_EQ(peer.Read(c.strExpected.size()), c.strExpected);
        EXPECT_EQ(transport.Frame().compare(0, c.strPrefix.size(), c.strPrefix), 0)
            << "the frame begins with the prefix";
    }
    // Read takes just the expected count, so surplus bytes after the last frame would show up only
    // here.
    EXPECT_EQ(peer.ReadAvailable(50), "") << "no byte beyond the frames";
}

TEST_F(CommandFramingTest, SendCommandDataPutsOnlyThePrefixBeforeTheBytes) {
    Connect();
    transport.SetCmdPrefix("Velmorin", 8);
    const std::string strHeader(36, 'h');
    struct Case {
        std::string strPrefix;
        std::string strData;
    };
    const Case cases[] = {{"Velmorin", "\x12\x01\x02\x03"}, {"Velmorin", ""}, {"Velmorin", strHeader}, {"", strHeader}};
    for (const Case& c : cases) {
        transport.SetCmdPrefix(c.strPrefix.data(), static_cast<uint32_t>(c.strPrefix.size()));
        const int32_t nResult = transport.SendCommandData(c.strData.data(), static_cast<uint32_t>(c.strData.size()), 0);
        // The result counts the prefix too: 8 + 4 = 12 for the first case, and 8 for empty data.
        EXPECT_EQ(nResult, static_cast<int32_t>(c.strPrefix.size() + c.strData.size()));
        EXPECT_EQ(peer.Read(c.strPrefix.size() + c.strData.size()), c.strPrefix + c.strData);
    }
}

TEST_F(CommandFramingTest, EmptyingThePrefixDropsItFromLaterFrames) {
    Connect();
    transport.SetCmdPrefix("Velmorin", 8);
    // Eight prefix bytes plus the code byte.
    EXPECT_EQ(transport.Frame().size(), 9u);
    transport.SetCmdPrefix("", 0);
    EXPECT_EQ(transport.Frame().size(), 1u);
    EXPECT_EQ(transport.SendCommandData("\x12", 1, 0), 1);
    EXPECT_EQ(peer.Read(1), "\x12");
    transport.SetCmdPrefix(nullptr, 5);  // no bytes to take: the empty prefix
    EXPECT_EQ(transport.CmdPrefix(), "");
}

TEST_F(CommandFramingTest, CustomPrefixTakesTheCommandPrefixLength) {
    transport.SetCustCmdPrefix("Ignored!");
    EXPECT_EQ(transport.CustPrefix(), "") << "with an empty command prefix";
    transport.SetCmdPrefix("Velmorin", 8);
    // Cut to the 8 bytes of "Velmorin"; the length is taken at this call, so the command prefix
    // must be set first.
    transport.SetCustCmdPrefix("CustomPXtrailing");
    EXPECT_EQ(transport.CustPrefix(), "CustomPX");
    transport.SetCmdPrefix("Vel", 3);
    EXPECT_EQ(transport.CustPrefix(), "CustomPX") << "a later command prefix leaves it";
    transport.SetCustCmdPrefix(nullptr);
    EXPECT_EQ(transport.CustPrefix(), "");
}

TEST_F(CommandFramingTest, SendsWithoutSocketFail) {
    transport.SetCmdPrefix("Velmorin", 8);
    EXPECT_EQ(transport.SendCommandData("abcd", 4, 0), -1);
    // The logged length is the caller's 4 bytes, without the 8 of the prefix.
    EXPECT_EQ(transport.Log().LinesWith("==> SendCommandData len:4 sock:-1").size(), 1u);
    EXPECT_EQ(transport.SendCommandData(nullptr, 4, 0), -1) << "bytes that are not there";
    EXPECT_EQ(transport.SendCommandData("abcd", 0xFFFFFFFFu, 0), -1) << "more than one send can carry";
}

}  // namespace
