#pragma once
// The capture devices a start chooses from: the devices of the platform's
// capture sources, source after source in their order (on Windows a source
// goes before another by its place in PlatformCaptureSources). A listing
// that found devices, or that every source calls final, stays for the
// library's life; otherwise the next listing asks the sources again.
#include <string>
#include <vector>

#include "capture/CaptureSource.h"

// info.nIndex is the device's number in the whole list: the source's own
// number, after the numbers of the sources before it.
struct ListedCaptureDevice {
    CaptureDeviceInfo info;
    CaptureSource* pSource = nullptr;  // opens it; lives as long as the library
    uint32_t nSourceIndex = 0;         // the number the source gave it, for Open
};

// The platform's sources in listing order; they live as long as the library.
// Defined per platform.
std::vector<CaptureSource*> PlatformCaptureSources();

struct CaptureDeviceListing {
    std::vector<ListedCaptureDevice> vecDevices;
    std::string strListingName;  // who listed them, for a person
    std::string strProblem;      // why nothing was listed, when a setting or a server is to blame
};

// The current listing, listing first where none is kept.
CaptureDeviceListing ListCaptureDevices();

// Tests only (never exported): lists from these sources from now on
// (empty: the platform's again), and forgets the kept listing.
void SetCaptureSourcesForTesting(const std::vector<CaptureSource*>& vecSources);
