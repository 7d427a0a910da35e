// CAN messages through the exports of the built libfleetbridge.so, loaded by
// path as an RP1210 application loads it, against the adapter simulator of
// this process on loopback, with one client "CAN:Channel=1,Baud=500" whose
// filters pass every frame:
//  - RP1210_SendMessage, one message a call: messages per second until the
//    last frame is on the simulated bus;
//  - vehicle frames injected on the bus, read with RP1210_ReadMessage by a
//    second thread: messages per second and messages lost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/FrameTag.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"

namespace {

using FnClientConnect = int16_t (*)(void*, int16_t, char*, int32_t, int32_t, int16_t);
using FnClientDisconnect = int16_t (*)(int16_t);
using FnSendMessage = int16_t (*)(int16_t, char*, int16_t, int16_t, int16_t);
using FnReadMessage = int16_t (*)(int16_t, char*, int16_t, int16_t);
using FnSendCommand = int16_t (*)(int16_t, int16_t, char*, int16_t);

constexpr int16_t kNoErrors = 0;
constexpr int16_t kTxQueueFull = 137;  // ERR_TX_QUEUE_FULL
constexpr int16_t kLastClientId = 127;
constexpr int16_t kSetAllFiltersToPass = 3;

// Messages sent in one iteration, and vehicle frames injected in one.
constexpr uint32_t kTxMessages = 4000;
constexpr uint32_t kRxFrames = 4000;
constexpr uint32_t kBusWaitMs = 20000;
// How long the reader goes on after the last injection without a message.
constexpr uint32_t kReadIdleMs = 500;

// An 11-bit message 0x7E0 in the send layout (type, two identifier bytes,
// eight data bytes) whose first four data bytes carry its number.
constexpr size_t kSendTagOffset = 3;
constexpr size_t kSendSize = 11;
// A read record: time stamp (4), type, two identifier bytes, then the data.
constexpr size_t kReadTagOffset = 7;
constexpr int16_t kReadBufferSize = 64;

// The simulator with one USB adapter, the process's settings pointed into a
// folder of its own whose Windows folder holds the vendor INI, the library
// loaded and one client connected; made for each benchmark.
class CRig {
public:
    CRig()
    {
        m_path = std::filesystem::temp_directory_path() / ("kvx-fbbench-" + std::to_string(plat::GetProcessId()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "registry");
        std::filesystem::create_directories(m_path / "windows");
        plat::SetSetting("KVX_REGISTRY_ROOT", (m_path / "registry").string());
        plat::SetSetting("KVX_WINDOWS_DIR", (m_path / "windows").string());
        plat::SetSetting("KVX_IPC_NAMESPACE", "fbbench-" + std::to_string(plat::GetProcessId()));
        if (!plat::WriteProfileText("VendorInformation", "DebugFile", "", "Fleetbridge.ini") ||
            !plat::WriteProfileText("VendorInformation", "DebugLevel", "0", "Fleetbridge.ini")) {
            return;
        }
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        if (!kvxsim::ParseAdapterList("usb:COM5", vecAdapters) || !m_sim.Start(0)) {
            return;
        }
        m_sim.SetAdapters(vecAdapters);
        plat::SetSetting("KVX_ROUTER_PORT", std::to_string(m_sim.ControlPort()));
        if (!m_library.Load(FLEETBRIDGE_PATH)) {
            std::fprintf(stderr, "rig: %s\n", m_library.Error().c_str());
            return;
        }
        const auto pfnConnect = Export<FnClientConnect>("RP1210_ClientConnect");
        m_pfnDisconnect = Export<FnClientDisconnect>("RP1210_ClientDisconnect");
        m_pfnSend = Export<FnSendMessage>("RP1210_SendMessage");
        m_pfnRead = Export<FnReadMessage>("RP1210_ReadMessage");
        const auto pfnCommand = Export<FnSendCommand>("RP1210_SendCommand");
        if (!pfnConnect || !m_pfnDisconnect || !m_pfnSend || !m_pfnRead || !pfnCommand) {
            return;
        }
        char szProtocol[] = "CAN:Channel=1,Baud=500";
        m_nClient = pfnConnect(nullptr, 1, szProtocol, 0, 0, 0);
        if (m_nClient < 0 || m_nClient > kLastClientId) {
            std::fprintf(stderr, "rig: RP1210_ClientConnect answered %d\n", m_nClient);
            return;
        }
        m_bReady = pfnCommand(kSetAllFiltersToPass, m_nClient, nullptr, 0) == kNoErrors;
    }
    ~CRig()
    {
        if (m_nClient >= 0 && m_nClient <= kLastClientId) {
            m_pfnDisconnect(m_nClient);
        }
        m_library.Unload();
        m_sim.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CRig(const CRig&) = delete;
    CRig& operator=(const CRig&) = delete;

    bool Ready() const { return m_bReady; }
    kvxsim::CAdapterSim& Sim() { return m_sim; }
    int16_t Send(uint8_t* pucMessage, int16_t nSize) const
    {
        return m_pfnSend(m_nClient, reinterpret_cast<char*>(pucMessage), nSize, 0, 0);
    }
    int16_t Read(uint8_t* pucRecord, int16_t nSize) const
    {
        return m_pfnRead(m_nClient, reinterpret_cast<char*>(pucRecord), nSize, 0);
    }

private:
    template <typename Fn>
    Fn Export(const char* pszName) const
    {
        return reinterpret_cast<Fn>(m_library.Symbol(pszName));
    }

    std::filesystem::path m_path;
    kvxsim::CAdapterSim m_sim;
    plat::CLibrary m_library;
    FnClientDisconnect m_pfnDisconnect = nullptr;
    FnSendMessage m_pfnSend = nullptr;
    FnReadMessage m_pfnRead = nullptr;
    int16_t m_nClient = -1;
    bool m_bReady = false;
};

bool IsOwnFrame(const kvxsim::SCanFrame& frame, uint32_t ulNumber)
{
    return frame.ucServerId != 0 && frame.ulId == 0x7E0 && frame.vData.size() >= 4 &&
           GetTag(frame.vData.data()) == ulNumber;
}

// kTxMessages messages, one a call to RP1210_SendMessage (a full transmit
// queue, ERR_TX_QUEUE_FULL, is retried). An iteration lasts from the first
// call until the last frame is on the simulated bus; items_per_second is
// messages per second.
void BM_FleetbridgeSendMessageToBus(benchmark::State& state)
{
    CRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the rig could not connect a client");
        return;
    }
    uint8_t aucMessage[kSendSize] = {0x00, 0x07, 0xE0, 0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A};
    uint64_t ullRetries = 0;
    for (auto _ : state) {
        rig.Sim().ClearCanTraffic();
        const uint64_t ullStart = plat::GetMicroseconds();
        bool bFailed = false;
        for (uint32_t n = 0; n < kTxMessages && !bFailed; ++n) {
            PutTag(aucMessage + kSendTagOffset, n);
            for (;;) {
                const int16_t nCode = rig.Send(aucMessage, static_cast<int16_t>(sizeof(aucMessage)));
                if (nCode == kNoErrors) {
                    break;
                }
                if (nCode != kTxQueueFull) {
                    std::fprintf(stderr, "RP1210_SendMessage answered %d\n", nCode);
                    bFailed = true;
                    break;
                }
                ++ullRetries;
                plat::YieldThread();
            }
        }
        const uint32_t ulLast = kTxMessages - 1;
        if (bFailed || !rig.Sim().WaitForCanFrame(
                           [ulLast](const kvxsim::SCanFrame& f) { return IsOwnFrame(f, ulLast); }, kBusWaitMs)) {
            state.SkipWithError("a send failed or its frame did not reach the bus");
            break;
        }
        state.SetIterationTime(static_cast<double>(plat::GetMicroseconds() - ullStart) / 1e6);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTxMessages);
    state.counters["retries"] = benchmark::Counter(static_cast<double>(ullRetries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FleetbridgeSendMessageToBus)->UseManualTime()->Unit(benchmark::kMillisecond);

// kRxFrames vehicle frames 0x7E8, numbered in their data, injected as fast
// as the simulator takes them while a second thread reads them with
// RP1210_ReadMessage (not blocking, yielding when the queue is empty). An
// iteration lasts from the first injection until the reader has every
// message or has seen none for kReadIdleMs after the last injection (that
// wait not counted). items_per_second is messages read per second; lost and
// out_of_order should be 0.
void BM_FleetbridgeBusFramesToReadMessage(benchmark::State& state)
{
    CRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the rig could not connect a client");
        return;
    }
    uint64_t ullRead = 0;
    uint64_t ullLost = 0;
    uint64_t ullOutOfOrder = 0;
    for (auto _ : state) {
        // Whatever an earlier iteration left in the queue.
        uint8_t aucDrain[kReadBufferSize];
        while (rig.Read(aucDrain, kReadBufferSize) > 0) {
        }
        std::atomic<bool> bInjected{false};
        uint32_t ulGot = 0;
        uint32_t ulNext = 0;
        uint32_t ulOutOfOrder = 0;
        uint64_t ullLastRead = 0;
        std::thread reader([&] {
            uint8_t aucRecord[kReadBufferSize];
            uint64_t ullIdleSince = 0;
            while (ulGot < kRxFrames) {
                const int16_t nRead = rig.Read(aucRecord, kReadBufferSize);
                if (nRead > static_cast<int16_t>(kReadTagOffset + 4)) {
                    const uint32_t ulNumber = GetTag(aucRecord + kReadTagOffset);
                    ulOutOfOrder += ulNumber != ulNext ? 1u : 0u;
                    ulNext = ulNumber + 1;
                    ++ulGot;
                    ullLastRead = plat::GetMicroseconds();
                    ullIdleSince = 0;
                    continue;
                }
                if (nRead < 0) {
                    break;
                }
                if (bInjected.load()) {
                    const uint64_t ullNow = plat::GetMicroseconds();
                    ullIdleSince = ullIdleSince == 0 ? ullNow : ullIdleSince;
                    if (ullNow - ullIdleSince > uint64_t{kReadIdleMs} * 1000u) {
                        break;
                    }
                }
                plat::YieldThread();
            }
        });
        const uint64_t ullStart = plat::GetMicroseconds();
        kvxsim::SCanFrame frame;
        frame.ulId = 0x7E8;
        frame.vData.assign(8, 0);
        bool bInjectedAll = true;
        for (uint32_t n = 0; n < kRxFrames && bInjectedAll; ++n) {
            PutTag(frame.vData.data(), n);
            bInjectedAll = rig.Sim().InjectCanFrame(frame);
        }
        bInjected = true;
        reader.join();
        const uint64_t ullEnd = ulGot < kRxFrames ? std::max(ullLastRead, ullStart) : plat::GetMicroseconds();
        state.SetIterationTime(static_cast<double>(ullEnd - ullStart) / 1e6);
        if (!bInjectedAll) {
            state.SkipWithError("inject failed");
            break;
        }
        ullRead += ulGot;
        ullLost += kRxFrames - ulGot;
        ullOutOfOrder += ulOutOfOrder;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ullRead));
    state.counters["lost"] = benchmark::Counter(static_cast<double>(ullLost), benchmark::Counter::kAvgIterations);
    state.counters["out_of_order"] =
        benchmark::Counter(static_cast<double>(ullOutOfOrder), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FleetbridgeBusFramesToReadMessage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
