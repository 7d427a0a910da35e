// CAN traffic of the RP1210 library's channel framework against the adapter
// simulator, in process: a channel derived from the RP1210 channel base
// connects CAN (protocol 5) at 500 kbit/s, which creates and opens the
// library's CDeviceNextGen on the discovered USB adapter, exactly as the
// first client of an application does.
//
// - Transmit: vWriteMsgs queues into the channel's transmit ring, the write
//   pump hands each record to CDeviceNextGen::vWriteMsgs, whose Write request
//   puts the frame on the simulated bus.
// - Receive: vehicle frames on the bus pass the adapter's pass-all filter,
//   come back as receive events, and the receive dispatch calls the
//   channel's callback, which stores each message in the channel's receive
//   ring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/FrameTag.h"
#include "common/J2534Defs.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/ProtocolBase.h"
#include "device/RouterManagerThread.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"

namespace {

constexpr uint32_t kCanProtocol = 5;  // CAN, channel 1 of the CAN server (pins 6/14)
constexpr uint32_t kRate = 500000;
constexpr uint32_t kFramesPerIteration = 4000;
constexpr uint32_t kRxFrames = 20000;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kBusWaitMs = 20000;
constexpr uint32_t kTagOffset = 4;  // behind the four id bytes of a CAN record
constexpr uint32_t kFrameSize = 12;
constexpr uint32_t kReadBatch = 32;
constexpr uint32_t kReadDataSize = 64;

// A CAN channel of the bench. Its receive callback does what a CAN class
// at least does with a message: stores it in the channel's receive ring. It
// also counts the messages and checks their order by the tag in their data.
class CBenchCanChannel : public CProtocolBase {
public:
    CBenchCanChannel() : CProtocolBase(nullptr, nullptr, nullptr) {}
    ~CBenchCanChannel() override
    {
        if (IsConnected()) {
            vDisconnect(false);
        }
    }
    CBenchCanChannel(const CBenchCanChannel&) = delete;
    CBenchCanChannel& operator=(const CBenchCanChannel&) = delete;

    // CAN with rings of ulRxQueueSize messages, every frame of the bus passed.
    uint32_t Connect(uint32_t ulRxQueueSize)
    {
        const uint32_t ulResult = vConnect(kCanProtocol, 0, kRate, 0, ulRxQueueSize, &OnRx, this);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
        return g_pDevice->vStartAllPassFilter(GetDeviceChannel(), 0);
    }
    void ResetCounts()
    {
        m_ulReceived = 0;
        m_ulRefused = 0;
        m_ulOutOfOrder = 0;
        m_ulNext = 0;
    }
    // Reads up to kReadBatch messages (waiting up to ulTimeoutMs); the count read.
    uint32_t ReadBatch(uint32_t ulTimeoutMs)
    {
        for (uint32_t i = 0; i < kReadBatch; ++i) {
            m_astRead[i] = PASSTHRU_MSG{0, 0, 0, 0, 0, 0, m_aucRead[i], kReadDataSize};
        }
        uint32_t ulCount = kReadBatch;
        return vReadMsgs(m_astRead, &ulCount, ulTimeoutMs) == STATUS_NOERROR ? ulCount : 0;
    }
    // Empties the receive ring.
    void Drain()
    {
        while (ReadBatch(0) != 0) {
        }
    }

    std::atomic<uint32_t> m_ulReceived{0};
    std::atomic<uint32_t> m_ulRefused{0};
    std::atomic<uint32_t> m_ulOutOfOrder{0};

private:
    static void OnRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
    {
        auto* pThis = static_cast<CBenchCanChannel*>(pChannel);
        const uint32_t ulSize = pMsg->ulDataSize;
        const uint8_t* pData = pMsg->pucDataBuffer;
        if (ulSize >= kTagOffset + 4) {
            const uint32_t ulNumber = GetTag(pData + kTagOffset);
            pThis->m_ulOutOfOrder += ulNumber != pThis->m_ulNext ? 1u : 0u;
            pThis->m_ulNext = ulNumber + 1;
        }
        if (!pThis->m_pRxBuffer->Write(pMsg, ulSize + CIRC_BUFFER_RECORD_OVERHEAD)) {
            ++pThis->m_ulRefused;
        }
        ++pThis->m_ulReceived;
    }

    std::atomic<uint32_t> m_ulNext{0};
    // The reading thread's records.
    uint8_t m_aucRead[kReadBatch][kReadDataSize] = {};
    PASSTHRU_MSG m_astRead[kReadBatch] = {};
};

// The simulator with one USB adapter, settings of the process pointed into
// a folder of its own, and one connected channel; made for each benchmark.
class CRig {
public:
    explicit CRig(uint32_t ulRxQueueSize)
    {
        m_path = std::filesystem::temp_directory_path() / ("kvx-rpbench-" + std::to_string(plat::GetProcessId()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "registry");
        std::filesystem::create_directories(m_path / "windows");
        plat::SetSetting("KVX_REGISTRY_ROOT", (m_path / "registry").string());
        plat::SetSetting("KVX_WINDOWS_DIR", (m_path / "windows").string());
        plat::SetSetting("KVX_IPC_NAMESPACE", "rpbench-" + std::to_string(plat::GetProcessId()));
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        if (!kvxsim::ParseAdapterList("usb:COM5", vecAdapters) || !m_sim.Start(0)) {
            return;
        }
        m_sim.SetAdapters(vecAdapters);
        plat::SetSetting("KVX_ROUTER_PORT", std::to_string(m_sim.ControlPort()));
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort("None");
        m_pChannel = std::make_unique<CBenchCanChannel>();
        const uint32_t ulResult = m_pChannel->Connect(ulRxQueueSize);
        if (ulResult != STATUS_NOERROR) {
            std::fprintf(stderr, "rig: connect answered 0x%02X\n", ulResult);
            return;
        }
        m_bReady = true;
    }
    ~CRig()
    {
        m_pChannel.reset();  // the last channel closes and deletes the device
        m_sim.Stop();
        CRouterManagerThread::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CRig(const CRig&) = delete;
    CRig& operator=(const CRig&) = delete;

    bool Ready() const { return m_bReady; }
    kvxsim::CAdapterSim& Sim() { return m_sim; }
    CBenchCanChannel& Channel() { return *m_pChannel; }

private:
    std::filesystem::path m_path;
    kvxsim::CAdapterSim m_sim;
    std::unique_ptr<CBenchCanChannel> m_pChannel;
    bool m_bReady = false;
};

// A CAN frame 0x7E0 whose first four data bytes carry its number.
struct SCanFrame {
    uint8_t aucData[kFrameSize] = {0x00, 0x00, 0x07, 0xE0, 0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A};
    PASSTHRU_MSG stMsg{};

    SCanFrame()
    {
        stMsg.ulProtocolID = kCanProtocol;
        stMsg.ulDataSize = sizeof(aucData);
        stMsg.ulDataBufferSize = sizeof(aucData);
        stMsg.pucDataBuffer = aucData;
    }
    SCanFrame(const SCanFrame&) = delete;
    SCanFrame& operator=(const SCanFrame&) = delete;
};

bool IsOwnFrame(const kvxsim::SCanFrame& frame, uint32_t ulNumber)
{
    return frame.ucServerId != 0 && frame.ulId == 0x7E0 && frame.vData.size() >= 4 &&
           GetTag(frame.vData.data()) == ulNumber;
}

// kFramesPerIteration frames, one a call to vWriteMsgs, with a time-out
// (arg blocking:1: each call returns once the adapter answered its Write)
// or without (blocking:0: the call queues and returns; a full ring is
// retried). An iteration lasts from the first call until the last frame is
// on the simulated bus; items_per_second is frames per second.
void BM_Rp1210WriteMsgsToBus(benchmark::State& state)
{
    const bool bBlocking = state.range(0) != 0;
    CRig rig(0);
    if (!rig.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    SCanFrame frame;
    uint64_t ullRetries = 0;
    for (auto _ : state) {
        rig.Sim().ClearCanTraffic();
        const uint64_t ullStart = plat::GetMicroseconds();
        bool bFailed = false;
        for (uint32_t n = 0; n < kFramesPerIteration && !bFailed; ++n) {
            PutTag(frame.aucData + kTagOffset, n);
            for (;;) {
                uint32_t ulCount = 1;
                const uint32_t ulResult =
                    rig.Channel().vWriteMsgs(&frame.stMsg, &ulCount, bBlocking ? kWriteTimeoutMs : 0);
                if (ulResult == STATUS_NOERROR && ulCount == 1) {
                    break;
                }
                if (ulResult != ERR_BUFFER_FULL) {
                    bFailed = true;
                    break;
                }
                ++ullRetries;
                plat::YieldThread();
            }
        }
        const uint32_t ulLast = kFramesPerIteration - 1;
        if (bFailed || !rig.Sim().WaitForCanFrame(
                           [ulLast](const kvxsim::SCanFrame& f) { return IsOwnFrame(f, ulLast); }, kBusWaitMs)) {
            state.SkipWithError("a write failed or its frame did not reach the bus");
            break;
        }
        state.SetIterationTime(static_cast<double>(plat::GetMicroseconds() - ullStart) / 1e6);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerIteration);
    state.counters["retries"] = benchmark::Counter(static_cast<double>(ullRetries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Rp1210WriteMsgsToBus)->ArgName("blocking")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the receive benchmarks report: messages delivered (into the ring, or
// read), and per iteration those lost, refused by a full ring, and handed to
// the callback out of order.
struct SRxTotals {
    uint64_t ullDelivered = 0;
    uint64_t ullLost = 0;
    uint64_t ullRefused = 0;
    uint64_t ullOutOfOrder = 0;

    void Add(uint32_t ulDelivered, const CBenchCanChannel& channel)
    {
        ullDelivered += ulDelivered;
        ullLost += kRxFrames - std::min(ulDelivered, kRxFrames);
        ullRefused += channel.m_ulRefused.load();
        ullOutOfOrder += channel.m_ulOutOfOrder.load();
    }
    void Report(benchmark::State& state) const
    {
        state.SetItemsProcessed(static_cast<int64_t>(ullDelivered));
        for (const auto& counter : {std::make_pair("lost", ullLost), std::make_pair("refused", ullRefused),
                                    std::make_pair("out_of_order", ullOutOfOrder)}) {
            state.counters[counter.first] =
                benchmark::Counter(static_cast<double>(counter.second), benchmark::Counter::kAvgIterations);
        }
    }
};

// kRxFrames vehicle frames 0x7E8, numbered in their data, on the bus as fast
// as the simulator takes them.
bool InjectVehicleFrames(kvxsim::CAdapterSim& sim)
{
    kvxsim::SCanFrame frame;
    frame.ulId = 0x7E8;
    frame.vData.assign(8, 0);
    for (uint32_t n = 0; n < kRxFrames; ++n) {
        PutTag(frame.vData.data(), n);
        if (!sim.InjectCanFrame(frame)) {
            return false;
        }
    }
    return true;
}

// The vehicle frames, each passed by the adapter's filter, sent as a receive
// event and handed by the receive dispatch to the channel's callback. An
// iteration lasts from the first injection until the last message is in the
// channel's receive ring (its ring holds them all, so no reader runs
// meanwhile; it is emptied between iterations). items_per_second is
// messages per second; lost, refused and out_of_order must be 0.
void BM_Rp1210BusFramesToRxRing(benchmark::State& state)
{
    CRig rig(kRxFrames);
    if (!rig.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    CBenchCanChannel& channel = rig.Channel();
    SRxTotals totals;
    for (auto _ : state) {
        channel.Drain();
        channel.ResetCounts();
        const uint64_t ullStart = plat::GetMicroseconds();
        if (!InjectVehicleFrames(rig.Sim())) {
            state.SkipWithError("inject failed");
            break;
        }
        const uint64_t ullLimit = ullStart + uint64_t{kBusWaitMs} * 1000u;
        uint64_t ullEnd = plat::GetMicroseconds();
        while (channel.m_ulReceived.load() < kRxFrames && ullEnd < ullLimit) {
            plat::YieldThread();
            ullEnd = plat::GetMicroseconds();
        }
        state.SetIterationTime(static_cast<double>(ullEnd - ullStart) / 1e6);
        totals.Add(channel.m_ulReceived.load(), channel);
    }
    totals.Report(state);
}
BENCHMARK(BM_Rp1210BusFramesToRxRing)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same frames read by a second thread with vReadMsgs in batches of up to
// 32 from a ring of the default size, as an application's reader does. An
// iteration lasts from the first injection until the reader has every
// message or gives up. Messages that the full ring refused (refused), and
// those that the read after an overflow emptied out of it, are lost.
void BM_Rp1210BusFramesToReadMsgs(benchmark::State& state)
{
    constexpr uint32_t kReadWaitMs = 500;
    CRig rig(0);
    if (!rig.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    CBenchCanChannel& channel = rig.Channel();
    SRxTotals totals;
    for (auto _ : state) {
        channel.Drain();
        channel.ResetCounts();
        std::atomic<bool> bInjected{false};
        uint32_t ulGot = 0;
        std::thread reader([&] {
            for (;;) {
                const uint32_t ulCount = channel.ReadBatch(kReadWaitMs);
                ulGot += ulCount;
                if (ulGot >= kRxFrames || (ulCount == 0 && bInjected.load())) {
                    break;
                }
            }
        });
        const uint64_t ullStart = plat::GetMicroseconds();
        const bool bInjectedAll = InjectVehicleFrames(rig.Sim());
        bInjected = true;
        reader.join();
        // The reader's last empty wait is not part of the transfer.
        const uint64_t ullEnd = plat::GetMicroseconds();
        const uint64_t ullIdle = ulGot < kRxFrames ? uint64_t{kReadWaitMs} * 1000u : 0u;
        state.SetIterationTime(static_cast<double>(ullEnd - ullStart - std::min(ullIdle, ullEnd - ullStart)) / 1e6);
        if (!bInjectedAll) {
            state.SkipWithError("inject failed");
            break;
        }
        totals.Add(ulGot, channel);
    }
    totals.Report(state);
}
BENCHMARK(BM_Rp1210BusFramesToReadMsgs)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
