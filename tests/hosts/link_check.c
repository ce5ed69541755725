/* Links against Velmorin.lib the way MSVC-style linkers do (lld-link with its
 * defaults: /SAFESEH on 32-bit), then calls both entry points. No C runtime
 * of any kind is linked (there is none for that linker here), so the three
 * system calls it needs are declared below and imported through an import
 * library made from kernel32-link-check.def.
 * Prints "stop 0 start -10 status 0 0 -10" for a start with an address that is
 * no IPv4 address: the status read's result, the state (idle) and the start's result. */
#include "velmorin/velmorin.h"

#define LINK_CHECK_STDOUT ((unsigned long)-11)

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long nWhich);
__declspec(dllimport) int __stdcall WriteFile(void* hFile, const void* pData, unsigned long nBytes,
                                              unsigned long* pWritten, void* pOverlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int nCode);

static void Write(const char* szText) {
    unsigned long nLength = 0;
    unsigned long nWritten = 0;
    while (szText[nLength] != '\0') ++nLength;
    WriteFile(GetStdHandle(LINK_CHECK_STDOUT), szText, nLength, &nWritten, 0);
}

static void WriteNumber(int nValue) {
    char buffer[16];
    int nAt = 15;
    unsigned int nMagnitude = nValue < 0 ? 0u - (unsigned int)nValue : (unsigned int)nValue;
    buffer[nAt] = '\0';
    do {
        buffer[--nAt] = (char)('0' + nMagnitude % 10);
        nMagnitude /= 10;
    } while (nMagnitude != 0);
    if (nValue < 0) buffer[--nAt] = '-';
    Write(buffer + nAt);
}

void __cdecl LinkCheckMain(void) {
    const int nStop = StopVelmorin();
    const int nStart = StartVelmorin("no address", 5000, 44100, 2, 16, 22050);
    VelmorinStatus status;
    status.size = sizeof status;
    const int nStatus = VelmorinGetStatus(&status);
    Write("stop ");
    WriteNumber(nStop);
    Write(" start ");
    WriteNumber(nStart);
    Write(" status ");
    WriteNumber(nStatus);
    Write(" ");
    WriteNumber(status.state);
    Write(" ");
    WriteNumber(status.start_result);
    Write("\n");
    ExitProcess(nStop == VELMORIN_OK && nStart == VELMORIN_ERR_CONNECT && nStatus == 0 ? 0 : 1);
}
