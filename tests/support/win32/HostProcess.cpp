/*
 * Runs a child process and reads its standard output line by line through a pipe. Start launches
 * it and keeps the process handle and the pipe's read end; ReadLine moves bytes from the pipe into
 * m_strPending and cuts lines off its front, and WaitForLine builds on it. m_strOutput keeps
 * everything read, including lines that WaitForLine passes over.
 */
#include "support/HostProcess.h"

#include <windows.h>

#include <thread>

namespace {

// Quotes each argument so that spaces stay inside it: the arguments a b and c become "a b" "c".
std::string CommandLine(const std::vector<std::string>& vecArgs) {
    std::string strLine;
    for (const std::string& strArg : vecArgs) {
        if (!strLine.empty()) strLine += ' ';
        strLine += '"' + strArg + '"';
    }
    return strLine;
}

}  // namespace

HostProcess::~HostProcess() {
    if (m_hProcess != nullptr) {
        // A child still running is ended with exit code 99, so it does not outlive this object.
        if (WaitForSingleObject(m_hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(m_hProcess, 99);
        CloseHandle(m_hProcess);
    }
    if (m_hOutput != nullptr) CloseHandle(m_hOutput);
}

bool HostProcess::Start(const std::vector<std::string>& vecArgs) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) return false;
    // Both ends were created inheritable; the child needs only the write end.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::string strLine = CommandLine(vecArgs);
    const BOOL bStarted =
        CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // With this copy closed, the child holds the write end, and the pipe reports its end once the
    // child is gone. Kept open, it would make ReadLine wait for its full time limit instead.
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return false;
    }
    CloseHandle(process.hThread);
    m_hProcess = process.hProcess;
    m_hOutput = hRead;
    return true;
}

bool HostProcess::ReadLine(std::string& strLine, int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        const size_t nEnd = m_strPending.find('\n');
        if (nEnd != std::string::npos) {
            strLine = m_strPending.substr(0, nEnd);
            if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
            m_strPending.erase(0, nEnd + 1);
            return true;
        }
        DWORD nAvailable = 0;
        // Peeking first keeps the time limit, since ReadFile on an empty pipe would block.
        // Complete lines already pending are returned before the end is noticed.
        if (!PeekNamedPipe(m_hOutput, nullptr, 0, nullptr, &nAvailable, nullptr)) return false;  // ended
        if (nAvailable > 0) {
            char buffer[512];
            DWORD nRead = 0;
            if (!ReadFile(m_hOutput, buffer, nAvailable < sizeof buffer ? nAvailable : sizeof buffer, &nRead, nullptr))
                return false;
            m_strPending.append(buffer, nRead);
            m_strOutput.append(buffer, nRead);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string HostProcess::WaitForLine(const std::string& strPrefix, int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    std::string strLine;
    for (;;) {
        // All lines share one limit: with 1000 ms in total and 300 used on the first line, the
        // next gets 700. An empty result means no match in time or a line that is just the prefix.
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (nLeft <= 0 || !ReadLine(strLine, static_cast<int>(nLeft))) return "";
        if (strLine.compare(0, strPrefix.size(), strPrefix) == 0) return strLine.substr(strPrefix.size());
    }
}

// Leaves nExitCode untouched unless the child has exited. The handle stays open, so a call that
// timed out can be repeated.
bool HostProcess::WaitForExit(int nTimeoutMs, unsigned long& nExitCode) {
    if (m_hProcess == nullptr) return false;
    if (WaitForSingleObject(m_hProcess, static_cast<DWORD>(nTimeoutMs)) != WAIT_OBJECT_0) return false;
    DWORD nCode = 0;
    GetExitCodeProcess(m_hProcess, &nCode);
    nExitCode = nCode;
    return true;
}
