#pragma once
// A ProtocolBase with test handlers, hooks on its overridable operations and
// views of its inner state. It logs at DEBUG into its own LogCapture.
//
// Receive handlers: ReadLengthPrefixed (a length byte, then that many bytes;
// the payload keeps the length byte first), ReadFour, FailRead (returns 0).
// Event handler: RecordEvent (records the payload after its length byte).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "transport/ProtocolBase.h"

class TestProtocol : public ProtocolBase {
public:
    struct Delivery {
        uint8_t byCode;
        std::string strPayload;
        int32_t nResult;
    };

    explicit TestProtocol(int nLogLevel = LOG_DEBUG);
    ~TestProtocol() override;

    LogCapture& Log() { return m_log; }

    // Connects to 127.0.0.1 on the one port.
    int32_t ConnectTo(uint16_t nPort, bool bNoDispatcher = false, int32_t nConnectTimeout = 5);

    // Code with a length-prefixed payload and the recording event handler.
    void RegisterEvent(uint8_t byCode);
    // Code whose receive handler is the given one; the event entry stays.
    void RegisterRecv(uint8_t byCode, RecvHandler pHandler) { m_recvHandlers[byCode] = pHandler; }
    void RegisterEventHandler(uint8_t byCode, EventHandler pHandler) { m_eventHandlers[byCode] = pHandler; }

    int32_t ReadLengthPrefixed(std::string& strPayload);
    int32_t ReadFour(std::string& strPayload);
    int32_t FailRead(std::string& strPayload);
    int32_t RecordEvent(const char* pPayload);

    // Events delivered so far, each with its OnEventHandled result, in order.
    std::vector<Delivery> Deliveries();
    // The last payload a receive handler read (as it left the buffer).
    std::string LastReceived();
    // True when every handler call was followed by its OnEventHandled before the next began.
    bool DeliveriesInterleavedCorrectly() const { return !m_bOverlap; }

    // Hooks; set before connecting.
    std::function<int32_t(platform::Socket)> fnHandshake;
    std::function<void()> fnBeforeConnectClose;  // runs on the closer thread first
    std::function<int32_t()> fnCustomPrefix;
    std::function<void(const std::string&)> fnInEventHandler;  // runs inside RecordEvent

    std::atomic<int> nHandshakeCalls{0};
    std::atomic<int> nConnectCloseCalls{0};
    std::atomic<int> nConnectCloseDone{0};
    std::atomic<int> nAfterFrames{0};

    // Inner state.
    size_t QueuedEvents();
    uint8_t PendingAnswer() const { return m_byPendingAnswer; }
    std::string Frame() { return m_strFrame; }
    std::string CmdPrefix() { return m_strCmdPrefix; }
    std::string CustPrefix() { return m_strCustCmdPrefix; }
    int32_t SndRcvTimeout() const { return m_nSndRcvTimeout; }
    bool Running() const { return m_bRunning; }
    TcpChannel& Channel() { return m_channel; }
    bool HasThreadGroup() { return m_pThreadGroup != nullptr; }
    bool HasDispatcherThread() { return m_pDispatcherThread != nullptr; }
    bool EventEntryIsDefault(uint8_t byCode) const {
        return m_eventHandlers[byCode] == &ProtocolBase::OnUnknownCommand;
    }
    bool RecvEntryIsDefault(uint8_t byCode) const {
        return m_recvHandlers[byCode] == &ProtocolBase::DefaultRecvHandler;
    }
    void SetPendingAnswer(uint8_t byCode) { m_byPendingAnswer = byCode; }

    int32_t ServerHandshake(platform::Socket sock) override;
    void OnConnectClose() override;
    void OnEventHandled(uint8_t byCode, int32_t nResult) override;
    int32_t OnCustomPrefix() override;
    void AfterFrame() override;

private:
    LogCapture m_log;
    std::mutex m_recordLock;
    std::vector<Delivery> m_vecDeliveries;
    std::string m_strHandlerPayload;
    std::string m_strLastReceived;
    std::atomic<bool> m_bInHandler{false};
    std::atomic<bool> m_bOverlap{false};
};
