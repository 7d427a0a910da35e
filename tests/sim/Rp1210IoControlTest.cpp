// What the RP1210 device asks of the servers beyond their traffic: the
// IO_Control rows of every server kind and what each server keeps of them,
// the bus statistics of the CAN, ISO 15765 and J1939 servers, the echo
// switch, mixed format, the ISO 15765-2 settings per flow-control filter,
// the rate that an Initialize asking for detection reports, and the
// voltage and time-stamp readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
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

// A read answers [sub][id][value] in the statistic's width on every kind
// that has them (J1939 under the CAN sub-command).
TEST_F(Rp1210IoControlTest, StatisticWidths)
{
    const uint8_t ucCan = OpenInitialized(kTypeCan);
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    const uint8_t ucJ1939 = OpenInitialized(kTypeJ1939);
    for (uint8_t ucId = 1; ucId <= 20; ++ucId) {
        SCOPED_TRACE("statistic " + std::to_string(ucId));
        const size_t nWidth = ucId <= 2 || ucId == 15 || ucId == 16 ? 1 : ucId <= 14 ? 4 : 2;
        size_t nCan = 0;
        size_t nIso = 0;
        size_t nJ1939 = 0;
        EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, ucId, &nCan), 0u);
        EXPECT_EQ(ReadStatistic(ucIso, kIsoStatistics, ucId, &nIso), 0u);
        EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, ucId, &nJ1939), 0u);
        EXPECT_EQ(nCan, nWidth);
        EXPECT_EQ(nIso, nWidth);
        EXPECT_EQ(nJ1939, nWidth);
    }
    // Ids outside 1..20 and a read byte other than 0 or 1 are refused.
    for (const Bytes& vBad :
         {Bytes{kCanStatistics, kRead, 0}, Bytes{kCanStatistics, kRead, 21}, Bytes{kCanStatistics, 2, 3}}) {
        const SMessage reply = m_host.Request(kIoControl, ucCan, vBad);
        EXPECT_EQ(reply.ucCmd, kErrorReply) << CCanHost::Hex(vBad);
    }
}

// The J1939 server counts the frames it takes off its bus and those it
// sends (its address claims too), and clears them one by one.
TEST_F(Rp1210IoControlTest, J1939ServerCountsItsFrames)
{
    const uint8_t ucJ1939 = OpenInitialized(kTypeJ1939);
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x18FEF100, {1, 2, 3}, true)));
    ASSERT_TRUE(WaitStatistic(ucJ1939, kCanStatistics, 6, 1));
    m_host.Ok(kWrite, ucJ1939, Cat(Cat({0, 1}, Be32(0x18FEF1F9)), {0xFF, 1, 2}));
    m_host.Sync();
    ASSERT_TRUE(WaitStatistic(ucJ1939, kCanStatistics, 8, 1));
    EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, 3), 1u);
    EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, 4), 1u);
    m_host.Ok(kIoControl, ucJ1939, {kCanStatistics, kClear, 3});
    EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, 3), 0u);
    EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, 6), 1u);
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

namespace {

constexpr uint8_t kTypeSwCan = 3;
constexpr uint8_t kTypeSwIso = 7;
constexpr uint8_t kTypeIsoFd = 10;
constexpr uint8_t kTypeJ1939Fd = 28;
constexpr uint8_t kTypeIso14230 = 2;
constexpr uint8_t kTypeJ1850Vpw = 11;
constexpr uint8_t kTypeJ1850Pwm = 12;
constexpr uint8_t kTypeSci = 18;
constexpr uint8_t kTypeUeb = 24;
constexpr uint8_t kTypeDiagH = 25;
constexpr uint8_t kTypeGmUart = 26;
constexpr uint8_t kTypeJ1708 = 27;
constexpr uint8_t kUebIoControl = 13;  // the echo-byte server's IO_Control
constexpr uint8_t kAccepted = 0;

// n 16-bit values 0x0101, 0x0202, ... after the sub-command.
Bytes Timing(uint8_t ucSub, size_t nValues)
{
    Bytes v{ucSub};
    for (size_t n = 1; n <= nValues; ++n) {
        v.insert(v.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n)});
    }
    return v;
}

// One IO_Control request as the RP1210 device sends it for a SET_CONFIG or
// an ioctl, and how the server takes it: accepted (then recorded by its
// sub-command), or refused with its reason.
struct SIoCase {
    uint8_t ucType;
    Bytes vData;
    uint8_t ucReason;  // kAccepted or the reason of the refusal
    const char* pszWhat;
};

const SIoCase kIoCases[] = {
    // CAN, CAN FD and single-wire CAN.
    {kTypeCan, Cat({1}, Be32(250000)), kAccepted, "CAN rate"},
    {kTypeCan, {2, 1}, kAccepted, "CAN loopback"},
    {kTypeCan, {3, 0x57}, kAccepted, "CAN sample point"},
    {kTypeCan, {4, 2}, kAccepted, "CAN SJW"},
    {kTypeCan, {8, 1}, kAccepted, "CAN 0x805E"},
    {kTypeCan, {9, 1}, kAccepted, "CAN 0x10003"},
    {kTypeCan, {0x0A, 1}, kAccepted, "CAN host mode"},
    {kTypeCan, {6, 1}, kReasonUnknown, "resistor switch on a dual-wire server"},
    {kTypeCan, Cat({7}, Be32(2000000)), kReasonUnknown, "data-phase rate on a classic server"},
    {kTypeCan, {3}, kReasonBadData, "CAN sample point without its value"},
    {kTypeCan, {0x13, 1, 3}, kReasonUnknown, "ISO 15765 statistics on a CAN server"},
    {kTypeCanFd, Cat({7}, Be32(2000000)), kAccepted, "CAN FD data-phase rate"},
    {kTypeCanFd, {8, 0}, kAccepted, "CAN FD 0x805E"},
    {kTypeSwCan, {6, 1}, kAccepted, "single-wire resistor switch"},
    // ISO 15765, its FD and single-wire kinds; 5 to 9 name a flow-control filter.
    {kTypeIso15765, Cat({1}, Be32(500000)), kAccepted, "ISO 15765 rate"},
    {kTypeIso15765, {2, 1}, kAccepted, "ISO 15765 loopback"},
    {kTypeIso15765, {3, 0x50}, kAccepted, "ISO 15765 sample point"},
    {kTypeIso15765, {4, 1}, kAccepted, "ISO 15765 SJW"},
    {kTypeIso15765, {5, 8, 2}, kAccepted, "BS of filter 2"},
    {kTypeIso15765, {6, 20, 2}, kAccepted, "STmin of filter 2"},
    {kTypeIso15765, {7, 0x00, 0x04, 2}, kAccepted, "BS_TX of filter 2"},
    {kTypeIso15765, {8, 0x80, 0x05, 2}, kAccepted, "STMIN_TX of filter 2"},
    {kTypeIso15765, {9, 3, 2}, kAccepted, "WFT_MAX of filter 2"},
    {kTypeIso15765, {5, 8}, kReasonBadData, "BS without its filter"},
    {kTypeIso15765, {0x0A, 2}, kAccepted, "mixed format"},
    {kTypeIso15765, {0x0E, 1}, kAccepted, "ISO 15765 0x805E"},
    {kTypeIso15765, {0x12, 1}, kAccepted, "ISO 15765 host mode"},
    {kTypeIso15765, {0x0C, 1}, kReasonUnknown, "resistor switch on a dual-wire server"},
    {kTypeIso15765, {0x0B, 1, 3}, kReasonUnknown, "CAN statistics on an ISO 15765 server"},
    {kTypeSwIso, {0x0C, 1}, kAccepted, "single-wire ISO 15765 resistor switch"},
    {kTypeIsoFd, Cat({0x0D}, Be32(2000000)), kAccepted, "ISO 15765 FD data-phase rate"},
    {kTypeIsoFd, {0x0F, 64}, kAccepted, "ISO 15765 FD TX_DL"},
    {kTypeIsoFd, {0x11, 0xCC, 2}, kAccepted, "ISO 15765 FD 0x8060"},
    // J1939 and J1939 FD.
    {kTypeJ1939, Cat({1}, Be32(250000)), kAccepted, "J1939 rate"},
    {kTypeJ1939, {2, 1}, kAccepted, "J1939 loopback"},
    {kTypeJ1939, {3, 0x57}, kAccepted, "J1939 sample point"},
    {kTypeJ1939, {4, 1}, kAccepted, "J1939 SJW"},
    {kTypeJ1939, Cat(Timing(6, 5), {1}), kAccepted, "J1939 timing, 12 bytes"},
    {kTypeJ1939, Timing(6, 5), kReasonBadData, "J1939 timing without its last byte"},
    {kTypeJ1939, {7, 1}, kAccepted, "J1939 0x805E"},
    {kTypeJ1939, {0x0A, 1}, kAccepted, "J1939 host mode"},
    {kTypeJ1939Fd, Cat({1}, Be32(500000)), kAccepted, "J1939 FD rate"},
    {kTypeJ1939Fd, Cat({2}, Be32(2000000)), kAccepted, "J1939 FD data-phase rate"},
    {kTypeJ1939Fd, Cat(Timing(3, 6), {1}), kAccepted, "J1939 FD timing, 14 bytes"},
    {kTypeJ1939Fd, {4, 0x50}, kAccepted, "J1939 FD sample point"},
    {kTypeJ1939Fd, {5, 1}, kAccepted, "J1939 FD SJW"},
    {kTypeJ1939Fd, {6, 1}, kAccepted, "J1939 FD 0x805E"},
    {kTypeJ1939Fd, {2, 1}, kReasonBadData, "J1939 FD has no loopback"},
    // The serial servers.
    {kTypeIso14230, Cat({1}, Be32(10400)), kAccepted, "K-line rate"},
    {kTypeIso14230, Timing(2, 12), kAccepted, "K-line timing, 25 bytes"},
    {kTypeIso14230, Timing(2, 11), kReasonBadData, "K-line timing of eleven values"},
    {kTypeIso14230, {3, 0x33}, kAccepted, "K-line ioctl 6"},
    {kTypeIso14230, {4, 1}, kAccepted, "K-line loopback"},
    {kTypeIso14230, {5, 1}, kAccepted, "K-line 0x10002"},
    {kTypeIso14230, {6, 1, 7}, kAccepted, "K-line parity and data bits"},
    {kTypeIso14230, {7, 2}, kAccepted, "K-line five-baud mode"},
    {kTypeIso9141, {7, 4}, kReasonBadData, "five-baud mode beyond 3"},
    {kTypeJ1850Vpw, Cat({1}, Be32(41600)), kAccepted, "J1850 VPW rate"},
    {kTypeJ1850Vpw, {2, 1}, kAccepted, "J1850 VPW loopback"},
    {kTypeJ1850Pwm, {3, 0xF1}, kAccepted, "J1850 PWM node address"},
    {kTypeJ1850Pwm, {4, 1}, kAccepted, "J1850 PWM network line"},
    {kTypeJ1850Pwm, {5}, kAccepted, "J1850 PWM clear functional table"},
    {kTypeJ1850Pwm, {6, 0x6A, 0x6B}, kAccepted, "J1850 PWM add functional addresses"},
    {kTypeJ1850Pwm, {7, 0x6A}, kAccepted, "J1850 PWM delete a functional address"},
    {kTypeSci, Cat({1}, Be32(62500)), kAccepted, "SCI rate"},
    {kTypeSci, Timing(2, 5), kAccepted, "SCI timing, 11 bytes"},
    {kTypeSci, {3, 1}, kAccepted, "SCI loopback"},
    {kTypeDiagH, Timing(2, 3), kAccepted, "DIAG-H timing, 7 bytes"},
    {kTypeDiagH, {3, 1}, kAccepted, "DIAG-H loopback"},
    {kTypeGmUart, {2, 2, 0xAA, 0xBB}, kAccepted, "GM UART poll response"},
    {kTypeGmUart, {2, 3, 0xAA, 0xBB}, kReasonBadData, "GM UART poll response shorter than its count"},
    {kTypeGmUart, {3, 1}, kAccepted, "GM UART loopback and bus master"},
    {kTypeJ1708, Cat({1}, Be32(9600)), kAccepted, "J1708 rate"},
    {kTypeJ1708, {2, 1}, kAccepted, "J1708 loopback"},
    {kTypeJ1708, {3, 1}, kAccepted, "J1708 0x10002"},
    {kTypeUeb, Timing(2, 10), kAccepted, "UEB timing, 21 bytes"},
};

// The sub-commands that switch the echo of own messages, by server kind.
const std::pair<uint8_t, uint8_t> kEchoSwitches[] = {
    {kTypeCan, 2},   {kTypeCanFd, 2}, {kTypeSwCan, 2},    {kTypeIso15765, 2}, {kTypeSwIso, 2},
    {kTypeIsoFd, 2}, {kTypeJ1939, 2}, {kTypeIso14230, 4}, {kTypeJ1850Vpw, 2}, {kTypeJ1850Pwm, 2},
    {kTypeSci, 3},   {kTypeDiagH, 3}, {kTypeGmUart, 3},   {kTypeJ1708, 2},
};

}  // namespace

// Every IO_Control row of the RP1210 device on the server kind that it goes
// to: accepted ones are recorded by their sub-command (the rate and the echo
// switch in their own fields too), refused ones change nothing.
TEST_F(Rp1210IoControlTest, RequestsOfEveryServerKindAreRecorded)
{
    for (const SIoCase& c : kIoCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint8_t ucId = m_host.Open(c.ucType, 1);
        const uint8_t ucRequest = c.ucType == kTypeUeb ? kUebIoControl : kIoControl;
        const SMessage reply = m_host.Request(ucRequest, ucId, c.vData);
        const kvxsim::SServerInfo info = ServerInfo(m_sim, ucId);
        const Bytes vValue(c.vData.begin() + 1, c.vData.end());
        if (c.ucReason == kAccepted) {
            EXPECT_EQ(reply.ucCmd, ucRequest + 1) << CCanHost::Hex(reply.vData);
            ASSERT_EQ(info.mapSettings.count(c.vData[0]), 1u);
            EXPECT_EQ(info.mapSettings.at(c.vData[0]), vValue);
        } else {
            EXPECT_EQ(reply.ucCmd, kErrorReply);
            EXPECT_EQ(reply.vData, (Bytes{ucRequest, c.ucReason}));
            EXPECT_TRUE(info.mapSettings.empty());
        }
        const bool bEchoSwitch = std::find(std::begin(kEchoSwitches), std::end(kEchoSwitches),
                                           std::make_pair(c.ucType, c.vData[0])) != std::end(kEchoSwitches);
        EXPECT_EQ(info.bLoopback, bEchoSwitch && c.ucReason == kAccepted && c.vData.at(1) == 1);
        if (c.vData[0] == 1 && c.vData.size() == 5 && c.ucReason == kAccepted) {
            EXPECT_EQ(info.ulRate, GetBe32(c.vData, 1));
        }
        m_host.Ok(kServerClose, 0xFE, {ucId});
    }
}

// The ISO 15765-2 settings 5 to 9 belong to the flow-control filter that
// they name: two filters keep their own, a setting made before its filter
// starts is kept for it, and a stopped filter's settings go with it.
TEST_F(Rp1210IoControlTest, LinkSettingsPerFlowControlFilter)
{
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    const Bytes vFilter7E8 = {3, 0, 0, 4, 0, 0, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xE0};
    const Bytes vFilter7E9 = {3, 0, 0, 4, 0, 0, 0x07, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xE1};
    const uint8_t ucFirst = m_host.Ok(kStartFilter, ucIso, vFilter7E8).at(0);
    const uint8_t ucNext = static_cast<uint8_t>(ucFirst + 1);  // not started yet
    m_host.Ok(kIoControl, ucIso, {5, 8, ucFirst});
    m_host.Ok(kIoControl, ucIso, {6, 20, ucFirst});
    m_host.Ok(kIoControl, ucIso, {9, 2, ucFirst});
    m_host.Ok(kIoControl, ucIso, {7, 0x00, 0x04, ucNext});
    m_host.Ok(kIoControl, ucIso, {8, 0x80, 0x05, ucNext});
    ASSERT_EQ(m_host.Ok(kStartFilter, ucIso, vFilter7E9).at(0), ucNext);

    kvxsim::SServerInfo info = ServerInfo(m_sim, ucIso);
    ASSERT_EQ(info.mapLinks.count(ucFirst), 1u);
    ASSERT_EQ(info.mapLinks.count(ucNext), 1u);
    const kvxsim::SLinkSettings& first = info.mapLinks.at(ucFirst);
    const kvxsim::SLinkSettings& next = info.mapLinks.at(ucNext);
    EXPECT_EQ(first.ucBs, 8);
    EXPECT_EQ(first.ucStMin, 20);
    EXPECT_EQ(first.ucWftMax, 2);
    EXPECT_EQ(first.usBsTx, 0xFFFF) << "the other filter's BS_TX";
    EXPECT_EQ(next.ucBs, 0);
    EXPECT_EQ(next.usBsTx, 4);
    EXPECT_EQ(next.usStMinTx, 0x8005);

    m_host.Ok(kStopFilter, ucIso, {ucFirst});
    info = ServerInfo(m_sim, ucIso);
    EXPECT_EQ(info.mapLinks.count(ucFirst), 0u);
    EXPECT_EQ(info.mapLinks.count(ucNext), 1u);
}

// A request of one sub-command fails on demand (a fault on its first data
// byte) and then has no effect; the next one of that sub-command and the
// other sub-commands go through.
TEST_F(Rp1210IoControlTest, SubCommandFailsOnDemand)
{
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kIoControl, ucIso, 0x0A), kvxsim::EFault::ErrorReply));
    m_host.Ok(kIoControl, ucIso, {0x0E, 1});
    EXPECT_EQ(m_host.Request(kIoControl, ucIso, {0x0A, 1}).ucCmd, kErrorReply);
    EXPECT_EQ(ServerInfo(m_sim, ucIso).mapSettings.count(0x0A), 0u);
    m_host.Ok(kIoControl, ucIso, {0x0A, 2});
    const kvxsim::SServerInfo info = ServerInfo(m_sim, ucIso);
    EXPECT_EQ(info.mapSettings.at(0x0A), Bytes{2});
    EXPECT_EQ(info.mapSettings.at(0x0E), Bytes{1});
}

// The readings of the RP1210 device: the analog server's pin voltages in
// millivolts (battery 16, wall jack 21, ignition 1) as a test sets them,
// and the system manager's time stamp (0x15), which runs on.
TEST_F(Rp1210IoControlTest, VoltageAndTimeStampReadings)
{
    const uint8_t ucAnalog = m_host.Open(13, 0);
    const std::pair<uint8_t, uint32_t> aPins[] = {{16, 12600}, {21, 11900}, {1, 0}};
    for (const auto& pin : aPins) {
        m_sim.SetAnalogValue(pin.first, pin.second);
    }
    for (const auto& pin : aPins) {
        EXPECT_EQ(m_host.Ok(1, ucAnalog, {2, pin.first}), Be32(pin.second)) << "pin " << int(pin.first);
    }
    const Bytes vFirst = m_host.Ok(5, 0xFE, {0x15});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Bytes vSecond = m_host.Ok(5, 0xFE, {0x15});
    ASSERT_EQ(vFirst.size(), 5u);
    ASSERT_EQ(vSecond.size(), 5u);
    EXPECT_EQ(vFirst[0], 0x15);
    EXPECT_GT(GetBe32(vSecond, 1) - GetBe32(vFirst, 1), 0u) << "the time stamp runs";
}

// A statistic that a test sets on a bus reaches every server on that bus
// (CAN, ISO 15765 and J1939 alike) and none on another, and is read back
// in its width: a value that fills the width shows a reply cut short.
TEST_F(Rp1210IoControlTest, StatisticsSetOnABus)
{
    const uint8_t ucCan = OpenInitialized(kTypeCan);
    const uint8_t ucIso = OpenInitialized(kTypeIso15765);
    const uint8_t ucJ1939 = OpenInitialized(kTypeJ1939);
    const uint8_t ucOther = m_host.Open(kTypeCan, 2);  // pins 3 and 11
    struct SCase {
        uint8_t ucId;
        uint32_t ulValue;
    };
    const SCase aCases[] = {{1, 2}, {2, 0xA5}, {3, 0x01020304}, {14, 0xFFFFFFFE}, {16, 0x80}, {17, 0x0102}, {20, 999}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE("statistic " + std::to_string(c.ucId));
        ASSERT_TRUE(m_sim.SetBusStatistic(SCanPort(0, 6, 14), c.ucId, c.ulValue));
        EXPECT_EQ(ReadStatistic(ucCan, kCanStatistics, c.ucId), c.ulValue);
        EXPECT_EQ(ReadStatistic(ucIso, kIsoStatistics, c.ucId), c.ulValue);
        EXPECT_EQ(ReadStatistic(ucJ1939, kCanStatistics, c.ucId), c.ulValue);
        EXPECT_EQ(ReadStatistic(ucOther, kCanStatistics, c.ucId), 0u) << "another bus";
    }
    EXPECT_FALSE(m_sim.SetBusStatistic(SCanPort(0, 6, 14), 21, 1)) << "no such statistic";
    EXPECT_FALSE(m_sim.SetBusStatistic(SCanPort(0, 2, 10), 1, 1)) << "no server on that bus";
    EXPECT_FALSE(m_sim.SetBusStatistic(SCanPort(0, 4, 5), 1, 1)) << "no CAN port";
}

// Loopback (IO_Control 2) switches the echo of own frames on and off again
// on every kind on a bus: the confirmation of a write carries the echo bit
// only while it is on (the ISO 15765 raw frame in its one record, the
// ISO 15765 message as a second record after its transmit-done record).
TEST_F(Rp1210IoControlTest, LoopbackSwitchesTheEcho)
{
    struct SCase {
        const char* pszWhat;
        uint8_t ucType;
        Bytes vWrite;
    };
    const SCase aCases[] = {
        {"CAN", kTypeCan, CanWrite(0, 0x123, {1, 2})},
        {"ISO 15765 raw frame", kTypeIso15765, Cat(Cat({0, 0, 0}, Be32(0x7E0)), {1, 2})},
        {"ISO 15765 message", kTypeIso15765, Cat(Cat({0, 0, 1}, Be32(0x7E0)), {0x3E, 0x00})},
        {"J1939", kTypeJ1939, Cat(Cat({0, 1}, Be32(0x18FEF1F9)), {0xFF, 1, 2})},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint8_t ucId = OpenInitialized(c.ucType);
        for (const bool bOn : {false, true, false}) {
            SCOPED_TRACE(bOn ? "loopback on" : "loopback off");
            m_host.Ok(kIoControl, ucId, {2, static_cast<uint8_t>(bOn ? 1 : 0)});
            m_host.Ok(kWrite, ucId, c.vWrite);
            m_host.Sync();
            size_t nConfirmations = 0;
            size_t nEchoes = 0;
            for (const Bytes& vEvent : m_host.Take(ucId)) {
                std::vector<uint8_t> vFlags;
                if (c.ucType == kTypeIso15765) {
                    for (const SIsoRecord& record : CCanHost::DecodeIso(vEvent)) {
                        vFlags.push_back(record.ucFlags);
                    }
                } else {
                    vFlags.push_back(CCanHost::DecodeCan(ucId, vEvent).ucFlags);
                }
                for (const uint8_t ucFlags : vFlags) {
                    nConfirmations += (ucFlags & 0x01) != 0 ? 1 : 0;
                    nEchoes += (ucFlags & 0x02) != 0 ? 1 : 0;
                }
            }
            EXPECT_GE(nConfirmations, 1u);
            EXPECT_EQ(nEchoes, bOn ? 1u : 0u);
            EXPECT_EQ(ServerInfo(m_sim, ucId).bLoopback, bOn);
        }
        m_host.Ok(kServerClose, 0xFE, {ucId});
    }
}
