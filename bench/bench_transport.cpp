// Frame sends through the transport over loopback, with logging off, the way
// the audio chunks go out: SendCommandData of 4 KiB and 64 KiB behind the prefix.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "transport/ProtocolBase.h"

namespace {

// A loopback listener whose one accepted connection is drained on its own thread.
class DrainingPeer {
public:
    DrainingPeer() {
        m_nListenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nSize = sizeof address;
        bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_nListenFd, 4);
        getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &nSize);
        m_nPort = ntohs(address.sin_port);
        m_drain = std::thread([this] {
            const int fd = accept(m_nListenFd, nullptr, nullptr);
            std::vector<char> buffer(1 << 20);
            while (fd >= 0 && recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            if (fd >= 0) close(fd);
        });
    }
    ~DrainingPeer() {
        m_drain.join();
        close(m_nListenFd);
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
