// Throughput of a channel's message ring: the receive thread writes, the
// application reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/CircBuffer.h"

namespace {

PASSTHRU_MSG MakeMessage(std::vector<uint8_t>& vData)
{
    PASSTHRU_MSG stMsg{};
    stMsg.ulProtocolID = CAN;
    stMsg.ulDataSize = static_cast<uint32_t>(vData.size());
    stMsg.pucDataBuffer = vData.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vData.size());
    return stMsg;
}

// One message in, one message out, for CAN-sized and ISO 15765-sized data.
void BM_WriteThenRead(benchmark::State& state)
{
    bool bError = false;
    CCircBuffer ring(4128, &bError);
    std::vector<uint8_t> vData(static_cast<size_t>(state.range(0)), 0x55);
    PASSTHRU_MSG stIn = MakeMessage(vData);
    std::vector<uint8_t> vOut(vData.size());
    PASSTHRU_MSG stOut{};
    for (auto _ : state) {
        ring.Write(&stIn, stIn.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        stOut.pucDataBuffer = vOut.data();
        stOut.ulDataBufferSize = static_cast<uint32_t>(vOut.size());
        uint32_t ulCount = 1;
        ring.Read(&stOut, &ulCount);
        benchmark::DoNotOptimize(stOut.ulDataSize);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteThenRead)->Arg(12)->Arg(4128);

// A full ring: every write drops the oldest message.
void BM_WriteIntoFullRing(benchmark::State& state)
{
    bool bError = false;
    CCircBuffer ring(4128, &bError);
    std::vector<uint8_t> vData(12, 0xAA);
    PASSTHRU_MSG stIn = MakeMessage(vData);
    for (uint32_t i = 0; i < 4128; ++i) {
        ring.Write(&stIn, stIn.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    for (auto _ : state) {
        ring.Write(&stIn, stIn.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteIntoFullRing);

}  // namespace

BENCHMARK_MAIN();
