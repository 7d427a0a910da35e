// The analog server's periodic voltage reports as the RP1210 hosts use them:
// Start_Periodic with the period, 8-byte reports of the time stamp and the
// battery voltage at that period, Stop_Periodic by the id of the reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"
#include "sim/RawWire.h"

using kvxsim::CAdapterSim;
using simtest::Bytes;
using simtest::SMessage;

namespace {

using namespace simtest;

constexpr uint8_t kTypeAnalog = 13;
constexpr uint8_t kBatteryPin = 16;
constexpr uint32_t kPeriodMs = 20;

class AnalogPeriodicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.Connect();
        m_ucAnalog = m_host.Open(kTypeAnalog, 0);
        ASSERT_NE(m_ucAnalog, 0);
    }

    uint8_t Start(uint32_t ulPeriodMs)
    {
        const Bytes vReply = m_host.Ok(kStartPeriodic, m_ucAnalog, Be32(ulPeriodMs));
        EXPECT_EQ(vReply.size(), 1u);
        return vReply.empty() ? 0 : vReply[0];
    }

    // Reports of the analog server that arrive within ulMs.
    size_t CountReports(uint32_t ulMs)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ulMs));
        m_host.Sync();
        return m_host.Take(m_ucAnalog).size();
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
    uint8_t m_ucAnalog = 0;
};

}  // namespace

TEST_F(AnalogPeriodicTest, ReportsTimeStampAndBatteryVoltageAtThePeriod)
{
    m_sim.SetAnalogValue(kBatteryPin, 12345);
    const uint8_t ucId = Start(kPeriodMs);
    std::vector<Bytes> vReports;
    for (int i = 0; i < 3; ++i) {
        Bytes vEvent;
        ASSERT_TRUE(m_host.WaitEvent(m_ucAnalog, vEvent));
        vReports.push_back(vEvent);
    }
    for (const Bytes& vReport : vReports) {
        ASSERT_EQ(vReport.size(), 8u) << "time stamp and voltage";
        EXPECT_EQ(GetBe32(vReport, 4), 12345u);
    }
    // Microseconds, at the period (the scheduler never runs early by much).
    EXPECT_GE(GetBe32(vReports[2], 0) - GetBe32(vReports[1], 0), kPeriodMs * 1000 / 2);

    // A later battery value shows in the next reports.
    m_sim.SetAnalogValue(kBatteryPin, 11000);
    m_host.Sync();
    m_host.Take(m_ucAnalog);
    Bytes vEvent;
    ASSERT_TRUE(m_host.WaitEvent(m_ucAnalog, vEvent));
    ASSERT_TRUE(m_host.WaitEvent(m_ucAnalog, vEvent));
    EXPECT_EQ(GetBe32(vEvent, 4), 11000u);

    m_host.Ok(kStopPeriodic, m_ucAnalog, {ucId});
    m_host.Sync();
    m_host.Take(m_ucAnalog);
    EXPECT_LE(CountReports(kPeriodMs * 5), 1u) << "at most a report already under way";
}

TEST_F(AnalogPeriodicTest, ClosingTheServerEndsItsReports)
{
    Start(kPeriodMs);
    Bytes vEvent;
    ASSERT_TRUE(m_host.WaitEvent(m_ucAnalog, vEvent));
    m_host.Ok(kServerClose, 0xFE, {m_ucAnalog});
    m_host.Sync();
    m_host.Take(m_ucAnalog);
    EXPECT_LE(CountReports(kPeriodMs * 5), 1u);
}

TEST_F(AnalogPeriodicTest, RefusesBadRequests)
{
    EXPECT_EQ(m_host.Request(kStartPeriodic, m_ucAnalog, Be32(0)).vData, (Bytes{kStartPeriodic, kReasonBadData}))
        << "period 0";
    EXPECT_EQ(m_host.Request(kStartPeriodic, m_ucAnalog, {0, 0, 1}).vData, (Bytes{kStartPeriodic, kReasonBadData}))
        << "short period";
    EXPECT_EQ(m_host.Request(kStopPeriodic, m_ucAnalog, {0x42}).vData, (Bytes{kStopPeriodic, kReasonBadData}))
        << "unknown id";
    // Two reports at once have their own ids; stopping one leaves the other.
    const uint8_t ucFirst = Start(1000);
    const uint8_t ucSecond = Start(1000);
    EXPECT_NE(ucFirst, ucSecond);
    m_host.Ok(kStopPeriodic, m_ucAnalog, {ucFirst});
    m_host.Ok(kStopPeriodic, m_ucAnalog, {ucSecond});
    EXPECT_EQ(m_host.Request(kStopPeriodic, m_ucAnalog, {ucSecond}).vData, (Bytes{kStopPeriodic, kReasonBadData}));
}
