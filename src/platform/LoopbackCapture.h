#pragma once
// Loopback capture of the default render endpoint: what the PC plays,
// recorded in shared mode. On Windows the system's audio client; elsewhere
// there is no such endpoint (the sound server's monitor sources serve there).
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The layout of the frames a loopback delivers.
struct LoopbackFormat {
    uint32_t nSamplesPerSec = 0;
    uint32_t nChannels = 0;
    uint32_t nContainerBits = 0;  // bits each sample takes: 8, 16, 24 or 32
    uint32_t nValidBits = 0;      // bits that carry sound, the high ones of the container
    bool bFloat = false;          // IEEE float samples (32-bit) rather than integers
};

// One packet of a loopback.
struct LoopbackPacket {
    const uint8_t* pData = nullptr;  // valid until ReleasePacket
    uint32_t nFrames = 0;
    bool bSilent = false;      // the system marked it silent: its bytes are to be ignored
    uint64_t nLostFrames = 0;  // what the system lost just before it (a glitch it reported)
};

// One opened loopback. Called only from the thread that opened it.
class LoopbackClient {
public:
    virtual ~LoopbackClient() = default;

    virtual const LoopbackFormat& Format() const = 0;
    // False when the system would not start the capture.
    virtual bool Start() = 0;
    // Waits until the system signals new packets, or nTimeoutMs has passed.
    virtual void WaitForPackets(uint32_t nTimeoutMs) = 0;
    // The next packet: 1 with it, 0 when none is ready, -1 when the endpoint
    // went away.
    virtual int32_t NextPacket(LoopbackPacket& packet) = 0;
    virtual void ReleasePacket(uint32_t nFrames) = 0;
};

// The name the system shows for the default render endpoint ("Speakers"),
// in the system's 8-bit code page; false when there is none.
bool DefaultRenderEndpointName(std::string& strName);

// Opens the default render endpoint's loopback for the calling thread,
// asking first for the wanted PCM format (the system may convert into it),
// else in the endpoint's own mix format. nullptr with szFailure set when it
// cannot be opened.
std::unique_ptr<LoopbackClient> OpenDefaultLoopback(const LoopbackFormat& wanted, uint32_t nBufferMs,
                                                    const char*& szFailure);

// Makes the calling thread able to open a loopback (joins the system's
// multithreaded object model on Windows) until the object goes.
class LoopbackThreadScope {
public:
    LoopbackThreadScope();
    ~LoopbackThreadScope();
    LoopbackThreadScope(const LoopbackThreadScope&) = delete;
    LoopbackThreadScope& operator=(const LoopbackThreadScope&) = delete;

private:
    bool m_bJoined;
};

}  // namespace platform
