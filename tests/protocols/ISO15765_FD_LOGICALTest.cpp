// The ISO 15765 FD logical channel class against the recording fake device:
// the CAN FD codes and rates of connect, the data-phase rate that the
// physical channel hands over, the transmit data length, the CAN FD message
// sizes and the transmit indications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/CAN_FD.h"
#include "protocols/ChannelClassList.h"
#include "protocols/ISO15765_FD_LOGICAL.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::CConfigDevice;

// The receive status of a record that marks a transmitted message and its successful completion at
// once.
constexpr uint32_t kTxDoneRecord = TX_MSG_TYPE | TX_INDICATION_SUCCESS;
// In the descriptor set by Open this is the remote address, the one the channel transmits to, and
// kEcu is the local address, the one it receives on.
constexpr uint32_t kTester = 0x7E0;
constexpr uint32_t kEcu = 0x7E8;

// A logical-channel message: 4 identifier bytes, then the payload.
kvxtest::STestMsg IsoMsg(uint32_t ulId, size_t nPayload, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0,
                         uint32_t ulProtocolID = ISO15765_LOGICAL)
{
    std::vector<uint8_t> vec(4 + nPayload, 0x22);
    for (int i = 0; i < 4; ++i) {
        // Big-endian: for 0x7E0 the shifts of 24, 16, 8 and 0 give 00 00 07 E0.
        vec[static_cast<size_t>(i)] = static_cast<uint8_t>(ulId >> (24 - 8 * i));
    }
    return kvxtest::STestMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

std::string LastErrorText()
{
    // Zero-filled, so an untouched buffer reads back as an empty string.
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

class ISO15765FdLogicalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CISO15765_FD_LOGICAL>(&m_device, &g_TraceLog, &m_dataLog);
    }
    void TearDown() override
    {
        // The channel must be gone before the log closes, and the static log pointer must not
        // outlive this fixture's log object.
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    uint32_t Connect(uint32_t ulProtocolID = CAN_FD_PS, uint32_t ulBaudRate = 500000,
                     std::vector<uint32_t> vecResources = {})
    {
        // The resource structure holds only a pointer to the list, so the list is kept in a member
        // that lives beyond this call. An empty list gives a count of 0.
        m_vecResources = std::move(vecResources);
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecResources.size()), m_vecResources.data()};
        return m_pChannel->vConnect(ulProtocolID, 0, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Connected with the descriptor 0x7E8 / 0x7E0 and, unless told otherwise,
    // the physical channel's data-phase rate.
    void Open(bool bDataPhaseRate = true)
    {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries on
        // with a half-opened channel and reports further failures.
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
        stDescriptor.aucLocalAddress[2] = 0x07;
        stDescriptor.aucLocalAddress[3] = 0xE8;
        stDescriptor.aucRemoteAddress[2] = 0x07;
        stDescriptor.aucRemoteAddress[3] = 0xE0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vLogicalChannelFlowControl(&stDescriptor));
        if (bDataPhaseRate) {
            // The rate has to come through PHYSICAL_SET_CONFIG, because the channel refuses it as
            // a plain SET_CONFIG parameter.
            ASSERT_STATUS(STATUS_NOERROR,
                          Ioctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        }
    }
    uint32_t Ioctl(uint32_t ulIoctlID, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(ulIoctlID, &stList, nullptr);
    }
    // Returns either the value or the status code of the failed call. The 0xDEADBEEF start value
    // shows up in a comparison if a successful call leaves the value alone.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    uint32_t Write(kvxtest::STestMsg msg)
    {
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0);
    }
    // Calls the callback that the channel registered with the device, on the test's own thread, so
    // the record has been handled when this returns.
    void Deliver(kvxtest::STestMsg record)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&record.stMsg, m_device.RxChannel());
    }
    // Reads one message at a time until a read fails or returns a count of 0, so it also empties
    // the queue for the next check.
    std::vector<PASSTHRU_MSG> ReadAll()
    {
        std::vector<PASSTHRU_MSG> vecRead;
        for (;;) {
            std::vector<uint8_t> vecBuffer(ISO15765_FD_MAX_MSG_SIZE);
            PASSTHRU_MSG stMsg{};
            stMsg.pucDataBuffer = vecBuffer.data();
            stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            // The buffer dies at the end of this pass, so the pointer is cleared and callers can
            // check only the header fields, such as size, handle and status.
            stMsg.pucDataBuffer = nullptr;
            vecRead.push_back(stMsg);
        }
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CConfigDevice m_device;
    std::vector<uint32_t> m_vecResources;
    std::unique_ptr<CISO15765_FD_LOGICAL> m_pChannel;
};

TEST_F(ISO15765FdLogicalTest, ConnectRunsTheChannelAsTheIsoFdCodeOfTheCanFdCode)
{
    // An ulCode of 0 marks a row that must be refused before any connect call reaches the adapter.
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulCode;                     // what the adapter is asked to open
        std::vector<uint32_t> vecResources;  // the physical channel's
    };
    // The first two rows map a CAN FD code to its ISO FD code, 0x9881 to 0x9901 for example, while
    // an ISO FD code is kept as it is. In the rows with resources the same CAN_FD_PS becomes
    // 0x9901 or 0x9902, depending on the pins.
    const SCase aCases[] = {
        {CAN_FD_PS, 500000, STATUS_NOERROR, ISO15765_FD_PS_CODE, {}},
        {0x9881, 1000000, STATUS_NOERROR, 0x9901, {}},
        {ISO15765_FD_PS_CODE, 125000, STATUS_NOERROR, ISO15765_FD_PS_CODE, {}},
        // The adapter channel of the physical channel's pins.
        {CAN_FD_PS, 500000, STATUS_NOERROR, 0x9901, {12, 13, 2000000}},
        {CAN_FD_PS, 500000, STATUS_NOERROR, 0x9902, {1, 9, 2000000}},
        {CAN_FD_PS, 95238, ERR_INVALID_BAUDRATE, 0, {}},
        {CAN_FD_PS, 2000000, ERR_INVALID_BAUDRATE, 0, {}},
        {CAN, 500000, ERR_INVALID_PROTOCOL_ID, 0, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulProtocolID << std::dec << " at " << c.ulBaudRate);
        m_device.ClearCalls();
        // Each row needs an unconnected channel. The old one is destroyed by this assignment,
        // after the calls were cleared, so whatever its destruction adds to the list is kept out
        // by asking for vConnectProtocol only.
        m_pChannel = std::make_unique<CISO15765_FD_LOGICAL>(&m_device, &g_TraceLog, &m_dataLog);
        EXPECT_STATUS(c.ulResult, Connect(c.ulProtocolID, c.ulBaudRate, c.vecResources));
        const auto calls = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(calls.size(), c.ulCode != 0 ? 1u : 0u);
        if (c.ulCode != 0) {
            EXPECT_EQ(calls[0].vecArgs[0], c.ulCode);
            EXPECT_EQ(GetConfig(CANFD_PARAM_TX_DATA_LENGTH), ISO15765_FD_DEFAULT_TX_DL);
        }
    }
}

TEST_F(ISO15765FdLogicalTest, UntilThePhysicalChannelHandsItsRateOverNothingMoves)
{
    // Connected and with its addresses set, so the data-phase rate is the one thing still lacking.
    Open(false);
    SetLastErrorText("%s", "before");
    Deliver(IsoMsg(kEcu, 3, 0, 0, ISO15765_FD_PS_CODE));
    EXPECT_EQ(LastErrorText(), "before") << "the receive thread leaves the application's text alone";
    EXPECT_STATUS(ERR_FAILED, Write(IsoMsg(kTester, 3)));
    EXPECT_EQ(LastErrorText(), "ISO15765_FD : Data phase baud rate not set");
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);

    struct SCase {
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The accepted rate comes last, so the single configuration call counted afterwards must be
    // its own. A listed rate below the arbitration rate gives ERR_NOT_SUPPORTED; an unlisted one,
    // or the value that stands for no rate, gives ERR_INVALID_IOCTL_VALUE.
    const SCase aCases[] = {
        {250000, ERR_NOT_SUPPORTED},  // below the data rate of 500000
        {3000000, ERR_INVALID_IOCTL_VALUE},
        {5000001, ERR_INVALID_IOCTL_VALUE},
        {CANFD_NO_DATA_PHASE_RATE, ERR_INVALID_IOCTL_VALUE},
        {2000000, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulValue);
        EXPECT_STATUS(c.ulResult,
                      Ioctl(ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, CANFD_PARAM_DATA_PHASE_RATE, c.ulValue));
    }
    EXPECT_EQ(m_pChannel->GetDataPhaseBaudRate(), 2000000u);
    ASSERT_EQ(m_device.SetConfigs().size(), 1u) << "only the accepted rate reaches the adapter";
    // The logical channel takes the rate but does not offer it as a parameter of its own: both
    // GET_CONFIG and SET_CONFIG refuse it, and only GetDataPhaseBaudRate shows it.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFD_PARAM_DATA_PHASE_RATE));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(SET_CONFIG, CANFD_PARAM_DATA_PHASE_RATE, 2000000))
        << "the physical channel's parameter";
    // The same message that failed above now passes, so the rate alone was holding it back.
    EXPECT_STATUS(STATUS_NOERROR, Write(IsoMsg(kTester, 3)));
}

TEST_F(ISO15765FdLogicalTest, TheTransmitDataLengthTakesTheCanFdFrameLengths)
{
    Open();
    for (uint32_t ulValue : {8u, 12u, 16u, 20u, 24u, 32u, 48u, 64u}) {
        EXPECT_STATUS(STATUS_NOERROR, Ioctl(SET_CONFIG, CANFD_PARAM_TX_DATA_LENGTH, ulValue));
        EXPECT_EQ(GetConfig(CANFD_PARAM_TX_DATA_LENGTH), ulValue);
    }
    // Values below 8, between two frame lengths and above 64. The read after the loop still gives
    // 64, the last accepted value, so a refused one leaves the setting alone.
    for (uint32_t ulValue : {0u, 7u, 10u, 28u, 65u}) {
        SCOPED_TRACE(ulValue);
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Ioctl(SET_CONFIG, CANFD_PARAM_TX_DATA_LENGTH, ulValue));
    }
    EXPECT_EQ(GetConfig(CANFD_PARAM_TX_DATA_LENGTH), 64u);
    EXPECT_EQ(m_device.SetConfigs().back().ulParameter, CANFD_PARAM_TX_DATA_LENGTH);
}

TEST_F(ISO15765FdLogicalTest, MessageSizesAndTheSingleFrameLimitOfOtherAddressesFollowTheFdFormat)
{
    Open();
    struct SCase {
        uint32_t ulTxDl;
        uint32_t ulId;
        size_t nPayload;
        uint32_t ulTxFlags;
        uint32_t ulResult;
    };
    // Payload sizes leave out the 4 identifier bytes. The remote address may get segmented
    // messages, up to 4124 bytes with the FD flag and fewer than 4096 without it. The address
    // 0x7DF is not the remote one, so a message to it must fit one frame: TX_DL less 2 above 8, as
    // in 64 to 62 and 12 to 10, and 7 at a TX_DL of 8.
    const SCase aCases[] = {
        {64, kTester, 4124, CANFD_FORMAT, STATUS_NOERROR},
        {64, kTester, 4125, CANFD_FORMAT, ERR_INVALID_MSG},
        {64, kTester, 4096, 0, ERR_INVALID_MSG},
        {64, kTester, 0, CANFD_FORMAT, ERR_INVALID_MSG},
        {64, 0x7DF, 62, CANFD_FORMAT, STATUS_NOERROR},  // one CAN FD single frame
        {64, 0x7DF, 63, CANFD_FORMAT, ERR_NO_FLOW_CONTROL},
        {64, 0x7DF, 8, 0, ERR_NO_FLOW_CONTROL},  // a classic single frame holds 7
        {8, 0x7DF, 7, CANFD_FORMAT, STATUS_NOERROR},
        {8, 0x7DF, 8, CANFD_FORMAT, ERR_NO_FLOW_CONTROL},
        {12, 0x7DF, 10, CANFD_FORMAT, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "TX_DL " << c.ulTxDl << ", id " << std::hex << c.ulId << std::dec << ", "
                                          << c.nPayload << " bytes, flags " << std::hex << c.ulTxFlags);
        ASSERT_STATUS(STATUS_NOERROR, Ioctl(SET_CONFIG, CANFD_PARAM_TX_DATA_LENGTH, c.ulTxDl));
        EXPECT_STATUS(c.ulResult, Write(IsoMsg(c.ulId, c.nPayload, c.ulTxFlags)));
    }
}

TEST_F(ISO15765FdLogicalTest, EveryTransmitIndicationIsQueuedWithItsOwnHandle)
{
    Open();
    // Two completion records with no payload, differing only in the handle that the device
    // supplies. Each must come back as its own empty indication; merging them would lose a handle.
    for (uint32_t ulHandle : {11u, 12u}) {
        kvxtest::STestMsg record = IsoMsg(kTester, 0, 0, kTxDoneRecord, ISO15765_FD_PS_CODE);
        record.stMsg.ulMsgHandle = ulHandle;
        Deliver(record);
    }
    // The ISO code 0x9900 is accepted from the device as well as the code the channel was
    // connected with.
    Deliver(IsoMsg(kEcu, 64, 0, CANFD_FORMAT, 0x9900));
    Deliver(IsoMsg(kEcu, 3, 0, 0, CAN_FD_PS));  // a raw frame of the physical channel
    const auto vecRead = ReadAll();
    // Four records went in; the raw CAN FD frame is the one left out. The last entry is the
    // received message of 4 + 64 = 68 bytes, with its FD flag kept.
    ASSERT_EQ(vecRead.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(vecRead[i].ulDataSize, 0u);
        EXPECT_EQ(vecRead[i].ulMsgHandle, 11u + i);
        EXPECT_EQ(vecRead[i].ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
    }
    EXPECT_EQ(vecRead[2].ulDataSize, 68u);
    EXPECT_EQ(vecRead[2].ulRxStatus & CANFD_FORMAT, CANFD_FORMAT);
}

TEST(ISO15765FdLogicalClassRow, TheLibrarysChannelManagerMakesTheClassForItsCodes)
{
    // Declared before the manager, so it is destroyed after the manager and the channel objects
    // that were given its address.
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, &g_DataLog, ChannelClassList());
    for (uint32_t ulCode : {ISO15765_FD_PS_CODE, 0x9900u, 0x9902u}) {
        SCOPED_TRACE(ulCode);
        uint32_t ulId = 0;
        ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(ulCode, &device, &ulId, true));
        // A non-null object is not enough: the cast fails if the class list maps the code to some
        // other channel class.
        EXPECT_NE(dynamic_cast<CISO15765_FD_LOGICAL*>(manager.m_pProtocolObj[ulId]), nullptr);
    }
}

}  // namespace
