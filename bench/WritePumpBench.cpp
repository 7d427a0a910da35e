// Transmit path of the channel framework: a channel's vWriteMsgs queues into
// its transmit ring, the one write-pump thread hands one message per channel
// per walk to the device, and a write with a time-out waits (SetMsgPending,
// IsMsgSent) until the device answered for its message.
//
// Writes without a time-out keep a 50 ms gap between the messages of one
// call, so the throughput runs below use a time-out as well.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/J2534Defs.h"
#include "common/ProtocolBase.h"
#include "device/DeviceBase.h"

namespace {

// A device that accepts every connect and answers every write at once.
class CBenchDevice : public CDeviceBase {
public:
    CBenchDevice() : CDeviceBase(nullptr, nullptr) {}

    uint32_t vConnectProtocol(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, PROTOCOL_RX_CALLBACK,
                              CProtocolBase*, uint32_t* pulConnectionIndex, void*) override
    {
        if (pulConnectionIndex == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        *pulConnectionIndex = m_ulNextConnection.fetch_add(1);
        return STATUS_NOERROR;
    }
    uint32_t vDisconnectProtocol(uint32_t) override { return STATUS_NOERROR; }
    uint32_t vWriteMsgs(uint32_t, PASSTHRU_MSG* pMsg, uint32_t*) override
    {
        benchmark::DoNotOptimize(pMsg->ulDataSize);
        return STATUS_NOERROR;
    }
    bool vIsDeviceConnected(bool) override { return true; }

private:
    std::atomic<uint32_t> m_ulNextConnection{1};
};

// A channel with nothing beyond the framework's own work.
class CBenchChannel : public CProtocolBase {
public:
    explicit CBenchChannel(CDeviceBase* pDevice) : CProtocolBase(pDevice, nullptr, nullptr) {}

    uint32_t Connect()
    {
        RESOURCE_STRUCT stResource = {1, 0, nullptr};
        return vConnect(CAN, 0, 500000, stResource, &OnRx, this, nullptr);
    }

private:
    static void OnRx(PASSTHRU_MSG*, CProtocolBase*) {}
};

// The device and one connected channel per benchmark thread, built before
// the threads of a run start and taken down after they ended.
struct SPumpRig {
    std::unique_ptr<CBenchDevice> pDevice;
    std::vector<std::unique_ptr<CBenchChannel>> vChannels;
    bool bReady = false;
};
SPumpRig g_rig;

void SetUpChannels(const benchmark::State& state)
{
    g_rig.pDevice = std::make_unique<CBenchDevice>();
    g_rig.bReady = true;
    for (int i = 0; i < state.threads(); ++i) {
        g_rig.vChannels.push_back(std::make_unique<CBenchChannel>(g_rig.pDevice.get()));
        g_rig.bReady = g_rig.bReady && g_rig.vChannels.back()->Connect() == STATUS_NOERROR;
    }
}

void TearDownChannels(const benchmark::State&)
{
    // Disconnects; the last channel stops the write pump.
    g_rig.vChannels.clear();
    g_rig.pDevice.reset();
    g_rig.bReady = false;
}

// A CAN frame: four id bytes and eight data bytes.
struct SCanFrame {
    uint8_t aucData[12] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    PASSTHRU_MSG stMsg{};

    SCanFrame()
    {
        stMsg.ulProtocolID = CAN;
        stMsg.ulDataSize = sizeof(aucData);
        stMsg.ulDataBufferSize = sizeof(aucData);
        stMsg.pucDataBuffer = aucData;
    }
    SCanFrame(const SCanFrame&) = delete;
    SCanFrame& operator=(const SCanFrame&) = delete;
};

constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kBurst = 16;

// One message with a time-out: queue, pump, device, result back to the caller.
void BM_WriteWithTimeout(benchmark::State& state)
{
    if (!g_rig.bReady) {
        state.SkipWithError("channel connect failed");
        return;
    }
    CBenchChannel& channel = *g_rig.vChannels[0];
    SCanFrame frame;
    for (auto _ : state) {
        uint32_t ulCount = 1;
        const uint32_t ulResult = channel.vWriteMsgs(&frame.stMsg, &ulCount, kWriteTimeoutMs, 0);
        if (ulResult != STATUS_NOERROR || ulCount != 1) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteWithTimeout)
    ->Setup(SetUpChannels)
    ->Teardown(TearDownChannels)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Bursts of 16 messages with a time-out, one channel per thread: the pump
// serves the channels in turn, one message each per walk.
void BM_WriteBurstWithTimeout(benchmark::State& state)
{
    if (!g_rig.bReady) {
        state.SkipWithError("channel connect failed");
        return;
    }
    CBenchChannel& channel = *g_rig.vChannels[static_cast<size_t>(state.thread_index())];
    SCanFrame frame;
    std::vector<PASSTHRU_MSG> vMsgs(kBurst, frame.stMsg);  // the pump only reads the data
    for (auto _ : state) {
        uint32_t ulCount = kBurst;
        const uint32_t ulResult = channel.vWriteMsgs(vMsgs.data(), &ulCount, kWriteTimeoutMs * kBurst, 0);
        if (ulResult != STATUS_NOERROR || ulCount != kBurst) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_WriteBurstWithTimeout)
    ->Setup(SetUpChannels)
    ->Teardown(TearDownChannels)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
