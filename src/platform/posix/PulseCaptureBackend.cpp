/*
 * Lists the sources of a PulseAudio server and opens record streams on them by index. A listing
 * connects, asks for the default sink, then for that sink's monitor, then for all sources; the
 * callbacks fill one ListingState while the connection's main loop runs. The result is kept under
 * m_devicesLock, so an index means a place in the latest listing, which GetDeviceCount renews.
 */
#include "platform/posix/PulseCaptureBackend.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>

#include "platform/posix/AlsaCaptureBackend.h"
#include "platform/posix/PulseCaptureStream.h"
#include "platform/posix/PulseConnection.h"

namespace platform {

namespace {

constexpr uint32_t kConnectMs = 2000;  // a running server answers at once; a missing one fails at once
constexpr uint32_t kQueryMs = 2000;

struct ListingState {
    std::string strDefaultSink;
    std::string strDefaultMonitor;
    std::vector<PulseCaptureBackend::Source> vecSources;
    bool bDone = false;
};

// Runs one introspection request to its end; false when it did not end in time.
bool Finish(PulseConnection& connection, pa_operation* pOperation) {
    if (pOperation == nullptr) return false;
    const bool bDone =
        connection.RunUntil([pOperation] { return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING; },
                            kQueryMs);
    // A cancelled operation no longer calls its callback, so nothing writes to the caller's
    // ListingState after it has left the stack.
    if (!bDone) pa_operation_cancel(pOperation);
    pa_operation_unref(pOperation);
    return bDone;
}

void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    // The info is valid only during the callback, so the name is copied.
    if (pInfo != nullptr && pInfo->default_sink_name != nullptr) pState->strDefaultSink = pInfo->default_sink_name;
}

void OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    if (pInfo != nullptr && pInfo->monitor_source_name != nullptr)
        pState->strDefaultMonitor = pInfo->monitor_source_name;
}

void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEnd, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    // The list ends with a call whose nEnd is positive, or negative on an error; neither carries a
    // source.
    if (nEnd != 0 || pInfo == nullptr || pInfo->name == nullptr) return;
    pState->vecSources.push_back({pInfo->name, pInfo->description != nullptr ? pInfo->description : ""});
}

}  // namespace

std::vector<PulseCaptureBackend::Source> PulseCaptureBackend::ListingOrder(std::vector<Source> vecSources,
                                                                           const std::string& strDefaultMonitor) {
    const auto it = std::find_if(vecSources.begin(), vecSources.end(),
                                 [&](const Source& source) { return source.strName == strDefaultMonitor; });
    // Moves the monitor to the front and keeps the order of the rest: [a, b, m, c] becomes [m, a,
    // b, c]. With no match the list stays as it is.
    if (it != vecSources.end()) std::rotate(vecSources.begin(), it, it + 1);
    return vecSources;
}

// Runs with m_devicesLock held. A server that stalls can hold it for up to about 2000 + 3 * 2000 =
// 8000 ms, and the other calls on the list wait meanwhile.
void PulseCaptureBackend::EnumerateLocked() {
    m_vecSources.clear();
    // Set before the connect, so a failed listing is kept as an empty one and lookups by index do
    // not wait for the server again.
    m_bEnumerated = true;
    m_bServerAnswered = false;
    m_strServer.clear();
    PulseConnection connection;
    if (!connection.Connect("Velmorin device list", kConnectMs)) return;
    m_bServerAnswered = true;
    m_strServer = connection.ServerName();
    pa_context* pContext = connection.Context();
    ListingState state;
    // A failure here is not fatal: without a default sink the sources simply keep the server's
    // order.
    Finish(connection, pa_context_get_server_info(pContext, OnServerInfo, &state));
    if (!state.strDefaultSink.empty()) {
        Finish(connection,
               pa_context_get_sink_info_by_name(pContext, state.strDefaultSink.c_str(), OnSinkInfo, &state));
    }
    // A list that did not end in time is dropped whole, so the device count is then 0 although
    // m_bServerAnswered is true.
    if (!Finish(connection, pa_context_get_source_info_list(pContext, OnSourceInfo, &state))) return;
    m_vecSources = ListingOrder(std::move(state.vecSources), state.strDefaultMonitor);
}

uint32_t PulseCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    EnumerateLocked();
    return static_cast<uint32_t>(m_vecSources.size());
}

bool PulseCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    if (uDevice >= m_vecSources.size()) return false;
    const Source& source = m_vecSources[uDevice];
    strName = AlsaCaptureBackend::ProductName(source.strDescription.c_str(), source.strName.c_str());
    return true;
}

std::string PulseCaptureBackend::ListingName() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_strServer.empty() ? "PulseAudio, no server answered" : "PulseAudio server " + m_strServer;
}

bool PulseCaptureBackend::GetSourceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    if (uDevice >= m_vecSources.size()) return false;
    strName = m_vecSources[uDevice].strName;
    return true;
}

bool PulseCaptureBackend::GetServerSourceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    strName.clear();
    // Unlike GetSourceName this starts no listing: before the first one every index fails and
    // strName is left empty.
    if (uDevice >= m_vecSources.size()) return false;
    strName = m_vecSources[uDevice].strName;
    return true;
}

bool PulseCaptureBackend::ServerAnswered() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_bServerAnswered;
}

std::string PulseCaptureBackend::ServerName() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_strServer;
}

MMRESULT PulseCaptureBackend::OpenStream(uint32_t uDevice, const WAVEFORMATEX& format,
                                         std::unique_ptr<CaptureStream>& pStream) {
    // The name is copied under the lock and the stream opened after it, so a slow connect does not
    // block the list and a new listing cannot change the name in use.
    std::string strSource;
    {
        std::lock_guard<std::mutex> lock(m_devicesLock);
        if (!m_bEnumerated) EnumerateLocked();
        if (uDevice >= m_vecSources.size()) return MMSYSERR_BADDEVICEID;
        strSource = m_vecSources[uDevice].strName;
    }
    auto pPulse = std::make_unique<PulseCaptureStream>();
    const MMRESULT nResult = pPulse->Open(strSource, format);
    if (nResult == MMSYSERR_NOERROR) pStream = std::move(pPulse);
    return nResult;
}

}  // namespace platform
