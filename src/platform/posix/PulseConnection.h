#pragma once
// A connection to the PulseAudio server (PipeWire's PulseAudio service too)
// on a main loop of its own, driven by the thread that uses it: nothing runs
// behind the caller's back, and every wait has a time limit. Never starts a
// server: only one that is running answers.
#include <cstdint>
#include <functional>
#include <string>

struct pa_context;
struct pa_mainloop;

namespace platform {

class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the server that the environment names (PULSE_SERVER, the
    // client configuration, the user's default socket) within nTimeoutMs,
    // asking again while the server's listen queue is full. False when none
    // answers.
    bool Connect(const char* szClientName, uint32_t nTimeoutMs);
    void Disconnect();

    // Runs the main loop until fnDone holds, the context fails or nTimeoutMs
    // pass; true when fnDone held.
    bool RunUntil(const std::function<bool()>& fnDone, uint32_t nTimeoutMs);
    // One pass of the main loop, waiting at most nTimeoutMs for an event.
    // False when the main loop cannot run.
    bool Iterate(uint32_t nTimeoutMs);
    // Runs what is ready now without waiting: false when the main loop cannot run.
    bool DispatchReady();
    // Ends a wait of Iterate or RunUntil on another thread at once.
    void Wake();
    // The context is connected and has not failed.
    bool IsReady() const;

    pa_context* Context() const { return m_pContext; }
    // The server's address as the connection found it ("" before a connect).
    std::string ServerName() const;

private:
    bool ConnectOnce(const char* szClientName, uint32_t nTimeoutMs);

    pa_mainloop* m_pMainloop = nullptr;
    pa_context* m_pContext = nullptr;
};

}  // namespace platform
