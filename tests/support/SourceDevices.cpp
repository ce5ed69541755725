#include "support/SourceDevices.h"

std::vector<std::string> DeviceNames(CaptureSource& source) {
    std::vector<std::string> vecNames;
    for (const CaptureDeviceInfo& device : source.ListDevices()) vecNames.push_back(device.strName);
    return vecNames;
}

std::string StartText(CaptureSource& source, uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes,
                      CaptureSink* pSink) {
    CaptureFailure failure = source.Open(nIndex, format, nBufferBytes);
    if (failure == nullptr) failure = source.Start(pSink);
    if (failure == nullptr) return "";
    source.Stop();
    return failure;
}
