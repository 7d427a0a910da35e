// The physical J1939 channel class, which only the RP1210 library creates,
// against the recording fake device: the pins that choose its J1939 id, the
// rates, the identifier rule, the ten-entry claim table, its parameters and
// pin checks, and the start-of-message records it drops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/J1939.h"
#include "support/ChannelTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::STestMsg;

// Pins 6 and 14 run as this id, so the helpers below build messages that fit a channel opened with
// the default pins of Connect.
constexpr uint32_t kChannel1 = 0x9700;

// The result is five leading bytes plus nData bytes, with the source at index 3, so J1939Msg(9,
// 0x85) is 14 bytes long. Bytes 2 and 4 differ (0x10 and 0x22), which the logical channel class
// would refuse and this one accepts.
STestMsg J1939Msg(size_t nData, uint8_t ucSource, uint32_t ulTxFlags = CAN_29BIT_ID, uint32_t ulProtocolID = kChannel1)
{
    std::vector<uint8_t> vecBytes = {0x18, 0xEF, 0x10, ucSource, 0x22};
    vecBytes.resize(5 + nData, 0x33);
    return STestMsg(vecBytes, 0, ulProtocolID, ulTxFlags);
}

// Each test gets its own fake device and a channel that is built but not yet connected. The tests
// call Connect themselves because some need other pins, flags or rates, and the pin-setter test
// needs no connection.
class J1939PhysicalTest : public ::testing::Test {
protected:
    void SetUp() override { m_pChannel = std::make_unique<CJ1939>(&m_device, &g_TraceLog, nullptr); }
    // The device is released while the channel still exists, and the channel is destroyed here
    // rather than with the members.
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
    }
    uint32_t Connect(std::vector<uint32_t> vecPins = {6, 14}, uint32_t ulFlags = CAN_29BIT_ID,
                     uint32_t ulBaudRate = 250000, uint32_t ulConnector = 1)
    {
        // The resource structure holds only a pointer to the pins, so they are kept in the
        // fixture, where they outlive the call.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(CAN, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    uint32_t WriteOne(STestMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0);
    }
    // Sends nine bytes: the address, then a NAME that is not all zero, so this is a claim and not
    // a release.
    uint32_t Protect(uint8_t ucAddress, void* pOutput = nullptr)
    {
        std::vector<uint8_t> vecBytes = {ucAddress, 1, 2, 3, 4, 5, 6, 7, 8};
        SBYTE_ARRAY stArray{9, vecBytes.data()};
        return m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, &stArray, pOutput);
    }
    // Calls the receive callback directly on the test's thread, with the channel as its context,
    // so the record has been handled when this returns.
    void Deliver(STestMsg msg) { CJ1939Channel::OnJ1939Rx(&msg.stMsg, m_pChannel.get()); }
    uint32_t SetOne(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    uint32_t GetOne(uint32_t ulParameter)
    {
        // The odd starting value makes a parameter that was reported as read but never filled in
        // show up as a mismatch.
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList{1, &stConfig};
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr));
        return stConfig.ulValue;
    }

    // Declared before the channel, and so destroyed after it, because the channel keeps working
    // with a pointer to this device.
    kvxtest::CSetConfigDevice m_device;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<CJ1939> m_pChannel;
};

TEST_F(J1939PhysicalTest, PinsChooseTheJ1939IdAndRatesAreChecked)
{
    struct SCase {
        std::vector<uint32_t> vecPins;
        uint32_t ulConnector;
        uint32_t ulBaudRate;
        uint32_t ulResult;
        // Zero in the refused rows is a filler: no connect call is recorded for them, so it is not
        // compared.
        uint32_t ulRunsAs;
    };
    // Pin order counts: 6 and 14 are accepted, 14 and 6 are not. A third pin or connector 2 is
    // refused even when the first two pins are right.
    const SCase aCases[] = {
        {{6, 14}, 1, 250000, STATUS_NOERROR, 0x9700},  {{3, 11}, 1, 500000, STATUS_NOERROR, 0x9701},
        {{12, 13}, 1, 250000, STATUS_NOERROR, 0x9702}, {{2, 10}, 1, 0xFFFFFFFF, STATUS_NOERROR, 0x9703},
        {{6, 13}, 1, 250000, ERR_PIN_INVALID, 0},      {{14, 6}, 1, 250000, ERR_PIN_INVALID, 0},
        {{6, 14}, 2, 250000, ERR_PIN_INVALID, 0},      {{6, 14, 3}, 1, 250000, ERR_PIN_INVALID, 0},
        {{6, 14}, 1, 125000, ERR_INVALID_BAUDRATE, 0},
    };
    for (const SCase& c : aCases) {
        // A new channel for each row keeps a connection made by one row from deciding the result
        // of the next. The calls are cleared after the replacement, so only this row's connect is
        // counted.
        m_pChannel = std::make_unique<CJ1939>(&m_device, &g_TraceLog, nullptr);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulResult, Connect(c.vecPins, CAN_29BIT_ID, c.ulBaudRate, c.ulConnector)) << c.vecPins[0];
        const auto vecConnects = m_device.CallsOf("vConnectProtocol");
        // A refusal must come before the device is asked, so the refused rows expect no connect
        // call at all.
        ASSERT_EQ(vecConnects.size(), c.ulResult == STATUS_NOERROR ? 1u : 0u);
        if (!vecConnects.empty()) {
            EXPECT_EQ(vecConnects[0].vecArgs[0], c.ulRunsAs);
        }
    }
}

TEST_F(J1939PhysicalTest, IdentifierWidthFollowsTheConnectFlags)
{
    struct SCase {
        uint32_t ulConnectFlags;
        uint32_t ulTxFlags;
        uint32_t ulResult;
    };
    // With flags 0 only 11-bit messages pass, and with CAN_29BIT_ID only 29-bit ones.
    // J1939RULES_CAN_ID_BOTH takes either width.
    const SCase aCases[] = {
        {0, CAN_29BIT_ID, ERR_INVALID_MSG},          {0, 0, STATUS_NOERROR},
        {CAN_29BIT_ID, 0, ERR_INVALID_MSG},          {CAN_29BIT_ID, CAN_29BIT_ID, STATUS_NOERROR},
        {J1939RULES_CAN_ID_BOTH, 0, STATUS_NOERROR}, {J1939RULES_CAN_ID_BOTH, CAN_29BIT_ID, STATUS_NOERROR},
    };
    // The last row leaves a channel that takes both widths, so the check after the loop can fail
    // only on the protocol id.
    for (const SCase& c : aCases) {
        m_pChannel = std::make_unique<CJ1939>(&m_device, &g_TraceLog, nullptr);
        ASSERT_STATUS(STATUS_NOERROR, Connect({6, 14}, c.ulConnectFlags));
        EXPECT_STATUS(c.ulResult, WriteOne(J1939Msg(3, 0x10, c.ulTxFlags))) << c.ulConnectFlags << "/" << c.ulTxFlags;
    }
    // The channel's own id, and no destination rule.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, WriteOne(J1939Msg(3, 0x10, CAN_29BIT_ID, 0x8200)));
}

// Walks the table from empty to full, then through claimed and lost, to show that a full table
// refuses and a lost address gives its entry back.
TEST_F(J1939PhysicalTest, TenClaimsFitTheEleventhIsRefused)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Takes one entry for each address from 0x80 upward. None of these claims is confirmed yet, so
    // pending requests alone fill the table.
    for (uint8_t uc = 0; uc < J1939_CLAIM_ENTRIES; ++uc) {
        EXPECT_STATUS(STATUS_NOERROR, Protect(static_cast<uint8_t>(0x80 + uc)));
    }
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x90));
    // An address that is already in the table gets the same refusal once the table is full.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x80));
    // A claimed source sends long messages once the adapter reports it.
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9, 0x85)));
    // The indication carries the address as its only byte. It must match the source at index 3 of
    // a message, here 0x85, for the long write to pass.
    Deliver(STestMsg({0x85}, J1939RULES_ADDRESS_CLAIMED, kChannel1));
    EXPECT_STATUS(STATUS_NOERROR, WriteOne(J1939Msg(9, 0x85)));
    // Lost frees that entry: another address fits again.
    Deliver(STestMsg({0x85}, J1939RULES_ADDRESS_LOST, kChannel1));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9, 0x85)));
    // 0x90 was refused above while the table was full, and now takes the entry that 0x85 gave up.
    EXPECT_STATUS(STATUS_NOERROR, Protect(0x90));
}

// The logical channel class sets the same text for this case but returns ERR_NULL_REQUIRED, so the
// two statuses must not be merged.
TEST_F(J1939PhysicalTest, ProtectWithAnOutputFails)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulOutput = 0;
    EXPECT_STATUS(ERR_FAILED, Protect(0x80, &ulOutput));
    char szText[64] = {};
    CopyLastErrorText(szText, sizeof(szText));
    EXPECT_STREQ(szText, "pOutput must be NULL");
}

TEST_F(J1939PhysicalTest, ParametersAfterConnectAndTheirLimits)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The data rate of 250000 is the one Connect passed. The other values hold without any
    // SET_CONFIG having been made.
    const std::pair<uint32_t, uint32_t> aDefaults[] = {
        {J1939RULES_PARAM_DATA_RATE, 250000},
        {J1939RULES_PARAM_BIT_SAMPLE_POINT, 88},
        {J1939RULES_PARAM_SYNC_JUMP_WIDTH, 6},
        {J1939RULES_PARAM_LOOPBACK, 0},
        {J1939RULES_PARAM_T1, 750},
        {J1939RULES_PARAM_T4, 1050},
        {J1939RULES_PARAM_BRDCST_MIN_DELAY, 50},
        {J1939RULES_PARAM_805E, 0},
    };
    for (const auto& entry : aDefaults) {
        EXPECT_EQ(GetOne(entry.first), entry.second) << std::hex << entry.first;
    }
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        // Kept apart from the status because an accepted value need not be forwarded: sample point
        // 70 returns STATUS_NOERROR and the adapter sees nothing.
        bool bSent;
    };
    // Rows run on one channel, so accepted values last until the checks after the loop. The rate
    // has two refusals: 125000 is not supported, while 2000000 is an invalid value.
    const SCase aCases[] = {
        {J1939RULES_PARAM_BIT_SAMPLE_POINT, 70, STATUS_NOERROR, false},
        {J1939RULES_PARAM_DATA_RATE, 125000, ERR_NOT_SUPPORTED, false},
        {J1939RULES_PARAM_DATA_RATE, 2000000, ERR_INVALID_IOCTL_VALUE, false},
        {J1939RULES_PARAM_DATA_RATE, 500000, STATUS_NOERROR, true},
        {J1939RULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, false},
        {J1939RULES_PARAM_T2, 0x10000, ERR_INVALID_IOCTL_VALUE, false},
        {J1939RULES_PARAM_805E, 3, STATUS_NOERROR, true},
        {J1939RULES_PARAM_8050, 1, ERR_NOT_SUPPORTED, false},
    };
    for (const SCase& c : aCases) {
        // Counting before the call makes each row check only its own effect, whatever the earlier
        // rows sent.
        const size_t nSent = m_device.SetConfigs().size();
        EXPECT_STATUS(c.ulResult, SetOne(c.ulParameter, c.ulValue)) << std::hex << c.ulParameter;
        EXPECT_EQ(m_device.SetConfigs().size(), nSent + (c.bSent ? 1 : 0)) << std::hex << c.ulParameter;
    }
    // The 70 accepted above was not stored: the default of 88 is still reported.
    EXPECT_EQ(GetOne(J1939RULES_PARAM_BIT_SAMPLE_POINT), 88u);
    EXPECT_EQ(GetOne(J1939RULES_PARAM_DATA_RATE), 500000u);
    EXPECT_EQ(GetOne(J1939RULES_PARAM_805E), 3u);
}

TEST_F(J1939PhysicalTest, PinChecksOfTheRp1210Form)
{
    struct SCase {
        bool bJ1939;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // The value holds one pin in each of its two low bytes, first pin high, so 0x060E is pins 6
    // and 14. Swapped pairs give ERR_NOT_SUPPORTED, while a repeated pin or bits above the low 16
    // give ERR_INVALID_IOCTL_VALUE.
    const SCase aCases[] = {
        {true, 0x0304, STATUS_NOERROR},          {true, 0x0403, ERR_NOT_SUPPORTED},
        {true, 0x0303, ERR_INVALID_IOCTL_VALUE}, {true, 0, ERR_NOT_SUPPORTED},
        {true, 0x0102, ERR_INVALID_IOCTL_VALUE}, {true, 0x10304, ERR_INVALID_IOCTL_VALUE},
        {false, 0x060E, STATUS_NOERROR},         {false, 0x0405, ERR_INVALID_IOCTL_VALUE},
        {false, 0x0E06, ERR_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        // Both setters are called on a channel that was never connected, so these checks do not
        // depend on Connect.
        const uint32_t ulResult = c.bJ1939 ? m_pChannel->SetJ1939_PINS(c.ulPins) : m_pChannel->SetJ1962_PINS(c.ulPins);
        EXPECT_STATUS(c.ulResult, ulResult) << std::hex << c.ulPins;
    }
}

// The filter type is refused before the messages are looked at, unlike the
// CAN channels, and the text names the class.
TEST_F(J1939PhysicalTest, AFlowControlFilterIsRefusedBeforeItsMessagesAreChecked)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    STestMsg mask({0, 0, 0, 0, 0}, 0, kChannel1, CAN_29BIT_ID);
    STestMsg otherId({0, 0, 0, 0, 0}, 0, CAN, CAN_29BIT_ID);
    struct SCase {
        const char* pszName;
        uint32_t ulFilterType;
        const PASSTHRU_MSG* pMask;
        const PASSTHRU_MSG* pPattern;
        uint32_t ulResult;
    };
    // The same two defects, a missing mask and a foreign protocol id, are tried with both filter
    // types. Only the pass filter reports the defect itself.
    const SCase aCases[] = {
        {"flow control, no mask", FLOW_CONTROL_FILTER, nullptr, &mask.stMsg, ERR_INVALID_FILTER_ID},
        {"flow control, other id", FLOW_CONTROL_FILTER, &otherId.stMsg, &mask.stMsg, ERR_INVALID_FILTER_ID},
        {"pass, no mask", PASS_FILTER, nullptr, &mask.stMsg, ERR_NULL_PARAMETER},
        {"pass, other id", PASS_FILTER, &otherId.stMsg, &mask.stMsg, ERR_MSG_PROTOCOL_ID},
    };
    for (const SCase& c : aCases) {
        // A known text set before each call shows that the other refusals leave the last error
        // text alone.
        SetLastErrorText("unchanged");
        uint32_t ulFilterID = 0;
        EXPECT_STATUS(c.ulResult,
                      m_pChannel->vStartMsgFilter(c.ulFilterType, c.pMask, c.pPattern, nullptr, &ulFilterID))
            << c.pszName;
        char szText[64] = {};
        CopyLastErrorText(szText, sizeof(szText));
        EXPECT_STREQ(szText, c.ulFilterType == FLOW_CONTROL_FILTER ? "J1939 : Invalid FilterType value" : "unchanged")
            << c.pszName;
    }
    // None of the four refusals may get as far as the device.
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
}

TEST_F(J1939PhysicalTest, StartOfMessageRecordsAreDropped)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // An all-zero mask compares no bits, so this filter lets both records below through and any
    // drop must come from the start-of-message bit.
    STestMsg mask({0, 0, 0, 0, 0}, 0, kChannel1, CAN_29BIT_ID);
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulFilterID));
    STestMsg first = J1939Msg(20, 0x10);
    // The two records differ only in this status bit, so nothing else can explain why one is kept
    // and the other is not.
    first.stMsg.ulRxStatus = CAN_29BIT_ID | START_OF_MESSAGE;
    Deliver(first);
    STestMsg whole = J1939Msg(20, 0x10);
    whole.stMsg.ulRxStatus = CAN_29BIT_ID;
    Deliver(whole);
    std::vector<uint8_t> vecBuffer(64);
    PASSTHRU_MSG stMsg{};
    stMsg.pucDataBuffer = vecBuffer.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
    uint32_t ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&stMsg, &ulCount, 0));
    EXPECT_EQ(ulCount, 1u);
    EXPECT_EQ(stMsg.ulRxStatus, static_cast<uint32_t>(CAN_29BIT_ID));
    ulCount = 1;
    // An empty queue may answer with an error status or with a count of zero. Only a successful
    // read of one message counts as a failure here.
    EXPECT_NE(m_pChannel->vReadMsgs(&stMsg, &ulCount, 0) == STATUS_NOERROR && ulCount == 1, true);
}

}  // namespace
