// The J2818 channel class against the recording fake device: pin 7 and the
// two rates of connect, the echo-byte timing block and its defaults, what
// reaches the adapter, one message per write, no periodic messages,
// five-baud initialisation as the only initialisation, echoes never queued,
// and the pin guard of a channel that has not connected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialBusChannelFixture.h"
#include "protocols/J2818.h"
#include "support/TestMsg.h"

namespace {

using serialtest::SizedMsg;
using serialtest::SMsg;

// kJ2818 is the id on the application's side of the channel and kCode the one on the adapter's
// side. Writes and filters must carry the first, received messages arrive with the second, and a
// write or filter that carries kCode is answered with ERR_MSG_PROTOCOL_ID.
constexpr uint32_t kJ2818 = J2818RULES_PROTOCOL_ID;
constexpr uint32_t kCode = J2818RULES_CODE;
constexpr uint32_t kParity = J2818RULES_PARAM_PARITY;
constexpr uint32_t kFiveBaudMod = J2818RULES_PARAM_FIVE_BAUD_MOD;
constexpr uint32_t kDataRate = J2818RULES_PARAM_DATA_RATE;

class J2818Test : public serialtest::CSerialBusFixture<CJ2818> {
protected:
    // Returns a bare new object, so whoever calls it takes ownership, as m_pChannel.reset(Make())
    // does in the connect test.
    CJ2818* Make() override { return new CJ2818(&m_device, &g_TraceLog); }
    // Connector 1 and pin 7 are fixed here; tests that need other pins or another connector have
    // to call Connect themselves.
    uint32_t ConnectPin7(uint32_t ulBaudRate = 10400, uint32_t ulFlags = 0)
    {
        return Connect(kJ2818, 1, {7}, ulBaudRate, ulFlags);
    }
    uint32_t ConnectDefault() override { return ConnectPin7(); }
    // The input is taken by value because SBYTE_ARRAY holds a bare pointer: the local vector keeps
    // the bytes alive and writable until vIoctl returns. An empty vector gives a count of 0, and
    // pOutput is passed on untouched, so a test can hand in nullptr.
    uint32_t FiveBaudInit(std::vector<uint8_t> vecInput, SBYTE_ARRAY* pOutput)
    {
        SBYTE_ARRAY stInput = {static_cast<uint32_t>(vecInput.size()), vecInput.data()};
        return m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, pOutput);
    }
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(J2818Test, ConnectTakesPinSevenAtTheTwoRates)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulFlags;
        uint32_t ulStatus;
        uint32_t ulSentFlags;
    };
    // Flags 0x1200 are the two bits 0x1000 and 0x200 and reach the adapter as 3, while 0x100 and
    // 0x800 leave nothing to send. Rates must match exactly: 9615 and 10416 are refused although
    // they lie close to 9600 and 10400.
    const SCase aCases[] = {
        {"10400", 1, {7}, 10400, 0, STATUS_NOERROR, 0},
        {"9600, no checksum, K line only", 1, {7}, 9600, 0x1200, STATUS_NOERROR, 3},
        {"other flags are dropped", 1, {7}, 9600, 0x100 | 0x800, STATUS_NOERROR, 0},
        {"9615, a serial rate of the adapter", 1, {7}, 9615, 0, ERR_INVALID_BAUDRATE, 0},
        {"19200", 1, {7}, 19200, 0, ERR_INVALID_BAUDRATE, 0},
        {"10416", 1, {7}, 10416, 0, ERR_INVALID_BAUDRATE, 0},
        {"pins 7 and 15", 1, {7, 15}, 10400, 0, ERR_PIN_INVALID, 0},
        {"pin 15", 1, {15}, 10400, 0, ERR_PIN_INVALID, 0},
        {"no pin", 1, {}, 10400, 0, ERR_PIN_INVALID, 0},
        {"another connector", 0x10003, {7}, 10400, 0, ERR_PIN_INVALID, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The recorded calls are cleared for each row, otherwise the connect of an earlier
        // accepted row would still be counted for a refused one.
        m_device.ClearCalls();
        // Each row needs a channel that has never connected, because an accepted row leaves its
        // channel with pins and a refused row must end without them.
        m_pChannel.reset(Make());
        ASSERT_STATUS(c.ulStatus, Connect(kJ2818, c.ulConnector, c.vecPins, c.ulBaudRate, c.ulFlags));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        if (c.ulStatus != STATUS_NOERROR) {
            EXPECT_TRUE(calls.empty()) << "refused before the adapter is asked";
            // GetConfig returns either the value it read or the status of a refusal in the same
            // uint32_t, so it is compared with a status here and with a rate further down.
            EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(kDataRate)) << "the channel has no pins";
            continue;
        }
        // This has to stop the test on failure, since the lines below index calls[0].
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], kCode) << "the adapter's echo-byte server";
        EXPECT_EQ(calls[0].vecArgs[1], c.ulSentFlags);
        EXPECT_EQ(calls[0].vecArgs[2], c.ulBaudRate);
        EXPECT_EQ(GetConfig(kDataRate), c.ulBaudRate);
    }
}

TEST_F(J2818Test, AConnectStartsTheTimingBlockAtItsDefaults)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    // The ids 0x8028 to 0x8031 form one unbroken block of ten timing parameters; parity and the
    // five-baud modifier lie outside it and start at 0.
    const std::pair<uint32_t, uint32_t> aDefaults[] = {
        {0x8028, 10},  {0x8029, 400}, {0x802A, 200}, {0x802B, 200}, {0x802C, 1},  {0x802D, 1000},
        {0x802E, 200}, {0x802F, 1},   {0x8030, 80},  {0x8031, 1},   {kParity, 0}, {kFiveBaudMod, 0},
    };
    for (const auto& param : aDefaults) {
        EXPECT_EQ(GetConfig(param.first), param.second) << std::hex << param.first;
    }
    // Values set before a disconnect do not outlive it.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(0x802D, 1234));
    // The reconnect uses the same channel object, so a 1000 read back afterwards shows that
    // connecting resets the stored values, not that a new object was built.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    EXPECT_EQ(GetConfig(0x802D), 1000u);
    // The single entry is the SetConfig of 1234. Had either of the two connects sent its defaults,
    // there would be more.
    EXPECT_TRUE(SentConfigs().size() == 1u) << "the defaults are the adapter's own, not sent";
}

// ---- Configuration ---------------------------------------------------------------------

TEST_F(J2818Test, SetConfigChecksEachValueAndSendsWhatItAccepts)
{
    struct SCase {
        const char* pszName;
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulStatus;
    };
    // A data rate can fail in two ways: 4 and 600000 lie outside the permitted range and give
    // ERR_INVALID_IOCTL_VALUE, while 19200 is within it but is not a rate of this protocol and
    // gives ERR_INVALID_BAUDRATE. The 0x10000 rows guard against cutting to 16 bits, which would
    // turn the value into an acceptable 0. 0x8032 is the first id past the timing block.
    const SCase aCases[] = {
        {"rate 9600", kDataRate, 9600, STATUS_NOERROR},
        {"rate 19200", kDataRate, 19200, ERR_INVALID_BAUDRATE},
        {"rate 600000", kDataRate, 600000, ERR_INVALID_IOCTL_VALUE},
        {"rate 4", kDataRate, 4, ERR_INVALID_IOCTL_VALUE},
        {"parity even", kParity, 2, STATUS_NOERROR},
        {"parity 3", kParity, 3, ERR_INVALID_IOCTL_VALUE},
        {"FIVE_BAUD_MOD 0xFFFF", kFiveBaudMod, 0xFFFF, STATUS_NOERROR},
        {"FIVE_BAUD_MOD 0x10000", kFiveBaudMod, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {"UEB_T0_MIN 0", 0x8028, 0, STATUS_NOERROR},
        {"UEB_T5_MAX 0xFFFF", 0x802D, 0xFFFF, STATUS_NOERROR},
        {"UEB_T9_MIN 0x10000", 0x8031, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {"after the timing block", 0x8032, 1, ERR_NOT_SUPPORTED},
        {"loopback", 0x31, 1, ERR_NOT_SUPPORTED},
        {"P1_MAX", 0x07, 10, ERR_NOT_SUPPORTED},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The rows share one connection, so an accepted value is still in force when the next row
        // runs. The last argument is true just for the accepted rows.
        ExpectSetConfig(c.ulParameter, c.ulValue, c.ulStatus, c.ulStatus == STATUS_NOERROR);
    }
}

TEST_F(J2818Test, AValueTheAdapterRefusesIsNotKeptAndEndsTheList)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    int iCalls = 0;
    // The hook is set after the connect, so the count starts with the first entry of the list and
    // the second vIoctl is the one that fails.
    m_device.SetHook("vIoctl", [&](kvxtest::SDeviceCall&) { return ++iCalls == 2 ? ERR_FAILED : STATUS_NOERROR; });
    // Entry by entry: parity is the first call and succeeds, 0x8030 is the second and fails, and
    // the five-baud modifier must not be applied any more. Each value differs from its default, so
    // the reads below can tell a kept value from an untouched one.
    SCONFIG astConfig[] = {{kParity, 1}, {0x8030, 99}, {kFiveBaudMod, 5}};
    SCONFIG_LIST stList = {3, astConfig};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr));
    // The hook holds a reference to the local iCalls, so it is taken out before that variable goes
    // out of scope.
    m_device.SetHook("vIoctl", nullptr);
    EXPECT_EQ(GetConfig(kParity), 1u);
    EXPECT_EQ(GetConfig(0x8030), 80u) << "refused by the adapter";
    EXPECT_EQ(GetConfig(kFiveBaudMod), 0u) << "after the refusal";
}

// ---- Pin guard --------------------------------------------------------------------------

TEST_F(J2818Test, AChannelWithoutPinsRefusesItsOperations)
{
    // The message, its count and the output buffer below are well formed, so that the absent pins
    // are the only reason left for a refusal.
    SMsg msg = SizedMsg(kJ2818, 4);
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0));
    EXPECT_STATUS(ERR_PIN_INVALID, Write({msg}));
    EXPECT_STATUS(ERR_PIN_INVALID, PassAll(kJ2818));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(kParity, 1));
    uint8_t aucKey[2] = {};
    SBYTE_ARRAY stOutput = {2, aucKey};
    EXPECT_STATUS(ERR_PIN_INVALID, FiveBaudInit({0x33}, &stOutput));
    const uint32_t aulGuarded[] = {GET_CONFIG, CLEAR_RX_QUEUE, CLEAR_MSG_FILTERS, PROTOCOLBASE_IOCTL_QUERY_REPEAT};
    for (uint32_t ulIoctl : aulGuarded) {
        // Null arguments still give ERR_PIN_INVALID, which shows that the guard runs before the
        // arguments are looked at.
        EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << ulIoctl;
    }
    // An empty list is refused before its entries meet the guard.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(fw1test::LastErrorText(), "J2818 : Invalid NumOfParams value");
    // Has to come before the connect below, which does call the adapter.
    EXPECT_TRUE(m_device.Calls().empty());

    // The pins go with the connection.
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(kParity, 1));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(kParity, 1));
}

// ---- Messages ---------------------------------------------------------------------------

TEST_F(J2818Test, AWriteTakesExactlyOneMessageOfFourTo256Bytes)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecSizes;
        uint32_t ulProtocolID;
        uint32_t ulStatus;
    };
    // Zero messages and two messages get the same ERR_EXCEEDED_LIMIT, because the count must be
    // exactly one. The size limits are tested on both sides: 3 and 4, 256 and 257.
    const SCase aCases[] = {
        {"four bytes", {4}, kJ2818, STATUS_NOERROR},
        {"256 bytes", {256}, kJ2818, STATUS_NOERROR},
        {"three bytes", {3}, kJ2818, ERR_INVALID_MSG},
        {"257 bytes", {257}, kJ2818, ERR_INVALID_MSG},
        {"two messages", {4, 4}, kJ2818, ERR_EXCEEDED_LIMIT},
        {"no message", {}, kJ2818, ERR_EXCEEDED_LIMIT},
        {"the adapter's code", {4}, kCode, ERR_MSG_PROTOCOL_ID},
    };
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<SMsg> vecMsgs;
        for (uint32_t ulSize : c.vecSizes) {
            vecMsgs.push_back(SizedMsg(c.ulProtocolID, ulSize));
        }
        EXPECT_STATUS(c.ulStatus, Write(vecMsgs));
        // vWriteMsgs takes a pointer to consecutive PASSTHRU_MSG records, so these are copied out
        // of their SMsg wrappers. vecMsgs stays alive beside them until the call is done.
        std::vector<PASSTHRU_MSG> vecRecords;
        for (const SMsg& msg : vecMsgs) {
            vecRecords.push_back(msg.stMsg);
        }
        // The count is passed by address, so it is set afresh for every row.
        uint32_t ulCount = static_cast<uint32_t>(vecRecords.size());
        EXPECT_STATUS(c.ulStatus, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0, 0)) << "the interface's write";
    }
}

TEST_F(J2818Test, PeriodicMessagesAreNotSupported)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    SMsg msg = SizedMsg(kJ2818, 4);
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulMsgID, 100, 1));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulMsgID, 100));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulMsgID, 100));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStopPeriodicMsg(0));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStopPeriodicMsg(0, kJ2818, 1));
    // The refusals come from the channel itself: the adapter is not asked to start anything.
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 0u);
}

TEST_F(J2818Test, FiltersTakeTheApplicationsIdAndNoFlowControl)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    // The two messages differ in nothing but the protocol id, so that alone can explain the
    // refusals below, where the adapter's code is tried in either position.
    const SMsg app({0x80}, 0, kJ2818);
    const SMsg code({0x80}, 0, kCode);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, code, app));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, app, code));
    // Overwrites the text left by the refusals above, so that the comparison below can only match
    // a text set by the flow control attempt.
    SetLastErrorText("unchanged");
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, app, app));
    EXPECT_EQ(fw1test::LastErrorText(), "J2818 : Invalid FilterType value");
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(BLOCK_FILTER, app, app));
}

// ---- Ioctls -----------------------------------------------------------------------------

TEST_F(J2818Test, FiveBaudInitChecksItsArgumentsAndFastInitIsRefused)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    uint8_t aucKey[2] = {};
    SBYTE_ARRAY stOutput = {2, aucKey};
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecInput;
        SBYTE_ARRAY* pOutput;
        uint32_t ulStatus;
    };
    // Exactly one input byte is accepted, neither none nor two, and an output array is required.
    const SCase aCases[] = {
        {"the address", {0x33}, &stOutput, STATUS_NOERROR},
        {"two bytes", {0x33, 0x01}, &stOutput, ERR_INVALID_IOCTL_VALUE},
        {"no byte", {}, &stOutput, ERR_INVALID_IOCTL_VALUE},
        {"no output", {0x33}, nullptr, ERR_NULL_PARAMETER},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulStatus, FiveBaudInit(c.vecInput, c.pOutput));
        // A refused row must not reach the adapter; an accepted one reaches it once.
        EXPECT_EQ(IoctlsOf(FIVE_BAUD_INIT), c.ulStatus == STATUS_NOERROR ? 1u : 0u);
    }
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(FIVE_BAUD_INIT, nullptr, &stOutput));
    m_device.SetResult("vIoctl", ERR_TIMEOUT);
    EXPECT_STATUS(ERR_TIMEOUT, FiveBaudInit({0x33}, &stOutput)) << "the adapter's answer";
    // The adapter's answer is put back to success and the calls are cleared, so that the refusals
    // below come from the channel and the final count of 0 covers them alone.
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    m_device.ClearCalls();
    const uint32_t aulRefused[] = {FAST_INIT, READ_PIN_VOLTAGE, CLEAR_FUNCT_MSG_LOOKUP_TABLE, 0x10000};
    for (uint32_t ulIoctl : aulRefused) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << ulIoctl;
    }
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

TEST_F(J2818Test, ARepeatMessageTakesOnlyMessagesTheChannelCouldSend)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    struct SCase {
        const char* pszName;
        uint32_t ulMessage;
        uint32_t ulMask;
        uint32_t ulPattern;
        uint32_t ulStatus;
    };
    // Each refused row makes one of the three messages a byte too short and leaves the others at
    // four, so each length check is exercised separately.
    const SCase aCases[] = {
        {"a short message", 3, 4, 4, ERR_INVALID_MSG},
        {"a short mask", 4, 3, 4, ERR_INVALID_MSG},
        {"a short pattern", 4, 4, 3, ERR_INVALID_MSG},
        {"four bytes each", 4, 4, 4, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        SMsg message = SizedMsg(kJ2818, c.ulMessage);
        SMsg mask = SizedMsg(kJ2818, c.ulMask);
        SMsg pattern = SizedMsg(kJ2818, c.ulPattern);
        // The request receives copies of the three records, while the SMsg objects they were taken
        // from stay in scope until the call returns.
        SREPEAT_MSG_REQUEST stRequest = {100, 0, message.stMsg, mask.stMsg, pattern.stMsg};
        uint32_t ulId = 0;
        EXPECT_STATUS(c.ulStatus, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulId));
    }
}

// ---- Receive ----------------------------------------------------------------------------

TEST_F(J2818Test, ReceivedMessagesAreFilteredAndEchoesNeverQueued)
{
    struct SCase {
        const char* pszName;
        uint32_t ulRxStatus;
        uint32_t ulSize;
        bool bPassFilter;
        bool bQueued;
    };
    // The lower limit is 3 here, whereas a write needs 4 bytes. The echo has an acceptable size
    // and a pass filter, so only its TX_MSG_TYPE status can keep it out of the queue.
    const SCase aCases[] = {
        {"three bytes through the pass filter", 0, 3, true, true},
        {"256 bytes", 0, 256, true, true},
        {"two bytes", 0, 2, true, false},
        {"257 bytes", 0, 257, true, false},
        {"no filter", 0, 3, false, false},
        {"an echo", TX_MSG_TYPE, 4, true, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The message comes in under the adapter's code and is read under the application's id. A
        // fresh channel per row keeps filters and queued messages of one row out of the next.
        const auto vecRead = ReceiveOnFreshChannel(SizedMsg(kCode, c.ulSize, c.ulRxStatus), kJ2818, c.bPassFilter);
        ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
        if (c.bQueued) {
            EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, kJ2818) << "the application's id, not the adapter's code";
            EXPECT_EQ(vecRead[0].stMsg.ulDataSize, c.ulSize);
        }
    }
}

// CLEAR_MSG_FILTERS and the disconnect free the filter table on the
// application's thread while messages go on arriving.
TEST_F(J2818Test, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin7());
    RunCallbackAgainstClears(kJ2818, kCode);
}

}  // namespace
