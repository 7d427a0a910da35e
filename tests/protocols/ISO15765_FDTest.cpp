// The physical ISO 15765 FD channel class against the recording fake
// device: connect rates and the data-phase rate, the rules of the two rates,
// TX_DL and the single-frame limit of a write, CAN FD message and frame
// sizes, filters by the mixed format, the vendor aliases, and the receive
// callback without a data-phase rate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/CAN_FD.h"
#include "protocols/ISO15765_FD.h"
#include "protocols/ISO15765_FD_LOGICAL.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::CConfigDevice;
using SMsg = kvxtest::STestMsg;

constexpr uint32_t kParamMixedFormat = 0x8000;

// The RP1210 form starts without a data-phase rate; this window puts the
// class in that state.
class CTestISO15765_FD : public CISO15765_FD {
public:
    using CISO15765_FD::CISO15765_FD;
    // Writes the member directly, so no SET_CONFIG reaches the device and the arbitration rate
    // stays as it was.
    void ForgetDataPhaseRate() { m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE; }
    void SetMixedFormat(uint32_t ulValue) { SetCANMixedFormat(ulValue); }
};

// A message of ulSize bytes on identifier 0x7E0.
SMsg Msg(uint32_t ulProtocolID, uint32_t ulSize, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
{
    std::vector<uint8_t> vec(ulSize, 0x33);
    const uint8_t aucId[] = {0, 0, 0x07, 0xE0};
    // The second bound keeps a size below 4 from writing past the end of the vector; such a
    // message carries only the leading identifier bytes.
    for (uint32_t i = 0; i < 4 && i < ulSize; ++i) {
        vec[i] = aucId[i];
    }
    return SMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

std::string LastErrorText()
{
    // Zero-filled, so the function returns an empty string if nothing is copied.
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

class ISO15765FdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CTestISO15765_FD>(&m_device, &g_TraceLog, &m_dataLog);
    }
    // The channel is destroyed while the log it was given is still open. The static m_pDataLog is
    // then cleared, because it would otherwise keep pointing at this fixture's log after the
    // fixture is gone.
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    // The resource structure has a count of 0 and no list, so these tests connect without naming
    // pins.
    uint32_t Connect(uint32_t ulBaudRate = 500000, uint32_t ulProtocolID = ISO15765_FD_CH1)
    {
        RESOURCE_STRUCT stResource = {1, 0, nullptr};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    uint32_t SetOne(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // Returns the value on success and the status code on failure, both through the same integer,
    // which lets a test compare it with either. The 0xDEADBEEF start value exposes a call that
    // reports success without filling in the value.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    uint32_t Write(SMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0);
    }
    // The filter ID is dropped, since no test here stops a filter. A null pFlowControl is passed
    // on as a null message, as the pass filters need.
    uint32_t StartFilter(uint32_t ulType, const SMsg& mask, const SMsg& pattern, const SMsg* pFlowControl = nullptr)
    {
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(ulType, &mask.stMsg, &pattern.stMsg,
                                           pFlowControl != nullptr ? &pFlowControl->stMsg : nullptr, &ulId);
    }
    // A flow-control filter for 0x7E8 / 0x7E0.
    uint32_t StartFlowControl()
    {
        // Msg fills in the identifier 0x7E0, so the mask replaces all four bytes, the pattern
        // changes only the last one to give 0x7E8, and the flow-control message keeps 0x7E0.
        SMsg mask = Msg(ISO15765_FD_CH1, 4);
        mask.vecData = {0xFF, 0xFF, 0xFF, 0xFF};
        SMsg pattern = Msg(ISO15765_FD_CH1, 4);
        pattern.vecData[3] = 0xE8;
        const SMsg flowControl = Msg(ISO15765_FD_CH1, 4);
        return StartFilter(FLOW_CONTROL_FILTER, mask, pattern, &flowControl);
    }

    // Members are destroyed in reverse order, so the channel goes before the device and the log it
    // points to, and the folder goes last.
    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CConfigDevice m_device;
    std::unique_ptr<CTestISO15765_FD> m_pChannel;
};

TEST_F(ISO15765FdTest, ConnectTakesTheFourArbitrationRatesAndSetsTheDefaults)
{
    // Three rates outside the accepted set. The call count after the loop shows that they are
    // refused before the adapter is asked to connect.
    for (uint32_t ulRate : {95238u, 33333u, 2000000u}) {
        SCOPED_TRACE(ulRate);
        EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(ulRate));
    }
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
    ASSERT_STATUS(STATUS_NOERROR, Connect(1000000));
    EXPECT_EQ(GetConfig(CANFD_PARAM_DATA_PHASE_RATE), 2000000u);
    EXPECT_EQ(GetConfig(CANFD_PARAM_TX_DATA_LENGTH), 64u);
    EXPECT_EQ(GetConfig(CANFD_PARAM_2B), 0u);
    EXPECT_EQ(GetConfig(ISO15765_PARAM_DATA_RATE), 1000000u);
    EXPECT_EQ(GetConfig(0x17), 80u) << "the float members have defined values";
}

// The rule is that the data-phase rate may equal the arbitration rate but not lie below it,
// whichever of the two is being changed.
TEST_F(ISO15765FdTest, TheTwoRatesNeverCross)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(1000000));
    struct SCase {
        bool bDataPhase;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The rows depend on their order. With the arbitration rate at 1000000, a data phase of 500000
    // is too low, and it stays too low after the refused 3000000 and 6000000. Once the arbitration
    // rate drops to 500000 the same value is accepted, and then raising the arbitration rate to
    // 1000000 is what gets refused. Unlisted values give ERR_INVALID_IOCTL_VALUE instead of
    // ERR_NOT_SUPPORTED.
    const SCase aCases[] = {
        {true, 1000000, STATUS_NOERROR},
        {true, 500000, ERR_NOT_SUPPORTED},
        {true, 3000000, ERR_INVALID_IOCTL_VALUE},
        {true, 6000000, ERR_INVALID_IOCTL_VALUE},
        {true, 500000, ERR_NOT_SUPPORTED},
        {false, 500000, STATUS_NOERROR},
        {true, 500000, STATUS_NOERROR},
        {false, 1000000, ERR_NOT_SUPPORTED},
        {false, 1000001, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << (c.bDataPhase ? "data phase " : "data rate ") << c.ulValue);
        EXPECT_STATUS(c.ulResult,
                      c.bDataPhase ? m_pChannel->SetDataPhaseRate(c.ulValue) : m_pChannel->SetDataRate(c.ulValue));
    }
    // With no data-phase rate there is nothing to compare against, so the 1000000 refused in the
    // table now passes.
    m_pChannel->ForgetDataPhaseRate();
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->SetDataRate(1000000)) << "without a data-phase rate any listed rate";
}

TEST_F(ISO15765FdTest, TheSingleFrameLimitFollowsTxDlAndTheFdFlag)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulTxDl;
        uint32_t ulSize;
        uint32_t ulTxFlags;
        uint32_t ulResult;
    };
    // Sizes include the 4 identifier bytes. With the FD flag, a TX_DL of 64 leaves 62 payload
    // bytes, so 66 fits and 67 does not; 16 leaves 14, so 18 fits. A TX_DL of 8 leaves 7, so 11
    // fits and 12 does not. Without the flag the classic limit of 7 applies even when TX_DL is 64.
    const SCase aCases[] = {
        {64, 66, CANFD_FORMAT, STATUS_NOERROR},     {64, 67, CANFD_FORMAT, ERR_NO_FLOW_CONTROL},
        {64, 12, 0, ERR_NO_FLOW_CONTROL},           {8, 11, CANFD_FORMAT, STATUS_NOERROR},
        {8, 12, CANFD_FORMAT, ERR_NO_FLOW_CONTROL}, {16, 18, CANFD_FORMAT, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "TX_DL " << c.ulTxDl << ", " << c.ulSize << " bytes");
        ASSERT_STATUS(STATUS_NOERROR, SetOne(CANFD_PARAM_TX_DATA_LENGTH, c.ulTxDl));
        EXPECT_STATUS(c.ulResult, Write(Msg(ISO15765_FD_CH1, c.ulSize, c.ulTxFlags)));
    }
    // Started only now, because the rows above rely on no flow-control filter being there. With
    // the filter, only the message size limits remain: 4 + 4124 = 4128 bytes with the FD flag, and
    // fewer than 4100 without it.
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    EXPECT_STATUS(STATUS_NOERROR, Write(Msg(ISO15765_FD_CH1, 4128, CANFD_FORMAT)));
    EXPECT_STATUS(ERR_INVALID_MSG, Write(Msg(ISO15765_FD_CH1, 4129, CANFD_FORMAT)));
    EXPECT_STATUS(ERR_INVALID_MSG, Write(Msg(ISO15765_FD_CH1, 4100, 0)));
    // One byte of the 4100 is the extended address, which leaves 4 + 1 + 4095. The validity check
    // is called directly, so the filter above, which has no extended address, plays no part.
    const SMsg extended = Msg(ISO15765_FD_CH1, 4100, ISO15765_ADDR_TYPE);
    EXPECT_TRUE(m_pChannel->IsISO15765MsgValid(&extended.stMsg, false)) << "4100 bytes with an extended address";
}

TEST_F(ISO15765FdTest, RawFramesNeedTheMixedFormatAndTakeTheCanFdRules)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Carries the identifier 0x7E0 in spite of its name; it serves as both mask and pattern.
    const SMsg rawZero = Msg(CANFD_CH1, 4);
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(PASS_FILTER, rawZero, rawZero));
    EXPECT_EQ(LastErrorText(), "ISO15765_FD : Invalid FilterType value");
    // Twenty bytes with the FD flag is a valid raw size, as the table below shows, so the protocol
    // ID is the only ground for refusal.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(Msg(CANFD_CH1, 20, CANFD_FORMAT)));

    m_pChannel->SetMixedFormat(1);
    const SMsg isoZero = Msg(ISO15765_FD_CH1, 4);
    // With the mixed format on, a pass filter must carry the raw protocol ID; the channel's own
    // ISO 15765 ID is refused.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, isoZero, isoZero));
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, rawZero, rawZero));
    struct SCase {
        uint32_t ulSize;
        uint32_t ulTxFlags;
        uint32_t ulResult;
    };
    // Less the 4 identifier bytes, 20 is a 16-byte frame and 68 a 64-byte one, both CAN FD
    // lengths, while 21 would need a 17-byte frame. Without the FD flag 8 data bytes pass and 12
    // do not.
    const SCase aCases[] = {
        {20, CANFD_FORMAT, STATUS_NOERROR}, {21, CANFD_FORMAT, ERR_INVALID_MSG},
        {68, CANFD_FORMAT, STATUS_NOERROR}, {12, 0, STATUS_NOERROR},
        {16, 0, ERR_INVALID_MSG},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulSize);
        EXPECT_STATUS(c.ulResult, Write(Msg(CANFD_CH1, c.ulSize, c.ulTxFlags)));
    }
}

TEST_F(ISO15765FdTest, VendorAliasesReachTheAdapterAsStandardIds)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Built by hand instead of through SetOne, so that the caller's structure can be examined
    // after the call.
    SCONFIG stConfig = {0x10011, 32};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr));
    EXPECT_EQ(stConfig.ulParameter, 0x10011u) << "the caller's list is not rewritten";
    EXPECT_EQ(GetConfig(CANFD_PARAM_TX_DATA_LENGTH), 32u);
    ASSERT_FALSE(m_device.SetConfigs().empty());
    EXPECT_EQ(m_device.SetConfigs().back().ulParameter, CANFD_PARAM_TX_DATA_LENGTH);
    // 28 is not a CAN FD frame length, and the alias gets the same value check as the standard
    // parameter.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetOne(0x10011, 28));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetOne(0x17, 80)) << "the sample point is not set here";
    EXPECT_STATUS(STATUS_NOERROR, SetOne(0x10013, 200));
    EXPECT_EQ(GetConfig(CANFD_PARAM_2B), 200u);
}

TEST_F(ISO15765FdTest, WithoutADataPhaseRateEverythingWaits)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl());
    m_pChannel->ForgetDataPhaseRate();
    SetLastErrorText("%s", "before");
    SMsg message = Msg(ISO15765_FD_CH1, 4 + 20, 0, CANFD_FORMAT);
    // Turns the identifier into 0x7E8, the pattern of the flow-control filter, so the missing rate
    // is the only reason to drop the message.
    message.vecData[3] = 0xE8;
    ASSERT_NE(m_device.RxCallback(), nullptr);
    m_device.RxCallback()(&message.stMsg, m_device.RxChannel());
    EXPECT_EQ(LastErrorText(), "before") << "the receive thread leaves the application's text alone";
    EXPECT_STATUS(ERR_FAILED, GetConfig(CANFD_PARAM_DATA_PHASE_RATE));
    EXPECT_EQ(LastErrorText(), "ISO15765_FD : Data phase baud rate not set");
    EXPECT_STATUS(ERR_PIN_INVALID, Write(Msg(ISO15765_FD_CH1, 6)));
    // No data buffer is attached yet; the read is expected to fail on the missing rate.
    PASSTHRU_MSG stRead{};
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&stRead, &ulCount, 0));

    ASSERT_STATUS(STATUS_NOERROR, SetOne(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    // The same record again, now with the rate set. The first read returns it, 4 + 20 = 24 bytes,
    // and the second read must find nothing, which proves that the earlier delivery was not
    // queued.
    m_device.RxCallback()(&message.stMsg, m_device.RxChannel());
    std::vector<uint8_t> vecBuffer(4128);
    stRead.pucDataBuffer = vecBuffer.data();
    stRead.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&stRead, &ulCount, 0));
    EXPECT_EQ(stRead.ulDataSize, 24u) << "only the message after the rate was queued";
    ulCount = 1;
    EXPECT_NE(m_pChannel->vReadMsgs(&stRead, &ulCount, 0), static_cast<uint32_t>(STATUS_NOERROR));
}

}  // namespace
