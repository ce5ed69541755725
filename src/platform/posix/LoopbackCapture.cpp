#include "platform/LoopbackCapture.h"

// No render endpoint loopback here: the sound server's monitor sources are
// listed as ordinary capture devices instead.
namespace platform {

bool DefaultRenderEndpointName(std::string& strName) {
    strName.clear();
    return false;
}

std::unique_ptr<LoopbackClient> OpenDefaultLoopback(const LoopbackFormat& wanted, uint32_t nBufferMs,
                                                    const char*& szFailure) {
    (void)wanted;
    (void)nBufferMs;
    szFailure = "no loopback capture on this system";
    return nullptr;
}

LoopbackThreadScope::LoopbackThreadScope() : m_bJoined(false) {}
LoopbackThreadScope::~LoopbackThreadScope() { (void)m_bJoined; }

}  // namespace platform
