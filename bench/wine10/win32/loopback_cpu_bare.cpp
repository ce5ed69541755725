// The baseline for loopback_cpu_dll: the plain way to send what the PC plays
// to a TCP peer. Opens the default render endpoint's loopback in shared mode
// in 48000 Hz 16-bit stereo (the system converts, as it does for the
// library), waits for the buffer event, gathers the packets into buffers of
// MS milliseconds and sends each full one, as the library does; measures its
// CPU time over the same window.
//   loopback_cpu_bare IP PORT MS WARMUP_S WINDOW_S
#include <winsock2.h>
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Kernel plus user time of the whole process, all its threads together, in whole milliseconds.
// FILETIME counts units of 100 ns, hence the division by 10000: 2500000 units give 250 ms.
ULONGLONG CpuMs() {
    FILETIME creation, exitTime, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (k.QuadPart + u.QuadPart) / 10000u;
}

// Takes both HRESULTs and Winsock codes and prints them in hex, so a refused connect (10061) shows
// as 0x0000274d. Returns 1 for main to pass on as the exit status.
int Fail(const char* szWhat, long nCode) {
    std::fprintf(stderr, "loopback_cpu_bare: %s failed: 0x%08lx\n", szWhat, static_cast<unsigned long>(nCode));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return std::fprintf(stderr, "usage: loopback_cpu_bare IP PORT MS WARMUP_S WINDOW_S\n"), 2;
    // A frame is 4 bytes (two 16-bit channels), so MS = 100 gives 19200 bytes, or 4800 frames.
    std::vector<char> buffer(static_cast<size_t>(48000 * 4 * std::atoi(argv[3]) / 1000));
    size_t nFill = 0;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    addr.sin_addr.s_addr = inet_addr(argv[1]);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail("connect", WSAGetLastError());

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* pEnumerator = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&pEnumerator));
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    IMMDevice* pDevice = nullptr;
    hr = pEnumerator->GetDefaultAudioEndpoint(eRender, eConsole, &pDevice);
    if (FAILED(hr)) return Fail("GetDefaultAudioEndpoint", hr);
    IAudioClient* pClient = nullptr;
    hr = pDevice->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pClient));
    if (FAILED(hr)) return Fail("Activate", hr);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 48000 * 4;
    const DWORD dwFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                          AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    // The buffer duration is in units of 100 ns: 2000000 is 200 ms. The period must be 0 in shared
    // mode.
    hr = pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, dwFlags, 2000000, 0, &format, nullptr);
    if (FAILED(hr)) return Fail("Initialize", hr);
    // Auto-reset, so each successful wait consumes the signal. With the event callback flag the
    // handle has to be set before Start, which fails without it.
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pClient->SetEventHandle(hEvent);
    IAudioCaptureClient* pCapture = nullptr;
    hr = pClient->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&pCapture));
    if (FAILED(hr)) return Fail("GetService", hr);
    pClient->Start();

    const ULONGLONG nWarmupEnd = GetTickCount64() + static_cast<ULONGLONG>(std::atof(argv[4]) * 1000);
    const ULONGLONG nWindowMs = static_cast<ULONGLONG>(std::atof(argv[5]) * 1000);
    ULONGLONG nCpu0 = 0, nWall0 = 0, nEnd = 0;
    bool bMeasuring = false;
    for (;;) {
        const ULONGLONG nNow = GetTickCount64();
        // The baselines are taken once, on the first pass after the warm-up. The end counts from
        // that pass, not from nWarmupEnd, so a late pass does not shorten the window.
        if (!bMeasuring && nNow >= nWarmupEnd) {
            bMeasuring = true;
            nCpu0 = CpuMs();
            nWall0 = nNow;
            nEnd = nNow + nWindowMs;
        }
        if (bMeasuring && nNow >= nEnd) break;
        // A loopback stream may signal nothing while nothing plays; the 10 ms limit keeps the
        // clock checks above running even then.
        WaitForSingleObject(hEvent, 10);
        UINT32 nPacket = 0;
        // One wake-up may find several packets queued, so they are taken until none is left.
        while (SUCCEEDED(pCapture->GetNextPacketSize(&nPacket)) && nPacket > 0) {
            BYTE* pData = nullptr;
            UINT32 nFrames = 0;
            DWORD dwBufferFlags = 0;
            if (FAILED(pCapture->GetBuffer(&pData, &nFrames, &dwBufferFlags, nullptr, nullptr))) break;
            const char* pBytes = reinterpret_cast<const char*>(pData);
            size_t nBytes = size_t{nFrames} * 4;
            // A packet may straddle two buffers. With 19200 bytes of room and 18000 filled, a
            // packet of 1920 bytes gives 1200 to complete and send this one, and the other 720
            // start the next.
            while (nBytes > 0) {
                const size_t nTake = nBytes < buffer.size() - nFill ? nBytes : buffer.size() - nFill;
                std::memcpy(buffer.data() + nFill, pBytes, nTake);
                nFill += nTake;
                pBytes += nTake;
                nBytes -= nTake;
                if (nFill == buffer.size()) {
                    send(s, buffer.data(), static_cast<int>(nFill), 0);
                    nFill = 0;
                }
            }
            // pData is valid only until this call, so the copying comes first; the packet must be
            // released before the next GetBuffer.
            pCapture->ReleaseBuffer(nFrames);
        }
    }
    // Both clocks are read again, so window_ms is the time that really passed, which can exceed
    // the one asked for by the length of the last pass.
    std::printf("cpu_ms=%llu window_ms=%llu\n", CpuMs() - nCpu0, GetTickCount64() - nWall0);
    pClient->Stop();
    pCapture->Release();
    pClient->Release();
    pDevice->Release();
    pEnumerator->Release();
    CloseHandle(hEvent);
    closesocket(s);
    WSACleanup();
    return 0;
}
