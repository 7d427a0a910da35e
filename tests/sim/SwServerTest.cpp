// The single-wire servers of the simulated firmware, watched from the bus:
// the ISO 15765 server on the single wire carries segmented exchanges and
// high-voltage frames, and a speed switch of either single-wire server
// moves the whole wire.
#include <gtest/gtest.h>

#include <vector>

#include "CanHost.h"
#include "sim/AdapterSim.h"
#include "sim/CanBus.h"

namespace {

using simtest::Be32;
using simtest::Bytes;
using simtest::Cat;
using simtest::kInitialize;
using simtest::kIoControl;
using simtest::kStartFilter;
using simtest::kWrite;

constexpr uint8_t kTypeSwCan = 3;
constexpr uint8_t kTypeSwIso15765 = 7;
constexpr uint8_t kSubRate = 1;
constexpr uint32_t kRateQuery = 0xFFFFFFFF;
constexpr uint32_t kTesterId = 0x7E0;
constexpr uint32_t kEcuId = 0x7E8;
constexpr uint8_t kIsoWriteHighVoltage = 0x08;  // ISO 15765 Write byte 1
constexpr uint8_t kRecordHighVoltage = 0x80;    // ISO 15765 record flags
const kvxsim::SCanPort kSingleWire(0, 1, 0);

Bytes Pattern(size_t nSize)
{
    Bytes v;
    for (size_t i = 0; i < nSize; ++i) {
        v.push_back(static_cast<uint8_t>(i * 7));
    }
    return v;
}

class SwServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.Connect();
        m_sim.SetUdsNode();
        m_ucIso = m_host.Open(kTypeSwIso15765, 1);
        m_host.Ok(kInitialize, m_ucIso, simtest::InitData(0, 33333));
        // A flow-control filter for the engine controller: receive on 0x7E8,
        // flow control and requests on 0x7E0.
        m_host.Ok(kStartFilter, m_ucIso, Cat(Cat(Cat({3, 0, 0, 4}, Be32(kEcuId)), Bytes(4, 0xFF)), Be32(kTesterId)));
    }
    // The records of the ISO 15765 server's events until one passes fnDone.
    template <class FnDone>
    bool WaitRecord(FnDone fnDone, simtest::SIsoRecord* pRecord)
    {
        for (;;) {
            Bytes vEvent;
            if (!m_host.WaitEvent(m_ucIso, vEvent)) {
                return false;
            }
            for (const simtest::SIsoRecord& record : simtest::CCanHost::DecodeIso(vEvent)) {
                if (fnDone(record)) {
                    *pRecord = record;
                    return true;
                }
            }
        }
    }
    uint32_t RateOf(uint8_t ucType)
    {
        const uint8_t ucServer = m_host.Open(ucType, 1);
        const Bytes vReply = m_host.Ok(kInitialize, ucServer, simtest::InitData(0, kRateQuery));
        return vReply.size() == 4 ? simtest::GetBe32(vReply, 0) : 0;
    }

    kvxsim::CAdapterSim m_sim;
    simtest::CCanHost m_host{m_sim, 0};
    uint8_t m_ucIso = 0;
};

TEST_F(SwServerTest, SegmentedExchangeWithTheEngineControllerRunsOnTheSingleWire)
{
    const Bytes vData = Pattern(40);
    for (const Bytes& vRequest : {Cat({0x2E, 0x01, 0x02}, vData), Bytes{0x22, 0x01, 0x02}}) {
        const size_t nFrom = m_sim.CanTraffic().size();
        m_host.Ok(kWrite, m_ucIso, Cat(Cat({0, 0, 1}, Be32(kTesterId)), vRequest));
        simtest::SIsoRecord answer;
        ASSERT_TRUE(WaitRecord(
            [](const simtest::SIsoRecord& record) { return record.ucKind == 1 && (record.ucFlags & 0x63) == 0; },
            &answer));
        const Bytes vExpected = vRequest[0] == 0x2E ? Bytes{0x6E, 0x01, 0x02} : Cat({0x62, 0x01, 0x02}, vData);
        EXPECT_EQ(answer.vBytes, Cat(Be32(kEcuId), vExpected));
        size_t nFrames = 0;
        for (const kvxsim::SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom) {
                EXPECT_EQ(frame.port.ucPinA, 1u) << "on the single wire";
                ++nFrames;
            }
        }
        EXPECT_GT(nFrames, 4u) << "first frame, flow control and consecutive frames";
    }
}

TEST_F(SwServerTest, HighVoltageFramesGoOutAndComeInMarked)
{
    // A wake-up single frame, sent at high voltage without a link.
    const size_t nFrom = m_sim.CanTraffic().size();
    m_host.Ok(kWrite, m_ucIso, Cat(Cat({0, kIsoWriteHighVoltage, 1}, Be32(0x621)), {0x3E, 0x80}));
    m_host.Sync();
    bool bSeen = false;
    for (const kvxsim::SCanFrame& frame : m_sim.CanTraffic()) {
        bSeen = bSeen || (frame.nIndex >= nFrom && frame.ulId == 0x621 && frame.bHighVoltage);
    }
    EXPECT_TRUE(bSeen);

    // A high-voltage frame of another node reaches the host as a raw frame
    // once a pass filter (and mixed format) lets raw frames through.
    m_host.Ok(kIoControl, m_ucIso, {0x0A, 1});
    m_host.Ok(kStartFilter, m_ucIso, {1, 0, 0, 1, 0x00, 0x00});  // passes all
    kvxsim::SCanFrame frame = simtest::Frame(0x100, {0x01, 0x02}, false, kSingleWire);
    frame.bHighVoltage = true;
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    simtest::SIsoRecord raw;
    ASSERT_TRUE(WaitRecord([](const simtest::SIsoRecord& record) { return record.ucKind == 0; }, &raw));
    EXPECT_EQ(raw.vBytes, Cat(Be32(0x100), {0x01, 0x02}));
    EXPECT_NE(raw.ucFlags & kRecordHighVoltage, 0u);
}

// The host switches the speed on either single-wire server; the wire then
// runs at that rate for every server on it, and the dual-wire bus keeps its
// own.
TEST_F(SwServerTest, ASpeedSwitchOfEitherServerMovesTheWholeWire)
{
    const uint8_t ucSwCan = m_host.Open(kTypeSwCan, 1);
    m_host.Ok(kInitialize, ucSwCan, simtest::InitData(0, 33333));
    struct SStep {
        uint8_t ucServer;
        uint32_t ulRate;
    };
    const SStep aSteps[] = {{ucSwCan, 83333}, {m_ucIso, 33333}, {m_ucIso, 83333}};
    for (const SStep& step : aSteps) {
        SCOPED_TRACE(step.ulRate);
        m_host.Ok(kIoControl, step.ucServer, Cat({kSubRate}, Be32(step.ulRate)));
        EXPECT_EQ(RateOf(kTypeSwIso15765), step.ulRate);
        EXPECT_EQ(RateOf(kTypeSwCan), step.ulRate);
    }
    EXPECT_EQ(RateOf(simtest::kTypeCan), kvxsim::CCanBus::kDefaultRate) << "the dual-wire bus";
}

}  // namespace
