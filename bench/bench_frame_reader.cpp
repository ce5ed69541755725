// The frame reader's scan of one 64 KiB receive block that holds no frame,
// per kind of flood: random bytes, a near-prefix ("Velmori" repeated), the
// prefix's first byte repeated, and a custom prefix whose first byte differs
// (two first bytes to look for). Bytes per second over the same block size;
// at 12.5 MB/s a flood costs 12.5e6 / rate of a core for the scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "transport/FrameReader.h"

namespace {

constexpr size_t kBlockBytes = 65536;
const std::string kPrefix = "Velmorin";

std::string FloodBlock(int nKind) {
    std::string strBlock;
    uint32_t nRandom = 0x9E3779B9u;
    while (strBlock.size() < kBlockBytes) {
        switch (nKind) {
            case 0:
                nRandom ^= nRandom << 13;
                nRandom ^= nRandom >> 17;
                nRandom ^= nRandom << 5;
                strBlock.push_back(static_cast<char>(nRandom >> 24));
                break;
            case 1:
                strBlock.append(kPrefix, 0, kPrefix.size() - 1);
                break;
            default:
                strBlock.push_back('V');
                break;
        }
    }
    strBlock.resize(kBlockBytes);
    // Ends in a stray byte, so that the whole block is stray.
    strBlock.back() = '.';
    return strBlock;
}

void BM_FrameReaderFind(benchmark::State& state) {
    const int nKind = static_cast<int>(state.range(0) % 3);
    const bool bCustom = state.range(0) >= 3;
    FrameReader reader;
    reader.SetPrefixes(kPrefix, bCustom ? "xELMORIN" : "");
    const std::string strBlock = FloodBlock(nKind);
    for (auto _ : state) {
        const FrameReader::Match match = reader.Find(strBlock.data(), strBlock.size());
        benchmark::DoNotOptimize(match);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
    static const char* const s_names[] = {"random",         "near-prefix",         "first byte",
                                          "random, custom", "near-prefix, custom", "first byte, custom"};
    state.SetLabel(s_names[state.range(0)]);
}
BENCHMARK(BM_FrameReaderFind)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
