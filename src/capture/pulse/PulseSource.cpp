#include "capture/pulse/PulseSource.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>

#include "capture/CaptureFailures.h"
#include "capture/ProductName.h"
#include "capture/pulse/PulseRecordStream.h"
#include "platform/posix/PulseConnection.h"

using platform::PulseConnection;

namespace {

constexpr uint32_t kConnectMs = 2000;  // a running server answers at once; a missing one fails at once
constexpr uint32_t kQueryMs = 2000;

struct ListingState {
    std::string strDefaultSink;
    std::string strDefaultMonitor;
    std::vector<PulseSource::Source> vecSources;
    bool bDone = false;
};

// Runs one introspection request to its end; false when it did not end in time.
bool Finish(PulseConnection& connection, pa_operation* pOperation) {
    if (pOperation == nullptr) return false;
    const bool bDone =
        connection.RunUntil([pOperation] { return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING; },
                            kQueryMs);
    if (!bDone) pa_operation_cancel(pOperation);
    pa_operation_unref(pOperation);
    return bDone;
}

void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    if (pInfo != nullptr && pInfo->default_sink_name != nullptr) pState->strDefaultSink = pInfo->default_sink_name;
}

void OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    if (pInfo != nullptr && pInfo->monitor_source_name != nullptr)
        pState->strDefaultMonitor = pInfo->monitor_source_name;
}

void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEnd, void* pUser) {
    auto* pState = static_cast<ListingState*>(pUser);
    if (nEnd != 0 || pInfo == nullptr || pInfo->name == nullptr) return;
    pState->vecSources.push_back({pInfo->name, pInfo->description != nullptr ? pInfo->description : ""});
}

}  // namespace

std::vector<PulseSource::Source> PulseSource::ListingOrder(std::vector<Source> vecSources,
                                                           const std::string& strDefaultMonitor) {
    const auto it = std::find_if(vecSources.begin(), vecSources.end(),
                                 [&](const Source& source) { return source.strName == strDefaultMonitor; });
    if (it != vecSources.end()) std::rotate(vecSources.begin(), it, it + 1);
    return vecSources;
}

std::vector<CaptureDeviceInfo> PulseSource::ListDevices() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    m_vecSources.clear();
    m_bServerAnswered = false;
    m_strServer.clear();
    std::vector<CaptureDeviceInfo> vecDevices;
    PulseConnection connection;
    if (!connection.Connect("Velmorin device list", kConnectMs)) return vecDevices;
    m_bServerAnswered = true;
    m_strServer = connection.ServerName();
    pa_context* pContext = connection.Context();
    ListingState state;
    Finish(connection, pa_context_get_server_info(pContext, OnServerInfo, &state));
    if (!state.strDefaultSink.empty()) {
        Finish(connection,
               pa_context_get_sink_info_by_name(pContext, state.strDefaultSink.c_str(), OnSinkInfo, &state));
    }
    if (!Finish(connection, pa_context_get_source_info_list(pContext, OnSourceInfo, &state))) return vecDevices;
    m_vecSources = ListingOrder(std::move(state.vecSources), state.strDefaultMonitor);
    for (size_t i = 0; i < m_vecSources.size(); ++i) {
        const Source& source = m_vecSources[i];
        vecDevices.push_back({static_cast<uint32_t>(i),
                              ProductName(source.strDescription.c_str(), source.strName.c_str()), source.strName,
                              true});
    }
    return vecDevices;
}

std::string PulseSource::ListingName() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_strServer.empty() ? "PulseAudio, no server answered" : "PulseAudio server " + m_strServer;
}

std::string PulseSource::ListingProblem() { return ""; }

bool PulseSource::ServerAnswered() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    return m_bServerAnswered;
}

CaptureFailure PulseSource::OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes,
                                       uint32_t nTimeoutMs, std::unique_ptr<ReadStream>& pStream) {
    std::string strSource;
    {
        std::lock_guard<std::mutex> lock(m_devicesLock);
        if (nIndex >= m_vecSources.size()) return capture_failure::kNoSuchDevice;
        strSource = m_vecSources[nIndex].strName;
    }
    auto pPulse = std::make_unique<PulseRecordStream>();
    if (CaptureFailure failure = pPulse->Open(strSource, format, nBufferBytes, nTimeoutMs)) return failure;
    pStream = std::move(pPulse);
    return nullptr;
}
