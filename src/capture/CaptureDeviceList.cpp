#include "capture/CaptureDeviceList.h"

#include <mutex>

#include "platform/ProcessExit.h"

namespace {

struct DeviceListState {
    std::mutex lock;
    std::vector<CaptureSource*> vecTestSources;
    CaptureDeviceListing listing;
    bool bKept = false;
};

// Outlives the library's other globals: a stop at unload may still list.
platform::LibraryGlobal<DeviceListState> g_state VELMORIN_PLATFORM_GLOBAL;

DeviceListState& State() { return g_state.Get(); }

}  // namespace

CaptureDeviceListing ListCaptureDevices() {
    DeviceListState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.bKept) return state.listing;
    const std::vector<CaptureSource*> vecSources =
        state.vecTestSources.empty() ? PlatformCaptureSources() : state.vecTestSources;
    CaptureDeviceListing listing;
    bool bFinal = true;
    uint32_t nFirstNumber = 0;
    for (CaptureSource* pSource : vecSources) {
        uint32_t nNextNumber = nFirstNumber;
        for (CaptureDeviceInfo& info : pSource->ListDevices()) {
            const uint32_t nSourceIndex = info.nIndex;
            info.nIndex += nFirstNumber;
            if (info.nIndex >= nNextNumber) nNextNumber = info.nIndex + 1;
            listing.vecDevices.push_back({std::move(info), pSource, nSourceIndex});
        }
        nFirstNumber = nNextNumber;
        if (!pSource->ListingIsFinal()) bFinal = false;
        if (!listing.strListingName.empty()) listing.strListingName += ", ";
        listing.strListingName += pSource->ListingName();
        const std::string strProblem = pSource->ListingProblem();
        if (!strProblem.empty() && listing.strProblem.empty()) listing.strProblem = strProblem;
    }
    state.listing = listing;
    state.bKept = bFinal || !listing.vecDevices.empty();
    return listing;
}

void SetCaptureSourcesForTesting(const std::vector<CaptureSource*>& vecSources) {
    DeviceListState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.vecTestSources = vecSources;
    state.listing = CaptureDeviceListing();
    state.bKept = false;
}
