// UDS exchanges through an ISO 15765 logical channel of the built
// libpassbridge.so, loaded by path as an application loads it, against the
// adapter simulator of this process on loopback and its engine controller
// (requests to 0x7E0, answers from 0x7E8):
//  - BM_UdsExchange/request_bytes:N — one request of N bytes queued with
//    PassThruQueueMsgs, then PassThruReadMsgs until the controller's answer
//    is read. N = 2 is TesterPresent (single frames both ways); N = 4095 is a
//    WriteDataByIdentifier of 4092 data bytes (a first frame and 584
//    consecutive frames under the controller's flow control), answered by a
//    single frame.
//
// Where the time goes, per exchange, from the simulated bus's time stamps
// (the same clock as the bench's):
//   host_tx   the call until the request's first frame is on the bus: the
//             library, the command channel, the adapter's request handling;
//   bus       the request's first frame until the answer's last frame: the
//             simulated firmware's segmentation and the controller;
//   host_rx   the answer's last frame until PassThruReadMsgs returned it: the
//             adapter's receive event, the library's receive thread, the
//             channel's queue and the read.
// host = host_tx + host_rx is the share of the PC side (with the simulated
// adapter's own request and event handling in it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ExportRig.h"
#include "common/J2534Defs.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"

namespace {

using benchrig::CRig;
using benchrig::Percentile;

constexpr uint32_t kRequestId = 0x7E0;
constexpr uint32_t kAnswerId = 0x7E8;
constexpr uint32_t kAnswerWaitMs = 5000;
constexpr uint8_t kPositiveAnswer = 0x40;
// The identifier that the long requests write.
constexpr uint8_t kWriteDidHigh = 0xF1;
constexpr uint8_t kWriteDidLow = 0xB0;

CRig* g_pRig = nullptr;

// The request of an exchange: the CAN id, then the UDS bytes.
std::vector<uint8_t> Request(size_t nBytes)
{
    std::vector<uint8_t> vecData = {static_cast<uint8_t>(kRequestId >> 24), static_cast<uint8_t>(kRequestId >> 16),
                                    static_cast<uint8_t>(kRequestId >> 8), static_cast<uint8_t>(kRequestId)};
    if (nBytes <= 2) {
        vecData.insert(vecData.end(), {0x3E, 0x00});
        return vecData;
    }
    vecData.insert(vecData.end(), {0x2E, kWriteDidHigh, kWriteDidLow});
    for (size_t i = 3; i < nBytes; ++i) {
        vecData.push_back(static_cast<uint8_t>(i));
    }
    return vecData;
}

// A CAN channel on pins 6/14 at 500 kbit/s with one ISO 15765 logical
// channel to the engine controller; closed at the end of the benchmark.
class CUdsChannel {
public:
    CUdsChannel()
    {
        uint32_t aulPins[2] = {6, 14};
        RESOURCE_STRUCT stResource{1, 2, aulPins};
        if (g_pRig->Connect(g_pRig->DeviceID(), CAN, 0, 500000, stResource, &m_ulCanID) != STATUS_NOERROR) {
            std::fprintf(stderr, "connect: %s\n", g_pRig->LastError().c_str());
            return;
        }
        m_bCan = true;
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
        for (int i = 0; i < 4; ++i) {
            stDescriptor.aucLocalAddress[i] = static_cast<uint8_t>(kAnswerId >> (24 - 8 * i));
            stDescriptor.aucRemoteAddress[i] = static_cast<uint8_t>(kRequestId >> (24 - 8 * i));
        }
        if (g_pRig->LogicalConnect == nullptr ||
            g_pRig->LogicalConnect(m_ulCanID, ISO15765_LOGICAL, 0, &stDescriptor, &m_ulLogicalID) != STATUS_NOERROR) {
            std::fprintf(stderr, "logical connect: %s\n", g_pRig->LastError().c_str());
            return;
        }
        m_bReady = true;
    }
    ~CUdsChannel()
    {
        if (m_bReady) {
            g_pRig->LogicalDisconnect(m_ulLogicalID);
        }
        if (m_bCan) {
            g_pRig->Disconnect(m_ulCanID);
        }
    }
    CUdsChannel(const CUdsChannel&) = delete;
    CUdsChannel& operator=(const CUdsChannel&) = delete;

    bool Ready() const { return m_bReady; }
    uint32_t ID() const { return m_ulLogicalID; }

private:
    uint32_t m_ulCanID = 0;
    uint32_t m_ulLogicalID = 0;
    bool m_bCan = false;
    bool m_bReady = false;
};

// Reads until the controller's positive answer to ucService comes; false on
// a failed read or when none came in time.
bool ReadAnswer(uint32_t ulChannelID, uint8_t ucService, std::vector<uint8_t>& vecBuffer)
{
    const uint64_t ullEnd = plat::GetTickCount64() + kAnswerWaitMs;
    while (plat::GetTickCount64() < ullEnd) {
        PASSTHRU_MSG stMsg{
            ISO15765_LOGICAL, 0, 0, 0, 0, 0, 0, vecBuffer.data(), static_cast<uint32_t>(vecBuffer.size())};
        uint32_t ulCount = 1;
        const int32_t lResult = g_pRig->ReadMsgs(ulChannelID, &stMsg, &ulCount, kAnswerWaitMs);
        if (lResult == ERR_BUFFER_EMPTY || lResult == ERR_TIMEOUT) {
            continue;
        }
        if (lResult != STATUS_NOERROR) {
            return false;
        }
        if (ulCount == 1 && (stMsg.ulRxStatus & TX_MSG_TYPE) == 0 && stMsg.ulDataSize > 4 &&
            vecBuffer[4] == (ucService | kPositiveAnswer)) {
            return true;
        }
    }
    return false;
}

void BM_UdsExchange(benchmark::State& state)
{
    const size_t nRequestBytes = static_cast<size_t>(state.range(0));
    CUdsChannel channel;
    if (!channel.Ready()) {
        state.SkipWithError("no ISO 15765 logical channel");
        return;
    }
    std::vector<uint8_t> vecRequest = Request(nRequestBytes);
    const uint8_t ucService = vecRequest[4];
    std::vector<uint8_t> vecBuffer(4200);
    std::vector<uint64_t> vecTotal;
    std::vector<uint64_t> vecHostTx;
    std::vector<uint64_t> vecBus;
    std::vector<uint64_t> vecHostRx;
    kvxsim::CAdapterSim& sim = g_pRig->Sim();
    for (auto _ : state) {
        sim.ClearCanTraffic();
        PASSTHRU_MSG stMsg{ISO15765_LOGICAL,
                           0,
                           0,
                           ISO15765_FRAME_PAD,
                           0,
                           static_cast<uint32_t>(vecRequest.size()),
                           0,
                           vecRequest.data(),
                           static_cast<uint32_t>(vecRequest.size())};
        uint32_t ulCount = 1;
        const uint64_t ullStart = plat::GetMicroseconds();
        if (g_pRig->QueueMsgs(channel.ID(), &stMsg, &ulCount) != STATUS_NOERROR) {
            state.SkipWithError(g_pRig->LastError().c_str());
            return;
        }
        if (!ReadAnswer(channel.ID(), ucService, vecBuffer)) {
            state.SkipWithError("no answer from the engine controller");
            return;
        }
        const uint64_t ullEnd = plat::GetMicroseconds();
        // The bus's time stamps are the low 32 bits of the same clock.
        const uint32_t ulStart = static_cast<uint32_t>(ullStart);
        const uint32_t ulEnd = static_cast<uint32_t>(ullEnd);
        uint32_t ulFirstRequest = 0;
        uint32_t ulLastAnswer = 0;
        bool bRequestSeen = false;
        bool bAnswerSeen = false;
        for (const kvxsim::SCanFrame& frame : sim.CanTraffic()) {
            if (frame.ulId == kRequestId && !bRequestSeen) {
                ulFirstRequest = frame.ulTimeStamp;
                bRequestSeen = true;
            } else if (frame.ulId == kAnswerId && frame.ucServerId == 0 && !frame.vData.empty() &&
                       (frame.vData[0] & 0xF0) != 0x30) {
                ulLastAnswer = frame.ulTimeStamp;
                bAnswerSeen = true;
            }
        }
        vecTotal.push_back(ullEnd - ullStart);
        if (bRequestSeen && bAnswerSeen) {
            vecHostTx.push_back(ulFirstRequest - ulStart);
            vecBus.push_back(ulLastAnswer - ulFirstRequest);
            vecHostRx.push_back(ulEnd - ulLastAnswer);
        }
    }
    std::vector<uint64_t> vecHost;
    for (size_t i = 0; i < vecHostTx.size(); ++i) {
        vecHost.push_back(vecHostTx[i] + vecHostRx[i]);
    }
    state.counters["p50_us"] = Percentile(vecTotal, 50);
    state.counters["p99_us"] = Percentile(vecTotal, 99);
    state.counters["host_p50_us"] = Percentile(vecHost, 50);
    state.counters["host_p99_us"] = Percentile(vecHost, 99);
    state.counters["host_tx_p50_us"] = Percentile(vecHostTx, 50);
    state.counters["bus_p50_us"] = Percentile(vecBus, 50);
    state.counters["host_rx_p50_us"] = Percentile(vecHostRx, 50);
}
BENCHMARK(BM_UdsExchange)->ArgName("request_bytes")->Arg(2)->Arg(4095)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
    rig.Sim().SetUdsNode();
    g_pRig = &rig;
    benchmark::RunSpecifiedBenchmarks();
    g_pRig = nullptr;
    rig.Close();
    benchmark::Shutdown();
    return 0;
}
