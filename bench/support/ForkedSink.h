#pragma once
// A plain TCP sink in a process of its own: a loopback listener whose first
// connection is read to its end and thrown away. The baseline pipeline sends
// into it, so that neither the pipeline nor the benchmark pays for reading.
#include <sys/types.h>

#include <cstdint>

class ForkedSink {
public:
    ForkedSink() = default;
    ~ForkedSink() { Stop(); }
    ForkedSink(const ForkedSink&) = delete;
    ForkedSink& operator=(const ForkedSink&) = delete;

    // Listens, then forks the reader. False when either fails.
    bool Start();
    uint16_t Port() const { return m_nPort; }
    // Ends the reader (at once if its peer has not closed yet): the bytes it read.
    uint64_t Stop();

private:
    pid_t m_pid = -1;
    int m_nCountFd = -1;  // the reader writes its byte count here at its end
    uint16_t m_nPort = 0;
};
