// The CAN FD channel class against the recording fake device: connect with
// the data-phase rate, the FD message forms, configuration with the vendor
// aliases, and the receive callback with and without a data-phase rate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/CANRules.h"
#include "protocols/CAN_FD.h"
#include "protocols/ChannelClassList.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::CConfigDevice;
using SFdMsg = kvxtest::STestMsg;

// The RP1210 form connects without a data-phase rate; this window lets the
// J2534 form be put in that state.
class CTestCAN_FD : public CCAN_FD {
public:
    using CCAN_FD::CCAN_FD;
    // Only the stored rate changes. The connection, filters and registered callback stay as they
    // were, so a test can connect normally first and lose the rate afterwards.
    void ForgetDataPhaseRate() { m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE; }
};

// An 11-bit message of ulDataSize bytes (identifier 0x7E0) with the flags.
SFdMsg FdMsg(uint32_t ulDataSize, uint32_t ulTxFlags = CANFD_FORMAT, uint32_t ulRxStatus = 0)
{
    // ulDataSize counts the four identifier bytes, so 68 means 64 data bytes and 12 means 8. Data
    // bytes are 0x55.
    std::vector<uint8_t> vec(ulDataSize, 0x55);
    const uint8_t aucId[] = {0, 0, 0x07, 0xE0};
    // The second bound matters for the size 3 case: only 00 00 07 is written and the loop stays
    // inside the vector.
    for (uint32_t i = 0; i < 4 && i < ulDataSize; ++i) {
        vec[i] = aucId[i];
    }
    // STestMsg takes the Rx status before the Tx flags, the reverse of this function's parameters.
    // FdMsg(20, 0, CANFD_FORMAT) is therefore a received FD frame with no Tx flags.
    return SFdMsg(vec, ulRxStatus, CAN_FD_PS, ulTxFlags);
}

std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

class CAN_FDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with
        // m_pChannel still empty.
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CTestCAN_FD>(&m_device, &g_TraceLog, &m_dataLog);
    }
    void TearDown() override
    {
        // The device is released while the channel still exists, and the log is closed only after
        // the channel is gone.
        m_device.ReleaseAll();
        m_pChannel.reset();
        // The pointer is static and outlives the fixture. Clearing it keeps the next test from
        // finding the address of a destroyed m_dataLog.
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }

    // The resource words are the two pins followed by the data-phase rate. The default is pins 6
    // and 14 at 2000000, with 500000 as the arbitration rate.
    uint32_t Connect(std::vector<uint32_t> vecResources = {6, 14, 2000000}, uint32_t ulBaudRate = 500000,
                     uint32_t ulFlags = 0)
    {
        // The RESOURCE_STRUCT holds only a pointer to the words, so they are kept in a member that
        // outlives the call. The next Connect replaces them.
        m_vecResources = std::move(vecResources);
        // The count comes from the vector, which lets a test pass too few or too many words: {6}
        // arrives as a count of 1.
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecResources.size()), m_vecResources.data()};
        return m_pChannel->vConnect(CAN_FD_PS, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    void Deliver(SFdMsg frame)
    {
        // A fatal assertion leaves only this helper, not the calling test, so a missing callback
        // is recorded as a failure and the test goes on without the frame.
        ASSERT_NE(m_device.RxCallback(), nullptr);
        // This is a direct call on the test's own thread, with the callback and channel the device
        // was given at connect.
        m_device.RxCallback()(&frame.stMsg, m_device.RxChannel());
    }
    size_t CountQueued()
    {
        // Counting empties the queue, because each message is read out one at a time. A second
        // call without new frames returns 0.
        size_t n = 0;
        for (;;) {
            // Each pass offers a buffer of the largest FD size, so no queued frame is too long for
            // it.
            SFdMsg msg(std::vector<uint8_t>(CANFD_MAX_MSG_SIZE, 0));
            uint32_t ulCount = 1;
            // A failed read ends the count just like an empty queue does, so 0 alone does not tell
            // the two apart.
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return n;
            }
            ++n;
        }
    }
    uint32_t PassEverything()
    {
        // One message serves as both mask and pattern. Its bytes 00 00 07 E0 match the frames
        // built by FdMsg, and its Tx flags are 0 because a filter message with CANFD_FORMAT is
        // refused.
        const SFdMsg zero = FdMsg(4, 0);
        uint32_t ulId = 0;
        // The filter number is dropped, so a test removes the filter with CLEAR_MSG_FILTERS rather
        // than by number.
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &zero.stMsg, &zero.stMsg, nullptr, &ulId);
    }
    uint32_t Write(SFdMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0);
    }
    uint32_t SetConfig(std::vector<SCONFIG>* pvecConfigs)
    {
        // The list points straight into the caller's vector. A change made by the channel would
        // show there, which the alias test relies on.
        SCONFIG_LIST stList = {static_cast<uint32_t>(pvecConfigs->size()), pvecConfigs->data()};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    uint32_t SetOne(uint32_t ulParameter, uint32_t ulValue)
    {
        std::vector<SCONFIG> vec{{ulParameter, ulValue}};
        return SetConfig(&vec);
    }
    uint32_t GetConfig(uint32_t ulParameter)
    {
        // The preset value exposes a GET_CONFIG that reports success without filling in the value,
        // since no test expects 0xDEADBEEF.
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        // Value and error share one return, so a test can compare against either: 2000000 after a
        // good read, ERR_NOT_SUPPORTED after a refused one.
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CConfigDevice m_device;
    std::vector<uint32_t> m_vecResources;
    // Declared last and so destroyed first, before the device and the log whose addresses it was
    // given.
    std::unique_ptr<CTestCAN_FD> m_pChannel;
};

// ---- Connect ----------------------------------------------------------------------------

TEST_F(CAN_FDTest, ConnectOpensTheFdChannelOfThePinsAndHandsTheDataPhaseRateOn)
{
    struct SCase {
        std::vector<uint32_t> vecResources;
        uint32_t ulBaudRate;
        uint32_t ulProtocolID;
    };
    // The pin pair alone picks the protocol ID: 6/14 gives 0x9880 at both pairs of rates. The
    // third row shows that a data-phase rate equal to the arbitration rate is accepted.
    const SCase aCases[] = {
        {{6, 14, 2000000}, 500000, 0x9880},
        {{12, 13, 1000000}, 1000000, 0x9881},
        {{1, 9, 125000}, 125000, 0x9882},
        {{6, 14, 5000000}, 250000, 0x9880},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vecResources));
        // The recorded calls are cleared for each row, so the single vConnectProtocol call
        // expected below belongs to this row.
        m_device.ClearCalls();
        // Each row needs an unconnected channel, and the one from the row before is still
        // connected.
        m_pChannel = std::make_unique<CTestCAN_FD>(&m_device, &g_TraceLog, &m_dataLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.vecResources, c.ulBaudRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        // The device should see ID, flags, rate, the first resource field, the count and then the
        // words. For the first row that is 0x9880, 0, 500000, 1, 3, 6, 14, 2000000.
        std::vector<uint32_t> vecExpected{c.ulProtocolID, 0u, c.ulBaudRate, 1u, 3u};
        vecExpected.insert(vecExpected.end(), c.vecResources.begin(), c.vecResources.end());
        EXPECT_EQ(calls[0].vecArgs, vecExpected);
        EXPECT_EQ(m_device.RxCallback(), &CCAN_FD::OnCAN_FDRx);
        EXPECT_EQ(GetConfig(CANFD_PARAM_DATA_PHASE_RATE), c.vecResources[2]);
        EXPECT_EQ(GetConfig(CANRULES_PARAM_DATA_RATE), c.ulBaudRate);
        EXPECT_EQ(m_pChannel->GetDataPhaseBaudRate(), c.vecResources[2]) << "what the logical channels take over";
    }
}

TEST_F(CAN_FDTest, ConnectRefusesPinsRatesAndDataPhaseRatesBeforeTheDevice)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecResources;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // The number of words decides the error: one or four are a pin error, while two good pins
    // without the third word are a rate error.
    const SCase aCases[] = {
        {"CAN pins 3/11", {3, 11, 2000000}, 500000, ERR_PIN_INVALID},
        {"reversed pins", {14, 6, 2000000}, 500000, ERR_PIN_INVALID},
        {"one resource", {6}, 500000, ERR_PIN_INVALID},
        {"four resources", {6, 14, 2000000, 0}, 500000, ERR_PIN_INVALID},
        {"arbitration 95238", {6, 14, 2000000}, 95238, ERR_INVALID_BAUDRATE},
        {"arbitration 2000000", {6, 14, 2000000}, 2000000, ERR_INVALID_BAUDRATE},
        {"data phase below arbitration", {6, 14, 250000}, 500000, ERR_INVALID_BAUDRATE},
        {"data phase off the list", {6, 14, 3000000}, 500000, ERR_INVALID_BAUDRATE},
        {"no data-phase word", {6, 14}, 500000, ERR_INVALID_BAUDRATE},
    };
    // One channel serves all rows, because a refused connect must leave it unconnected and ready
    // for another try.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulResult, Connect(c.vecResources, c.ulBaudRate));
        EXPECT_FALSE(m_pChannel->IsConnected());
    }
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
}

// ---- Messages ---------------------------------------------------------------------------

TEST_F(CAN_FDTest, MessageSizesFollowTheFdFlagAndOnlyTheEightFlagSetsPass)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulTxFlags;
        uint32_t ulDataSize;
        uint32_t ulResult;
    };
    // Sizes include the identifier. With CANFD_FORMAT, 36, 52 and 68 carry 32, 48 and 64 data
    // bytes, while 14 would carry 10, which is no CAN FD length. Without it the limit is 12, and
    // CANFD_BRS alone does not raise it. Size 3 cannot hold an identifier.
    const SCase aCases[] = {
        {CANFD_FORMAT, 68, STATUS_NOERROR},
        {CANFD_FORMAT, 14, ERR_INVALID_MSG},
        {CANFD_FORMAT, 36, STATUS_NOERROR},
        {CANFD_FORMAT, 69, ERR_INVALID_MSG},
        {CANFD_FORMAT | CANFD_BRS, 52, STATUS_NOERROR},
        {CANFD_BRS, 12, STATUS_NOERROR},
        {CANFD_BRS, 16, ERR_INVALID_MSG},
        {0, 16, ERR_INVALID_MSG},
        {0, 4, STATUS_NOERROR},
        {0, 3, ERR_INVALID_MSG},
        {0x200000, 12, ERR_INVALID_MSG},
        {CANFD_FORMAT | 0x40, 12, ERR_INVALID_MSG},
        {CAN_29BIT_ID | CANFD_FORMAT, 20, ERR_INVALID_MSG},  // an 11-bit channel
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "flags 0x" << std::hex << c.ulTxFlags << std::dec << " size " << c.ulDataSize);
        EXPECT_STATUS(c.ulResult, Write(FdMsg(c.ulDataSize, c.ulTxFlags)));
    }
}

TEST_F(CAN_FDTest, TwentyNineBitFlagSetsTakeTheTwentyNineBitRule)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect({6, 14, 2000000}, 500000, CAN_29BIT_ID));
    // All four sets contain the 29-bit flag 0x100, alone and with each combination of the two FD
    // flags.
    for (uint32_t ulFlags : {0x100u, 0x80100u, 0x100100u, 0x180100u}) {
        SCOPED_TRACE(ulFlags);
        // 16 bytes carry 12 data bytes, more than a classic frame holds, so the sets without
        // CANFD_FORMAT are refused for their length.
        SFdMsg msg = FdMsg(16, ulFlags);
        msg.vecData[0] = 0x18;
        EXPECT_STATUS((ulFlags & CANFD_FORMAT) != 0 ? STATUS_NOERROR : ERR_INVALID_MSG, Write(msg));
        // The largest 29-bit identifier is 0x1FFFFFFF. A first byte of 0x18 gives 0x180007E0,
        // which fits, while 0x20 gives 0x200007E0, which needs a 30th bit.
        msg.vecData[0] = 0x20;
        EXPECT_STATUS(ERR_INVALID_MSG, Write(msg)) << "identifier above 29 bits";
    }
}

TEST_F(CAN_FDTest, PeriodicMessagesAreClassicLengthAndFiltersCarryNoFdFlags)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulId = 0;
    // This message is a valid FD length for vWriteMsgs, so the refusals below come from the
    // periodic rule of at most 8 data bytes.
    SFdMsg longMsg = FdMsg(16);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(&longMsg.stMsg, &ulId, 100, 0));
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsgs(&longMsg.stMsg, &ulId, 100));
    // The FD flags themselves are allowed on a periodic message; only the length is held to the
    // classic limit of 12 bytes with the identifier.
    SFdMsg classic = FdMsg(12, CANFD_FORMAT | CANFD_BRS);
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(&classic.stMsg, &ulId, 100, 0));

    // PassEverything succeeds with the same four bytes and no flags, so CANFD_FORMAT is the reason
    // for this refusal.
    const SFdMsg fdPattern = FdMsg(4, CANFD_FORMAT);
    EXPECT_STATUS(ERR_INVALID_MSG,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &fdPattern.stMsg, &fdPattern.stMsg, nullptr, &ulId));
    // The pattern is the one just refused as a message, yet the error is about the filter type, so
    // the type is checked first.
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &fdPattern.stMsg,
                                                                     &fdPattern.stMsg, &fdPattern.stMsg, &ulId));
    EXPECT_EQ(LastErrorText(), "CAN_FD : Invalid FilterType value");
    const SFdMsg canMsg(std::vector<uint8_t>{0, 0, 7, 0xE0}, 0, CAN, 0);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &canMsg.stMsg, &canMsg.stMsg, nullptr, &ulId));
}

// ---- Configuration ----------------------------------------------------------------------

TEST_F(CAN_FDTest, RatesAreCheckedAgainstEachOther)
{
    // Both rates start at 500000, so raising the arbitration rate or lowering the data-phase rate
    // breaks their order at once.
    ASSERT_STATUS(STATUS_NOERROR, Connect({6, 14, 500000}, 500000));
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The rows depend on their order. An arbitration rate of 1000000 is refused while the
    // data-phase rate is 500000, and accepted once a later row has raised that to 4000000.
    const SCase aCases[] = {
        {CANRULES_PARAM_DATA_RATE, 1000000, ERR_NOT_SUPPORTED},  // above the data-phase rate
        {CANRULES_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE},
        {CANRULES_PARAM_DATA_RATE, 95238, ERR_NOT_SUPPORTED},
        {CANFD_PARAM_DATA_PHASE_RATE, 250000, ERR_NOT_SUPPORTED},  // below the arbitration rate
        {CANFD_PARAM_DATA_PHASE_RATE, 3000000, ERR_INVALID_IOCTL_VALUE},
        {CANFD_PARAM_DATA_PHASE_RATE, 5000001, ERR_INVALID_IOCTL_VALUE},
        {CANFD_PARAM_DATA_PHASE_RATE, 4000000, STATUS_NOERROR},
        {CANRULES_PARAM_DATA_RATE, 1000000, STATUS_NOERROR},
        {CANRULES_PARAM_805E, 3, STATUS_NOERROR},
        {CANRULES_PARAM_805E, 1, ERR_INVALID_IOCTL_VALUE},
        {CANFD_PARAM_TX_DATA_LENGTH, 64, ERR_NOT_SUPPORTED},
    };
    // Collects the accepted rows in order, to be matched one by one with what the device recorded.
    std::vector<SCONFIG> vecSent;
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
        EXPECT_STATUS(c.ulResult, SetOne(c.ulParameter, c.ulValue));
        if (c.ulResult == STATUS_NOERROR) {
            vecSent.push_back({c.ulParameter, c.ulValue});
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    const auto vecConfigs = m_device.SetConfigs();
    ASSERT_EQ(vecConfigs.size(), vecSent.size()) << "only accepted values reach the adapter";
    for (size_t i = 0; i < vecSent.size(); ++i) {
        EXPECT_EQ(vecConfigs[i].ulParameter, vecSent[i].ulParameter);
    }
}

TEST_F(CAN_FDTest, VendorAliasesReachTheAdapterAsStandardIdsAndLeaveTheCallersListAlone)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulAlias;
        uint32_t ulValue;
        uint32_t ulResult;
        uint32_t ulSentAs;  // 0: nothing sent
    };
    // Two rows send nothing for different reasons: 0x10011 is refused, while 0x10013 succeeds
    // without reaching the adapter. The status alone cannot tell what was sent, so the recorded
    // calls are counted too.
    const SCase aCases[] = {
        {0x10010, 4000000, STATUS_NOERROR, CANFD_PARAM_DATA_PHASE_RATE},
        {0x10011, 64, ERR_NOT_SUPPORTED, 0},
        {0x10012, 3, STATUS_NOERROR, CANRULES_PARAM_805E},
        {0x10013, 1, STATUS_NOERROR, 0},  // taken, neither kept nor sent
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulAlias);
        // The device's record grows over the whole test, so each row is judged by the difference
        // it makes.
        const size_t nSentBefore = m_device.SetConfigs().size();
        std::vector<SCONFIG> vecList{{c.ulAlias, c.ulValue}};
        EXPECT_STATUS(c.ulResult, SetConfig(&vecList));
        EXPECT_EQ(vecList[0].ulParameter, c.ulAlias) << "the caller's list is not rewritten";
        const auto vecSent = m_device.SetConfigs();
        ASSERT_EQ(vecSent.size(), nSentBefore + (c.ulSentAs != 0 ? 1u : 0u));
        if (c.ulSentAs != 0) {
            EXPECT_EQ(vecSent.back().ulParameter, c.ulSentAs);
            // The value is read back under the standard ID, since the alias is understood only
            // when setting.
            EXPECT_EQ(GetConfig(c.ulSentAs), c.ulValue);
        }
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFD_PARAM_2B));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(0x10012)) << "GET_CONFIG knows no aliases";
}

// ---- Without a data-phase rate ----------------------------------------------------------

TEST_F(CAN_FDTest, WithoutADataPhaseRateTrafficIsRefusedAndFramesDroppedQuietly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, PassEverything());
    // The rate is removed after connecting and setting the filter, because vConnect refuses a
    // missing rate and the filter must be in place for the later frame.
    m_pChannel->ForgetDataPhaseRate();

    // A marker text, so that any message written by the callback would show as a change.
    SetLastErrorText("%s", "before");
    Deliver(FdMsg(20, 0, CANFD_FORMAT));
    EXPECT_EQ(LastErrorText(), "before") << "the receive thread leaves the application's text alone";
    // Four data bytes without flags are a valid classic message, so only the missing rate can
    // cause the refusal.
    EXPECT_STATUS(ERR_PIN_INVALID, Write(FdMsg(8, 0)));
    uint32_t ulCount = 0;
    PASSTHRU_MSG stMsg{};
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&stMsg, &ulCount, 0));
    EXPECT_STATUS(ERR_PIN_INVALID, SetOne(CANRULES_PARAM_LOOPBACK, 1));
    // Reading the missing rate has its own error, ERR_FAILED, unlike the ERR_PIN_INVALID of the
    // calls above.
    EXPECT_STATUS(ERR_FAILED, GetConfig(CANFD_PARAM_DATA_PHASE_RATE));
    EXPECT_EQ(LastErrorText(), "CAN_FD : Data phase baud rate not set");

    // This parameter must stay settable without a rate, or the channel could not leave this state
    // short of a new connect.
    ASSERT_STATUS(STATUS_NOERROR, SetOne(CANFD_PARAM_DATA_PHASE_RATE, 2000000)) << "the rate itself is not guarded";
    EXPECT_EQ(CountQueued(), 0u) << "the frame of before was dropped";
    // The same frame as before is now queued, which shows that the filter survived and only the
    // missing rate had stopped it.
    Deliver(FdMsg(20, 0, CANFD_FORMAT));
    EXPECT_EQ(CountQueued(), 1u);
    // The log is closed before its file is read back. Two frames were delivered, but only the
    // second may have left a line.
    m_dataLog.Close();
    EXPECT_EQ(kvxtest::ReadDataLogLines(m_folder.File("data.csv")).size(), 1u) << "a dropped frame is not logged";
}

// ---- Receive ----------------------------------------------------------------------------

TEST_F(CAN_FDTest, ReceivedFramesAreQueuedByTheirFormatAndLoggedUnderTheFdChannel)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect({12, 13, 2000000}));
    ASSERT_STATUS(STATUS_NOERROR, PassEverything());
    SFdMsg fd = FdMsg(68, 0, CANFD_FORMAT | CANFD_BRS);
    // The frame carries the device's ID for pins 12/13. The application must get CAN_FD_PS back
    // instead, as checked after the read.
    fd.stMsg.ulProtocolID = 0x9881;
    Deliver(fd);
    Deliver(FdMsg(68, 0, 0));                           // 64 bytes without the FD format
    Deliver(FdMsg(12, 0, CANRULES_OTHER_CLIENT_ECHO));  // another client's frame
    Deliver(FdMsg(12, 0, TX_MSG_TYPE | CANRULES_OTHER_CLIENT_ECHO));
    SFdMsg read(std::vector<uint8_t>(CANFD_MAX_MSG_SIZE, 0));
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&read.stMsg, &ulCount, 0));
    EXPECT_EQ(read.stMsg.ulDataSize, 68u);
    EXPECT_EQ(read.stMsg.ulProtocolID, static_cast<uint32_t>(CAN_FD_PS));
    EXPECT_EQ(read.stMsg.ulRxStatus & (CANFD_FORMAT | CANFD_BRS), static_cast<uint32_t>(CANFD_FORMAT | CANFD_BRS));
    EXPECT_EQ(CountQueued(), 0u) << "nothing else is queued";

    m_dataLog.Close();
    const auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    // All four frames are logged though only the first is queued, so logging does not depend on a
    // frame being accepted.
    ASSERT_EQ(vecLines.size(), 4u);
    EXPECT_EQ(vecLines[0][0], "Channel 2");
    EXPECT_EQ(vecLines[0][1], "DWCAN_FD");
    EXPECT_EQ(vecLines[2][2], "Tx") << "another client's frame is logged as sent";
}

// Frames arrive without pause while the application starts and clears
// filters and finally disconnects; under the sanitizer build a table freed
// under the callback is a use after free.
TEST_F(CAN_FDTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, SetOne(CANRULES_PARAM_LOOPBACK, 1));
    // Callback and channel are fetched before the disconnect, so the pump can go on calling with
    // them afterwards.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    // Every third frame carries TX_MSG_TYPE, so received and transmitted frames both run against
    // the changing tables. The pump is local to the test body and is gone before TearDown destroys
    // the channel it calls into.
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [](uint32_t i) {
        return FdMsg(16, 0, CANFD_FORMAT | ((i % 3 == 0) ? static_cast<uint32_t>(TX_MSG_TYPE) : 0u));
    });

    for (int iRound = 0; iRound < 100; ++iRound) {
        ASSERT_STATUS(STATUS_NOERROR, PassEverything());
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        // Empties what was queued while the filter stood, so the queue too is cleared while the
        // callback may be using it.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    // A filter is set again so that the disconnect happens with one in place, not just after the
    // last clear.
    ASSERT_STATUS(STATUS_NOERROR, PassEverything());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // Taken after vDisconnect returned. If the count did not grow from here, the test would say
    // nothing about callbacks reaching a disconnected channel.
    const uint32_t ulAfter = pump.Delivered();
    pump.WaitForMore();
    EXPECT_GT(pump.Delivered(), ulAfter) << "frames went on arriving after the disconnect";
}

// ---- The class row and the RP1210 form's pin checks ---------------------------------------

TEST(CAN_FDClassRow, TheLibrarysChannelManagerMakesTwoCCAN_FDForCAN_FD_PS)
{
    // Declared before the manager and so destroyed after it, since the manager's channels are
    // given its address.
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    // Three slots for a limit of two: the first two creations succeed and the third must report
    // the channel in use.
    uint32_t aulIds[3] = {};
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(CAN_FD_PS, &device, &aulIds[0], false));
    EXPECT_NE(dynamic_cast<CCAN_FD*>(manager.m_pProtocolObj[aulIds[0]]), nullptr);
    ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(CAN_FD_PS, &device, &aulIds[1], false));
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, manager.CreateProtocolObject(CAN_FD_PS, &device, &aulIds[2], false));
}

TEST_F(CAN_FDTest, PinPairsOfTheRP1210Form)
{
    struct SCase {
        bool bJ1939;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // Each pin word holds one pin per byte: 0x060E is pins 6 and 14, 0x0C0D is 12 and 13. 0x030B,
    // pins 3 and 11, passes here although vConnect refuses that pair.
    const SCase aCases[] = {
        {false, 0x060E, STATUS_NOERROR}, {false, 0x0C0D, STATUS_NOERROR},    {false, 0x0109, STATUS_NOERROR},
        {false, 0x030B, STATUS_NOERROR}, {false, 0x020A, ERR_NOT_SUPPORTED}, {false, 0x0405, ERR_INVALID_IOCTL_VALUE},
        {true, 0x0304, STATUS_NOERROR},  {true, 0x0607, STATUS_NOERROR},     {true, 0x0809, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulPins);
        // The checks run on a channel that was never connected, so they need no connection.
        EXPECT_STATUS(c.ulResult,
                      c.bJ1939 ? m_pChannel->CheckJ1939Pins(c.ulPins) : m_pChannel->CheckJ1962Pins(c.ulPins));
    }
}

}  // namespace
