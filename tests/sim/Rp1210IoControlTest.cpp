// What the RP1210 device asks of the CAN and ISO 15765 servers beyond
// their traffic: the bus statistics, the echo switch, mixed format, and
// the rate that an Initialize asking for detection reports. (The lengths of
// every sub-command are in CanBusTest.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"

using kvxsim::CAdapterSim;
using kvxsim::SAdapterConfig;
using kvxsim::SCanPort;

namespace {

using namespace simtest;

constexpr uint8_t kModeBoth = 8 + 3;
constexpr uint8_t kCanStatistics = 0x0B;
constexpr uint8_t kIsoStatistics = 0x13;
constexpr uint8_t kRead = 1;
constexpr uint8_t kClear = 0;

class Rp1210IoControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.SetAdapters({SAdapterConfig()});
        m_host.Connect();
    }

    uint8_t OpenInitialized(uint8_t ucType)
    {
        const uint8_t ucId = m_host.Open(ucType, 1);
        m_host.Ok(kInitialize, ucId, InitData(kModeBoth, 500000));
        return ucId;
    }

    // The value of a statistic and the width its reply gave it.
    uint32_t ReadStatistic(uint8_t ucServer, uint8_t ucSub, uint8_t ucId, size_t* pWidth = nullptr)
    {
        const Bytes vReply = m_host.Ok(kIoControl, ucServer, {ucSub, kRead, ucId});
        EXPECT_GE(vReply.size(), 3u);
        if (vReply.size() < 3) {
            return 0;
        }
        EXPECT_EQ(vReply[0], ucSub);
        EXPECT_EQ(vReply[1], ucId);
        uint32_t ulValue = 0;
        for (size_t n = 2; n < vReply.size(); ++n) {
            ulValue = (ulValue << 8) | vReply[n];
        }
        if (pWidth != nullptr) {
            *pWidth = vReply.size() - 2;
        }
        return ulValue;
    }

    // Frames of the bus reach the servers on the bus's threads: polls for
    // a statistic to reach its value.
    bool WaitStatistic(uint8_t ucServer, uint8_t ucSub, uint8_t ucId, uint32_t ulWanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadStatistic(ucServer, ucSub, ucId) == ulWanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
};

}  // namespace

// A read answers [sub][id][value] in the statistic's width on both kinds.
TEST_F(Rp1210IoControlTest, StatisticWidths)
{
    const uint8_t ucCan = OpenInitialized(kTypeCan);
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    for (uint8_t ucId = 1; ucId <= 20; ++ucId) {
        SCOPED_TRACE("statistic " + std::to_string(ucId));
        const size_t nWidth = ucId <= 2 || ucId == 15 || ucId == 16 ? 1 : ucId <= 14 ? 4 : 2;
        size_t nCan = 0;
        size_t nIso = 0;
        EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, ucId, &nCan), 0u);
        EXPECT_EQ(ReadStatistic(ucIso, kIsoStatistics, ucId, &nIso), 0u);
        EXPECT_EQ(nCan, nWidth);
        EXPECT_EQ(nIso, nWidth);
    }
}

// The counters follow the server's traffic: frames taken off the bus (by
// width, and those no filter passed), frames sent (by width), echoes while
// loopback is on; a clear zeroes one counter and leaves the others.
TEST_F(Rp1210IoControlTest, CountersMoveWithTrafficAndClear)
{
    const uint8_t ucCan = OpenInitialized(kTypeCan);
    // No filter yet: the frame is taken off the bus but not passed.
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x100, {1})));
    ASSERT_TRUE(WaitStatistic(ucCan, kCanStatistics, 3, 1));
    m_host.Ok(kStartFilter, ucCan, {1, 0, 1, 0x00, 0x00});  // passes all
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x18FEF100, {2}, true)));
    ASSERT_TRUE(WaitStatistic(ucCan, kCanStatistics, 3, 2));

    m_host.Ok(kWrite, ucCan, CanWrite(0, 0x123, {1, 2}));
    m_host.Ok(kWrite, ucCan, CanWrite(1, 0x18DA10F1, {3}));
    m_host.Ok(kIoControl, ucCan, {2, 1});  // loopback: the echo
    m_host.Ok(kWrite, ucCan, CanWrite(0, 0x124, {4}));
    m_host.Sync();

    struct SCase {
        uint8_t ucId;
        uint32_t ulValue;
        const char* pszWhat;
    };
    const SCase aCases[] = {
        {3, 2, "frames received"},  {4, 3, "frames sent"},  {5, 1, "11-bit received"}, {6, 1, "29-bit received"},
        {7, 2, "11-bit sent"},      {8, 1, "29-bit sent"},  {9, 1, "frames filtered"}, {10, 1, "echoes"},
        {11, 0, "periodic frames"}, {12, 0, "send errors"}, {1, 0, "bus state"},       {17, 0, "bus-off count"},
    };
    for (const SCase& c : aCases) {
        EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, c.ucId), c.ulValue) << c.pszWhat;
    }
    // With loopback on the confirmation carries the echo bit.
    const std::vector<Bytes> vEvents = m_host.Take(ucCan);
    ASSERT_FALSE(vEvents.empty());
    ASSERT_GE(vEvents.back().size(), 3u);
    EXPECT_EQ(vEvents.back()[2] & 0x03, 0x03) << "confirmation and echo";

    m_host.Ok(kIoControl, ucCan, {kCanStatistics, kClear, 4});
    EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, 4), 0u);
    EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, 3), 2u) << "a clear touches only its counter";
    m_host.Ok(kWrite, ucCan, CanWrite(0, 0x125, {5}));
    EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, 4), 1u) << "counts again after the clear";
}

// The ISO 15765 server counts the raw frames of its filters and the single
// frames it sends, under its own sub-command.
TEST_F(Rp1210IoControlTest, IsoServerCountsItsFrames)
{
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    m_host.Ok(kStartFilter, ucIso, {1, 0, 0, 1, 0x00, 0x00});  // passes all
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x7E8, {0x02, 0x41, 0x00})));
    ASSERT_TRUE(WaitStatistic(ucIso, kIsoStatistics, 3, 1));
    m_host.Ok(kWrite, ucIso, Cat(Cat({0, 0, 1}, Be32(0x7E0)), {0x00, 0x01, 0x00}));
    m_host.Sync();
    EXPECT_EQ(ReadStatistic(ucIso, kIsoStatistics, 4), 1u);
    EXPECT_EQ(ReadStatistic(ucIso, kIsoStatistics, 7), 1u);
}

// An Initialize at rate 0xFFFFFFFF reports the rate that the bus of the
// server's pins was given, as four bytes, on every CAN-family kind.
TEST(Rp1210Autobaud, DetectionReportsTheBusRate)
{
    CAdapterSim sim;
    sim.SetAdapters({SAdapterConfig()});
    sim.SetCanBusRate(SCanPort(), 250000);
    CCanHost host(sim, 0);
    host.Connect();
    for (const uint8_t ucType : {kTypeCan, kTypeIso15765, kTypeJ1939}) {
        SCOPED_TRACE("server type " + std::to_string(ucType));
        const uint8_t ucId = host.Open(ucType, 1);
        EXPECT_EQ(host.Ok(kInitialize, ucId, InitData(kModeBoth, 0xFFFFFFFF)), Be32(250000));
        host.Ok(kServerClose, 0xFE, {ucId});
    }
}

// Mixed format decides which raw frames the ISO 15765 server hands to its
// connection: none at 0 (the default), at 1 those that pass its filters
// beside the flow-control ids, at 2 the frames of the flow-control ids too,
// whose link still reassembles them.
TEST_F(Rp1210IoControlTest, MixedFormatHandsRawFrames)
{
    struct SCase {
        int iMode;  // -1: never set
        size_t nRawPassed;
        size_t nRawFlowControl;
    };
    const SCase aCases[] = {{-1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {2, 1, 1}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE("mixed format " + std::to_string(c.iMode));
        const uint8_t ucIso = OpenInitialized(kTypeIso15765);
        if (c.iMode >= 0) {
            m_host.Ok(kIoControl, ucIso, {0x0A, static_cast<uint8_t>(c.iMode)});
        }
        // A flow-control filter on 7E8 (flow control 7E0) and a pass filter on 7E9.
        m_host.Ok(kStartFilter, ucIso, {3, 0, 0, 4, 0, 0, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xE0});
        m_host.Ok(kStartFilter, ucIso, {1, 0, 0, 4, 0, 0, 0x07, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x7E9, {0x01, 0x02})));
        ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x7E8, {0x02, 0x41, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA})));
        // The single frame's message comes last: all the rest is in by then.
        ASSERT_TRUE(WaitStatistic(ucIso, kIsoStatistics, 3, 2));
        size_t nRawPassed = 0;
        size_t nRawFlowControl = 0;
        size_t nMessages = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (nMessages == 0 && std::chrono::steady_clock::now() < deadline) {
            m_host.Sync();
            for (const Bytes& vEvent : m_host.Take(ucIso)) {
                for (const SIsoRecord& record : CCanHost::DecodeIso(vEvent)) {
                    const bool bFlowControlId = record.vBytes.size() >= 4 && record.vBytes[3] == 0xE8;
                    if (record.ucKind == 1) {
                        ++nMessages;
                    } else if (bFlowControlId) {
                        ++nRawFlowControl;
                    } else {
                        ++nRawPassed;
                    }
                }
            }
        }
        EXPECT_EQ(nMessages, 1u) << "the link reassembles in every mode";
        EXPECT_EQ(nRawPassed, c.nRawPassed);
        EXPECT_EQ(nRawFlowControl, c.nRawFlowControl);
        m_host.Ok(kServerClose, 0xFE, {ucIso});
    }
}
