/*
 * Drives a protocol connection under test and records what passes through it. A code set up with
 * RegisterEvent is read by ReadLengthPrefixed and handled by RecordEvent, and OnEventHandled then
 * joins payload and result into one Delivery. An unset handshake or prefix hook falls back to the
 * base operation. m_recordLock guards the recorded payloads and deliveries, so a test can read
 * copies of them while the connection runs.
 */
#include "support/TestProtocol.h"

TestProtocol::TestProtocol(int nLogLevel) : m_log(nLogLevel) { SetLogWriter(&m_log.Writer()); }

TestProtocol::~TestProtocol() {
    // Done while the overrides and the members they use still exist; once this destructor ends,
    // virtual calls reach the base versions.
    CloseAndJoinThreads();
    SetLogWriter(&m_defaultLog);  // the capture goes before the base part logs its last lines
}

int32_t TestProtocol::ConnectTo(uint16_t nPort, bool bNoDispatcher, int32_t nConnectTimeout) {
    std::vector<uint16_t> vecPort{nPort};
    return OpenConnect("127.0.0.1", vecPort, bNoDispatcher, nConnectTimeout);
}

void TestProtocol::RegisterEvent(uint8_t byCode) {
    m_recvHandlers[byCode] = static_cast<RecvHandler>(&TestProtocol::ReadLengthPrefixed);
    m_eventHandlers[byCode] = static_cast<EventHandler>(&TestProtocol::RecordEvent);
}

int32_t TestProtocol::ReadLengthPrefixed(std::string& strPayload) {
    char chLength = 0;
    int32_t nResult = m_channel.RecvExact(&chLength, 1, 0);
    if (nResult < 1) return nResult;
    // Through uint8_t, so that a length byte of 0xC8 means 200 and not a negative number.
    const size_t nLength = static_cast<uint8_t>(chLength);
    strPayload.assign(1, chLength);
    strPayload.resize(1 + nLength);
    // A length of 0 skips this read, and the result of the first one is returned.
    if (nLength > 0) nResult = m_channel.RecvExact(&strPayload[1], static_cast<int32_t>(nLength), 0);
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_strLastReceived = strPayload;
    return nResult;
}

int32_t TestProtocol::ReadFour(std::string& strPayload) {
    strPayload.resize(4);
    const int32_t nResult = m_channel.RecvExact(&strPayload[0], 4, 0);
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_strLastReceived = strPayload;
    return nResult;
}

int32_t TestProtocol::FailRead(std::string&) { return 0; }

int32_t TestProtocol::RecordEvent(const char* pPayload) {
    // A flag already set means the previous handler call has had no OnEventHandled yet; m_bOverlap
    // then stays set for good.
    if (m_bInHandler.exchange(true)) m_bOverlap = true;
    const size_t nLength = static_cast<uint8_t>(pPayload[0]);
    const std::string strPayload(pPayload + 1, nLength);
    // Called before m_recordLock is taken, so the hook itself may call Deliveries or LastReceived,
    // which lock that non-recursive mutex.
    if (fnInEventHandler) fnInEventHandler(strPayload);
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_strHandlerPayload = strPayload;
    // The result carries the length: 3 payload bytes give 103.
    return 100 + static_cast<int32_t>(nLength);
}

void TestProtocol::OnEventHandled(uint8_t byCode, int32_t nResult) {
    if (!m_bInHandler.exchange(false)) m_bOverlap = true;
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_vecDeliveries.push_back(Delivery{byCode, m_strHandlerPayload, nResult});
}

std::vector<TestProtocol::Delivery> TestProtocol::Deliveries() {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_vecDeliveries;
}

std::string TestProtocol::LastReceived() {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_strLastReceived;
}

size_t TestProtocol::QueuedEvents() {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    return m_eventQueue.Size();
}

int32_t TestProtocol::ServerHandshake(platform::Socket sock) {
    ++nHandshakeCalls;
    return fnHandshake ? fnHandshake(sock) : ProtocolBase::ServerHandshake(sock);
}

void TestProtocol::OnConnectClose() {
    ++nConnectCloseCalls;
    if (fnBeforeConnectClose) fnBeforeConnectClose();
    ProtocolBase::OnConnectClose();
    ++nConnectCloseDone;
}

int32_t TestProtocol::OnCustomPrefix() { return fnCustomPrefix ? fnCustomPrefix() : ProtocolBase::OnCustomPrefix(); }

void TestProtocol::AfterFrame() { ++nAfterFrames; }
