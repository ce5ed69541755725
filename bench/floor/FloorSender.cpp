// The floor of the CPU benchmark: the least a program can do to send a
// PulseAudio source to a TCP peer. It records with pa_simple, one fragment
// per buffer, and sends each buffer whole with one blocking send. It ends
// when it is signalled or the peer goes away.
//   bench_floor_sender SOURCE RATE CHANNELS BUFFER_BYTES PORT
// The server is the one PULSE_SERVER names (else the default one); the peer
// is 127.0.0.1:PORT. Samples are 16-bit little-endian.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int ConnectLoopback(uint16_t nPort) {
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int nOne = 1;
    setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
    if (connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(nSocket);
        return -1;
    }
    return nSocket;
}

bool SendAll(int nSocket, const char* pData, size_t nBytes) {
    while (nBytes > 0) {
        const ssize_t nSent = send(nSocket, pData, nBytes, MSG_NOSIGNAL);
        if (nSent <= 0) return false;
        pData += nSent;
        nBytes -= static_cast<size_t>(nSent);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_floor_sender SOURCE RATE CHANNELS BUFFER_BYTES PORT\n");
        return 2;
    }
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_S16LE;
    sampleSpec.rate = static_cast<uint32_t>(std::atoi(argv[2]));
    sampleSpec.channels = static_cast<uint8_t>(std::atoi(argv[3]));
    const size_t nBufferBytes = static_cast<size_t>(std::atol(argv[4]));
    const int nSocket = ConnectLoopback(static_cast<uint16_t>(std::atoi(argv[5])));
    if (nSocket < 0 || nBufferBytes == 0) {
        std::fprintf(stderr, "bench_floor_sender: cannot connect to port %s\n", argv[5]);
        return 1;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(nBufferBytes);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    int nError = 0;
    pa_simple* pSimple = pa_simple_new(nullptr, "velmorin floor", PA_STREAM_RECORD, argv[1], "floor", &sampleSpec,
                                       nullptr, &attr, &nError);
    if (pSimple == nullptr) {
        std::fprintf(stderr, "bench_floor_sender: %s\n", pa_strerror(nError));
        return 1;
    }
    std::vector<char> vecBuffer(nBufferBytes);
    while (pa_simple_read(pSimple, vecBuffer.data(), vecBuffer.size(), &nError) == 0 &&
           SendAll(nSocket, vecBuffer.data(), vecBuffer.size())) {
    }
    pa_simple_free(pSimple);
    close(nSocket);
    return 0;
}
