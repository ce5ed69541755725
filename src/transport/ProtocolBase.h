#pragma once
// ProtocolBase: a TCP client for a peer that speaks in command frames (an
// optional command prefix, a one-byte command code, a payload only the code's
// handler can read). One object serves one peer at a time and may connect,
// close and connect again any number of times. While connected it runs a
// receive thread that reads and routes every incoming frame and, unless asked
// not to, a dispatcher thread that hands events to their handlers in order.
//
// A derived class gives the object its protocol: per command code it registers
// a receive handler (reads the payload on the receive thread) and an event
// handler (acts on it on the dispatcher thread), both before connecting, and
// sends with RequestCommand or SendCommandData.
//
// Lock order, outermost first: connect lock, prefix lock, send lock, queue
// lock, the channel's send lock, the channel's receive lock, the error record's
// lock, the log writer's lock. The response wait lock is held alone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/ErrorReporter.h"
#include "platform/Sockets.h"
#include "transport/CloseThread.h"
#include "transport/ConnectCandidates.h"
#include "transport/EventQueue.h"
#include "transport/LogBudget.h"
#include "transport/TcpChannel.h"
#include "transport/ThreadGroup.h"

class ProtocolBase : public ErrorReporter {
public:
    // Reads the payload of a frame into the buffer; exactly 0 or -1 is a failure.
    using RecvHandler = int32_t (ProtocolBase::*)(std::string& strPayload);
    // Acts on an event; gets the payload bytes followed by a zero byte.
    using EventHandler = int32_t (ProtocolBase::*)(const char* pPayload);

    static constexpr size_t kHandlerCount = 256;
    // The waits that poll (the connect, a request's answer) look again this often.
    static constexpr int32_t kWaitSliceMs = 30;
    // The waits that are woken (the receive thread's wait for data, the
    // dispatcher's wait for an event) still look again this often.
    static constexpr int32_t kIdleWaitMs = 2000;

    ProtocolBase();
    ProtocolBase(const ProtocolBase&) = delete;
    ProtocolBase& operator=(const ProtocolBase&) = delete;

    // Virtual slots in this order (after those of ErrorReporter). The order is
    // part of the class's binary interface: a derived class built against this
    // header elsewhere (another module, another compiler run) calls and
    // overrides the operations by slot, so slots are only ever added at the end.
    virtual void SetCmdPrefix(const char* pPrefix, uint32_t nLength);
    // Takes as many bytes as the command prefix has now.
    virtual void SetCustCmdPrefix(const char* pPrefix);
    // Send and receive time limit of the sockets of later connections.
    virtual void SetSndRcvTimeout(int32_t nSeconds);
    // Connects to the first candidate port that connects and passes
    // ServerHandshake within nConnectTimeout seconds: 0, or the negative code recorded.
    virtual int32_t OpenConnect(const char* szAddress, std::vector<uint16_t>& vecPort, bool bNoDispatcher,
                                int32_t nConnectTimeout);
    // Sends a frame with the request code and payload and waits up to nTimeout
    // seconds until the receive thread has read the frame with the answer code.
    virtual int32_t RequestCommand(int32_t nReqCode, int32_t nAnsCode, const char* szCmdName, std::string& strPayload,
                                   bool bPumpAll, int32_t nTimeout);
    // Sends the prefix and the bytes: what the channel's Send returned.
    virtual int32_t SendCommandData(const char* pData, uint32_t nLength, int32_t nFlags);
    virtual void CloseConnect();
    virtual bool IsInMsgPump();
    virtual bool IsConnected();
    virtual platform::Socket GetSocket();
    virtual ~ProtocolBase();
    // Runs on the closer thread when the receive thread ended by itself.
    virtual void OnConnectClose();
    virtual void OnEventHandled(uint8_t byCode, int32_t nResult);
    // Reads the rest of a frame that began with the custom prefix; 0 or -1 is a failure.
    virtual int32_t OnCustomPrefix();
    virtual void AfterFrame();
    // Called for each candidate socket that connected (still non-blocking);
    // a negative result rejects it.
    virtual int32_t ServerHandshake(platform::Socket sock);

    // As SendCommandData, with the bytes gathered from pieces into one write
    // behind the prefix, so a message is never copied together first (at most
    // platform::kMaxSendPieces - 1 pieces).
    int32_t SendCommandPieces(const platform::SendPiece* pPieces, uint32_t nPieces, int32_t nFlags);

    // Ends the waits of a connect and of a derived class (WaitForState) at
    // once, and every later one, until ResumeWaits: a stop on another thread
    // (or from a message the wait pumps) need not wait for a peer.
    // (CloseConnect ends a send or receive in progress.) While interrupted,
    // a derived class takes a failed send for the stop's doing.
    void InterruptWaits();
    void ResumeWaits();
    bool WaitsInterrupted() const { return m_bWaitsInterrupted; }
    // Attempts of the last OpenConnect that were refused or timed out, so far.
    uint32_t ConnectFailures() const { return m_nConnectFailures.load(std::memory_order_relaxed); }

    // Handles the events of the code on the receive thread, right after their
    // receive handler, instead of queueing them for the dispatcher: for
    // handlers that only store a value, so that no thread is woken for them.
    // Set before connecting.
    void HandleOnReceiveThread(uint8_t byCode) { m_bInlineEvents[byCode] = true; }

    // The default event handler: a code that has it has no event handler.
    int32_t OnUnknownCommand(const char* pPayload);
    // The default receive handler: empties the payload, reads nothing.
    int32_t DefaultRecvHandler(std::string& strPayload);

    // Closes the connection and joins every thread the object started (the
    // dispatcher and closer threads too, which CloseConnect leaves to end by
    // themselves). A derived destructor calls it first, so that no thread of
    // the transport calls a virtual operation while the derived part is being
    // destroyed; a stop calls it so that no thread outlives the stream.
    void CloseAndJoinThreads();

protected:
    // Waits up to nTimeoutMs until fnDone() holds, the waits are interrupted
    // or the connection has ended: fnDone()'s last value. Whoever changes
    // what fnDone looks at calls WakeWaiters after the change.
    template <typename Done>
    bool WaitForState(Done&& fnDone, int32_t nTimeoutMs);
    void WakeWaiters();

    // For the log lines a peer's frames cause, on the receive thread: true
    // when the line at that level is to be written (see LogBudget); lines
    // the log would not take anyway are not counted. A receive handler that
    // knows its frame cannot be repeated at will (an acknowledgement that
    // moves on) calls FreePeerLines for the lines of the rest of the frame.
    bool AdmitPeerLine(int32_t nLevel);
    // For receive handlers: reads exactly nLength payload bytes, from what the
    // receive thread has taken in when they are there (no lock, no system
    // call), else as the channel's RecvExact does.
    int32_t RecvPayload(char* pBuffer, int32_t nLength);
    void FreePeerLines() { m_bPeerLinesFree.store(true, std::memory_order_relaxed); }

    // Keep the caller's own event handling alive while the transport waits.
    void PumpMessages();
    void PumpTimerAndPaint();

    void NetworkThread();
    void DispatcherThread();

    // A candidate socket with its options set and its connect started, or
    // the invalid socket when none can be created.
    platform::Socket StartCandidate(const char* szAddress, uint16_t nPort);
    // Waits for the first candidate that connects and passes ServerHandshake
    // and attaches it; false at the limit or when the waits are interrupted.
    bool AcceptFirstCandidate(const char* szAddress, ConnectCandidates& candidates, int32_t nConnectTimeout,
                              bool& bHandshakeTried);
    // The receive thread and, unless asked not to, the dispatcher thread of a
    // new connection: 0, or -6527001 after closing the connection.
    int32_t StartConnectionThreads(bool bNoDispatcher);

    EventHandler m_eventHandlers[kHandlerCount];
    RecvHandler m_recvHandlers[kHandlerCount];
    std::recursive_mutex m_queueLock;
    std::recursive_mutex m_sendLock;
    std::recursive_mutex m_connectLock;
    std::unique_ptr<ThreadGroup> m_pThreadGroup;
    std::recursive_mutex m_respWaitLock;
    std::condition_variable_any m_eventCond;
    std::condition_variable_any m_respCond;
    std::unique_ptr<std::thread> m_pDispatcherThread;
    std::unique_ptr<CloseThread> m_pCloseThread;
    std::recursive_mutex m_prefixLock;
    TcpChannel m_channel;
    std::atomic<bool> m_bRunning;
    EventQueue m_eventQueue;
    std::atomic<uint8_t> m_byPendingAnswer;
    std::string m_strCmdPrefix;
    std::string m_strCustCmdPrefix;
    std::string m_strFrame;
    std::atomic<bool> m_bInMsgPump;
    std::atomic<int32_t> m_nSndRcvTimeout;
    // Advanced by each successful OpenConnect, so that a closer thread closes
    // only the connection whose end started it.
    std::atomic<uint32_t> m_nConnectionId;
    // Advanced by every change of a prefix, so that the receive thread takes
    // the prefixes again only when they changed.
    std::atomic<uint32_t> m_nPrefixVersion;
    std::atomic<bool> m_bWaitsInterrupted;
    std::atomic<uint32_t> m_nConnectFailures{0};
    // Signalled while the waits are interrupted: the connect wait watches it.
    const platform::WakeHandle m_interruptWake;
    std::mutex m_waitLock;
    std::condition_variable m_waitCond;
    bool m_bInlineEvents[kHandlerCount];
    // The receive thread's budget for the lines of the peer's frames, and
    // whether the lines of the frame being read are free of it.
    LogBudget m_peerLogBudget;
    std::atomic<bool> m_bPeerLinesFree;
    // The most detailed level the log writes, as the receive thread took it
    // for the frame it reads (every level before the first frame).
    std::atomic<int32_t> m_nPeerLogLevel;
    // The socket library is started by the first OpenConnect (under the
    // connect lock), not at construction: a library's static objects are
    // made while the system loads it, where Winsock must not be started.
    bool m_bSocketLibraryStarted = false;
    // Closer threads replaced while still running; joined once finished, and
    // by the destructor at the latest.
    std::vector<std::unique_ptr<CloseThread>> m_retiredCloseThreads;

private:
    enum class FrameOutcome {
        kDone,      // the frame was handled: wait for more
        kNeedData,  // fewer bytes than the prefix has are there yet: wait for more
        kFailed,    // a read or a handler failed (the error is recorded), or a close cut it short
    };

    // What the receive thread keeps from frame to frame.
    struct ReceiveState {
        std::string strPayload;           // reused for every frame
        bool bCustomPrefixFrame = false;  // the frame began with the custom prefix
        std::string strPrefix;            // the prefixes as last taken
        std::string strCustPrefix;
        uint32_t nPrefixVersion = UINT32_MAX;
    };

    // Takes the prefixes again when they changed since the last frame.
    void TakePrefixes(ReceiveState& state);
    // One frame, from its prefix to its routing.
    FrameOutcome ReceiveFrame(ReceiveState& state);
    // Finds the next frame start in what is received: drops the stray bytes
    // before it and consumes a matching prefix (kDone), or needs more bytes.
    FrameOutcome MatchPrefix(ReceiveState& state);
    // Where in the bytes a prefix (or the custom prefix) begins, or could
    // begin with bytes still to come: the count of stray bytes in front.
    static size_t FindPrefixStart(const char* pData, size_t nBytes, const ReceiveState& state);
    static bool SameBytes(const char* pData, const char* pOther, size_t nBytes);
    void LogStrayBytes(const char* pData, size_t nBytes);
    // Answer, event or exceptional event, by the code.
    FrameOutcome RouteFrame(uint8_t byCode, ReceiveState& state);
    // The line with the count of the peer's lines left out, when one is due (or bNow).
    void ReportLeftOutLines(bool bNow);
    // Records the socket error of a failed read (ErrorCode::kGracefulClose when there is none);
    // nothing when a close in progress ended the read.
    FrameOutcome RecordReceiveFailure(int32_t nLine);
    void StartCloseThread(uint32_t nConnectionId);
    // The error code recorded now.
    int32_t CurrentErrorCode();

    // A closer thread inside its close, with the connection it was started
    // for; lives on that thread's stack, listed from m_pClosing. (No
    // thread-local variable: on Windows the toolchain's thread-local storage
    // would stay behind per load of the DLL.)
    struct ClosingThread {
        std::thread::id id;
        uint32_t nConnection;
        ClosingThread* pNext;
    };
    void ListClosingThread(ClosingThread& closing);
    void UnlistClosingThread(ClosingThread& closing);
    // True when the calling thread is a listed closer, with its connection;
    // it is unlisted then, so its later calls are ordinary closes.
    bool TakeOwnClosing(uint32_t& nConnection);
    std::mutex m_closingLock;  // held alone
    ClosingThread* m_pClosing = nullptr;
};

template <typename Done>
bool ProtocolBase::WaitForState(Done&& fnDone, int32_t nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    std::unique_lock<std::mutex> waitGuard(m_waitLock);
    for (;;) {
        if (fnDone()) return true;
        if (m_bWaitsInterrupted || !m_bRunning) return false;
        if (m_waitCond.wait_until(waitGuard, deadline) == std::cv_status::timeout) return fnDone();
    }
}
