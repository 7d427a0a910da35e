// Receive-side cost of the firmware command channel: turning a byte stream of
// frames (whole, or cut into TCP-sized pieces) back into messages.
#include <benchmark/benchmark.h>

#include <vector>

#include "device/XRB_FrameParser.h"

namespace {

constexpr uint8_t kAdapterStart = 0x14;

// A stream of 64 frames whose messages carry a six-byte header and the data.
std::vector<uint8_t> MakeStream(size_t nDataSize)
{
    std::vector<uint8_t> vMessage(6 + nDataSize, 0x5A);
    std::vector<uint8_t> vFrame(vMessage.size() + 8);
    std::vector<uint8_t> vStream;
    for (int i = 0; i < 64; ++i) {
        vMessage[1] = static_cast<uint8_t>(i);
        const size_t nFrame =
            XRB_FrameParser::BuildFrame(kAdapterStart, vMessage.data(), vMessage.size(), vFrame.data(), vFrame.size());
        vStream.insert(vStream.end(), vFrame.begin(), vFrame.begin() + static_cast<long>(nFrame));
    }
    return vStream;
}

// Arguments: data bytes per message, bytes handed to the parser per read.
void BM_ParseStream(benchmark::State& state)
{
    const std::vector<uint8_t> vStream = MakeStream(static_cast<size_t>(state.range(0)));
    const size_t nPiece = static_cast<size_t>(state.range(1));
    XRB_FrameParser parser(kAdapterStart, 4196);
    size_t nMessages = 0;
    const XRB_FrameParser::MessageSink fnSink = [&nMessages](uint8_t*, uint16_t) { ++nMessages; };
    for (auto _ : state) {
        for (size_t nPos = 0; nPos < vStream.size(); nPos += nPiece) {
            const size_t nSize = nPos + nPiece <= vStream.size() ? nPiece : vStream.size() - nPos;
            parser.Feed(vStream.data() + nPos, nSize, fnSink);
        }
    }
    benchmark::DoNotOptimize(nMessages);
    state.SetItemsProcessed(static_cast<int64_t>(nMessages));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(vStream.size()));
}
BENCHMARK(BM_ParseStream)->Args({12, 65536})->Args({12, 7})->Args({4096, 65536})->Args({4096, 1460});

}  // namespace

BENCHMARK_MAIN();
