/*
 * Runs the projector tool as a child process and learns its port from the first line it prints.
 * Start ends any earlier child before launching a new one, and Stop returns the collected output,
 * from which SummaryTotalBytes can take the byte count.
 */
#include "support/ProjectorProcess.h"

#include <cstdlib>

#include "support/BenchPaths.h"

bool ProjectorProcess::Start(const std::vector<std::string>& vecExtraArgs) {
    Stop();
    m_strError.clear();
    std::vector<std::string> vecArgs = {ProjectorToolPath(), "--port", "0", "--quiet"};
    vecArgs.insert(vecArgs.end(), vecExtraArgs.begin(), vecExtraArgs.end());
    if (!m_child.Start(vecArgs, {})) {
        m_strError = m_child.Error();
        return false;
    }
    // "velmorin-projector: listening on 127.0.0.1:PORT"
    m_child.WaitForOutput("\n", 5000);
    const std::string strLine = m_child.Output().substr(0, m_child.Output().find('\n'));
    // The last colon is the one before the port; the program name is followed by an earlier one.
    const size_t nColon = strLine.rfind(':');
    const int nPort = nColon == std::string::npos ? 0 : std::atoi(strLine.c_str() + nColon + 1);
    if (strLine.find("listening on") == std::string::npos || nPort <= 0 || nPort > 65535) {
        m_strError = vecArgs[0] + " did not listen: " + strLine;
        Stop();
        return false;
    }
    m_nPort = static_cast<uint16_t>(nPort);
    return true;
}

std::string ProjectorProcess::Stop() {
    m_nPort = 0;
    m_child.Stop();
    // Read after the child was stopped, so that what it prints while ending is included.
    return m_child.Output();
}

uint64_t SummaryTotalBytes(const std::string& strSummary) {
    const size_t nTotals = strSummary.find("totals: ");
    const size_t nChunks = strSummary.find(" chunks, ", nTotals);
    if (nTotals == std::string::npos || nChunks == std::string::npos) return 0;
    // 9 is the length of " chunks, ", so "totals: 12 chunks, 3456 bytes" gives 3456.
    return std::strtoull(strSummary.c_str() + nChunks + 9, nullptr, 10);
}
