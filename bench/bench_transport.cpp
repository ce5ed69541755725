// Frame sends through the transport over loopback, with logging off, the way
// the audio chunks go out: SendCommandData of 4 KiB and 64 KiB behind the prefix.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os_support/LoopbackSockets.h"
#include "transport/ProtocolBase.h"

namespace {

// A loopback listener whose one accepted connection is drained on its own thread.
class DrainingPeer {
public:
    DrainingPeer() {
        m_nListenFd = loopback::ListenOnFreePort(4, m_nPort);
        if (m_nListenFd < 0) return;
        m_drain = std::thread([this] {
            const int fd = loopback::Accept(m_nListenFd);
            std::vector<char> buffer(1 << 20);
            while (fd >= 0 && loopback::Receive(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) loopback::Close(fd);
        });
    }
    ~DrainingPeer() {
        if (m_drain.joinable()) m_drain.join();
        if (m_nListenFd >= 0) loopback::Close(m_nListenFd);
    }
    uint16_t Port() const { return m_nPort; }

private:
    int m_nListenFd = -1;
    uint16_t m_nPort = 0;
    std::thread m_drain;
};

void BM_SendCommandData(benchmark::State& state) {
    DrainingPeer peer;
    {
        ProtocolBase transport;
        transport.SetCmdPrefix("Velmorin", 8);
        std::vector<uint16_t> vecPort{peer.Port()};
        if (transport.OpenConnect("127.0.0.1", vecPort, false, 5) != 0) {
            state.SkipWithError("no connection");
            return;
        }
        const std::string strData(static_cast<size_t>(state.range(0)), 'a');
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                transport.SendCommandData(strData.data(), static_cast<uint32_t>(strData.size()), 0));
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }  // the close ends the drain
}
BENCHMARK(BM_SendCommandData)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
