// The checks of the channel and ioctl exports once a device is open: a
// device that is no longer connected answers ERR_DEVICE_NOT_CONNECTED, ids
// that name no channel ERR_INVALID_CHANNEL_ID, and the argument rules of the
// messages, filters, ioctls and the channel set come in their order before
// anything reaches a channel.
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
#include "support/StatusNames.h"

namespace {

// Calls the PassThru exports from tables of prepared arguments and compares status, last-error
// text and lock state after each call. A row holds a callable, so the call is made only when Run
// reaches it, against a fake device that the fixture installs as the open one. The first test
// switches the connection off and expects one and the same status from every row; the second
// leaves it on and works through the argument rules. As no channel exists, ERR_INVALID_CHANNEL_ID
// marks the point where a call got as far as the channel lookup.
constexpr uint32_t kDeviceId = 101;
constexpr uint32_t kNoChannel = 5;  // no channel is connected in these tests

// The callables mostly capture locals of the test by reference, so a table must not outlive the
// test body that builds it.
struct SCheckCase {
    const char* pszName;
    std::function<int32_t()> fnCall;
    uint32_t ulStatus;
    const char* pszText;  // the last-error text; null: the text of the code
};

using j2534test::Resources;

// The data size and the buffer size are set independently, so a message can claim more bytes than
// its buffer holds, such as 20 in 16. The buffer is only pointed to and must outlive the message.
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
        // Installed by hand instead of through an open call, so the fixture keeps ownership and
        // deletes the device in TearDown.
        m_pDevice = new kvxtest::CFakeDevice();
        g_pDevice = m_pDevice;
        g_ulLastDeviceID = kDeviceId;
    }
    void TearDown() override
    {
        // Cleared before the delete, so the global never points to a destroyed device.
        g_pDevice = nullptr;
        delete m_pDevice;
    }

    void Run(const SCheckCase* pCases, size_t nCases)
    {
        for (size_t i = 0; i < nCases; ++i) {
            const SCheckCase& c = pCases[i];
            // A known text goes in before each call, so a call that leaves the last error alone
            // can be told from one that sets it. The Select of an empty set is such a case: it
            // returns STATUS_NOERROR and the text is still "previous".
            SetLastErrorText("previous");
            EXPECT_STATUS(c.ulStatus, c.fnCall()) << c.pszName;
            char szText[80] = {0};
            ASSERT_STATUS(STATUS_NOERROR, PassThruGetLastError(szText));
            EXPECT_STREQ(szText, c.pszText != nullptr ? c.pszText : GetStatusText(c.ulStatus)) << c.pszName;
            // An export has to release the API mutex on every way out, early refusals included; a
            // lock left held would stay with this thread for the rows that follow.
            EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << c.pszName;
        }
    }

    j2534test::CTestEnvironment m_env;
    kvxtest::CFakeDevice* m_pDevice = nullptr;
    uint8_t m_aucData[16] = {};
    uint32_t m_ulValue = 0;
};

TEST_F(ExportChecksTest, DeviceThatIsNoLongerConnectedAnswersErrDeviceNotConnected)
{
    m_pDevice->SetBoolResult("vIsDeviceConnected", false);
    // Static, so that the lambdas without a capture can use it too.
    static uint32_t s_ulPin = 16;
    PASSTHRU_MSG msg = Message(4, 16, m_aucData);
    SCHANNELSET stSet{1, 1, &m_ulValue};
    // The channel calls pass id 5, which names no channel, and still get ERR_DEVICE_NOT_CONNECTED.
    // The connection is therefore checked before the channel is looked up.
    const SCheckCase kCases[] = {
        {"Connect", [&] { return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, &s_ulPin), &m_ulValue); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"Disconnect", [] { return PassThruDisconnect(kNoChannel); }, ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"ReadMsgs", [&] { return PassThruReadMsgs(kNoChannel, &msg, &m_ulValue, 0); }, ERR_DEVICE_NOT_CONNECTED,
         nullptr},
        {"QueueMsgs", [&] { return PassThruQueueMsgs(kNoChannel, &msg, &m_ulValue); }, ERR_DEVICE_NOT_CONNECTED,
         nullptr},
        {"StartPeriodicMsg", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, &m_ulValue, 100); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"StopPeriodicMsg", [] { return PassThruStopPeriodicMsg(kNoChannel, 1); }, ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"StartMsgFilter", [&] { return PassThruStartMsgFilter(kNoChannel, PASS_FILTER, &msg, &msg, &m_ulValue); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"StopMsgFilter", [] { return PassThruStopMsgFilter(kNoChannel, 1); }, ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"SetProgrammingVoltage",
         [] { return PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, &s_ulPin), 5000); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"Ioctl on a channel", [] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, nullptr, nullptr); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"Ioctl on the device", [&] { return PassThruIoctl(kDeviceId, 0x800C, nullptr, &m_ulValue); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"LogicalConnect",
         [&] { return PassThruLogicalConnect(kNoChannel, ISO15765_LOGICAL, 0, m_aucData, &m_ulValue); },
         ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"LogicalDisconnect", [] { return PassThruLogicalDisconnect(kNoChannel); }, ERR_DEVICE_NOT_CONNECTED, nullptr},
        {"Select", [&] { return PassThruSelect(&stSet, 1, 0); }, ERR_DEVICE_NOT_CONNECTED, nullptr},
    };
    Run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

// The connection state of the fake is left at its default, which counts as connected: the rows
// that reach the device end with STATUS_NOERROR.
TEST_F(ExportChecksTest, ArgumentRulesInTheirOrderAndIdsWithoutAChannel)
{
    // Both pins are used through their addresses: the array itself starts at pin 16, and the
    // address of the second element gives a list with pin 15 alone. Static, so that lambdas
    // without a capture can use it.
    static uint32_t s_aulPins[2] = {16, 15};
    // One byte more than the 12 a repeat message may have, so the row with 13 bytes still stays
    // inside its buffer and is refused for its length alone.
    uint8_t aucLong[13] = {};
    PASSTHRU_MSG msg = Message(4, 16, m_aucData);
    // Claims 20 bytes in a buffer of 16. Its row still expects ERR_INVALID_CHANNEL_ID, which shows
    // that the channel is looked up before the sizes are compared.
    PASSTHRU_MSG overfilled = Message(20, 16, m_aucData);
    // This mask of 4 bytes and the pattern of 3 below both fit their buffers of 4, so only the
    // difference between them can cause ERR_INVALID_MSG.
    PASSTHRU_MSG mask4 = Message(4, 4, m_aucData);
    PASSTHRU_MSG pattern3 = Message(3, 4, m_aucData);
    uint32_t ulZero = 0;
    uint32_t ulOne = 1;
    SCONFIG stParam{0xC003, 7};
    // The list has a valid pointer and a count of 0, so a refusal comes from the count and not
    // from a null pointer.
    SCONFIG_LIST stEmptyList{0, &stParam};
    SREPEAT_MSG_REQUEST stRepeat{};
    // Returns a callable that fills the shared request just before its own call. Filled while the
    // table is being built, the request would hold the values of the last row for all of them. The
    // numbers are captured by value because the parameters are gone by the time Run makes the
    // call. Of the intervals, 4 is refused while 5 gets through to the message checks and 65535 to
    // the channel lookup.
    auto repeat = [&](uint32_t ulInterval, uint32_t ulCondition, uint32_t ulSize, uint32_t ulMask, uint32_t ulPattern) {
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
            // The captured structure is const inside the lambda, and the ioctl takes a pointer to
            // one that can be changed, so each call works on a copy.
            RESOURCE_STRUCT st = stResource;
            return PassThruIoctl(ulTarget, READ_PIN_VOLTAGE, &st, &m_ulValue);
        };
    };
    uint32_t aulList[2] = {1, 2};
    // Neither 0 nor 2 names a channel, yet the row expects ERR_NULL_PARAMETER: the list is
    // searched for zero ids before any channel is looked up.
    uint32_t aulListWithZero[2] = {0, 2};
    SCHANNELSET stSet{2, 1, aulList};
    SCHANNELSET stSetWithZero{2, 1, aulListWithZero};
    // Two channels with a threshold of 3 can never meet it, which gives ERR_EXCEEDED_LIMIT. The
    // plain set above has a threshold of 1 and gets past this check.
    SCHANNELSET stSetShort{2, 3, aulList};
    SCHANNELSET stEmptySet{0, 0, nullptr};
    // A row breaks one rule, or shows which of two comes first. ReadMsgs with a count of 0
    // succeeds even on an id without a channel, so the count is looked at before the id; QueueMsgs
    // refuses the same count. An unsupported filter type is refused before the missing channel is
    // noticed. The repeat rows follow the checks in turn: interval, condition, message size, then
    // mask and pattern. The last of them, with 12 bytes and equal sizes of 2, passes them all and
    // fails only at the channel.
    const SCheckCase kCases[] = {
        {"Connect passes every check; the channel refuses its one pin",
         [&] { return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, s_aulPins), &m_ulValue); },
         ERR_PIN_INVALID, nullptr},
        {"Connect null channel id",
         [&] { return PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 1, s_aulPins), nullptr); },
         ERR_NULL_PARAMETER, nullptr},
        {"Disconnect", [] { return PassThruDisconnect(kNoChannel); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"ReadMsgs count 0 on any id", [&] { return PassThruReadMsgs(kNoChannel, &msg, &ulZero, 0); }, STATUS_NOERROR,
         nullptr},
        {"ReadMsgs null array", [&] { return PassThruReadMsgs(kNoChannel, nullptr, &ulOne, 0); }, ERR_NULL_PARAMETER,
         nullptr},
        {"ReadMsgs", [&] { return PassThruReadMsgs(kNoChannel, &msg, &ulOne, 0); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"QueueMsgs count 0", [&] { return PassThruQueueMsgs(kNoChannel, &msg, &ulZero); }, ERR_FAILED,
         "Main : Invalid NumMsgs value"},
        {"QueueMsgs null count", [&] { return PassThruQueueMsgs(kNoChannel, &msg, nullptr); }, ERR_NULL_PARAMETER,
         nullptr},
        {"QueueMsgs channel before sizes", [&] { return PassThruQueueMsgs(kNoChannel, &overfilled, &ulOne); },
         ERR_INVALID_CHANNEL_ID, nullptr},
        {"StartPeriodicMsg null id", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, nullptr, 100); },
         ERR_NULL_PARAMETER, nullptr},
        {"StartPeriodicMsg", [&] { return PassThruStartPeriodicMsg(kNoChannel, &msg, &m_ulValue, 100); },
         ERR_INVALID_CHANNEL_ID, nullptr},
        {"StopPeriodicMsg", [] { return PassThruStopPeriodicMsg(kNoChannel, 1); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"StartMsgFilter type 3", [&] { return PassThruStartMsgFilter(kNoChannel, 3, &msg, &msg, &m_ulValue); },
         ERR_FILTER_TYPE_NOT_SUPPORTED, nullptr},
        {"StartMsgFilter sizes differ",
         [&] { return PassThruStartMsgFilter(kNoChannel, PASS_FILTER, &mask4, &pattern3, &m_ulValue); },
         ERR_INVALID_MSG, nullptr},
        {"StartMsgFilter", [&] { return PassThruStartMsgFilter(kNoChannel, BLOCK_FILTER, &msg, &msg, &m_ulValue); },
         ERR_INVALID_CHANNEL_ID, nullptr},
        {"StopMsgFilter", [] { return PassThruStopMsgFilter(kNoChannel, 1); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"SetProgrammingVoltage reaches the device",
         [] { return PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, s_aulPins), 5000); }, STATUS_NOERROR,
         nullptr},
        {"Ioctl clear with input", [&] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, &m_ulValue, nullptr); },
         ERR_NULL_REQUIRED, nullptr},
        {"Ioctl unknown id", [] { return PassThruIoctl(kNoChannel, 0x20, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID,
         nullptr},
        {"Ioctl programming-voltage read",
         [] { return PassThruIoctl(kNoChannel, READ_PROG_VOLTAGE, nullptr, nullptr); }, ERR_NOT_SUPPORTED, nullptr},
        {"Ioctl clear without a channel", [] { return PassThruIoctl(kNoChannel, CLEAR_RX_QUEUE, nullptr, nullptr); },
         ERR_INVALID_CHANNEL_ID, nullptr},
        {"Battery voltage pin 15", battery(kDeviceId, Resources(1, 1, &s_aulPins[1])), ERR_PIN_INVALID, nullptr},
        {"Battery voltage connector 2", battery(kDeviceId, Resources(2, 1, s_aulPins)), ERR_PIN_INVALID, nullptr},
        {"Battery voltage two pins", battery(kDeviceId, Resources(1, 2, s_aulPins)), ERR_PIN_INVALID, nullptr},
        {"Battery voltage null pin list", battery(kDeviceId, Resources(1, 1, nullptr)), ERR_NULL_PARAMETER, nullptr},
        {"Battery voltage pin 16 reaches the device", battery(kDeviceId, Resources(1, 1, s_aulPins)), STATUS_NOERROR,
         nullptr},
        {"Battery voltage on a channel id", battery(kNoChannel, Resources(1, 1, s_aulPins)), ERR_INVALID_DEVICE_ID,
         nullptr},
        {"Data storage null input", [&] { return PassThruIoctl(kDeviceId, 0x8007, nullptr, &m_ulValue); },
         ERR_NULL_PARAMETER, nullptr},
        {"Data storage output given", [&] { return PassThruIoctl(kDeviceId, 0x8008, &stEmptyList, &m_ulValue); },
         ERR_NULL_REQUIRED, nullptr},
        {"Data storage without parameters", [&] { return PassThruIoctl(kDeviceId, 0x8007, &stEmptyList, nullptr); },
         ERR_FAILED, "Invalid NumOfParams value"},
        {"Repeat interval 4", repeat(4, 0, 4, 2, 2), ERR_INVALID_TIME_INTERVAL, nullptr},
        {"Repeat condition 2", repeat(65535, 2, 4, 2, 2), ERR_INVALID_IOCTL_VALUE, nullptr},
        {"Repeat of 13 bytes", repeat(5, 1, 13, 2, 2), ERR_INVALID_MSG, nullptr},
        {"Repeat with an empty mask", repeat(5, 1, 12, 0, 0), ERR_INVALID_MSG, nullptr},
        {"Repeat mask and pattern differ", repeat(5, 1, 1, 2, 3), ERR_INVALID_MSG, nullptr},
        {"Repeat that passes its checks", repeat(65535, 1, 12, 2, 2), ERR_INVALID_CHANNEL_ID, nullptr},
        {"LogicalConnect J1939 with a descriptor",
         [&] { return PassThruLogicalConnect(kNoChannel, 0x8200, 0, m_aucData, &m_ulValue); }, ERR_NULL_REQUIRED,
         nullptr},
        {"LogicalConnect",
         [&] { return PassThruLogicalConnect(kNoChannel, ISO15765_LOGICAL, 0, m_aucData, &m_ulValue); },
         ERR_INVALID_CHANNEL_ID, nullptr},
        {"LogicalDisconnect", [] { return PassThruLogicalDisconnect(kNoChannel); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"Select type 2", [&] { return PassThruSelect(&stSet, 2, 0); }, ERR_SELECT_TYPE_NOT_SUPPORTED, nullptr},
        {"Select count below threshold", [&] { return PassThruSelect(&stSetShort, 1, 0); }, ERR_EXCEEDED_LIMIT,
         nullptr},
        {"Select time-out 30001", [&] { return PassThruSelect(&stSet, 1, 30001); }, ERR_FAILED,
         "Timeout set not valid"},
        {"Select list with id 0", [&] { return PassThruSelect(&stSetWithZero, 1, 0); }, ERR_NULL_PARAMETER, nullptr},
        {"Select list without channels", [&] { return PassThruSelect(&stSet, 1, 0); }, ERR_INVALID_CHANNEL_ID, nullptr},
        {"Select of an empty set", [&] { return PassThruSelect(&stEmptySet, 1, 0); }, STATUS_NOERROR, "previous"},
    };
    Run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

}  // namespace
