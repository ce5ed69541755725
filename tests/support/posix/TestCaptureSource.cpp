/*
 * Feeds the given PCM to capture through a virtual ALSA microphone.
 */
#include "support/TestCaptureSource.h"

#include "support/AlsaVirtualMic.h"

const bool TestCaptureSource::kExactContent = true;
const long long TestCaptureSource::kDeviceStartMs = 0;

TestCaptureSource::TestCaptureSource(const std::string& strPcm) : m_pMic(std::make_unique<AlsaVirtualMic>(strPcm)) {}

// Defaulted here because unique_ptr needs the complete AlsaVirtualMic to delete it.
TestCaptureSource::~TestCaptureSource() = default;

bool TestCaptureSource::Ok() const { return m_pMic->Ok(); }
