// The checks of the channel and ioctl exports once a device is open: a
// device that is no longer connected answers 8, ids that name no channel 2,
// and the argument rules of the messages, filters, ioctls and the channel set
// come in their order before anything reaches a channel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "support/FakeDevice.h"

namespace {

constexpr uint32_t kDeviceId = 101;
constexpr uint32_t kNoChannel = 5;  // no channel is connected in these tests

struct SCheckCase {
    const char* pszName;
    std::function<int32_t()> fnCall;
    uint32_t ulExpected;
    const char* pszText;  // the last-error text; null: the text of the code
};

using j2534test::Resources;

PASSTHRU_MSG Message(uint32_t ulDataSize, uint32_t ulBufferSize, uint8_t* pucData)
{
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = CAN;
    msg.ulDataSize = ulDataSize;
    msg.ulDataBufferSize = ulBufferSize;
    msg.pucDataBuffer = pucData;
    return msg;
}

class ExportChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pDevice = new kvxtest::CFakeDevice();
        g_pDevice = m_pDevice;
        g_ulLastDeviceID = kDeviceId;
    }
    void TearDown() override
    {
        g_pDevice = nullptr;
        delete m_pDevice;
    }

    void Run(const SCheckCase* pCases, size_t nCases)
    {
        for (size_t i = 0; i < nCases; ++i) {
            const SCheckCase& c = pCases[i];
            SetLastErrorText("previous");
            EXPECT_EQ(c.fnCall(), static_cast<int32_t>(c.ulExpected)) << c.pszName;
            char szText[80] = {0};
            ASSERT_EQ(PassThruGetLastError(szText), 0);
            EXPECT_STREQ(szText, c.pszText != nullptr ? c.pszText : GetStatusText(c.ulExpected)) << c.pszName;
            EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << c.pszName;
        }
    }

    j2534test::CTestEnvironment m_env;
    kvxtest::CFakeDevice* m_pDevice = nullptr;
    uint8_t m_aucData[16] = {};
    uint32_t m_ulValue = 0;
};

TEST_F(ExportChecksTest, DeviceThatIsNoLongerConnectedAnswers8)
{
    m_pDevice->SetBoolResult("vIsDeviceConnected", false);
    static uint32_t s_ulPin = 16;
    PASSTHRU_MSG msg = Message(4, 16, m_aucData);
    SCHANNELSET stSet{1, 1, &m_ulValue};
    const SCheckCase kCases[] = {
        {"Connect", [&] { return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, &s_ulPin), &m_ulValue); },
         8, nullptr},
        {"Disconnect", [] { return PassThruDisconnect(kNoChannel); }, 8, nullptr},
        {"ReadMsgs", [&] { return PassThruReadMsgs(kNoChannel, &msg, &m_ulValue, 0); }, 8, nullptr},
        {"QueueMsgs", [&] { return PassThruQueueMsgs(kNoChannel, &msg, &m_ulValue); }, 8, nullptr},
        {"StartPeriodicMsg", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, &m_ulValue, 100); }, 8, nullptr},
        {"StopPeriodicMsg", [] { return PassThruStopPeriodicMsg(kNoChannel, 1); }, 8, nullptr},
        {"StartMsgFilter", [&] { return PassThruStartMsgFilter(kNoChannel, PASS_FILTER, &msg, &msg, &m_ulValue); },
         8, nullptr},
        {"StopMsgFilter", [] { return PassThruStopMsgFilter(kNoChannel, 1); }, 8, nullptr},
        {"SetProgrammingVoltage",
         [] { return PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, &s_ulPin), 5000); }, 8, nullptr},
        {"Ioctl on a channel", [] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, nullptr, nullptr); }, 8, nullptr},
        {"Ioctl on the device", [&] { return PassThruIoctl(kDeviceId, 0x800C, nullptr, &m_ulValue); }, 8, nullptr},
        {"LogicalConnect",
         [&] { return PassThruLogicalConnect(kNoChannel, ISO15765_LOGICAL, 0, m_aucData, &m_ulValue); }, 8, nullptr},
        {"LogicalDisconnect", [] { return PassThruLogicalDisconnect(kNoChannel); }, 8, nullptr},
        {"Select", [&] { return PassThruSelect(&stSet, 1, 0); }, 8, nullptr},
    };
    Run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

TEST_F(ExportChecksTest, ArgumentRulesInTheirOrderAndIdsWithoutAChannel)
{
    static uint32_t s_aulPins[2] = {16, 15};
    uint8_t aucLong[13] = {};
    PASSTHRU_MSG msg = Message(4, 16, m_aucData);
    PASSTHRU_MSG overfilled = Message(20, 16, m_aucData);
    PASSTHRU_MSG mask4 = Message(4, 4, m_aucData);
    PASSTHRU_MSG pattern3 = Message(3, 4, m_aucData);
    uint32_t ulZero = 0;
    uint32_t ulOne = 1;
    SCONFIG stParam{0xC003, 7};
    SCONFIG_LIST stEmptyList{0, &stParam};
    SREPEAT_MSG_REQUEST stRepeat{};
    auto repeat = [&](uint32_t ulInterval, uint32_t ulCondition, uint32_t ulSize, uint32_t ulMask,
                      uint32_t ulPattern) {
        return [&stRepeat, &aucLong, ulInterval, ulCondition, ulSize, ulMask, ulPattern] {
            stRepeat.ulTimeInterval = ulInterval;
            stRepeat.ulCondition = ulCondition;
            stRepeat.stMessage = Message(ulSize, 13, aucLong);
            stRepeat.stMask = Message(ulMask, 13, aucLong);
            stRepeat.stPattern = Message(ulPattern, 13, aucLong);
            return PassThruIoctl(kNoChannel, PROTOCOLBASE_IOCTL_START_REPEAT, &stRepeat, &stRepeat);
        };
    };
    auto battery = [this](uint32_t ulTarget, RESOURCE_STRUCT stResource) {
        return [this, ulTarget, stResource] {
            RESOURCE_STRUCT st = stResource;
            return PassThruIoctl(ulTarget, READ_PIN_VOLTAGE, &st, &m_ulValue);
        };
    };
    uint32_t aulList[2] = {1, 2};
    uint32_t aulListWithZero[2] = {0, 2};
    SCHANNELSET stSet{2, 1, aulList};
    SCHANNELSET stSetWithZero{2, 1, aulListWithZero};
    SCHANNELSET stSetShort{2, 3, aulList};
    SCHANNELSET stEmptySet{0, 0, nullptr};
    const SCheckCase kCases[] = {
        {"Connect passes every check; the channel refuses its one pin", [&] {
             return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, s_aulPins), &m_ulValue); }, 19,
         nullptr},
        {"Connect null channel id", [&] {
             return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, s_aulPins), nullptr); }, 4, nullptr},
        {"Disconnect", [] { return PassThruDisconnect(kNoChannel); }, 2, nullptr},
        {"ReadMsgs count 0 on any id", [&] { return PassThruReadMsgs(kNoChannel, &msg, &ulZero, 0); }, 0, nullptr},
        {"ReadMsgs null array", [&] { return PassThruReadMsgs(kNoChannel, nullptr, &ulOne, 0); }, 4, nullptr},
        {"ReadMsgs", [&] { return PassThruReadMsgs(kNoChannel, &msg, &ulOne, 0); }, 2, nullptr},
        {"QueueMsgs count 0", [&] { return PassThruQueueMsgs(kNoChannel, &msg, &ulZero); }, 7,
         "Main : Invalid NumMsgs value"},
        {"QueueMsgs null count", [&] { return PassThruQueueMsgs(kNoChannel, &msg, nullptr); }, 4, nullptr},
        {"QueueMsgs channel before sizes", [&] { return PassThruQueueMsgs(kNoChannel, &overfilled, &ulOne); }, 2,
         nullptr},
        {"StartPeriodicMsg null id", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, nullptr, 100); }, 4,
         nullptr},
        {"StartPeriodicMsg", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, &m_ulValue, 100); }, 2, nullptr},
        {"StopPeriodicMsg", [] { return PassThruStopPeriodicMsg(kNoChannel, 1); }, 2, nullptr},
        {"StartMsgFilter type 3", [&] { return PassThruStartMsgFilter(kNoChannel, 3, &msg, &msg, &m_ulValue); }, 29,
         nullptr},
        {"StartMsgFilter sizes differ",
         [&] { return PassThruStartMsgFilter(kNoChannel, PASS_FILTER, &mask4, &pattern3, &m_ulValue); }, 10, nullptr},
        {"StartMsgFilter", [&] { return PassThruStartMsgFilter(kNoChannel, BLOCK_FILTER, &msg, &msg, &m_ulValue); },
         2, nullptr},
        {"StopMsgFilter", [] { return PassThruStopMsgFilter(kNoChannel, 1); }, 2, nullptr},
        {"SetProgrammingVoltage reaches the device",
         [] { return PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, s_aulPins), 5000); }, 0, nullptr},
        {"Ioctl clear with input", [&] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, &m_ulValue, nullptr); }, 28,
         nullptr},
        {"Ioctl unknown id", [] { return PassThruIoctl(kNoChannel, 0x20, nullptr, nullptr); }, 15, nullptr},
        {"Ioctl programming-voltage read", [] { return PassThruIoctl(kNoChannel, READ_PROG_VOLTAGE, nullptr, nullptr); },
         1, nullptr},
        {"Ioctl clear without a channel", [] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, nullptr, nullptr); },
         2, nullptr},
        {"Battery voltage pin 15", battery(kDeviceId, Resources(1, 1, &s_aulPins[1])), 19, nullptr},
        {"Battery voltage connector 2", battery(kDeviceId, Resources(2, 1, s_aulPins)), 19, nullptr},
        {"Battery voltage two pins", battery(kDeviceId, Resources(1, 2, s_aulPins)), 19, nullptr},
        {"Battery voltage null pin list", battery(kDeviceId, Resources(1, 1, nullptr)), 4, nullptr},
        {"Battery voltage pin 16 reaches the device", battery(kDeviceId, Resources(1, 1, s_aulPins)), 0, nullptr},
        {"Battery voltage on a channel id", battery(kNoChannel, Resources(1, 1, s_aulPins)), 26, nullptr},
        {"Data storage null input", [&] { return PassThruIoctl(kDeviceId, 0x8007, nullptr, &m_ulValue); }, 4,
         nullptr},
        {"Data storage output given", [&] { return PassThruIoctl(kDeviceId, 0x8008, &stEmptyList, &m_ulValue); },
         28, nullptr},
        {"Data storage without parameters", [&] { return PassThruIoctl(kDeviceId, 0x8007, &stEmptyList, nullptr); },
         7, "Invalid NumOfParams value"},
        {"Repeat interval 4", repeat(4, 0, 4, 2, 2), 11, nullptr},
        {"Repeat condition 2", repeat(65535, 2, 4, 2, 2), 5, nullptr},
        {"Repeat of 13 bytes", repeat(5, 1, 13, 2, 2), 10, nullptr},
        {"Repeat with an empty mask", repeat(5, 1, 12, 0, 0), 10, nullptr},
        {"Repeat mask and pattern differ", repeat(5, 1, 1, 2, 3), 10, nullptr},
        {"Repeat that passes its checks", repeat(65535, 1, 12, 2, 2), 2, nullptr},
        {"LogicalConnect J1939 with a descriptor",
         [&] { return PassThruLogicalConnect(kNoChannel, 0x8200, 0, m_aucData, &m_ulValue); }, 28, nullptr},
        {"LogicalConnect", [&] { return PassThruLogicalConnect(kNoChannel, ISO15765_LOGICAL, 0, m_aucData,
                                                              &m_ulValue); }, 2, nullptr},
        {"LogicalDisconnect", [] { return PassThruLogicalDisconnect(kNoChannel); }, 2, nullptr},
        {"Select type 2", [&] { return PassThruSelect(&stSet, 2, 0); }, 37, nullptr},
        {"Select count below threshold", [&] { return PassThruSelect(&stSetShort, 1, 0); }, 12, nullptr},
        {"Select time-out 30001", [&] { return PassThruSelect(&stSet, 1, 30001); }, 7, "Timeout set not valid"},
        {"Select list with id 0", [&] { return PassThruSelect(&stSetWithZero, 1, 0); }, 4, nullptr},
        {"Select list without channels", [&] { return PassThruSelect(&stSet, 1, 0); }, 2, nullptr},
        {"Select of an empty set", [&] { return PassThruSelect(&stEmptySet, 1, 0); }, 0, "previous"},
    };
    Run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

}  // namespace
