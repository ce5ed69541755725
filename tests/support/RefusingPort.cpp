/*
 * A failed open leaves the descriptor at -1, so both later calls return false and the destructor
 * closes nothing; a failed bind reports port 0.
 */
#include "support/RefusingPort.h"

#include "os_support/LoopbackSockets.h"

RefusingPort::RefusingPort() {
    m_nFd = loopback::OpenTcp();
    if (m_nFd >= 0 && !loopback::BindAnyPort(m_nFd, m_nPort)) m_nPort = 0;
}

RefusingPort::~RefusingPort() {
    if (m_nFd >= 0) loopback::Close(m_nFd);
}

bool RefusingPort::StartListening() { return m_nFd >= 0 && loopback::Listen(m_nFd, 8); }

bool RefusingPort::WaitForConnection(int nTimeoutMs) { return m_nFd >= 0 && loopback::WaitReadable(m_nFd, nTimeoutMs); }
