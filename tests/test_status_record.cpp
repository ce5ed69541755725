// Protects the stream status's bookkeeping: states through a start, an outage and a stop, and sound the capture lost
// during a reconnect counted as time without a connection, not again as capture loss.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/StatusRecord.h"
#include "audio_link/AudioLink.h"

namespace {

class StatusRecordTest : public testing::Test {
protected:
    VelmorinStatus Read() {
        VelmorinStatus status{};
        m_record.Read(status, m_link);
        return status;
    }
    static void Pause(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

    AudioLink m_link;
    StatusRecord m_record;
};

TEST_F(StatusRecordTest, StatesOfAStartAnOutageAndAStop) {
    EXPECT_EQ(Read().state, VELMORIN_STATE_IDLE);
    EXPECT_EQ(Read().start_result, VELMORIN_START_PENDING);
    m_record.BeginStart(48000, 2, 16, 9600);
    EXPECT_EQ(Read().state, VELMORIN_STATE_CONNECTING);
    m_record.CountConnection();
    m_record.EndStart(0);
    EXPECT_EQ(Read().state, VELMORIN_STATE_STREAMING);
    m_record.BeginOutage();
    Pause(60);
    m_record.BeginOutage();  // a failed reconnect's next try: the same outage
    const VelmorinStatus reconnecting = Read();
    EXPECT_EQ(reconnecting.state, VELMORIN_STATE_RECONNECTING);
    EXPECT_GE(reconnecting.state_ms, 60u);
    EXPECT_GE(reconnecting.disconnected_ms, 60u);
    m_record.CountConnection();
    m_record.EndOutage();
    const VelmorinStatus back = Read();
    EXPECT_EQ(back.state, VELMORIN_STATE_STREAMING);
    EXPECT_EQ(back.connections, 2u);
    m_record.EndStream();
    const VelmorinStatus stopped = Read();
    EXPECT_EQ(stopped.state, VELMORIN_STATE_STOPPED);
    EXPECT_EQ(stopped.disconnected_ms, back.disconnected_ms);
    EXPECT_EQ(stopped.start_result, 0);

    // A failed start is idle with its result; the counters start again.
    m_record.BeginStart(44100, 2, 16, 22050);
    m_record.EndStart(-10);
    const VelmorinStatus failed = Read();
    EXPECT_EQ(failed.state, VELMORIN_STATE_IDLE);
    EXPECT_EQ(failed.start_result, -10);
    EXPECT_EQ(failed.connections, 0u);
    EXPECT_EQ(failed.disconnected_ms, 0u);
}

TEST_F(StatusRecordTest, CaptureLossOfAReconnectIsTimeWithoutAConnection) {
    m_record.BeginStart(44100, 2, 16, 22050);
    m_record.EndStart(0);
    m_record.CountCaptureLoss(20);  // the reader fell behind
    m_record.BeginOutage();
    Pause(100);
    m_record.CountCaptureLoss(40);  // reported while reconnecting
    m_record.EndOutage();
    const uint64_t nOutageMs = Read().disconnected_ms;
    ASSERT_GE(nOutageMs, 100u);
    m_record.CountCaptureLoss(30);    // reported right after the reconnect, from it
    m_record.CountCaptureLoss(5000);  // more than the outage: the rest fell behind
    EXPECT_EQ(Read().capture_lost_ms, 20u + 5000u - (nOutageMs - 30u));
    EXPECT_EQ(Read().disconnected_ms, nOutageMs);
}

TEST_F(StatusRecordTest, ErrorTextWithoutItsSourceLocationAndCutToFit) {
    m_record.RecordError(-6528002, "The connection has been gracefully closed. [NetworkThread.cpp:120]");
    VelmorinStatus status = Read();
    EXPECT_EQ(status.error_code, -6528002);
    EXPECT_STREQ(status.error_text, "The connection has been gracefully closed.");
    const std::string strLong(600, 'x');
    m_record.RecordError(-1, strLong.c_str());
    status = Read();
    EXPECT_EQ(std::string(status.error_text), strLong.substr(0, sizeof status.error_text - 1));
}

}  // namespace
