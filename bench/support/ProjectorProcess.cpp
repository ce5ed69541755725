#include "support/ProjectorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/BenchPaths.h"

namespace {

// Reads what the descriptor gives until it ends or nWaitMs pass without data.
std::string ReadFor(int nFd, uint32_t nWaitMs, const char* szUntil) {
    std::string strText;
    char buffer[4096];
    for (;;) {
        pollfd entry{nFd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(nWaitMs)) <= 0) break;
        const ssize_t nGot = read(nFd, buffer, sizeof buffer);
        if (nGot <= 0) break;
        strText.append(buffer, static_cast<size_t>(nGot));
        if (szUntil != nullptr && strText.find(szUntil) != std::string::npos) break;
    }
    return strText;
}

}  // namespace

bool ProjectorProcess::Start(const std::vector<std::string>& vecExtraArgs) {
    Stop();
    int anPipe[2];
    if (pipe2(anPipe, O_CLOEXEC) != 0) {
        m_strError = "no pipe";
        return false;
    }
    std::vector<std::string> vecArgs = {ProjectorToolPath(), "--port", "0", "--quiet"};
    vecArgs.insert(vecArgs.end(), vecExtraArgs.begin(), vecExtraArgs.end());
    const bool bStarted = m_child.Start(vecArgs, -1, anPipe[1]);
    close(anPipe[1]);
    m_nOutput = anPipe[0];
    if (!bStarted) {
        m_strError = "cannot run " + vecArgs[0];
        Stop();
        return false;
    }
    // "velmorin-projector: listening on 127.0.0.1:PORT"
    const std::string strLine = ReadFor(m_nOutput, 5000, "\n");
    const size_t nColon = strLine.rfind(':');
    const int nPort = nColon == std::string::npos ? 0 : std::atoi(strLine.c_str() + nColon + 1);
    if (strLine.find("listening on") == std::string::npos || nPort <= 0 || nPort > 65535) {
        m_strError = "velmorin-projector did not listen: " + strLine;
        Stop();
        return false;
    }
    m_nPort = static_cast<uint16_t>(nPort);
    return true;
}

uint64_t ProjectorProcess::Stop() {
    uint64_t nBytes = 0;
    if (m_child.Running()) {
        m_child.Stop();
        // "  totals: N chunks, M bytes, ..."
        const std::string strSummary = m_nOutput >= 0 ? ReadFor(m_nOutput, 2000, nullptr) : "";
        const size_t nTotals = strSummary.find("totals: ");
        const size_t nChunks = strSummary.find(" chunks, ", nTotals);
        if (nTotals != std::string::npos && nChunks != std::string::npos) {
            nBytes = std::strtoull(strSummary.c_str() + nChunks + 9, nullptr, 10);
        }
    }
    if (m_nOutput >= 0) close(m_nOutput);
    m_nOutput = -1;
    m_nPort = 0;
    return nBytes;
}
