#include "platform/LoopbackCapture.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
// Defines the property keys here instead of declaring them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <new>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// Releases a COM object at the end of its scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    void Reset() {
        if (m_p != nullptr) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// WASAPI buffer durations count 100-nanosecond units.
constexpr REFERENCE_TIME kUnitsPerMs = 10000;

bool DefaultRenderDevice(ComRef<IMMDevice>& device) {
    ComRef<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.OutVoid()))) {
        return false;
    }
    return SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Out()));
}

bool ReadFriendlyName(IMMDevice* pDevice, std::string& strName) {
    ComRef<IPropertyStore> props;
    if (FAILED(pDevice->OpenPropertyStore(STGM_READ, props.Out()))) return false;
    PROPVARIANT value;
    PropVariantInit(&value);
    bool bRead = false;
    if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) {
        const int nBytes = WideCharToMultiByte(CP_ACP, 0, value.pwszVal, -1, nullptr, 0, nullptr, nullptr);
        if (nBytes > 1) {
            strName.assign(static_cast<size_t>(nBytes), '\0');
            WideCharToMultiByte(CP_ACP, 0, value.pwszVal, -1, &strName[0], nBytes, nullptr, nullptr);
            strName.resize(static_cast<size_t>(nBytes - 1));
            bRead = true;
        }
    }
    PropVariantClear(&value);
    return bRead;
}

// The extensible format's float subtype (KSDATAFORMAT_SUBTYPE_IEEE_FLOAT).
constexpr GUID kFloatSubFormat = {WAVE_FORMAT_IEEE_FLOAT,
                                  0x0000,
                                  0x0010,
                                  {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The frame layout of a format the audio client gave or took.
LoopbackFormat DescribeFormat(const WAVEFORMATEX& format) {
    LoopbackFormat result;
    result.nSamplesPerSec = format.nSamplesPerSec;
    result.nChannels = format.nChannels;
    result.nContainerBits = format.wBitsPerSample;
    result.nValidBits = format.wBitsPerSample;
    result.bFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (extensible.Samples.wValidBitsPerSample != 0) result.nValidBits = extensible.Samples.wValidBitsPerSample;
        result.bFloat = IsEqualGUID(extensible.SubFormat, kFloatSubFormat) != 0;
    }
    return result;
}

bool IsReadableLayout(const LoopbackFormat& format) {
    const uint32_t nBits = format.nContainerBits;
    const bool bBits = format.bFloat ? nBits == 32 : (nBits == 8 || nBits == 16 || nBits == 24 || nBits == 32);
    return bBits && format.nChannels >= 1 && format.nSamplesPerSec > 0 && format.nValidBits <= nBits;
}

class AudioClientLoopback final : public LoopbackClient {
public:
    ~AudioClientLoopback() override {
        if (m_bStarted) m_client->Stop();
        m_capture.Reset();
        m_client.Reset();
        if (m_hEvent != nullptr) CloseHandle(m_hEvent);
    }

    // Tries the wanted format, then the mix format; each with the buffer
    // event, then without it (older systems refuse events on a loopback).
    const char* Open(const LoopbackFormat& wanted, uint32_t nBufferMs) {
        ComRef<IMMDevice> device;
        if (!DefaultRenderDevice(device)) return "no default render endpoint";
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.nChannels = static_cast<WORD>(wanted.nChannels);
        pcm.nSamplesPerSec = wanted.nSamplesPerSec;
        pcm.wBitsPerSample = static_cast<WORD>(wanted.nContainerBits);
        pcm.nBlockAlign = static_cast<WORD>(wanted.nChannels * wanted.nContainerBits / 8);
        pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
        const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(nBufferMs) * kUnitsPerMs;
        const DWORD dwConvert = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        if (TryInitialize(device.Get(), pcm, dwConvert, duration)) return nullptr;

        ComRef<IAudioClient> probe;
        if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, probe.OutVoid()))) {
            return "the render endpoint gave no audio client";
        }
        WAVEFORMATEX* pMix = nullptr;
        if (FAILED(probe->GetMixFormat(&pMix)) || pMix == nullptr) return "the render endpoint gave no mix format";
        probe.Reset();
        const bool bReadable = IsReadableLayout(DescribeFormat(*pMix));
        const bool bOpened = bReadable && TryInitialize(device.Get(), *pMix, 0, duration);
        CoTaskMemFree(pMix);
        if (!bReadable) return "the render endpoint's mix format is not one the loopback reads";
        if (!bOpened) return "the render endpoint's loopback could not be opened";
        return nullptr;
    }

    const LoopbackFormat& Format() const override { return m_format; }

    bool Start() override {
        m_bStarted = SUCCEEDED(m_client->Start());
        return m_bStarted;
    }

    void WaitForPackets(uint32_t nTimeoutMs) override {
        if (m_hEvent != nullptr) {
            WaitForSingleObject(m_hEvent, nTimeoutMs);
        } else {
            Sleep(nTimeoutMs);
        }
    }

    int32_t NextPacket(LoopbackPacket& packet) override {
        UINT32 nPacket = 0;
        HRESULT hr = m_capture->GetNextPacketSize(&nPacket);
        if (FAILED(hr)) return -1;
        if (nPacket == 0) return 0;
        BYTE* pBytes = nullptr;
        UINT32 nRead = 0;
        DWORD dwFlags = 0;
        UINT64 nPosition = 0;
        hr = m_capture->GetBuffer(&pBytes, &nRead, &dwFlags, &nPosition, nullptr);
        if (hr == AUDCLNT_S_BUFFER_EMPTY) return 0;
        if (FAILED(hr)) return -1;
        packet.pData = pBytes;
        packet.nFrames = nRead;
        packet.bSilent = (dwFlags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        // A glitch the system reports: the frames its device position skipped.
        // The first packet may carry the flag without any loss.
        packet.nLostFrames = 0;
        if (m_bPositionKnown && (dwFlags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 &&
            nPosition > m_nNextPosition) {
            packet.nLostFrames = nPosition - m_nNextPosition;
        }
        m_nNextPosition = nPosition + nRead;
        m_bPositionKnown = true;
        return 1;
    }

    void ReleasePacket(uint32_t nFrames) override { m_capture->ReleaseBuffer(nFrames); }

private:
    bool TryInitialize(IMMDevice* pDevice, const WAVEFORMATEX& format, DWORD dwConvert, REFERENCE_TIME duration) {
        for (const bool bEvent : {true, false}) {
            m_client.Reset();
            if (FAILED(pDevice->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, m_client.OutVoid()))) {
                return false;
            }
            const DWORD dwFlags =
                AUDCLNT_STREAMFLAGS_LOOPBACK | dwConvert | (bEvent ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0);
            if (FAILED(m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, dwFlags, duration, 0, &format, nullptr))) {
                continue;
            }
            if (bEvent && !UseEvent()) continue;
            if (FAILED(m_client->GetService(__uuidof(IAudioCaptureClient), m_capture.OutVoid()))) {
                m_client.Reset();
                return false;
            }
            m_format = DescribeFormat(format);
            return true;
        }
        m_client.Reset();
        return false;
    }

    bool UseEvent() {
        if (m_hEvent == nullptr) m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return m_hEvent != nullptr && SUCCEEDED(m_client->SetEventHandle(m_hEvent));
    }

    ComRef<IAudioClient> m_client;
    ComRef<IAudioCaptureClient> m_capture;
    HANDLE m_hEvent = nullptr;
    LoopbackFormat m_format;
    bool m_bStarted = false;
    uint64_t m_nNextPosition = 0;  // device position after the last packet
    bool m_bPositionKnown = false;
};

}  // namespace

bool DefaultRenderEndpointName(std::string& strName) {
    strName.clear();
    // On a thread of its own: the caller's thread may belong to another
    // object model (a window host's single-threaded one) or none.
    bool bFound = false;
    try {
        std::thread lookup([&strName, &bFound] {
            const LoopbackThreadScope scope;
            ComRef<IMMDevice> device;
            bFound = DefaultRenderDevice(device) && ReadFriendlyName(device.Get(), strName);
        });
        lookup.join();
    } catch (const std::system_error&) {
        return false;
    }
    return bFound;
}

std::unique_ptr<LoopbackClient> OpenDefaultLoopback(const LoopbackFormat& wanted, uint32_t nBufferMs,
                                                    const char*& szFailure) {
    std::unique_ptr<AudioClientLoopback> pClient(new (std::nothrow) AudioClientLoopback);
    if (pClient == nullptr) {
        szFailure = "no memory for the loopback";
        return nullptr;
    }
    szFailure = pClient->Open(wanted, nBufferMs);
    if (szFailure != nullptr) return nullptr;
    return pClient;
}

LoopbackThreadScope::LoopbackThreadScope() : m_bJoined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

LoopbackThreadScope::~LoopbackThreadScope() {
    if (m_bJoined) CoUninitialize();
}

}  // namespace platform
