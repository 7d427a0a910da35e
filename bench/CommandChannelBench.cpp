// Round trips of the firmware command channel over loopback: the driver
// connected to the adapter simulator's command channel, registered, with a
// CAN server open.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "sim/AdapterSim.h"

namespace {

constexpr uint8_t kCanServerType = 4;
constexpr uint8_t kCanChannel = 1;
constexpr uint8_t kSubFirmwareVersion = 5;
// CAN Initialize: three zero bytes, the flag byte (0: 11-bit ids) and the
// bit rate, big-endian (500 kbit/s).
constexpr uint8_t kCanInitialize[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xA1, 0x20};
constexpr uint8_t kNoWaitBit = 0x80;
constexpr uint32_t kNoWaitBatch = 64;
constexpr uint32_t kDrainWaitMs = 5000;

// Traffic and adapter requests are left unanswered.
bool IgnoreTraffic(void*, uint8_t, uint8_t, uint8_t*, uint16_t, uint8_t*, uint16_t*)
{
    return false;
}

// The simulator, the driver connected to it and registered, and a CAN
// server; everything is closed again when it goes out of scope.
struct SLoopback {
    kvxsim::CAdapterSim sim;
    XRB_Driver driver;
    uint8_t ucCanServer = 0;
    bool bReady = false;

    SLoopback()
    {
        const uint16_t usPort = sim.OpenCommandChannel();
        if (usPort == 0 || driver.Open(&IgnoreTraffic, nullptr, usPort, XRB_DEFAULT_CAPACITY, XRB_DEFAULT_CAPACITY,
                                       nullptr) != XRB_OK) {
            return;
        }
        if (!sim.WaitForHostConnection(3000)) {
            return;
        }
        uint8_t aucReply[64] = {};
        uint16_t usLength = sizeof(aucReply);
        if (driver.XRB_Server_Register(aucReply, &usLength) != XRB_OK || usLength < 1) {
            return;
        }
        driver.SetClientId(aucReply[0]);
        const uint8_t aucOpen[] = {kCanServerType, kCanChannel, 1};
        usLength = sizeof(aucReply);
        if (driver.XRB_Server_Open(aucOpen, sizeof(aucOpen), aucReply, &usLength) != XRB_OK || usLength < 1) {
            return;
        }
        ucCanServer = aucReply[0];
        // The adapter takes no Write on a server before its Initialize.
        usLength = sizeof(aucReply);
        if (driver.XRB_Server_CAN_Initialize(ucCanServer, kCanInitialize, sizeof(kCanInitialize), aucReply,
                                             &usLength) != XRB_OK) {
            return;
        }
        bReady = true;
    }
    ~SLoopback()
    {
        if (driver.IsOpen()) {
            driver.Close();
        }
        sim.Stop();
    }
    SLoopback(const SLoopback&) = delete;
    SLoopback& operator=(const SLoopback&) = delete;

    // Waits (bounded) until every no-wait request has its answer.
    bool Drain()
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainWaitMs);
        while (driver.OutstandingNoWait() != 0) {
            if (std::chrono::steady_clock::now() > tEnd) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// A CAN Write request: the request byte (bit 7: no individual wait), the
// frame's flag byte (0: 11-bit id), four id bytes, eight data bytes.
struct SCanWrite {
    uint8_t aucData[14] = {0x00, 0x00, 0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
};

// System-manager IO_Control, firmware version: request out, reply back.
void BM_SysMngrFirmwareVersion(benchmark::State& state)
{
    SLoopback rig;
    if (!rig.bReady) {
        state.SkipWithError("simulator connection failed");
        return;
    }
    const uint8_t aucRequest[] = {kSubFirmwareVersion};
    uint8_t aucReply[64];
    for (auto _ : state) {
        uint16_t usLength = sizeof(aucReply);
        if (rig.driver.SendAndWait(5, 6, XRB_SYSTEM_MANAGER_ID, aucRequest, sizeof(aucRequest), aucReply, &usLength,
                                   3000, true) != XRB_OK ||
            usLength < 1) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(aucReply[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SysMngrFirmwareVersion)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A CAN Write of 8 data bytes that waits for the adapter's answer.
void BM_CanWriteWait(benchmark::State& state)
{
    SLoopback rig;
    if (!rig.bReady) {
        state.SkipWithError("simulator connection failed");
        return;
    }
    SCanWrite write;
    uint8_t aucReply[64];
    for (auto _ : state) {
        uint16_t usLength = sizeof(aucReply);
        if (rig.driver.XRB_Server_CAN_Write(rig.ucCanServer, write.aucData, sizeof(write.aucData), aucReply,
                                            &usLength) != XRB_OK) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanWriteWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

// CAN Writes with the no-wait bit, in batches of 64: at most ten are
// unanswered at once, so the sender paces itself on the answers. A batch
// ends when every answer is in.
void BM_CanWriteNoWait(benchmark::State& state)
{
    SLoopback rig;
    if (!rig.bReady) {
        state.SkipWithError("simulator connection failed");
        return;
    }
    SCanWrite write;
    write.aucData[0] = kNoWaitBit;
    uint8_t aucReply[64];
    for (auto _ : state) {
        bool bFailed = false;
        for (uint32_t i = 0; i < kNoWaitBatch && !bFailed; ++i) {
            uint16_t usLength = sizeof(aucReply);
            bFailed = rig.driver.XRB_Server_CAN_Write(rig.ucCanServer, write.aucData, sizeof(write.aucData), aucReply,
                                                      &usLength) != XRB_OK;
        }
        if (bFailed || !rig.Drain()) {
            state.SkipWithError("no-wait write failed or was not answered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kNoWaitBatch);
}
BENCHMARK(BM_CanWriteNoWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
