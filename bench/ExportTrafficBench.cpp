// CAN traffic through the exports of the built libpassbridge.so, loaded by
// path as an application loads it, against the adapter simulator of this
// process on loopback:
//  - PassThruQueueMsgs, one message a call, from one and from four CAN
//    channels: frames per second until the last frame is on the simulated
//    bus, and the time from the call to the adapter's Write request;
//  - vehicle frames injected on the bus, read with PassThruReadMsgs: frames
//    per second and frames lost;
//  - a reader blocked in PassThruReadMsgs on a quiet bus: its processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ExportRig.h"
#include "common/J2534Defs.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"

namespace {

using benchrig::CRig;
using benchrig::kMaxChannels;
using benchrig::Percentile;

constexpr uint8_t kWriteCommand = 5;
constexpr size_t kWriteHead = 2;
// Frames each channel queues in one benchmark iteration.
constexpr uint32_t kFramesPerChannel = 4000;
constexpr uint32_t kBusWaitMs = 20000;
constexpr uint32_t kIdleReadMs = 3000;

// A frame's data: the CAN id (4 bytes), then the channel number and a
// running number, which the request hook and the bus check read back.
constexpr size_t kFrameSize = 12;
constexpr size_t kTagOffset = 4;

void PutTag(uint8_t* pucTag, uint32_t ulChannel, uint32_t ulNumber)
{
    pucTag[0] = static_cast<uint8_t>(ulChannel);
    for (size_t i = 0; i < 4; ++i) {
        pucTag[1 + i] = static_cast<uint8_t>(ulNumber >> (24 - 8 * i));
    }
}

bool GetTag(const uint8_t* pucData, size_t nSize, uint32_t* pulChannel, uint32_t* pulNumber)
{
    if (nSize < 5) {
        return false;
    }
    *pulChannel = pucData[0];
    *pulNumber = (uint32_t{pucData[1]} << 24) | (uint32_t{pucData[2]} << 16) | (uint32_t{pucData[3]} << 8) |
                 uint32_t{pucData[4]};
    return true;
}

CRig* g_pRig = nullptr;

// CAN channels connected for one benchmark, disconnected at its end.
class CChannels {
public:
    explicit CChannels(uint32_t ulCount)
    {
        for (uint32_t i = 0; i < ulCount; ++i) {
            uint32_t ulChannelID = 0;
            if (!g_pRig->ConnectCan(i, &ulChannelID)) {
                m_bReady = false;
                return;
            }
            m_vecIDs.push_back(ulChannelID);
        }
    }
    ~CChannels()
    {
        for (uint32_t ulChannelID : m_vecIDs) {
            g_pRig->Disconnect(ulChannelID);
        }
    }
    CChannels(const CChannels&) = delete;
    CChannels& operator=(const CChannels&) = delete;

    bool Ready() const { return m_bReady; }
    uint32_t ID(size_t n) const { return m_vecIDs[n]; }

private:
    std::vector<uint32_t> m_vecIDs;
    bool m_bReady = true;
};

// When each tagged Write request reached the adapter, in microseconds of
// plat::GetMicroseconds; 0 while it has not.
class CRequestClock {
public:
    CRequestClock(uint32_t ulChannels, uint32_t ulPerChannel)
        : m_ulPerChannel(ulPerChannel), m_vecArrival(size_t{ulChannels} * ulPerChannel)
    {
        g_pRig->Sim().SetRequestHook([this](const kvxsim::SRequest& request, kvxsim::SReply&) {
            uint32_t ulChannel = 0;
            uint32_t ulNumber = 0;
            // The Write data: an option byte and a frame-format byte before the frame.
            if (request.ucCommand == kWriteCommand && request.vData.size() >= kWriteHead + kTagOffset &&
                GetTag(request.vData.data() + kWriteHead + kTagOffset, request.vData.size() - kWriteHead - kTagOffset,
                       &ulChannel, &ulNumber)) {
                const size_t nSlot = size_t{ulChannel} * m_ulPerChannel + ulNumber;
                if (ulNumber < m_ulPerChannel && nSlot < m_vecArrival.size()) {
                    m_vecArrival[nSlot].store(plat::GetMicroseconds(), std::memory_order_release);
                }
            }
            return false;
        });
    }
    ~CRequestClock() { g_pRig->Sim().SetRequestHook(nullptr); }
    CRequestClock(const CRequestClock&) = delete;
    CRequestClock& operator=(const CRequestClock&) = delete;

    uint64_t Arrival(uint32_t ulChannel, uint32_t ulNumber) const
    {
        return m_vecArrival[size_t{ulChannel} * m_ulPerChannel + ulNumber].load(std::memory_order_acquire);
    }
    void Clear()
    {
        for (auto& arrival : m_vecArrival) {
            arrival.store(0, std::memory_order_relaxed);
        }
    }

private:
    uint32_t m_ulPerChannel;
    std::vector<std::atomic<uint64_t>> m_vecArrival;
};

// Queues one tagged frame, retrying while the transmit ring is full or
// another thread is inside the API; answers the status that ended it.
int32_t QueueOne(uint32_t ulChannelID, uint32_t ulChannel, uint32_t ulNumber, uint64_t* pullCallTime,
                 uint64_t* pullRetries)
{
    uint8_t aucData[kFrameSize] = {0x00, 0x00, 0x07, static_cast<uint8_t>(0xE0 + ulChannel)};
    PutTag(aucData + kTagOffset, ulChannel, ulNumber);
    for (;;) {
        PASSTHRU_MSG stMsg{CAN, 0, 0, 0, 0, kFrameSize, 0, aucData, kFrameSize};
        uint32_t ulCount = 1;
        *pullCallTime = plat::GetMicroseconds();
        const int32_t lResult = g_pRig->QueueMsgs(ulChannelID, &stMsg, &ulCount);
        if (lResult != ERR_BUFFER_FULL && lResult != ERR_CONCURRENT_API_CALL) {
            return lResult;
        }
        ++*pullRetries;
        plat::YieldThread();
    }
}

bool IsFrame(const kvxsim::SCanFrame& frame, uint32_t ulChannel, uint32_t ulNumber)
{
    uint32_t ulFrameChannel = 0;
    uint32_t ulFrameNumber = 0;
    return frame.ucServerId != 0 && GetTag(frame.vData.data(), frame.vData.size(), &ulFrameChannel, &ulFrameNumber) &&
           ulFrameChannel == ulChannel && ulFrameNumber == ulNumber;
}

// Every channel queues kFramesPerChannel frames as fast as the exports take
// them (args: channels, sending threads); an iteration lasts from the first
// call until the last frame of every channel is on its bus.
void BM_QueueMsgsToBus(benchmark::State& state)
{
    const uint32_t ulChannels = static_cast<uint32_t>(state.range(0));
    const uint32_t ulThreads = static_cast<uint32_t>(state.range(1));
    if (ulThreads == 0 || (ulThreads != 1 && ulThreads % ulChannels != 0)) {
        state.SkipWithError("one thread, or a multiple of the channel count");
        return;
    }
    CChannels channels(ulChannels);
    if (!channels.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    CRequestClock clock(ulChannels, kFramesPerChannel);
    std::vector<uint64_t> vecCallTimes(size_t{ulChannels} * kFramesPerChannel);
    std::vector<uint64_t> vecLatency;
    std::atomic<uint64_t> ullRetries{0};
    std::atomic<bool> bFailed{false};
    for (auto _ : state) {
        clock.Clear();
        g_pRig->Sim().ClearCanTraffic();
        g_pRig->Sim().ClearRequests();
        const uint64_t ullStart = plat::GetMicroseconds();
        // One thread sends every channel in turn; several threads share the
        // channels evenly, each the numbers n = its place, + step, ...
        auto Send = [&](uint32_t ulThread) {
            uint64_t ullMyRetries = 0;
            const uint32_t ulPerChannel = ulThreads / ulChannels;
            const uint32_t ulFirst = ulThreads == 1 ? 0 : ulThread / ulChannels;
            const uint32_t ulStep = ulThreads == 1 ? 1 : ulPerChannel;
            for (uint32_t n = ulFirst; n < kFramesPerChannel && !bFailed; n += ulStep) {
                for (uint32_t c = 0; c < ulChannels; ++c) {
                    if (ulThreads != 1 && c != ulThread % ulChannels) {
                        continue;
                    }
                    if (QueueOne(channels.ID(c), c, n, &vecCallTimes[size_t{c} * kFramesPerChannel + n],
                                 &ullMyRetries) != STATUS_NOERROR) {
                        bFailed = true;
                    }
                }
            }
            ullRetries += ullMyRetries;
        };
        std::vector<std::thread> vecThreads;
        for (uint32_t t = 1; t < ulThreads; ++t) {
            vecThreads.emplace_back(Send, t);
        }
        Send(0);
        for (std::thread& thread : vecThreads) {
            thread.join();
        }
        // Every request has come; the frame of the last one is on its bus.
        uint32_t ulLastChannel = 0;
        uint32_t ulLastNumber = 0;
        const uint64_t ullLimit = plat::GetMicroseconds() + uint64_t{kBusWaitMs} * 1000u;
        for (uint32_t c = 0; c < ulChannels && !bFailed; ++c) {
            for (uint32_t n = 0; n < kFramesPerChannel && !bFailed; ++n) {
                while (clock.Arrival(c, n) == 0 && !bFailed) {
                    bFailed = plat::GetMicroseconds() > ullLimit;
                    plat::YieldThread();
                }
                if (clock.Arrival(c, n) >= clock.Arrival(ulLastChannel, ulLastNumber)) {
                    ulLastChannel = c;
                    ulLastNumber = n;
                }
            }
        }
        if (!bFailed && !g_pRig->Sim().WaitForCanFrame(
                            [ulLastChannel, ulLastNumber](const kvxsim::SCanFrame& frame) {
                                return IsFrame(frame, ulLastChannel, ulLastNumber);
                            },
                            kBusWaitMs)) {
            bFailed = true;
        }
        if (bFailed) {
            state.SkipWithError("a frame was refused or did not reach the bus");
            break;
        }
        state.SetIterationTime(static_cast<double>(plat::GetMicroseconds() - ullStart) / 1e6);
        for (uint32_t c = 0; c < ulChannels; ++c) {
            for (uint32_t n = 0; n < kFramesPerChannel; ++n) {
                const uint64_t ullArrival = clock.Arrival(c, n);
                const uint64_t ullCall = vecCallTimes[size_t{c} * kFramesPerChannel + n];
                vecLatency.push_back(ullArrival > ullCall ? ullArrival - ullCall : 0);
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ulChannels * kFramesPerChannel);
    state.counters["p50_us"] = Percentile(vecLatency, 50);
    state.counters["p99_us"] = Percentile(vecLatency, 99);
    state.counters["retries"] =
        benchmark::Counter(static_cast<double>(ullRetries.load()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueueMsgsToBus)
    ->ArgNames({"channels", "threads"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One frame at a time on one channel: the call, then a wait until its
// Write request reached the adapter; the time between the two, unloaded,
// and how long the call itself took.
void BM_QueueMsgsLatency(benchmark::State& state)
{
    CChannels channels(1);
    if (!channels.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    constexpr uint32_t kFrames = 1u << 20;
    CRequestClock clock(1, kFrames);
    std::vector<uint64_t> vecLatency;
    std::vector<uint64_t> vecCallDuration;
    uint64_t ullRetries = 0;
    uint32_t ulNumber = 0;
    for (auto _ : state) {
        if (ulNumber == kFrames) {
            state.SkipWithError("too many iterations");
            break;
        }
        uint64_t ullCall = 0;
        if (QueueOne(channels.ID(0), 0, ulNumber, &ullCall, &ullRetries) != STATUS_NOERROR) {
            state.SkipWithError("queue failed");
            break;
        }
        vecCallDuration.push_back(plat::GetMicroseconds() - ullCall);
        const uint64_t ullLimit = ullCall + uint64_t{kBusWaitMs} * 1000u;
        uint64_t ullArrival = 0;
        while ((ullArrival = clock.Arrival(0, ulNumber)) == 0 && plat::GetMicroseconds() < ullLimit) {
            plat::YieldThread();
        }
        if (ullArrival == 0) {
            state.SkipWithError("the request did not come");
            break;
        }
        vecLatency.push_back(ullArrival > ullCall ? ullArrival - ullCall : 0);
        ++ulNumber;
    }
    state.counters["p50_us"] = Percentile(vecLatency, 50);
    state.counters["p99_us"] = Percentile(vecLatency, 99);
    state.counters["max_us"] = Percentile(vecLatency, 100);
    // The export's own share: the call until it returned.
    state.counters["call_p50_us"] = Percentile(vecCallDuration, 50);
}
BENCHMARK(BM_QueueMsgsLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Vehicle frames injected on the bus of one channel at a steady rate (arg:
// frames per second, 0: as fast as the simulator sends them), read with
// PassThruReadMsgs in batches of up to 32 by a second thread. An iteration
// lasts from the first injection until the reader has every frame or gives
// up; frames that never came are counted as lost.
void BM_VehicleFramesToReadMsgs(benchmark::State& state)
{
    const uint64_t ullRate = static_cast<uint64_t>(state.range(0));
    constexpr uint32_t kFrames = 20000;
    constexpr uint32_t kBatch = 32;
    constexpr uint32_t kReadWaitMs = 500;
    CChannels channels(1);
    if (!channels.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    uint64_t ullLost = 0;
    uint64_t ullOutOfOrder = 0;
    uint64_t ullReceived = 0;
    for (auto _ : state) {
        g_pRig->Sim().ClearCanTraffic();
        std::atomic<uint32_t> ulInjected{0};
        uint32_t ulGot = 0;
        uint32_t ulNext = 0;
        std::thread reader([&] {
            std::vector<uint8_t> vecBuffers(size_t{kBatch} * kFrameSize);
            PASSTHRU_MSG astMsgs[kBatch];
            for (;;) {
                for (uint32_t i = 0; i < kBatch; ++i) {
                    astMsgs[i] = PASSTHRU_MSG{0, 0, 0, 0, 0, 0, 0, &vecBuffers[size_t{i} * kFrameSize], kFrameSize};
                }
                uint32_t ulCount = kBatch;
                const int32_t lResult = g_pRig->ReadMsgs(channels.ID(0), astMsgs, &ulCount, kReadWaitMs);
                for (uint32_t i = 0; i < ulCount; ++i) {
                    uint32_t ulChannel = 0;
                    uint32_t ulNumber = 0;
                    if (GetTag(astMsgs[i].pucDataBuffer + kTagOffset, astMsgs[i].ulDataSize - kTagOffset, &ulChannel,
                               &ulNumber)) {
                        ullOutOfOrder += ulNumber != ulNext ? 1u : 0u;
                        ulNext = ulNumber + 1;
                        ++ulGot;
                    }
                }
                if (ulGot >= kFrames) {
                    break;
                }
                // Nothing for a whole wait after the last injection: the rest is lost.
                if (ulCount == 0 && lResult != ERR_CONCURRENT_API_CALL && ulInjected.load() == kFrames) {
                    break;
                }
            }
        });
        const uint64_t ullStart = plat::GetMicroseconds();
        kvxsim::SCanFrame frame;
        frame.ulId = 0x7E8;
        frame.vData.assign(8, 0);
        for (uint32_t n = 0; n < kFrames; ++n) {
            if (ullRate != 0) {
                const uint64_t ullDue = ullStart + uint64_t{n} * 1000000u / ullRate;
                while (plat::GetMicroseconds() < ullDue) {
                    plat::YieldThread();
                }
            }
            PutTag(frame.vData.data(), 0, n);
            if (!g_pRig->Sim().InjectCanFrame(frame)) {
                state.SkipWithError("inject failed");
                break;
            }
            ulInjected = n + 1;
        }
        reader.join();
        // The reader's last empty wait is not part of the transfer.
        const uint64_t ullEnd = plat::GetMicroseconds();
        const uint64_t ullIdle = ulGot < kFrames ? uint64_t{kReadWaitMs} * 1000u : 0u;
        state.SetIterationTime(static_cast<double>(ullEnd - ullStart - std::min(ullIdle, ullEnd - ullStart)) / 1e6);
        ullLost += kFrames - std::min(ulGot, kFrames);
        ullReceived += ulGot;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ullReceived));
    state.counters["lost"] = benchmark::Counter(static_cast<double>(ullLost), benchmark::Counter::kAvgIterations);
    state.counters["out_of_order"] =
        benchmark::Counter(static_cast<double>(ullOutOfOrder), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VehicleFramesToReadMsgs)
    ->ArgName("rate")
    ->Arg(20000)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A reader blocked in PassThruReadMsgs for kIdleReadMs on a quiet bus: the
// processor time of its thread and of the whole process (the library's and
// the simulator's threads included) as a share of one core.
void BM_IdleReader(benchmark::State& state)
{
    CChannels channels(1);
    if (!channels.Ready()) {
        state.SkipWithError("connect failed");
        return;
    }
    double dThreadShare = 0.0;
    double dProcessShare = 0.0;
    for (auto _ : state) {
        uint64_t ullThreadCpu = 0;
        int32_t lResult = STATUS_NOERROR;
        const uint64_t ullProcessCpu = plat::GetProcessCpuMicroseconds();
        const uint64_t ullStart = plat::GetMicroseconds();
        std::thread reader([&] {
            uint8_t aucData[kFrameSize];
            PASSTHRU_MSG stMsg{0, 0, 0, 0, 0, 0, 0, aucData, kFrameSize};
            uint32_t ulCount = 1;
            const uint64_t ullBefore = plat::GetThreadCpuMicroseconds();
            lResult = g_pRig->ReadMsgs(channels.ID(0), &stMsg, &ulCount, kIdleReadMs);
            ullThreadCpu = plat::GetThreadCpuMicroseconds() - ullBefore;
        });
        reader.join();
        const double dWall = static_cast<double>(plat::GetMicroseconds() - ullStart);
        if (lResult != ERR_BUFFER_EMPTY && lResult != ERR_TIMEOUT) {
            state.SkipWithError("the quiet read did not time out");
            break;
        }
        dThreadShare = 100.0 * static_cast<double>(ullThreadCpu) / dWall;
        dProcessShare = 100.0 * static_cast<double>(plat::GetProcessCpuMicroseconds() - ullProcessCpu) / dWall;
    }
    state.counters["reader_cpu_pct"] = dThreadShare;
    state.counters["process_cpu_pct"] = dProcessShare;
}
BENCHMARK(BM_IdleReader)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CRig rig;
    if (!rig.Open()) {
        rig.Close();
        return 1;
    }
    g_pRig = &rig;
    benchmark::RunSpecifiedBenchmarks();
    g_pRig = nullptr;
    rig.Close();
    benchmark::Shutdown();
    return 0;
}
