// The device-level ioctls against the simulated adapter: the pin voltages
// from the analog server, the adapter time stamp from the system manager,
// and the refusals of ids, connections and servers that nothing serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

constexpr uint8_t kAnalogIoControl = 1;
constexpr uint8_t kReadPin = 2;
constexpr uint8_t kSysTimestamp = 21;
constexpr uint32_t kReadVBatt = 0x03;
constexpr uint32_t kReadJ1962PinVoltage = 0x800E;
constexpr uint32_t kTimestampMs = 0x10101;
constexpr uint32_t kTimestampRaw = 0x10106;

class DeviceNextGenIoctlTest : public devicetest::COpenDeviceTest {
protected:
    size_t CountRequests(const SRequestFilter& filter, size_t nFrom) const
    {
        const std::vector<SRequest> vecRequests = m_sim.Requests();
        return static_cast<size_t>(
            std::count_if(vecRequests.begin() + static_cast<std::ptrdiff_t>(nFrom), vecRequests.end(), filter));
    }
    static std::string LastErrorText()
    {
        char szText[128] = {};
        CopyLastErrorText(szText, sizeof(szText));
        return szText;
    }
};

TEST_F(DeviceNextGenIoctlTest, VoltageIdsReadTheirPinFromTheAnalogServerWhateverTheConnection)
{
    m_sim.SetAnalogValue(1, 11500);
    m_sim.SetAnalogValue(16, 0x00012345);
    m_sim.SetAnalogValue(21, 14250);
    struct SCase {
        const char* pszName;
        uint32_t ulIoctlID;
        uint32_t ulConnectionIndex;
        uint8_t ucPin;
        uint32_t ulVoltage;
    };
    const SCase aCases[] = {
        {"READ_VBATT on the device", kReadVBatt, 0, 16, 0x00012345},
        {"READ_VBATT on a connection index", kReadVBatt, 7, 16, 0x00012345},
        {"wall-jack voltage", 0x10002, 0, 21, 14250},
        {"vehicle power voltage", 0x10003, 0, 16, 0x00012345},
        {"ignition voltage", 0x10007, 0, 1, 11500},
    };
    const uint8_t ucAnalog = m_pDevice->AnalogServerId();
    ASSERT_NE(ucAnalog, 0);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nFrom = m_sim.Requests().size();
        uint32_t ulVoltage = 0xDEADBEEF;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(c.ulConnectionIndex, c.ulIoctlID, nullptr, &ulVoltage));
        EXPECT_EQ(ulVoltage, c.ulVoltage);
        SRequest request;
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kAnalogIoControl, ucAnalog), 0, &request, nFrom));
        EXPECT_EQ(request.vData, (Bytes{kReadPin, c.ucPin}));
    }
}

TEST_F(DeviceNextGenIoctlTest, J1962PinVoltageTakesOnlyPin16)
{
    m_sim.SetAnalogValue(16, 12600);
    uint32_t ulPin = 16;
    uint32_t ulVoltage = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kReadJ1962PinVoltage, &ulPin, &ulVoltage));
    EXPECT_EQ(ulVoltage, 12600u);

    const size_t nFrom = m_sim.Requests().size();
    ulPin = 15;
    ulVoltage = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pDevice->vIoctl(0, kReadJ1962PinVoltage, &ulPin, &ulVoltage));
    EXPECT_EQ(ulVoltage, 0u);
    EXPECT_EQ(LastErrorText(), "Invalid J1962 pin for reading voltage");
    EXPECT_EQ(CountRequests(SRequestFilter(kAnalogIoControl), nFrom), 0u) << "no request for a refused pin";
}

TEST_F(DeviceNextGenIoctlTest, FailedVoltageAndTimestampRequestsAnswerErrFailedAndClearTheOutput)
{
    struct SCase {
        const char* pszName;
        uint32_t ulIoctlID;
        SRequestFilter filter;
    };
    const SCase aCases[] = {
        {"READ_VBATT", kReadVBatt, SRequestFilter(kAnalogIoControl, m_pDevice->AnalogServerId(), kReadPin)},
        {"time stamp", kTimestampMs, SRequestFilter(fwreq::kSysMngrRequest, fwreq::kSystemManager, kSysTimestamp)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.AddFault(kvxsim::SFault(c.filter, kvxsim::EFault::ErrorReply));
        SetLastErrorText("%s", "");
        uint32_t ulValue = 0xDEADBEEF;
        EXPECT_STATUS(ERR_FAILED, m_pDevice->vIoctl(0, c.ulIoctlID, nullptr, &ulValue));
        if (c.ulIoctlID == kReadVBatt) {
            EXPECT_EQ(ulValue, 0u) << "the voltage is cleared before the request";
        }
        EXPECT_EQ(LastErrorText(), "Internal Ioctl Error.");
    }
}

TEST_F(DeviceNextGenIoctlTest, TimestampInMillisecondsIsTheRawAdapterTimeDividedBy1000)
{
    const size_t nFrom = m_sim.Requests().size();
    uint32_t ulBefore = 0;
    uint32_t ulMs = 0;
    uint32_t ulAfter = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kTimestampRaw, nullptr, &ulBefore));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(3, kTimestampMs, nullptr, &ulMs));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kTimestampRaw, nullptr, &ulAfter));
    ASSERT_LE(ulBefore, ulAfter) << "the adapter clock wrapped during the test";
    EXPECT_NE(ulBefore, 0u);
    EXPECT_GE(ulMs, ulBefore / 1000);
    EXPECT_LE(ulMs, ulAfter / 1000);
    SRequest request;
    ASSERT_TRUE(
        m_sim.WaitForRequest(SRequestFilter(fwreq::kSysMngrRequest, fwreq::kSystemManager), 0, &request, nFrom));
    EXPECT_EQ(request.vData, (Bytes{kSysTimestamp})) << "one byte: the sub-command";
}

TEST_F(DeviceNextGenIoctlTest, IdsConnectionsAndServersThatNothingServesAreRefusedWithoutARequest)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectionIndex;
        uint32_t ulIoctlID;
        uint32_t ulResult;
    };
    const SCase aCases[] = {
        {"unknown id", 0, 0x7777, ERR_INVALID_IOCTL_ID},
        {"CLEAR_TX_QUEUE, a channel's own id", 1, CLEAR_TX_QUEUE, ERR_INVALID_IOCTL_ID},
        {"connection index past the table", CDeviceNextGen::kConnections, kReadVBatt, ERR_INVALID_CHANNEL_ID},
        {"huge connection index", 0xFFFFFFFFu, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"SET_CONFIG on the device", 0, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"SET_CONFIG on a free connection", 5, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"GET_CONFIG on a free connection", 5, GET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"FAST_INIT on the device", 0, FAST_INIT, ERR_INVALID_CHANNEL_ID},
        {"vendor 0x10000", 0, 0x10000, ERR_NOT_SUPPORTED},
        {"vendor 0x10006", 0, 0x10006, ERR_NOT_SUPPORTED},
        {"vendor 0x10004", 0, 0x10004, ERR_NOT_SUPPORTED},
        {"vendor 0x10100 is accepted", 0, 0x10100, STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nFrom = m_sim.Requests().size();
        SCONFIG stConfig = {0x01, 500000};
        uint32_t ulOutput = 0;
        EXPECT_STATUS(c.ulResult, m_pDevice->vIoctl(c.ulConnectionIndex, c.ulIoctlID, &stConfig, &ulOutput));
        EXPECT_EQ(m_sim.Requests().size(), nFrom) << "nothing is sent";
    }
}

}  // namespace
