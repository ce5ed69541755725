// Reads the default render endpoint's loopback (shared mode) for a while and
// writes what came, in the mix format, to a file: the plain way a Windows
// program records what the PC plays, without the library.
//   loopback_read OUT.raw SECONDS [poll]
// Prints the endpoint's name and the mix format; "poll" reads every 10 ms
// instead of waiting for the buffer event.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
// Defines the property keys here instead of declaring them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Fail(const char* szWhat, HRESULT hr) {
    std::printf("loopback_read: %s failed: 0x%08lx\n", szWhat, static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: loopback_read OUT.raw SECONDS [poll]\n");
        return 2;
    }
    const double dSeconds = std::atof(argv[2]);
    const bool bPoll = argc > 3 && std::strcmp(argv[3], "poll") == 0;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail("CoInitializeEx", hr);
    IMMDeviceEnumerator* pEnumerator = nullptr;
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                          reinterpret_cast<void**>(&pEnumerator));
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    IMMDevice* pDevice = nullptr;
    hr = pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &pDevice);
    if (FAILED(hr)) return Fail("GetDefaultAudioEndpoint", hr);
    IPropertyStore* pProps = nullptr;
    if (SUCCEEDED(pDevice->OpenPropertyStore(STGM_READ, &pProps))) {
        PROPVARIANT name;
        PropVariantInit(&name);
        if (SUCCEEDED(pProps->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR) {
            std::printf("endpoint: %ls\n", name.pwszVal);
        }
        PropVariantClear(&name);
        pProps->Release();
    }
    IAudioClient* pClient = nullptr;
    hr = pDevice->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pClient));
    if (FAILED(hr)) return Fail("Activate", hr);
    WAVEFORMATEX* pFormat = nullptr;
    hr = pClient->GetMixFormat(&pFormat);
    if (FAILED(hr)) return Fail("GetMixFormat", hr);
    std::printf("mix format: tag 0x%04x, %lu Hz, %u channels, %u bits, block %u\n", pFormat->wFormatTag,
                static_cast<unsigned long>(pFormat->nSamplesPerSec), pFormat->nChannels, pFormat->wBitsPerSample,
                pFormat->nBlockAlign);
    const DWORD dwFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | (bPoll ? 0 : AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
    hr = pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, dwFlags, 1000000, 0, pFormat, nullptr);
    if (FAILED(hr)) return Fail("Initialize", hr);
    HANDLE hEvent = nullptr;
    if (!bPoll) {
        hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        hr = pClient->SetEventHandle(hEvent);
        if (FAILED(hr)) return Fail("SetEventHandle", hr);
    }
    IAudioCaptureClient* pCapture = nullptr;
    hr = pClient->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&pCapture));
    if (FAILED(hr)) return Fail("GetService(IAudioCaptureClient)", hr);
    FILE* pOut = std::fopen(argv[1], "wb");
    if (pOut == nullptr) return Fail("fopen", E_FAIL);
    hr = pClient->Start();
    if (FAILED(hr)) return Fail("Start", hr);
    const ULONGLONG nEnd = GetTickCount64() + static_cast<ULONGLONG>(dSeconds * 1000);
    unsigned long nFrames = 0, nPackets = 0, nSilentPackets = 0;
    while (GetTickCount64() < nEnd) {
        if (bPoll) {
            Sleep(10);
        } else {
            WaitForSingleObject(hEvent, 200);
        }
        UINT32 nPacket = 0;
        while (SUCCEEDED(pCapture->GetNextPacketSize(&nPacket)) && nPacket > 0) {
            BYTE* pData = nullptr;
            UINT32 nRead = 0;
            DWORD dwBufferFlags = 0;
            hr = pCapture->GetBuffer(&pData, &nRead, &dwBufferFlags, nullptr, nullptr);
            if (FAILED(hr)) return Fail("GetBuffer", hr);
            ++nPackets;
            if (dwBufferFlags & AUDCLNT_BUFFERFLAGS_SILENT) ++nSilentPackets;
            std::fwrite(pData, pFormat->nBlockAlign, nRead, pOut);
            nFrames += nRead;
            pCapture->ReleaseBuffer(nRead);
        }
    }
    pClient->Stop();
    std::fclose(pOut);
    std::printf("frames: %lu, packets: %lu, silent packets: %lu\n", nFrames, nPackets, nSilentPackets);
    pCapture->Release();
    pClient->Release();
    CoTaskMemFree(pFormat);
    pDevice->Release();
    pEnumerator->Release();
    if (hEvent) CloseHandle(hEvent);
    CoUninitialize();
    return 0;
}
