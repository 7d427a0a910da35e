// The TP 2.0 channel class against the recording fake device: the pin pairs
// and rates of connect, the connection table that the adapter's indications
// fill and that long messages need, the connection ioctls, the TP 2.0
// parameters, periodic messages, and the receive callback against the
// operations that free what it uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "platform/Time.h"
#include "protocols/TP2_0.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"
#include "support/TestMsg.h"

namespace {

using SMsg = kvxtest::STestMsg;

// The fake device, answering the time ioctl with a fixed device time.
class CTimeDevice : public kvxtest::CConfigDevice {
public:
    // In milliseconds. The test that closes a connection expects this time in the message stamp
    // times 1000, so 4321 comes back as 4321000.
    static constexpr uint32_t kDeviceTimeMs = 4321;
    // The base class runs first, so the call is recorded and a result set with SetResult still
    // applies. The time is filled in only when the base reports success and the caller gave an
    // output, so a refused query leaves the output as the base left it.
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        const uint32_t ulResult = CConfigDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
        if (ulIoctlID == TP2_0_IOCTL_TIMESTAMP_MS && ulResult == STATUS_NOERROR && pOutput != nullptr) {
            *static_cast<uint32_t*>(pOutput) = kDeviceTimeMs;
        }
        return ulResult;
    }
};

constexpr uint32_t kChannel1 = TP2_0_CHANNEL_1;

// A message of the channel: the 4-byte address (identifier) and the data.
SMsg TpMsg(uint32_t ulAddress, std::vector<uint8_t> vecPayload, uint32_t ulProtocolID = kChannel1,
           uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
{
    // Highest byte first: 0x740 becomes 00 00 07 40. The payload follows at index 4.
    std::vector<uint8_t> vec{static_cast<uint8_t>(ulAddress >> 24), static_cast<uint8_t>(ulAddress >> 16),
                             static_cast<uint8_t>(ulAddress >> 8), static_cast<uint8_t>(ulAddress)};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    // SMsg takes the receive status before the protocol id and the transmit flags last, which is
    // not the order of this function's own parameters. All are plain integers, so a swap would
    // compile.
    return SMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

// An indication of the adapter about the connection of ulAddress.
SMsg Indication(uint32_t ulAddress, uint32_t ulRxStatus)
{
    // One zero byte follows the address, five bytes in all. The lost report that the channel
    // builds itself on a close is expected in the same shape.
    return TpMsg(ulAddress, {0}, kChannel1, 0, ulRxStatus);
}

// Tests that need further peers count up from here, so 0x741 to 0x744 are taken as neighbouring
// addresses.
constexpr uint32_t kPeer = 0x00000740;
const std::vector<uint8_t> kLongPayload{0x22, 0xF1, 0x90, 1, 2, 3, 4, 5, 6, 7};  // 14 bytes with the address

// One channel on the fake device for each test, built but not yet connected. A test calls Connect
// first, because Deliver needs the receive callback that the connect hands to the device.
class TP2_0Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is opened before the channel is built, since the channel is given its address.
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CTP2_0>(&m_device, &g_TraceLog, &m_dataLog);
    }
    void TearDown() override
    {
        m_device.ReleaseAll();
        // The channel goes while the device and the log it was given still exist. The static log
        // pointer is cleared next, because it outlives the fixture and would otherwise point at a
        // destroyed m_dataLog in the next test.
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }

    // The defaults give channel 1, the channel whose id TpMsg uses by default. A test that
    // connects other pins must pass the matching protocol id to its messages.
    uint32_t Connect(std::vector<uint32_t> vecPins = {6, 14}, uint32_t ulBaudRate = 500000, uint32_t ulFlags = 0,
                     uint32_t ulConnector = 1)
    {
        // RESOURCE_STRUCT holds only a pointer to the pins, so they are kept in a member that
        // lives on after this call.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        // Protocol id 0 is passed on purpose: the channel works out its own code from the pins, as
        // the connect test checks at the device.
        return m_pChannel->vConnect(0, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    void Deliver(SMsg msg)
    {
        // A failed ASSERT leaves only this helper, not the calling test. It keeps a missing
        // connect from becoming a call through a null pointer.
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    // Takes one message per call with a timeout of 0, so it returns what is queued now and does
    // not wait. A read that fails ends the loop just as an empty queue does.
    std::vector<SMsg> ReadAll()
    {
        std::vector<SMsg> vecRead;
        for (;;) {
            // Room for 64 data bytes. The size the channel reports then cuts vecData to the real
            // length, so a test can compare the whole vector.
            SMsg msg(std::vector<uint8_t>(64, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg);
        }
    }
    uint32_t Write(SMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0);
    }
    // Mask and pattern are the same four zero bytes, and anything masked with 0 equals 0, so each
    // message with a full address matches. The id is that of channel 1, so a test on other pins
    // needs a filter of its own.
    uint32_t PassAll()
    {
        const SMsg zero = TpMsg(0, {});
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &zero.stMsg, &zero.stMsg, nullptr, &ulId);
    }
    // The vector is taken by value because SBYTE_ARRAY points into it, and the copy lives until
    // the ioctl returns.
    uint32_t ByteIoctl(uint32_t ulIoctlID, std::vector<uint8_t> vecBytes)
    {
        SBYTE_ARRAY stArray = {static_cast<uint32_t>(vecBytes.size()), vecBytes.data()};
        return m_pChannel->vIoctl(ulIoctlID, &stArray, nullptr);
    }
    // The ioctl input is the address alone, highest byte first: closing 0x740 sends 00 00 07 40.
    uint32_t Close(uint32_t ulAddress)
    {
        return ByteIoctl(TP2_0_IOCTL_CLOSE_CONNECTION,
                         {static_cast<uint8_t>(ulAddress >> 24), static_cast<uint8_t>(ulAddress >> 16),
                          static_cast<uint8_t>(ulAddress >> 8), static_cast<uint8_t>(ulAddress)});
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // The value, or the GET_CONFIG status when it is not STATUS_NOERROR.
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulStatus = nullptr)
    {
        // No test expects this preset, so an ioctl that reports success without writing a value
        // shows up as a mismatch.
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        // The return value alone cannot tell a small parameter value from a status code of the
        // same number. A caller that must know passes pulStatus.
        if (pulStatus != nullptr) {
            *pulStatus = ulResult;
        }
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    size_t IoctlsOf(uint32_t ulIoctlID) const
    {
        size_t n = 0;
        for (const auto& call : m_device.CallsOf("vIoctl")) {
            // The ioctl id is the second recorded argument. The size is tested first so that a
            // shorter record is not read past its end, and the conditional covers the whole &&
            // expression.
            n += call.vecArgs.size() > 1 && call.vecArgs[1] == ulIoctlID ? 1u : 0u;
        }
        return n;
    }

    // Members are destroyed in reverse order, so the channel, declared last, goes before the
    // device, the log and the folder it depends on.
    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CTimeDevice m_device;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<CTP2_0> m_pChannel;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(TP2_0Test, EachPinPairConnectsItsChannelAndItsMessagesAreTaken)
{
    struct SCase {
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulProtocolID;
    };
    // The rate is checked for the first two channels only.
    const SCase aCases[] = {
        {{6, 14}, 250000, 0x9800},
        {{3, 11}, 500000, 0x9801},
        {{12, 13}, 125000, 0x9802},
        {{2, 10}, 33333, 0x9803},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vecPins));
        // Without this the connect of the case before would still be counted, and the check for
        // exactly one call would fail from the second case on.
        m_device.ClearCalls();
        // The new channel is complete before the assignment destroys the old one, so for a moment
        // both exist on the same device.
        m_pChannel = std::make_unique<CTP2_0>(&m_device, &g_TraceLog, &m_dataLog);
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.vecPins, c.ulBaudRate));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].vecArgs[0], c.ulProtocolID);
        EXPECT_EQ(m_device.RxCallback(), &CTP2_0::OnTP2_0Rx);
        // Every channel keeps its code, so that its messages are its own.
        EXPECT_STATUS(STATUS_NOERROR, Write(TpMsg(kPeer, {1, 2}, c.ulProtocolID)));
        // Flipping the lowest bit gives the code of the neighbouring channel: 0x9800 becomes
        // 0x9801 and 0x9803 becomes 0x9802. The message is otherwise the one just accepted, so the
        // id alone decides.
        EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(TpMsg(kPeer, {1, 2}, c.ulProtocolID ^ 1)));
        const SMsg pattern = TpMsg(0, {}, c.ulProtocolID);
        uint32_t ulId = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      m_pChannel->vStartMsgFilter(PASS_FILTER, &pattern.stMsg, &pattern.stMsg, nullptr, &ulId));
    }
}

TEST_F(TP2_0Test, ConnectRefusesPinsAndRatesBeforeTheDevice)
{
    struct SCase {
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulConnector;
        uint32_t ulStatus;
    };
    // The pin cases vary an accepted connect: a wrong partner pin, the pair in reverse order, a
    // third pin, another connector. The rate cases keep a good pair: 125000 is taken on pins 12
    // and 13 but not on 6 and 14.
    const SCase aCases[] = {
        {{6, 13}, 500000, 1, ERR_PIN_INVALID},      {{14, 6}, 500000, 1, ERR_PIN_INVALID},
        {{6, 14, 1}, 500000, 1, ERR_PIN_INVALID},   {{6, 14}, 500000, 2, ERR_PIN_INVALID},
        {{6, 14}, 125000, 1, ERR_INVALID_BAUDRATE}, {{3, 11}, 1000000, 1, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vecPins) + " rate " + std::to_string(c.ulBaudRate));
        EXPECT_STATUS(c.ulStatus, Connect(c.vecPins, c.ulBaudRate, 0, c.ulConnector));
    }
    // All the cases ran on one channel without clearing the calls, so a single count of 0 covers
    // every refusal.
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
}

// ---- Long messages and the connection table --------------------------------------------

TEST_F(TP2_0Test, ALongMessageNeedsAConnectionTheAdapterReportedEstablished)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // A cleared table holds no connection, not even one to address 0.
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(0, kLongPayload)));
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(kPeer, kLongPayload)));
    // Checked before the next write, which is accepted and may reach the device.
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);
    // Eight data bytes and the address make 12 bytes and still go out as a single frame. The ten
    // data bytes of kLongPayload do not.
    EXPECT_STATUS(STATUS_NOERROR, Write(TpMsg(kPeer, {1, 2, 3, 4, 5, 6, 7, 8}))) << "a single frame needs none";

    // Deliver runs the callback on this thread, so the table is already filled when the next line
    // writes.
    Deliver(Indication(kPeer, TP2_0_RX_ESTABLISHED));
    EXPECT_STATUS(STATUS_NOERROR, Write(TpMsg(kPeer, kLongPayload)));
    // The address must match exactly: a connection to 0x740 does not serve 0x741.
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(kPeer + 1, kLongPayload)));

    Deliver(Indication(kPeer, TP2_0_RX_LOST));
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(kPeer, kLongPayload)));
}

TEST_F(TP2_0Test, TheTableHoldsFourConnectionsAndAFreedEntryIsUsedAgain)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Addresses 0x740 to 0x744. The first four fill the table, and the fifth finds no free entry
    // and pushes none of the others out.
    for (uint32_t i = 0; i < 5; ++i) {
        Deliver(Indication(kPeer + i, TP2_0_RX_ESTABLISHED));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STATUS(STATUS_NOERROR, Write(TpMsg(kPeer + i, kLongPayload))) << i;
    }
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(kPeer + 4, kLongPayload))) << "no fifth entry";
    Deliver(Indication(kPeer + 1, TP2_0_RX_LOST));
    // The fifth address has to be reported again: its first indication was dropped, not held back
    // until an entry came free.
    Deliver(Indication(kPeer + 4, TP2_0_RX_ESTABLISHED));
    EXPECT_STATUS(STATUS_NOERROR, Write(TpMsg(kPeer + 4, kLongPayload)));
}

TEST_F(TP2_0Test, IndicationsReachTheApplicationAsTheirKindSays)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Without a filter only the lost indication is queued.
    Deliver(Indication(kPeer, TP2_0_RX_ESTABLISHED));
    Deliver(Indication(kPeer, TP2_0_RX_LOST));
    auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(TP2_0_RX_LOST));
    // With one, the established indication goes on as a received message.
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    Deliver(Indication(kPeer, TP2_0_RX_ESTABLISHED));
    Deliver(TpMsg(kPeer, {0x62, 0xF1, 0x90}));
    vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(TP2_0_RX_ESTABLISHED));
    EXPECT_EQ(vecRead[1].vecData, TpMsg(kPeer, {0x62, 0xF1, 0x90}).vecData);

    // Closed here so that the file is complete before it is read. Of the four messages delivered,
    // three were indications, which leaves one line.
    m_dataLog.Close();
    const auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    ASSERT_EQ(vecLines.size(), 1u) << "indications are not data-logged";
    EXPECT_EQ(vecLines[0][0], "Channel 1");
    EXPECT_EQ(vecLines[0][1], "TP2_0");
}

TEST_F(TP2_0Test, TheDataLogShowsElevenDataBytesAndMarksALongerMessage)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect({3, 11}));
    // No filter is started in this test, so a message is logged whether or not it is queued for
    // the application.
    Deliver(TpMsg(kPeer, {1, 2, 3}, 0x9801));
    Deliver(TpMsg(kPeer, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x9801));
    Deliver(TpMsg(kPeer, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0x9801));  // fifteen bytes
    m_dataLog.Close();
    const auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    ASSERT_EQ(vecLines.size(), 3u);
    EXPECT_EQ(vecLines[0][0], "Channel 2");
    // The address column shows the two low bytes of 00 00 07 40.
    EXPECT_EQ(vecLines[0][4], "07 40");
    EXPECT_EQ(vecLines[0][5].rfind("01 02 03", 0), 0u);
    EXPECT_EQ(vecLines[1][5].find("..."), std::string::npos) << "fourteen bytes: all shown";
    // Fifteen bytes are 4 of address and 11 of data. All eleven, 01 to 0B, are printed and the
    // mark follows them, while the ten data bytes of the line before get no mark.
    EXPECT_EQ(vecLines[2][5], "01 02 03 04 05 06 07 08 09 0A 0B ...");
}

TEST_F(TP2_0Test, ClosingAConnectionFreesItAndReportsItLostWithTheDeviceTime)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Close(kPeer)) << "no such connection";
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(TP2_0_IOCTL_CLOSE_CONNECTION, nullptr, nullptr));
    // Three bytes are too short for an address, which takes four.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, ByteIoctl(TP2_0_IOCTL_CLOSE_CONNECTION, {0, 0, 7}));

    Deliver(Indication(kPeer, TP2_0_RX_ESTABLISHED));
    ASSERT_STATUS(STATUS_NOERROR, Close(kPeer));
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(TpMsg(kPeer, kLongPayload)));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Close(kPeer)) << "closed already";
    // No filter is active, so the one message read is the lost report that the close itself
    // queued. The refused closes queued nothing.
    const auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(TP2_0_RX_LOST));
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, kChannel1);
    EXPECT_EQ(vecRead[0].stMsg.ulTimeStamp, CTimeDevice::kDeviceTimeMs * 1000u);
    EXPECT_EQ(vecRead[0].vecData, (std::vector<uint8_t>{0, 0, 7, 0x40, 0}));
    // The adapter keeps its side: the close sends nothing but the time query.
    EXPECT_EQ(IoctlsOf(TP2_0_IOCTL_CLOSE_CONNECTION), 0u);
    // Only the close that succeeded asks for the time. The four refused ones end before that.
    EXPECT_EQ(IoctlsOf(TP2_0_IOCTL_TIMESTAMP_MS), 1u);
}

TEST_F(TP2_0Test, RequestConnectionIsCheckedBeforeTheAdapterIsAsked)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const std::vector<uint8_t> vecGood{0, 0, 2, 0, 0x01, 0xC0, 0, 0x10, 0, 3, 1};
    std::vector<uint8_t> vecNoMark = vecGood;
    // Differs from the accepted request in this one byte, so the refusal can come from nothing
    // else.
    vecNoMark[5] = 0xD0;
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, nullptr, nullptr));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, ByteIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, vecNoMark));
    // The accepted request without its last byte, ten bytes instead of eleven: the length is
    // checked too.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  ByteIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, std::vector<uint8_t>(vecGood.begin(), vecGood.end() - 1)));
    // Counted before the good request is sent, so it shows that none of the three refusals reached
    // the adapter.
    EXPECT_EQ(IoctlsOf(TP2_0_IOCTL_REQUEST_CONNECTION), 0u);
    EXPECT_STATUS(STATUS_NOERROR, ByteIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, vecGood));
    EXPECT_EQ(IoctlsOf(TP2_0_IOCTL_REQUEST_CONNECTION), 1u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(0x800C, nullptr, nullptr));
}

// ---- Parameters ------------------------------------------------------------------------

TEST_F(TP2_0Test, TheTpParametersStartAtTheirDefaultsAndAreReadBack)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Entry i belongs to parameter TP2_0_PARAM_T_BR_INT + i, so the order must follow the
    // parameter ids. If TP2_0_PARAM_COUNT grew, the entries not listed here would be expected as
    // 0.
    const uint32_t aulDefaults[TP2_0_PARAM_COUNT] = {20, 100, 10, 1000, 5, 5, 2, 100, 100, 0, 0, 0};
    for (uint32_t i = 0; i < TP2_0_PARAM_COUNT; ++i) {
        uint32_t ulStatus = 0;
        EXPECT_EQ(GetConfig(TP2_0_PARAM_T_BR_INT + i, &ulStatus), aulDefaults[i]) << std::hex << i;
        EXPECT_STATUS(STATUS_NOERROR, ulStatus);
    }
    // The rate that Connect passed by default.
    EXPECT_EQ(GetConfig(1), 500000u);
    EXPECT_EQ(GetConfig(0x17), 80u);
    EXPECT_EQ(GetConfig(0x18), 15u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(0x8050));
}

TEST_F(TP2_0Test, SetConfigChecksEachValueAndSendsWhatTheAdapterRuns)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulStatus;
        bool bSent;
    };
    // The cases run in order on one channel, so an accepted value stays set for those after it.
    // Several pairs sit on either side of a limit: 0xFFFF is taken and 0x10000 refused, 0x2EF
    // refused and 0x2F0 taken, 0x7FF refused and 0x800 taken. The rate may only be set to the one
    // already connected: 250000 is refused here, though a connect on these pins takes it.
    // Parameters 0x31 and 0x17 are accepted without being sent to the adapter.
    const SCase aCases[] = {
        {TP2_0_PARAM_T_CTA, 0x10000, ERR_INVALID_IOCTL_VALUE, false},
        {TP2_0_PARAM_T_CTA, 1000, STATUS_NOERROR, true},
        {TP2_0_PARAM_T3, 0xFFFF, STATUS_NOERROR, true},
        {TP2_0_PARAM_IDENTIFIER, 0x200, ERR_INVALID_IOCTL_VALUE, false},
        {TP2_0_PARAM_IDENTIFIER, 0x2EF, ERR_INVALID_IOCTL_VALUE, false},
        {TP2_0_PARAM_IDENTIFIER, 0x2F0, STATUS_NOERROR, true},
        {TP2_0_PARAM_RXID_PASSIVE, 0x300, ERR_INVALID_IOCTL_VALUE, false},
        {TP2_0_PARAM_RXID_PASSIVE, 0x7FF, ERR_INVALID_IOCTL_VALUE, false},
        {TP2_0_PARAM_RXID_PASSIVE, 0x800, STATUS_NOERROR, true},
        {1, 4, ERR_INVALID_IOCTL_VALUE, false},
        {1, 250000, ERR_NOT_SUPPORTED, false},
        {1, 500000, STATUS_NOERROR, true},
        {0x31, 2, ERR_INVALID_IOCTL_VALUE, false},
        {0x31, 1, STATUS_NOERROR, false},
        {0x17, 50, STATUS_NOERROR, false},
        {0x8050, 0, ERR_NOT_SUPPORTED, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << c.ulParameter << " = 0x" << c.ulValue);
        // The fake keeps every entry it was ever sent, so each case is judged by the growth of the
        // list: by one when sent, by none otherwise.
        const size_t nBefore = m_device.SetConfigs().size();
        EXPECT_STATUS(c.ulStatus, SetConfig(c.ulParameter, c.ulValue));
        const auto vecSent = m_device.SetConfigs();
        ASSERT_EQ(vecSent.size(), nBefore + (c.bSent ? 1 : 0));
        if (c.bSent) {
            EXPECT_EQ(vecSent.back().ulParameter, c.ulParameter);
            EXPECT_EQ(vecSent.back().ulValue, c.ulValue);
        }
        if (c.ulStatus == STATUS_NOERROR && c.ulParameter != 0x17) {
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    EXPECT_EQ(GetConfig(TP2_0_PARAM_IDENTIFIER), 0x2F0u) << "a refused value leaves the kept one";
}

TEST_F(TP2_0Test, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Makes each ioctl on the device fail, so the value passes the channel's own checks and is
    // refused only by the adapter.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig(TP2_0_PARAM_T1, 250));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    // Still the default of 100, not 250: the channel may keep a new value only after the adapter
    // has taken it.
    EXPECT_EQ(GetConfig(TP2_0_PARAM_T1), 100u);
}

// ---- Periodic messages and filters --------------------------------------------------------

TEST_F(TP2_0Test, PeriodicMessagesAreSingleTpFramesOfTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        std::vector<uint8_t> vecPayload;
        uint32_t ulTxFlags;
        uint32_t ulStatus;
    };
    // Accepted are one to eight data bytes, the first being 0xF0 or 0xF1, with TP2_0_TX_FRAME set.
    // The others each break one rule: no flag, a first byte of 0x10, and nine data bytes.
    const SCase aCases[] = {
        {{0xF1}, TP2_0_TX_FRAME, STATUS_NOERROR},
        {{0xF0, 1, 2, 3, 4, 5, 6, 7}, TP2_0_TX_FRAME, STATUS_NOERROR},
        {{0xA3}, 0, ERR_INVALID_MSG},
        {{0x10, 1}, TP2_0_TX_FRAME, ERR_INVALID_MSG},  // an adapter frame begins at 0xF0
        {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8}, TP2_0_TX_FRAME, ERR_INVALID_MSG},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vecPayload));
        SMsg msg = TpMsg(kPeer, c.vecPayload, kChannel1, c.ulTxFlags);
        uint32_t ulId = 0;
        EXPECT_STATUS(c.ulStatus, m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulId, 100, 1));
    }
    // The two accepted cases. The three refused ones were turned away before the device.
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 2u);
}

TEST_F(TP2_0Test, FlowControlFiltersAreRefused)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const SMsg zero = TpMsg(0, {});
    uint32_t ulId = 0;
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &zero.stMsg, &zero.stMsg, &zero.stMsg, &ulId));
    // Read at once, before the next refused call can replace the text.
    EXPECT_EQ(fw1test::LastErrorText(), "TP2_0 : Invalid FilterType value");
    // The same four zero bytes and the same id as the other mask. Only the CAN_29BIT_ID transmit
    // flag differs, so that flag is what gets the filter refused.
    const SMsg wide = SMsg({0, 0, 0, 0}, 0, kChannel1, CAN_29BIT_ID);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartMsgFilter(PASS_FILTER, &wide.stMsg, &zero.stMsg, nullptr, &ulId));
}

// ---- The callback against the operations that free what it uses ----------------------------

// Indications and messages arrive without pause while the application thread
// starts and clears filters, closes connections and finally disconnects.
// Under the sanitizer build a table freed under the callback is a use after
// free.
TEST_F(TP2_0Test, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Callback and channel are fetched while connected, so that the pump can go on calling them
    // after the disconnect.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    // Even i gives kPeer and odd i gives kPeer + 1, so the statuses split by address: kPeer is
    // reported established and lost by turns, while plain messages and echoes come from kPeer + 1.
    // The connection that the loop closes is thus the one the callback keeps adding and removing.
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [](uint32_t i) {
        const uint32_t aulStatus[] = {TP2_0_RX_ESTABLISHED, 0, TP2_0_RX_LOST, TX_MSG_TYPE};
        return TpMsg(kPeer + (i % 2), {0x62, static_cast<uint8_t>(i)}, kChannel1, 0, aulStatus[i % 4]);
    });

    for (int iRound = 0; iRound < 100; ++iRound) {
        // The status of the close that follows is dropped because it depends on timing: the
        // connection may or may not be in the table at that moment.
        ASSERT_STATUS(STATUS_NOERROR, PassAll());
        (void)Close(kPeer);
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        // Nothing reads the queue in this test, so each round empties it.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    // Started once more so that a filter is in use when the disconnect frees the tables.
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // Taken after vDisconnect has returned. A higher count later proves that the callback was
    // still being entered on a disconnected channel, so the test did cover that case. The pump is
    // a local object and is gone before TearDown destroys the channel.
    const uint32_t ulAfter = pump.Delivered();
    pump.WaitForMore();
    EXPECT_GT(pump.Delivered(), ulAfter) << "messages went on arriving after the disconnect";
}

}  // namespace
