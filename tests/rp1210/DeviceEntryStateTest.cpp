// What the RP1210 device keeps per channel entry and per session beside the
// connection itself: the last reception that vIsTrafficDetected reads, the
// K-line connection flags that a new session starts without, and the J1939
// timing set of the J1939 and J1939 FD entries.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/J2534Defs.h"
#include "device/ConnectionRecords.h"
#include "device/rp1210/DeviceNextGen.h"
#include "platform/Time.h"
#include "tests/rp1210/Rp1210DeviceSim.h"
#include "tests/support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rp1210test::LastError;
using rp1210test::WaitUntil;

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kHardwareStatusMs = 1000;  // the interval the status exports ask with

std::atomic<uint32_t> g_ulReceived{0};

void CountMessage(PASSTHRU_MSG*, CProtocolBase*)
{
    ++g_ulReceived;
}

// A receive event of a CAN server: one frame 0x7E8, as the adapter sends it.
const Bytes kCanEvent = {0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00};

class CDeviceEntryStateTest : public rp1210test::CRp1210DeviceSim {
protected:
    void TearDown() override
    {
        plat::SetTickSourceForTest(nullptr);
        CRp1210DeviceSim::TearDown();
    }
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulRate, uint32_t ulFlags = 0)
    {
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      Device().vConnectProtocol(ulProtocolID, ulFlags, ulRate, &CountMessage, nullptr, &ulIndex, 0))
            << LastError();
        return ulIndex;
    }
    // From here on the millisecond count is the test's (only the receive
    // dispatch and vIsTrafficDetected read it meanwhile).
    void FreezeClock(uint64_t ullNow)
    {
        m_ullNow = ullNow;
        plat::SetTickSourceForTest([this] { return m_ullNow.load(); });
    }
    // A CAN frame from the server of the entry, handed to its channel.
    void ReceiveOn(uint8_t ucServer)
    {
        const uint32_t ulBefore = g_ulReceived.load();
        ASSERT_TRUE(Sim().SendEvent(ucServer, kCanEvent));
        ASSERT_TRUE(WaitUntil([&] { return g_ulReceived.load() > ulBefore; }, kWaitMs));
    }

    std::atomic<uint64_t> m_ullNow{0};
};

// Traffic counts for the entry that received it, for the interval asked,
// and across the wrap of the millisecond count; an entry without a
// reception has none, even in the first second of the count.
TEST_F(CDeviceEntryStateTest, TrafficIsDetectedWithinTheIntervalOfTheEntrysLastReception)
{
    struct SCase {
        const char* pszName;
        uint64_t ullReceivedAt;
        uint64_t ullAskedAt;
        uint32_t ulIntervalMs;
        bool bDetected;
    };
    const SCase kCases[] = {
        {"at once", 5000000, 5000000, kHardwareStatusMs, true},
        {"at the interval's end", 5000000, 5001000, kHardwareStatusMs, true},
        {"past the interval", 5000000, 5001001, kHardwareStatusMs, false},
        {"within a longer interval", 5000000, 5004000, 5000, true},
        {"across the wrap", 0xFFFFFE00, 0x100000100, kHardwareStatusMs, true},
        {"long after the wrap", 0xFFFFFE00, 0x100010000, kHardwareStatusMs, false},
    };
    const uint32_t ulCan = Connect(5, 500000);
    const uint32_t ulOther = Connect(0x9001, 500000);  // CAN server channel 2
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_CAN, 1);
    ASSERT_NE(ucServer, 0);
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FreezeClock(c.ullReceivedAt);
        ReceiveOn(ucServer);
        m_ullNow = c.ullAskedAt;
        EXPECT_EQ(Device().vIsTrafficDetected(ulCan, c.ulIntervalMs), c.bDetected);
        EXPECT_FALSE(Device().vIsTrafficDetected(ulOther, c.ulIntervalMs));
    }
    // No reception yet, early in the count.
    FreezeClock(500);
    EXPECT_FALSE(Device().vIsTrafficDetected(ulOther, kHardwareStatusMs));
    for (uint32_t ulIndex : {0u, CDeviceNextGen::kChannels, 0xFFFFFFFFu}) {
        EXPECT_FALSE(Device().vIsTrafficDetected(ulIndex, kHardwareStatusMs)) << ulIndex;
    }
}

// A channel that takes the entry of one that left starts without its traffic.
TEST_F(CDeviceEntryStateTest, NewChannelOnAFreedEntryHasNoTrafficOfTheOneBefore)
{
    const uint32_t ulCan = Connect(5, 500000);
    FreezeClock(7000000);
    ReceiveOn(Device().ServerId(SERVER_TYPE_CAN, 1));
    ASSERT_TRUE(Device().vIsTrafficDetected(ulCan, kHardwareStatusMs));
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulCan));
    const uint32_t ulNext = Connect(6, 500000);
    ASSERT_EQ(ulNext, ulCan);
    EXPECT_FALSE(Device().vIsTrafficDetected(ulNext, kHardwareStatusMs));
}

// The ISO 9141 and ISO 14230 flags of channels that were never disconnected
// do not outlive the session: the next open starts without them.
TEST_F(CDeviceEntryStateTest, OpenClearsTheKLineConnectionFlagsOfTheSessionBefore)
{
    Connect(3, 10400, 0x1);
    Connect(4, 10400, 0x2);
    ASSERT_TRUE(Device().KLineConnected(3));
    ASSERT_TRUE(Device().KLineConnected(4));
    ASSERT_STATUS(STATUS_NOERROR, Device().vCloseDevice());
    const std::unique_ptr<SDISCOVERED_DEVICE> pRecord = rp1210test::OpenRecord(rp1210test::kDiscoverPort);
    ASSERT_STATUS(STATUS_NOERROR, Device().vOpenDevice(pRecord.get())) << LastError();
    EXPECT_FALSE(Device().KLineConnected(3));
    EXPECT_FALSE(Device().KLineConnected(4));
}

// J1939 and J1939 FD entries get their timing sets at connect; an entry
// that a J1939 FD channel left holds none of its values for the next one.
TEST_F(CDeviceEntryStateTest, J1939ConnectsSetTheEntrysTimingSet)
{
    using Times = std::array<uint32_t, DEVICE_J1939_TIMES>;
    // J1939_T1..T4, parameter 0x10004, J1939_BRDCST_MIN_DELAY, parameter 0x8050.
    const Times kJ1939 = {750, 1250, 1250, 1050, 0, 50, 0};
    const Times kJ1939Fd = {750, 1250, 1250, 1050, 3000, 10, 0};
    const Times kNone = {};
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulRate;
        Times aulTimes;
    };
    const SCase kCases[] = {
        {0x10001, 500000, kJ1939Fd}, {0x9700, 250000, kJ1939}, {0x9703, 250000, kJ1939},
        {0x10003, 500000, kJ1939Fd}, {5, 500000, kNone},       {0x9780, 9600, kNone},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const uint32_t ulIndex = Connect(c.ulProtocolID, c.ulRate);
        ASSERT_EQ(ulIndex, 1u);
        EXPECT_EQ(Device().J1939Times(ulIndex), c.aulTimes);
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));
    }
    EXPECT_EQ(Device().J1939Times(CDeviceNextGen::kChannels), kNone);
}

}  // namespace
