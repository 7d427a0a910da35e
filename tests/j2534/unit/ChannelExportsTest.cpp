// The channel, message, filter, periodic, ioctl and programming-voltage
// exports once a device is open, against the recording fake device: the CAN
// channel connected through PassThruConnect, and recording channels placed in
// the channel table where a call's route or order is what the test is about.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "common/LogicalChannelList.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "common/TraceLogFile.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "platform/Event.h"
#include "platform/Time.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

// SetUp installs this id as the last opened device, so calls addressed to the device rather than
// to a channel pass it. Channel ids in these tests are small indexes into the channel table, and
// kDeviceId + 1 serves as an id no open device has.
constexpr uint32_t kDeviceId = 101;
constexpr uint32_t kGMUART = 0x8009;

using j2534test::Resources;

// The buffer starts zeroed, so a call that wrote nothing would give an empty string instead of
// stack contents. Read the text before the next export or SetLastErrorText call, since either may
// replace it.
std::string LastErrorText()
{
    char szText[80] = {0};
    EXPECT_STATUS(STATUS_NOERROR, PassThruGetLastError(szText));
    return szText;
}

// A channel that records every call the exports make of it (into one log
// shared by all channels of a test) and answers what the test set.
class CRecordingChannel : public CProtocolBase {
public:
    // The protocol id is an inherited member and so has to be set in the body, not in the
    // initializer list. The log is held by reference and must outlive the channel; the fixture's
    // vector does, because TearDown empties the channel table before the members are destroyed.
    CRecordingChannel(CDeviceBase* pDevice, uint32_t ulChannelID, uint32_t ulProtocolID,
                      std::vector<std::string>& vecLog)
        : CProtocolBase(pDevice, &g_TraceLog), m_ulChannelID(ulChannelID), m_vecLog(vecLog)
    {
        m_enProtocolID = ulProtocolID;
    }
    // Gives the channel a logical-channel list holding these ids.
    void AddLogicalChildren(const std::vector<uint32_t>& vecChildren)
    {
        // The list is created on the first call, so a later call for the same channel appends to
        // it. The order of the ids matters: the exports walk the children in list order, and a
        // test passes {3, 2} to tell that order from numeric order.
        if (m_pLogicalChannelList == nullptr) {
            m_pLogicalChannelList = new CLogicalChannelList(m_pDevice, m_ulChannelID, nullptr, &g_TraceLog);
        }
        for (uint32_t ulChild : vecChildren) {
            uint32_t ulId = ulChild;
            ASSERT_STATUS(STATUS_NOERROR, m_pLogicalChannelList->CreateLogicalChannel(nullptr, 0x800C, &ulId, 0));
        }
    }
    // The answer of the calls whose log line begins with strCall.
    void Answer(const std::string& strCall, uint32_t ulResult) { m_mapResults[strCall] = ulResult; }

    // Unlike the other overrides, this one goes on to the base class after recording, because the
    // logical-channel list is real. A failure set through Answer returns first and leaves that
    // list untouched.
    uint32_t vLogicalChannelDisConnect(uint32_t ulChild) override
    {
        const uint32_t ulResult = Record("logical-disconnect", std::to_string(ulChild));
        return ulResult != STATUS_NOERROR ? ulResult : CProtocolBase::vLogicalChannelDisConnect(ulChild);
    }
    uint32_t vDisconnect(bool bGoOn) override { return Record("disconnect", bGoOn ? "go-on" : "stop"); }
    using CProtocolBase::vReadMsgs;
    // The requested count is logged before it is overwritten with the delivered one. With
    // m_ulDelivered at 2, a read of 3 with time-out 250 on channel 1 logs "1 read 3 250", sets the
    // count to 2 and fills records 0 and 1. Messages are delivered even when the answer is a
    // failure, which lets a test combine a time-out with a partial result.
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override
    {
        const uint32_t ulResult = Record("read", std::to_string(*pulNumMsgs) + " " + std::to_string(ulTimeout));
        if (m_fnDuringRead) {
            m_fnDuringRead();
        }
        *pulNumMsgs = m_ulDelivered < *pulNumMsgs ? m_ulDelivered : *pulNumMsgs;
        for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
            pMsgs[i].ulDataSize = 2;
            pMsgs[i].ulRxStatus = 0x77;
        }
        return ulResult;
    }
    // The message count is logged but not changed, so the caller sees its own number again. The
    // last argument is the channel the export names, which makes a wrongly routed write visible in
    // the log.
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannel) override
    {
        (void)pMsgs;
        return Record("write",
                      std::to_string(*pulNumMsgs) + " " + std::to_string(ulTimeout) + " " + std::to_string(ulChannel));
    }
    using CProtocolBase::vStartPeriodicMsg;
    // The id handed out is 3 whatever the answer, so a test can follow it back to the caller. It
    // differs from the 4 of vStartMsgFilter, so a mix-up of the two calls would show.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulInterval, uint32_t ulChannel) override
    {
        (void)pMsg;
        *pulMsgID = 3;
        return Record("periodic-start", std::to_string(ulInterval) + " " + std::to_string(ulChannel));
    }
    using CProtocolBase::vStopPeriodicMsg;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannel) override
    {
        return Record("periodic-stop",
                      std::to_string(ulMsgID) + " " + std::to_string(ulProtocolID) + " " + std::to_string(ulChannel));
    }
    // Of the flow-control message only its presence is logged, as "fc" or "no-fc"; mask and
    // pattern are ignored. The filter id is 4 on success and failure alike.
    uint32_t vStartMsgFilter(uint32_t ulType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override
    {
        (void)pMask;
        (void)pPattern;
        *pulFilterID = 4;
        return Record("filter-start", std::to_string(ulType) + (pFlowControl == nullptr ? " no-fc" : " fc"));
    }
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override { return Record("filter-stop", std::to_string(ulFilterID)); }
    using CProtocolBase::vIoctl;
    // Only the ioctl id is recorded, in upper-case hex. Input and output are not dereferenced, so
    // tests may pass null pointers or use one structure for both.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        (void)pInput;
        (void)pOutput;
        char szId[16];
        std::snprintf(szId, sizeof(szId), "0x%X", ulIoctlID);
        return Record("ioctl", szId);
    }

    // Upper limit of what one read delivers, capped again by the count asked for. At the default 0
    // a read succeeds with no messages.
    uint32_t m_ulDelivered = 0;
    std::function<void()> m_fnDuringRead;  // runs while the read waits

private:
    // Each log line is the channel id, the call word and the arguments, separated by blanks. The
    // line is pushed before the answer is looked up, so failed calls are in the log too. A call
    // without a set answer succeeds.
    uint32_t Record(const std::string& strCall, const std::string& strArgs)
    {
        m_vecLog.push_back(std::to_string(m_ulChannelID) + " " + strCall + " " + strArgs);
        auto it = m_mapResults.find(strCall);
        return it != m_mapResults.end() ? it->second : STATUS_NOERROR;
    }

    uint32_t m_ulChannelID;
    std::vector<std::string>& m_vecLog;
    std::map<std::string, uint32_t> m_mapResults;
};

class ChannelExportsTest : public ::testing::Test {
protected:
    // The fake device is put straight into the globals, as if an open had already happened. The
    // data-storage flag and block are globals that survive from one test to the next, so they are
    // cleared here; a stale flag would make a test skip the read it counts.
    void SetUp() override
    {
        m_pDevice = new kvxtest::CFakeDevice();
        g_pDevice = m_pDevice;
        g_ulLastDeviceID = kDeviceId;
        g_bDataStorageRead = false;
        std::memset(g_ulDataStorage, 0, sizeof(g_ulDataStorage));
    }
    void TearDown() override
    {
        // The channels go first because they hold a pointer to the device. The global is cleared
        // before the device is deleted so that it does not dangle. A test that closed the device
        // itself sets m_pDevice to null, and deleting null does nothing.
        g_ProtocolManager.DeleteProtocolObj();
        g_pDevice = nullptr;
        delete m_pDevice;
    }

    int32_t ConnectCAN(uint32_t ulFlags, uint32_t ulConnector, std::vector<uint32_t> vecPins, uint32_t* pulChannelID,
                       uint32_t ulBaudRate = 500000)
    {
        // The resource structure is given a raw pointer to the pins, so they are kept in a member
        // instead of the parameter. They stay in place until the next ConnectCAN of the same test
        // replaces them.
        m_vecPins = std::move(vecPins);
        return PassThruConnect(kDeviceId, CAN, ulFlags, ulBaudRate,
                               Resources(ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()),
                               pulChannelID);
    }
    // A recording channel in the channel table, as the channel manager would
    // have placed it.
    CRecordingChannel* Place(uint32_t ulChannelID, uint32_t ulProtocolID)
    {
        auto* pChannel = new CRecordingChannel(m_pDevice, ulChannelID, ulProtocolID, m_vecLog);
        g_ProtocolManager.m_pProtocolObj[ulChannelID] = pChannel;
        g_ProtocolManager.m_enProtocolID[ulChannelID] = ulProtocolID;
        return pChannel;
    }

    j2534test::CTestEnvironment m_env;
    kvxtest::CFakeDevice* m_pDevice = nullptr;
    std::vector<uint32_t> m_vecPins;
    std::vector<std::string> m_vecLog;
};

// ---- PassThruConnect and PassThruDisconnect --------------------------------

TEST_F(ChannelExportsTest, CANChannelGetsBothIdLengthsAddedAndItsPinsOnTheAdapter)
{
    // The first three columns are what the caller passes, the last two what the adapter must
    // receive. Bit 0x800 is added when missing: 0 becomes 0x800 and 0x100 becomes 0x900, while
    // 0x800 and 0x900 stay as they are. Pins 3 and 11 on connector 1 reach the adapter under
    // protocol 0x9001 instead of CAN.
    const struct {
        uint32_t ulFlags;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulDeviceProtocol;
        uint32_t ulDeviceFlags;
    } kCases[] = {
        {0, 1, {6, 14}, CAN, 0x800},
        {0x100, 1, {6, 14}, CAN, 0x900},
        {0x800, 1, {3, 11}, 0x9001, 0x800},
        {0x900, 0x10003, {3, 4}, CAN, 0x900},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.ulFlags << " connector 0x" << c.ulConnector);
        m_pDevice->ClearCalls();
        uint32_t ulChannelID = 0;
        ASSERT_EQ(ConnectCAN(c.ulFlags, c.ulConnector, c.vecPins, &ulChannelID), 0) << LastErrorText();
        // Every round gets id 1 because the round before disconnected its channel and freed the
        // slot.
        EXPECT_EQ(ulChannelID, 1u);
        EXPECT_EQ(LastErrorText(), GetStatusText(STATUS_NOERROR));
        const auto vecConnects = m_pDevice->CallsOf("vConnectProtocol");
        ASSERT_EQ(vecConnects.size(), 1u);
        // The fake records protocol, flags, baud rate, connector, pin count and then the pins. The
        // first case therefore expects CAN, 0x800, 500000, 1, 2, 6, 14.
        const std::vector<uint32_t> vecExpected{c.ulDeviceProtocol, c.ulDeviceFlags, 500000, c.ulConnector, 2,
                                                c.vecPins[0],       c.vecPins[1]};
        EXPECT_EQ(vecConnects[0].vecArgs, vecExpected);

        EXPECT_STATUS(STATUS_NOERROR, PassThruDisconnect(ulChannelID)) << LastErrorText();
        EXPECT_EQ(m_pDevice->CountOf("vDisconnectProtocol"), 1u);
        EXPECT_FALSE(g_ProtocolManager.IsValidChannel(ulChannelID));
        EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, PassThruDisconnect(ulChannelID)) << "a channel goes once";
    }
}

TEST_F(ChannelExportsTest, ChannelThatFailsToConnectIsDeletedAtOnce)
{
    // nDeviceConnects tells who refused: 1 when the request got as far as the adapter, 0 when the
    // channel turned it down itself. In the last two rows the adapter would answer success, so the
    // expected error can only come from the channel.
    const struct {
        const char* pszName;
        uint32_t ulDeviceResult;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulExpected;
        size_t nDeviceConnects;
    } kCases[] = {
        {"the adapter fails", ERR_FAILED, {6, 14}, 500000, ERR_FAILED, 1},
        {"the adapter refuses the rate", ERR_INVALID_BAUDRATE, {6, 14}, 500000, ERR_INVALID_BAUDRATE, 1},
        {"the channel refuses the rate", 0, {6, 14}, 600000, ERR_INVALID_BAUDRATE, 0},
        {"the channel refuses the pins", 0, {5, 6}, 500000, ERR_PIN_INVALID, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        m_pDevice->ClearCalls();
        m_pDevice->SetResult("vConnectProtocol", c.ulDeviceResult);
        SetLastErrorText("the adapter's own text");
        uint32_t ulChannelID = 0;
        EXPECT_EQ(ConnectCAN(0, 1, c.vecPins, &ulChannelID, c.ulBaudRate), static_cast<int32_t>(c.ulExpected));
        EXPECT_EQ(ulChannelID, 1u) << "the caller's id keeps the number of the deleted channel";
        EXPECT_FALSE(g_ProtocolManager.IsValidChannel(1));
        // ERR_FAILED is the one status here that leaves an earlier text standing, since its detail
        // comes from whoever failed. The other statuses replace the text with their own, which is
        // why a marker text is set before each connect.
        EXPECT_EQ(LastErrorText(), c.ulExpected == ERR_FAILED ? "the adapter's own text" : GetStatusText(c.ulExpected));
        EXPECT_EQ(m_pDevice->CountOf("vConnectProtocol"), c.nDeviceConnects);
        EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller());
    }
    // The result set in the loop stays with the fake until changed, so success is set explicitly
    // before checking that a new connect works and gets id 1 again.
    m_pDevice->SetResult("vConnectProtocol", 0);
    uint32_t ulChannelID = 0;
    EXPECT_EQ(ConnectCAN(0, 1, {6, 14}, &ulChannelID), 0) << "nothing of the failed channels stays in the way";
    EXPECT_EQ(ulChannelID, 1u);
    uint32_t ulSecond = 0;
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, ConnectCAN(0, 1, {6, 14}, &ulSecond)) << "one CAN channel at a time";
}

// The flag rules judge every group before anything asks the device; what a
// passing protocol meets next is the channel manager's answer for it.
TEST_F(ChannelExportsTest, FlagRulesPerProtocolGroupComeBeforeTheDevice)
{
    // With the device reported as not connected, ERR_DEVICE_NOT_CONNECTED is the sign that the
    // flags passed and the next check was reached. The neighbouring rows mark the edges of the id
    // groups: 0x948B accepts 0x100 and 0x948C does not, 0x9803 accepts 0x900 and 0x9804 does not.
    m_pDevice->SetBoolResult("vIsDeviceConnected", false);
    const struct {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        uint32_t ulExpected;  // with a device that is not connected
    } kCases[] = {
        {"K-line: no checksum and K-line only", ISO9141, 0x1200, ERR_DEVICE_NOT_CONNECTED},
        {"K-line: 0x800", 0x8002, 0x800, ERR_INVALID_FLAGS},
        {"CAN channel id: K-line only", 0x9005, 0x1000, ERR_INVALID_FLAGS},
        {"CAN channel id: 29-bit", 0x948B, 0x100, ERR_DEVICE_NOT_CONNECTED},
        {"past the CAN channel ids", 0x948C, 0x100, ERR_INVALID_FLAGS},
        {"UART: no checksum", 0x800A, 0x200, ERR_DEVICE_NOT_CONNECTED},
        {"UART: 29-bit", 0x9780, 0x100, ERR_INVALID_FLAGS},
        {"J1939 channel id: adapter bit and 29-bit", 0x970B, 0x10100, ERR_DEVICE_NOT_CONNECTED},
        {"J1939: 11-bit only", 0x9700, 0, ERR_NOT_SUPPORTED},
        {"TP 2.0 channel id: both lengths", 0x9803, 0x900, ERR_DEVICE_NOT_CONNECTED},
        {"past the TP 2.0 channel ids", 0x9804, 0x900, ERR_INVALID_FLAGS},
        {"CAN FD: both lengths", CAN_FD_PS, 0x800, ERR_DEVICE_NOT_CONNECTED},
        {"CAN FD: adapter-only bit", 0x9880, 0x20000, ERR_INVALID_FLAGS},
        {"adapter-specific: both adapter bits", 0x8015, 0x30000, ERR_DEVICE_NOT_CONNECTED},
        {"adapter-specific: 29-bit", 0x8013, 0x100, ERR_INVALID_FLAGS},
        {"other: no flags", J1850PWM, 0, ERR_DEVICE_NOT_CONNECTED},
        {"other: no checksum", kGMUART, 0x200, ERR_INVALID_FLAGS},
    };
    uint32_t aulPins[2] = {6, 14};
    for (const auto& c : kCases) {
        uint32_t ulChannelID = 0;
        EXPECT_EQ(PassThruConnect(kDeviceId, c.ulProtocolID, c.ulFlags, 500000, Resources(1, 2, aulPins), &ulChannelID),
                  static_cast<int32_t>(c.ulExpected))
            << c.pszName;
    }
    // The calls are cleared so that the count below covers only the next connect. That call has
    // bad flags, a wrong device id and a null channel-id pointer at once, so its answer shows
    // which check comes first. Repeated with good flags, it answers for the device id, still ahead
    // of the null pointer.
    m_pDevice->ClearCalls();
    EXPECT_STATUS(ERR_INVALID_FLAGS,
                  PassThruConnect(kDeviceId + 1, CAN, 0x200, 500000, Resources(1, 2, aulPins), nullptr))
        << "bad flags answer before the device id, the device and the channel-id pointer";
    EXPECT_EQ(m_pDevice->CountOf("vIsDeviceConnected"), 0u);
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID,
                  PassThruConnect(kDeviceId + 1, CAN, 0, 500000, Resources(1, 2, aulPins), nullptr));

    // With the device connected, the same kind of requests get past the flag rules and reach the
    // channel manager. A null pszText means the text belonging to the status is expected, in place
    // of the "previous" set before each call.
    m_pDevice->SetBoolResult("vIsDeviceConnected", true);
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        uint32_t ulExpected;
        const char* pszText;
    } kManager[] = {
        // Pins 6 and 14 with K-line only: the channel refuses them.
        {ISO9141, 0x1200, ERR_PIN_INVALID, nullptr},
        {0x970B, 0x100, ERR_INVALID_PROTOCOL_ID, nullptr},
        {0x800E, 0x900, ERR_INVALID_PROTOCOL_ID, nullptr},
    };
    for (const auto& c : kManager) {
        SetLastErrorText("previous");
        uint32_t ulChannelID = 0;
        EXPECT_EQ(PassThruConnect(kDeviceId, c.ulProtocolID, c.ulFlags, 500000, Resources(1, 2, aulPins), &ulChannelID),
                  static_cast<int32_t>(c.ulExpected))
            << std::hex << c.ulProtocolID;
        EXPECT_EQ(LastErrorText(), c.pszText != nullptr ? c.pszText : GetStatusText(c.ulExpected));
    }
}

TEST_F(ChannelExportsTest, DisconnectTakesTheLogicalChannelsDownFirst)
{
    // The children are listed as 3, 2 so that the order of the teardown can be told from the order
    // of the ids.
    CRecordingChannel* pParent = Place(1, CAN);
    Place(2, ISO15765_LOGICAL);
    Place(3, ISO15765_LOGICAL);
    pParent->AddLogicalChildren({3, 2});
    // The second argument is where the search resumes: 0 asks for the first match, and a channel
    // id asks for the one after it. From 3 the next child is 2. A result of 0 means there is none,
    // as for a second parent of channel 2.
    EXPECT_EQ(FindLogicalChildChannel(1, 0), 3u);
    EXPECT_EQ(FindLogicalChildChannel(1, 3), 2u);
    EXPECT_EQ(FindParentChannel(2, 0), 1u);
    EXPECT_EQ(FindParentChannel(2, 1), 0u);

    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, PassThruDisconnect(2)) << "a logical channel's id";
    EXPECT_TRUE(m_vecLog.empty());

    ASSERT_STATUS(STATUS_NOERROR, PassThruDisconnect(1)) << LastErrorText();
    // For each child the parent is asked to release it before the child itself is disconnected,
    // and the parent's own disconnect comes last. The "stop" in each line shows that bGoOn was
    // false.
    const std::vector<std::string> vecExpected{
        "1 logical-disconnect 3", "3 disconnect stop", "1 logical-disconnect 2",
        "2 disconnect stop",      "1 disconnect stop",
    };
    EXPECT_EQ(m_vecLog, vecExpected);
    for (uint32_t ulChannelID : {1u, 2u, 3u}) {
        EXPECT_FALSE(g_ProtocolManager.IsValidChannel(ulChannelID)) << ulChannelID;
    }
}

TEST_F(ChannelExportsTest, FailedDisconnectKeepsWhatIsNotYetDown)
{
    CRecordingChannel* pParent = Place(1, CAN);
    Place(2, ISO15765_LOGICAL);
    // Child 2 comes first in the list and succeeds, child 3 fails, so the teardown stops halfway
    // with the parent not yet disconnected. ERR_FAILED is used so that the channel's own text has
    // to survive.
    Place(3, ISO15765_LOGICAL)->Answer("disconnect", ERR_FAILED);
    pParent->AddLogicalChildren({2, 3});
    SetLastErrorText("the channel's own text");
    EXPECT_STATUS(ERR_FAILED, PassThruDisconnect(1));
    EXPECT_EQ(LastErrorText(), "the channel's own text");
    EXPECT_FALSE(g_ProtocolManager.IsValidChannel(2)) << "taken down before the failure";
    EXPECT_TRUE(g_ProtocolManager.IsValidChannel(3));
    EXPECT_TRUE(g_ProtocolManager.IsValidChannel(1));
    // The failure path has to release the API mutex as well, or the next export from another
    // thread would be refused.
    EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller());

    Place(4, J1850VPW)->Answer("disconnect", ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, PassThruDisconnect(4));
    EXPECT_TRUE(g_ProtocolManager.IsValidChannel(4)) << "a channel the adapter did not let go stays";
}

// A GM UART channel runs without the raised timer resolution; any attempt to
// take it down raises it again, even one that fails.
TEST_F(ChannelExportsTest, DisconnectAttemptOfAGMUARTChannelRaisesTheTimerResolution)
{
    // The test needs to start with the resolution not raised. The platform call and the
    // application's flag are changed together, because the flag records whether a raise is
    // outstanding.
    if (theApp.m_bTimerPeriodSet) {
        plat::TimeEndPeriod(1);
        theApp.m_bTimerPeriodSet = false;
    }
    Place(1, kGMUART);
    m_pDevice->SetBoolResult("vIsDeviceConnected", false);
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, PassThruDisconnect(1));
    EXPECT_TRUE(theApp.m_bTimerPeriodSet);
    EXPECT_TRUE(plat::IsTimerPeriodRaised());
    // The second attempt finds the flag already set and must not raise again. One TimeEndPeriod
    // then has to bring the resolution back down; had each attempt raised it, one raise would be
    // left over.
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, PassThruDisconnect(1));
    plat::TimeEndPeriod(1);
    EXPECT_FALSE(plat::IsTimerPeriodRaised()) << "raised once, not once per attempt";
    // The flag is still true at this point, so the period is raised again to match it. Otherwise a
    // later TimeEndPeriod guided by the flag would have no raise to undo.
    plat::TimeBeginPeriod(1);
}

// Closing the device with a GM UART channel still connected gives the
// resolution back too: nothing is left that would.
TEST_F(ChannelExportsTest, CloseWithAGMUARTChannelRaisesTheTimerResolution)
{
    if (theApp.m_bTimerPeriodSet) {
        plat::TimeEndPeriod(1);
        theApp.m_bTimerPeriodSet = false;
    }
    Place(2, kGMUART);
    // The pointer is dropped before the close so that TearDown does not delete the device a second
    // time.
    m_pDevice = nullptr;  // the close deletes the device
    EXPECT_STATUS(STATUS_NOERROR, PassThruClose(kDeviceId));
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"2 disconnect stop"}));
    EXPECT_FALSE(g_ProtocolManager.IsValidChannel(2));
    EXPECT_TRUE(theApp.m_bTimerPeriodSet);
    EXPECT_TRUE(plat::IsTimerPeriodRaised());
}

// ---- Messages, filters, periodic messages and ioctls -------------------------

// The CAN channel behind the exports, with the fake device playing the
// adapter: filters, frames received and read, queued frames reaching the
// device through the write pump, periodic messages and configuration.
TEST_F(ChannelExportsTest, CANChannelServesTheMessageExports)
{
    uint32_t ulChannelID = 0;
    ASSERT_EQ(ConnectCAN(0, 1, {6, 14}, &ulChannelID), 0) << LastErrorText();
    const uint32_t ulConnection = 1;  // the fake's first connection index

    // The mask compares all four id bytes, so only id 00 00 07 E8 passes. Of the two frames sent
    // below, the one ending in E8 is kept and the one ending in E0 is dropped.
    uint8_t aucMask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t aucPattern[4] = {0, 0, 0x07, 0xE8};
    PASSTHRU_MSG stMask{CAN, 0, 0, 0, 0, 4, 0, aucMask, 4};
    PASSTHRU_MSG stPattern{CAN, 0, 0, 0, 0, 4, 0, aucPattern, 4};
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, PassThruStartMsgFilter(ulChannelID, PASS_FILTER, &stMask, &stPattern, &ulFilterID))
        << LastErrorText();
    ASSERT_EQ(m_pDevice->CountOf("vStartFilter"), 1u);
    EXPECT_EQ(m_pDevice->CallsOf("vStartFilter")[0].vecArgs, (std::vector<uint32_t>{ulConnection, PASS_FILTER}));

    // Two frames from the vehicle; the filter passes one.
    for (uint8_t ucLow : {uint8_t{0xE8}, uint8_t{0xE0}}) {
        // Six bytes are four of CAN id followed by two of data. The frame goes in through the
        // receive callback registered with the fake, the way an adapter would hand it over, and
        // with the channel value registered alongside.
        uint8_t aucFrame[6] = {0, 0, 0x07, ucLow, 0x02, 0x41};
        PASSTHRU_MSG stFrame{CAN, 0, 0, 0, 1000, 6, 0, aucFrame, 6};
        ASSERT_NE(m_pDevice->RxCallback(), nullptr);
        m_pDevice->RxCallback()(&stFrame, m_pDevice->RxChannel());
    }
    uint8_t aucRead[2][12] = {};
    PASSTHRU_MSG aRead[2] = {{0, 0, 0, 0, 0, 0, 0, aucRead[0], 12}, {0, 0, 0, 0, 0, 0, 0, aucRead[1], 12}};
    // Two messages are asked for with a time-out of 0, so the read returns what is queued, one
    // message, and reports it as success. Only the next read, which finds nothing at all, answers
    // ERR_BUFFER_EMPTY.
    uint32_t ulCount = 2;
    EXPECT_STATUS(STATUS_NOERROR, PassThruReadMsgs(ulChannelID, aRead, &ulCount, 0));
    ASSERT_EQ(ulCount, 1u);
    EXPECT_EQ(aRead[0].ulProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(std::vector<uint8_t>(aucRead[0], aucRead[0] + aRead[0].ulDataSize),
              (std::vector<uint8_t>{0, 0, 0x07, 0xE8, 0x02, 0x41}));
    ulCount = 2;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, PassThruReadMsgs(ulChannelID, aRead, &ulCount, 0));
    EXPECT_EQ(ulCount, 0u);

    uint8_t aucRequest[6] = {0, 0, 0x07, 0xE0, 0x01, 0x3E};
    PASSTHRU_MSG stRequest{CAN, 0, 0, 0, 0, 6, 0, aucRequest, 6};
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, PassThruQueueMsgs(ulChannelID, &stRequest, &ulCount)) << LastErrorText();
    // PassThruQueueMsgs only queues the frame; the write pump hands it to the device later. The
    // test has to wait for that call before it looks at the recorded writes.
    ASSERT_TRUE(m_pDevice->WaitForCalls("vWriteMsgs", 1));
    ASSERT_TRUE(j2534test::WaitFor([&] { return m_pDevice->CountOf("vWriteMsgs") == 1; }));
    const auto vecWrites = m_pDevice->CallsOf("vWriteMsgs");
    EXPECT_EQ(vecWrites[0].vecArgs[0], ulConnection);
    EXPECT_EQ(vecWrites[0].vecMsgs[0].vecData, (std::vector<uint8_t>(aucRequest, aucRequest + 6)));

    uint32_t ulPeriodicID = 0;
    ASSERT_STATUS(STATUS_NOERROR, PassThruStartPeriodicMsg(ulChannelID, &stRequest, &ulPeriodicID, 100))
        << LastErrorText();
    EXPECT_EQ(m_pDevice->CallsOf("vStartPeriodic").at(0).vecArgs, (std::vector<uint32_t>{ulConnection, 100}));
    EXPECT_STATUS(STATUS_NOERROR, PassThruStopPeriodicMsg(ulChannelID, ulPeriodicID)) << LastErrorText();
    EXPECT_EQ(m_pDevice->CountOf("vStopPeriodic"), 1u);
    EXPECT_STATUS(ERR_INVALID_MSG_ID, PassThruStopPeriodicMsg(ulChannelID, ulPeriodicID)) << "stopped already";
    EXPECT_STATUS(STATUS_NOERROR, PassThruStopMsgFilter(ulChannelID, ulFilterID)) << LastErrorText();
    EXPECT_EQ(m_pDevice->CountOf("vStopFilter"), 1u);

    // The value starts at 0, so the 500000 read back, the rate of the connect, must have been
    // filled in by the channel.
    SCONFIG stConfig{1, 0};
    SCONFIG_LIST stList{1, &stConfig};
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(ulChannelID, GET_CONFIG, &stList, nullptr)) << LastErrorText();
    EXPECT_EQ(stConfig.ulValue, 500000u);
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(ulChannelID, CLEAR_RX_QUEUE, nullptr, nullptr)) << LastErrorText();
    EXPECT_STATUS(STATUS_NOERROR, PassThruDisconnect(ulChannelID)) << LastErrorText();
}

TEST_F(ChannelExportsTest, EachExportReachesItsChannelOperation)
{
    Place(1, CAN)->m_ulDelivered = 2;
    uint8_t aucData[3][8] = {};
    PASSTHRU_MSG aMsgs[3] = {};
    for (int i = 0; i < 3; ++i) {
        aMsgs[i].ulProtocolID = CAN;
        aMsgs[i].ulDataSize = 4;
        aMsgs[i].ulDataBufferSize = 8;
        aMsgs[i].pucDataBuffer = aucData[i];
    }
    uint32_t ulCount = 3;
    EXPECT_STATUS(STATUS_NOERROR, PassThruReadMsgs(1, aMsgs, &ulCount, 250));
    EXPECT_EQ(ulCount, 2u);
    EXPECT_EQ(aMsgs[1].ulRxStatus, 0x77u) << "delivered into the caller's records";
    // The read put size 2 and receive status 0x77 into the first two records. They are set back so
    // that the status checked after queuing can only come from PassThruQueueMsgs.
    for (PASSTHRU_MSG& msg : aMsgs) {
        msg.ulDataSize = 4;
        msg.ulRxStatus = 0;
    }
    ulCount = 2;
    // A handle other than 0 makes the queue export put 8 into the receive status of that message.
    aMsgs[0].ulMsgHandle = 5;
    EXPECT_STATUS(STATUS_NOERROR, PassThruQueueMsgs(1, aMsgs, &ulCount));
    EXPECT_EQ(aMsgs[0].ulRxStatus, 8u) << "a queued message with a handle";
    uint32_t ulId = 0;
    EXPECT_STATUS(STATUS_NOERROR, PassThruStartPeriodicMsg(1, aMsgs, &ulId, 100));
    EXPECT_EQ(ulId, 3u);
    EXPECT_STATUS(STATUS_NOERROR, PassThruStopPeriodicMsg(1, 3));
    EXPECT_STATUS(STATUS_NOERROR, PassThruStartMsgFilter(1, BLOCK_FILTER, &aMsgs[1], &aMsgs[2], &ulId));
    EXPECT_EQ(ulId, 4u);
    EXPECT_STATUS(STATUS_NOERROR, PassThruStopMsgFilter(1, 4));
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(1, CLEAR_RX_QUEUE, nullptr, nullptr));
    uint32_t aulPin[1] = {16};
    RESOURCE_STRUCT stBattery = Resources(1, 1, aulPin);
    uint32_t ulVolts = 0;
    // This ioctl is addressed by device id and goes to the device. The time stamp after it goes
    // there too although it is given channel id 1, so the channel's log holds just the
    // CLEAR_RX_QUEUE ioctl.
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(kDeviceId, READ_PIN_VOLTAGE, &stBattery, &ulVolts));
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(1, 0x10101, nullptr, &ulVolts)) << "the time stamp takes any id";
    EXPECT_STATUS(STATUS_NOERROR, PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, aulPin), 12000));

    // The arguments show what the exports fill in themselves: "write 2 0 1" has time-out 0 and the
    // channel id, "periodic-stop 3 5 1" has the channel's protocol (CAN is 5) and its id, and a
    // BLOCK_FILTER is passed on without a flow-control message.
    const std::vector<std::string> vecExpected{
        "1 read 3 250",    "1 write 2 0 1", "1 periodic-start 100 1", "1 periodic-stop 3 5 1", "1 filter-start 2 no-fc",
        "1 filter-stop 4", "1 ioctl 0x8",
    };
    EXPECT_EQ(m_vecLog, vecExpected);
    const auto vecIoctls = m_pDevice->CallsOf("vIoctl");
    ASSERT_EQ(vecIoctls.size(), 2u);
    EXPECT_EQ(vecIoctls[0].vecArgs, (std::vector<uint32_t>{0, READ_PIN_VOLTAGE})) << "the device, index 0";
    EXPECT_EQ(vecIoctls[1].vecArgs, (std::vector<uint32_t>{0, 0x10101}));
    const auto vecVoltages = m_pDevice->CallsOf("vProgrammingVoltage");
    ASSERT_EQ(vecVoltages.size(), 1u);
    EXPECT_EQ(vecVoltages[0].vecArgs, (std::vector<uint32_t>{kDeviceId, 16, 12000}));
}

TEST_F(ChannelExportsTest, ChannelAndDeviceResultsAndTheirTexts)
{
    CRecordingChannel* pChannel = Place(1, CAN);
    pChannel->m_ulDelivered = 1;
    uint8_t aucData[8] = {};
    PASSTHRU_MSG stMsg{CAN, 0, 0, 0, 0, 4, 0, aucData, 8};
    uint32_t ulCount = 2;
    pChannel->Answer("read", ERR_TIMEOUT);
    EXPECT_STATUS(ERR_TIMEOUT, PassThruReadMsgs(1, &stMsg, &ulCount, 10));
    EXPECT_EQ(ulCount, 1u) << "what came before the time-out stays delivered";
    EXPECT_EQ(LastErrorText(), GetStatusText(ERR_TIMEOUT));

    // A channel the device calls unreadable refuses a read with ERR_PIN_INVALID. A count of 0
    // succeeds before that question matters. The answer is set back afterwards so that it does not
    // affect the later calls.
    m_pDevice->SetBoolResult("vIsChannelReadable", false);
    ulCount = 1;
    EXPECT_STATUS(ERR_PIN_INVALID, PassThruReadMsgs(1, &stMsg, &ulCount, 10));
    ulCount = 0;
    EXPECT_STATUS(STATUS_NOERROR, PassThruReadMsgs(1, &stMsg, &ulCount, 10)) << "nothing asked, nothing checked";
    m_pDevice->SetBoolResult("vIsChannelReadable", true);

    struct SCase {
        const char* pszCall;
        uint32_t ulResult;
        std::function<int32_t()> fnCall;
    };
    uint32_t ulId = 0;
    const SCase kCases[] = {
        {"write", ERR_BUFFER_FULL,
         [&] {
             // The read above left the count at 0, so it is set again for the one message to be
             // queued.
             ulCount = 1;
             return PassThruQueueMsgs(1, &stMsg, &ulCount);
         }},
        {"periodic-start", ERR_EXCEEDED_LIMIT, [&] { return PassThruStartPeriodicMsg(1, &stMsg, &ulId, 100); }},
        {"periodic-stop", ERR_INVALID_MSG_ID, [] { return PassThruStopPeriodicMsg(1, 9); }},
        {"filter-start", ERR_FAILED, [&] { return PassThruStartMsgFilter(1, PASS_FILTER, &stMsg, &stMsg, &ulId); }},
        {"filter-stop", ERR_INVALID_FILTER_ID, [] { return PassThruStopMsgFilter(1, 9); }},
        {"ioctl", ERR_INVALID_IOCTL_VALUE, [] { return PassThruIoctl(1, CLEAR_MSG_FILTERS, nullptr, nullptr); }},
    };
    for (const SCase& c : kCases) {
        // Every case uses its own call word, so answers left over from earlier cases cannot change
        // the result of a later one.
        pChannel->Answer(c.pszCall, c.ulResult);
        SetLastErrorText("the channel's own text");
        EXPECT_STATUS(c.ulResult, c.fnCall()) << c.pszCall;
        EXPECT_EQ(LastErrorText(), c.ulResult == ERR_FAILED ? "the channel's own text" : GetStatusText(c.ulResult))
            << c.pszCall;
        EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << c.pszCall;
    }

    uint32_t ulInfo = 0;
    const struct {
        uint32_t ulResult;
        const char* pszText;
    } kDevice[] = {
        {ERR_FAILED, "Internal error occurred."},
        {ERR_NOT_SUPPORTED, GetStatusText(ERR_NOT_SUPPORTED)},
        {STATUS_NOERROR, GetStatusText(STATUS_NOERROR)},
    };
    for (const auto& c : kDevice) {
        m_pDevice->SetResult("vIoctl", c.ulResult);
        EXPECT_STATUS(c.ulResult, PassThruIoctl(kDeviceId, 0x800C, nullptr, &ulInfo));
        EXPECT_EQ(LastErrorText(), c.pszText);
    }
    m_pDevice->SetResult("vProgrammingVoltage", ERR_PIN_INVALID);
    uint32_t aulPin[1] = {15};
    EXPECT_STATUS(ERR_PIN_INVALID, PassThruSetProgrammingVoltage(kDeviceId, Resources(1, 1, aulPin), 12000));
    EXPECT_EQ(LastErrorText(), GetStatusText(ERR_PIN_INVALID));
}

// On a valid channel the size rules still refuse before the channel is asked;
// a repeat request that passes its own checks reaches it.
TEST_F(ChannelExportsTest, SizeRulesOnAValidChannelComeBeforeTheChannel)
{
    Place(1, CAN);
    uint8_t aucData[20] = {};
    PASSTHRU_MSG stFits{CAN, 0, 0, 0, 0, 4, 0, aucData, 16};
    // A data size of 20 is more than the stated buffer size of 16. The array really has 20 bytes,
    // so it is the stated size the rule goes by.
    PASSTHRU_MSG stOverfilled{CAN, 0, 0, 0, 0, 20, 0, aucData, 16};
    // The bad message comes second, so checking only the first would let the call through. The
    // empty log below also shows that the good first message is not sent on its own.
    PASSTHRU_MSG aQueue[2] = {stFits, stOverfilled};
    uint32_t ulCount = 2;
    uint32_t ulId = 0;
    EXPECT_STATUS(ERR_INVALID_MSG, PassThruQueueMsgs(1, aQueue, &ulCount)) << "the second of two";
    EXPECT_STATUS(ERR_INVALID_MSG, PassThruStartPeriodicMsg(1, &stOverfilled, &ulId, 100));
    EXPECT_STATUS(ERR_INVALID_MSG, PassThruStartMsgFilter(1, PASS_FILTER, &stOverfilled, &stOverfilled, &ulId));
    EXPECT_TRUE(m_vecLog.empty());

    SREPEAT_MSG_REQUEST stRepeat{65535, 1, stFits, stFits, stFits};
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(1, PROTOCOLBASE_IOCTL_START_REPEAT, &stRepeat, &stRepeat));
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"1 ioctl 0x8004"}));
}

// A read keeps the API mutex while its channel waits: every other export
// answers ERR_CONCURRENT_API_CALL meanwhile.
TEST_F(ChannelExportsTest, ReadHoldsTheApiMutexWhileItWaits)
{
    plat::CEvent inRead(true, false);
    plat::CEvent release(true, false);
    // The hook runs on the reader's thread inside PassThruReadMsgs, so once inRead is set the read
    // is known to hold the mutex. The wait for release is limited to 10000 so that a failing test
    // cannot hang forever.
    Place(1, CAN)->m_fnDuringRead = [&] {
        inRead.Set();
        release.Wait(10000);
    };
    uint8_t aucData[8] = {};
    PASSTHRU_MSG stMsg{CAN, 0, 0, 0, 0, 0, 0, aucData, 8};
    uint32_t ulCount = 1;
    // The start value -1 is not the expected result, so the check for 0 shows that the read ran
    // and returned.
    int32_t lRead = -1;
    std::thread reader([&] { lRead = PassThruReadMsgs(1, &stMsg, &ulCount, 5000); });
    // Without this wait the calls below could run before the reader has taken the mutex, and would
    // then succeed.
    ASSERT_EQ(inRead.Wait(10000), plat::WaitResult::Signaled);
    EXPECT_STATUS(ERR_CONCURRENT_API_CALL, PassThruStopMsgFilter(1, 1));
    EXPECT_STATUS(ERR_CONCURRENT_API_CALL, PassThruIoctl(1, CLEAR_RX_QUEUE, nullptr, nullptr));
    release.Set();
    // The join must come before lRead is checked, since the other thread writes it, and it ensures
    // the thread is done with the locals it captured.
    reader.join();
    EXPECT_EQ(lRead, 0);
    EXPECT_STATUS(STATUS_NOERROR, PassThruStopMsgFilter(1, 1)) << "free again once the read is done";
}

TEST_F(ChannelExportsTest, SetConfigOfACANChannelReachesEachLogicalChannelOnce)
{
    Place(1, CAN)->AddLogicalChildren({3, 2});
    Place(2, ISO15765_LOGICAL);
    Place(3, ISO15765_LOGICAL);
    SCONFIG stConfig{1, 250000};
    SCONFIG_LIST stList{1, &stConfig};
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(1, SET_CONFIG, &stList, nullptr));
    // The channel takes SET_CONFIG (0x2) first, then each child gets ioctl 0x11000 instead of
    // SET_CONFIG, in list order and once each.
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"1 ioctl 0x2", "3 ioctl 0x11000", "2 ioctl 0x11000"}));

    m_vecLog.clear();
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(1, GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"1 ioctl 0x1"})) << "only SET_CONFIG goes on";

    m_vecLog.clear();
    // The table holds base-class pointers; the cast is valid because Place put a recording channel
    // into slot 3. Child 3 is first in the list, so its failure must keep child 2 from being
    // asked, and its status is what the caller gets.
    static_cast<CRecordingChannel*>(g_ProtocolManager.m_pProtocolObj[3])->Answer("ioctl", ERR_INVALID_IOCTL_VALUE);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, PassThruIoctl(1, SET_CONFIG, &stList, nullptr));
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"1 ioctl 0x2", "3 ioctl 0x11000"})) << "the first failure ends";

    // A channel whose protocol carries no ISO 15765 logical channels keeps
    // SET_CONFIG to itself.
    Place(4, 0x8005)->AddLogicalChildren({5});
    Place(5, ISO15765_LOGICAL);
    m_vecLog.clear();
    EXPECT_STATUS(STATUS_NOERROR, PassThruIoctl(4, SET_CONFIG, &stList, nullptr));
    EXPECT_EQ(m_vecLog, (std::vector<std::string>{"4 ioctl 0x2"}));
}

// The data-storage block is read from the adapter once and kept; a set writes
// the whole block.
TEST_F(ChannelExportsTest, DataStorageBlockIsReadOnceAndWrittenWhole)
{
    uint32_t ulReads = 0;
    // The hook's first argument is the ioctl id: 0x8007 reads the block, anything else here writes
    // it. ERR_BUFFER_EMPTY on the read stands for an adapter with nothing stored. Both returns are
    // cast because a lambda with a deduced return type needs the same type from each.
    m_pDevice->SetHook("vDataStorage", [&](kvxtest::SDeviceCall& call) {
        if (call.vecArgs[0] == 0x8007) {
            ++ulReads;
            return static_cast<uint32_t>(ERR_BUFFER_EMPTY);
        }
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
    // The ids count from 0xC001 for entry 0, so 0xC003 is entry 2. The block has ten entries,
    // 0xC001 to 0xC00A, which makes 0xC00B the first id outside it.
    SCONFIG stSet{0xC003, 7};
    SCONFIG_LIST stSetList{1, &stSet};
    ASSERT_STATUS(STATUS_NOERROR, PassThruIoctl(kDeviceId, 0x8008, &stSetList, nullptr));
    const auto vecCalls = m_pDevice->CallsOf("vDataStorage");
    // One set causes two device calls, the first read of the block and then the write. The write
    // carries the ioctl id, the entry count 10 and all ten values, with 7 at entry 2 and
    // 0xFFFFFFFF in the others.
    ASSERT_EQ(vecCalls.size(), 2u);
    std::vector<uint32_t> vecWritten{0x8008, 10};
    for (uint32_t i = 0; i < 10; ++i) {
        vecWritten.push_back(i == 2 ? 7 : 0xFFFFFFFF);
    }
    EXPECT_EQ(vecCalls[1].vecArgs, vecWritten) << "an empty block starts all ones";

    // The outside id sits between two valid ones to show that the walk goes on past it, and its
    // start value 5 shows that it is left alone. A list holding nothing but outside ids is
    // refused, as the next call checks.
    SCONFIG aGet[3] = {{0xC001, 0}, {0xC00B, 5}, {0xC003, 0}};
    SCONFIG_LIST stGetList{3, aGet};
    ASSERT_STATUS(STATUS_NOERROR, PassThruIoctl(kDeviceId, 0x8007, &stGetList, nullptr));
    EXPECT_EQ(aGet[0].ulValue, 0xFFFFFFFFu);
    EXPECT_EQ(aGet[1].ulValue, 5u) << "ids outside the block are passed over";
    EXPECT_EQ(aGet[2].ulValue, 7u);
    EXPECT_EQ(ulReads, 1u) << "the cached block answers";

    SCONFIG stOutside{0xC00B, 0};
    SCONFIG_LIST stOutsideList{1, &stOutside};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, PassThruIoctl(kDeviceId, 0x8007, &stOutsideList, nullptr));

    // From here both directions fail, and only the read sets a text of its own, so the last error
    // tells which device call was made.
    m_pDevice->SetHook("vDataStorage", [](kvxtest::SDeviceCall& call) {
        if (call.vecArgs[0] == 0x8007) {
            SetLastErrorText("Device error in getting Data Storage.");
        }
        return static_cast<uint32_t>(ERR_FAILED);
    });
    // The block is cached, so this set goes directly to the write. When that fails the cached copy
    // is dropped, which is why the following get has to ask the adapter again.
    EXPECT_STATUS(ERR_FAILED, PassThruIoctl(kDeviceId, 0x8008, &stSetList, nullptr));
    EXPECT_EQ(LastErrorText(), "Internal error occurred.") << "a failed write";
    EXPECT_STATUS(ERR_FAILED, PassThruIoctl(kDeviceId, 0x8007, &stGetList, nullptr));
    EXPECT_EQ(LastErrorText(), "Device error in getting Data Storage.") << "the block is read again, and fails";
    EXPECT_FALSE(g_bDataStorageRead);
}

// The lines that show the caller's lists never read past what a connector
// or a message buffer holds, whatever count the caller gives.
TEST_F(ChannelExportsTest, TraceLinesStayWithinTheCallersBuffers)
{
    const std::string strPath = m_env.Path("trace.csv");
    ASSERT_TRUE(g_TraceLog.Open(strPath, TRACE_ERROR | TRACE_COMMENT | TRACE_DATA, "", 0));
    // The array holds exactly kMaxConnectorPins entries while the call claims 0x7FFFFFFF. The
    // trace has to stop at what the array holds, one line per entry, although the connect itself
    // is refused.
    std::vector<uint32_t> vecPins(kMaxConnectorPins, 6);
    uint32_t ulChannelID = 0;
    EXPECT_STATUS(ERR_PIN_INVALID,
                  PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 0x7FFFFFFF, vecPins.data()), &ulChannelID));
    std::vector<uint8_t> vecShort(8, 0xAB);
    // The message claims 4000 bytes in a buffer of 8. The pattern is a copy that shares the same
    // buffer, so the trace must show eight bytes and an ellipsis twice, once for each. Channel 7
    // does not exist, so the lines are written for a refused call too.
    PASSTHRU_MSG stMask{CAN, 0, 0, 0, 0, 4000, 0, vecShort.data(), 8};
    PASSTHRU_MSG stPattern = stMask;
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, PassThruStartMsgFilter(7, PASS_FILTER, &stMask, &stPattern, &ulChannelID));
    // The log is closed before the file is read back, so that every line is in it.
    g_TraceLog.Close();

    const std::string strTrace = j2534test::ReadAll(strPath);
    EXPECT_EQ(j2534test::CountOf(strTrace, "ResourceStruct.ResourceListPtr["), kMaxConnectorPins);
    EXPECT_EQ(j2534test::CountOf(strTrace, "AB AB AB AB AB AB AB AB ..."), 2u) << strTrace;
    // A ninth AB in a row would mean that the trace went on past the eight bytes of the buffer.
    EXPECT_EQ(j2534test::CountOf(strTrace, "AB AB AB AB AB AB AB AB AB"), 0u);
}

}  // namespace
