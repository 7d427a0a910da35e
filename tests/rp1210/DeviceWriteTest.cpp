// The writes of the RP1210 device: the header that each protocol row puts
// before the data, the size limit of a request, and the pins that a
// pin-switched channel must have before it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "TxTestSupport.h"
#include "common/J2534Defs.h"
#include "device/TrafficRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210TxLayouts.h"
#include "rp1210/LastError.h"
#include "sim/AdapterSim.h"
#include "tests/support/StatusNames.h"

namespace {

using namespace rp1210tx;

// The write request of a message on a channel of ulChannelProtocol, as the
// device builds it; empty when the channel has no write.
Bytes Write(uint32_t ulChannelProtocol, uint32_t ulMsgProtocol, uint32_t ulTxFlags, uint32_t ulRxStatus, Bytes vecData)
{
    const STRAFFIC_ROW* pRow = FindRp1210TrafficRow(ulChannelProtocol);
    if (pRow == nullptr) {
        return {};
    }
    const PASSTHRU_MSG msg = Msg(ulMsgProtocol, ulTxFlags, vecData, ulRxStatus);
    std::vector<uint8_t> vecOut(kWriteAreaSize);
    uint16_t usLength = 0;
    if (!BuildWriteData(pRow->eTx, msg, (ulRxStatus & kNoWait) != 0, vecOut.data(), &usLength)) {
        return {};
    }
    vecOut.resize(usLength);
    return vecOut;
}

struct SWriteCase {
    const char* pszName;
    uint32_t ulChannel;
    uint32_t ulMsgProtocol;  // 0: the channel's own id
    uint32_t ulTxFlags;
    uint32_t ulRxStatus;
    Bytes vecHeader;  // what precedes the data bytes AA BB
};

const SWriteCase kWriteCases[] = {
    {"J1850 VPW", 1, 0, 0, 0, {0x00}},
    {"J1850 PWM", 2, 0, 0, 0, {0x00}},
    {"ISO 9141", 3, 0, 0, 0, {0x00}},
    {"ISO 9141 on pins", 0x8002, 0, 0, 0, {0x00}},
    {"ISO 14230 with checksum", 4, 0, 0, 0, {0x00}},
    {"ISO 14230 without checksum", 0x8003, 0, kNoChecksum, 0, {0x01}},
    {"CAN awaited", 5, 0, 0, 0, {0x00, 0x00}},
    {"CAN no wait", 5, 0, 0, kNoWait, {0x80, 0x00}},
    {"CAN 29-bit no wait", 0x9003, 0, k29Bit, kNoWait, {0x80, 0x01}},
    {"CAN on pins", 0x8004, 0, k29Bit, 0, {0x00, 0x01}},
    {"fault-tolerant CAN", 0x9481, 0, k29Bit, kNoWait, {0x80, 0x01}},
    {"single-wire CAN high voltage", 0x9300, 0, k29Bit | kHighVoltage, 0, {0x00, 0x03}},
    {"CAN FD flags", 0x9880, 0, k29Bit | kBrs | kFd, 0, {0x00, 0x07}},
    {"CAN FD no wait", 0x8011, 0, kFd, kNoWait, {0x80, 0x04}},
    {"ISO 15765 message", 6, 0, k29Bit | kExtAddr | kPad, 0, {0x00, 0x07, 0x01}},
    {"ISO 15765 raw CAN frame", 6, CAN, kPad, 0, {0x00, 0x04, 0x00}},
    {"ISO 15765 ignores no wait", 0x9280, 0, 0, kNoWait, {0x00, 0x00, 0x01}},
    {"single-wire ISO 15765 high voltage", 0x9380, 0, kHighVoltage, 0, {0x00, 0x08, 0x01}},
    {"single-wire ISO 15765 raw frame", 0x8007, 0x9300, 0, 0, {0x00, 0x00, 0x00}},
    {"fault-tolerant ISO 15765 raw frame", 0x9500, 0x9480, 0, 0, {0x00, 0x00, 0x00}},
    {"fault-tolerant ISO 15765 plain CAN id is a message", 0x8010, CAN, 0, 0, {0x00, 0x00, 0x01}},
    {"ISO 15765 FD flags", 0x9900, 0, kBrs | kFd, 0, {0x00, 0x18, 0x01}},
    {"ISO 15765 FD raw CAN FD frame", 0x8012, 0x9881, 0, 0, {0x00, 0x00, 0x00}},
    {"ISO 15765 FD plain CAN id is a message", 0x8012, CAN, 0, 0, {0x00, 0x00, 0x01}},
    {"SCI voltage", 7, 0, kSciVoltage, 0, {0x01}},
    {"SCI mode", 9, 0, kSciMode, 0, {0x02}},
    {"SCI mode and voltage", 10, 0, kSciMode | kSciVoltage, 0, {0x03}},
    {"GM UART", 0x9581, 0, 0, 0, {0x00}},
    {"UART echo byte: no header", 0x9600, 0, 0, 0, {}},
    {"DIAG-H", 0x9680, 0, 0, 0, {0x00}},
    {"J1939 short no wait", 0x9700, 0, k29Bit, kNoWait, {0x80, 0x01}},
    {"J1939 awaited", 0x800C, 0, 0, 0, {0x00, 0x00}},
    {"J1708 priority", 0x9780, 0, 0x30000, 0, {0x03}},
    {"J1708 priority ignores other flags", 0x800D, 0, 0x7F0000, 0, {0x0F}},
    {"multi-purpose", 0x11000, 0, 0, 0, {0x00}},
};

}  // namespace

TEST(Rp1210WriteHeaders, EveryRowPutsItsHeaderBeforeTheData)
{
    for (const SWriteCase& c : kWriteCases) {
        Bytes vecExpected = c.vecHeader;
        vecExpected.push_back(0xAA);
        vecExpected.push_back(0xBB);
        EXPECT_EQ(Write(c.ulChannel, c.ulMsgProtocol != 0 ? c.ulMsgProtocol : c.ulChannel, c.ulTxFlags, c.ulRxStatus,
                        {0xAA, 0xBB}),
                  vecExpected)
            << c.pszName;
    }
}

TEST(Rp1210WriteHeaders, J1939NoWaitOnlyForRequestsOfAtMost15Bytes)
{
    const Bytes vec13(13, 0x11);
    const Bytes vec14(14, 0x11);
    EXPECT_EQ(Write(0x9701, 0x9701, 0, kNoWait, vec13).size(), 15u);
    EXPECT_EQ(Write(0x9701, 0x9701, 0, kNoWait, vec13)[0], 0x80);
    EXPECT_EQ(Write(0x9701, 0x9701, 0, kNoWait, vec14)[0], 0x00) << "a longer request is awaited";
}

TEST(Rp1210WriteHeaders, EmptyMessageSendsTheHeaderOnly)
{
    EXPECT_EQ(Write(5, 5, k29Bit, 0, {}), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Write(0x9280, 0x9280, 0, 0, {}), (Bytes{0x00, 0x00, 0x01}));
    // The echo-byte server gets an empty request; the row still writes.
    const STRAFFIC_ROW* pRow = FindRp1210TrafficRow(0x9600);
    ASSERT_NE(pRow, nullptr);
    PASSTHRU_MSG msg{};
    uint8_t aucData[4];
    uint16_t usLength = 99;
    EXPECT_TRUE(BuildWriteData(pRow->eTx, msg, false, aucData, &usLength));
    EXPECT_EQ(usLength, 0);
}

TEST(Rp1210WriteHeaders, ChannelsWithoutAWriteBuildNothing)
{
    // J1939 FD has filters and periodic messages but no write; the NULL
    // channel and the network channels of the other build have no row.
    EXPECT_NE(FindRp1210TrafficRow(0x10002), nullptr);
    for (uint32_t ulId : {0x10001u, 0x10003u, 0x10102u, 0x12000u, 0x12001u, 0x8006u, 0u}) {
        EXPECT_TRUE(Write(ulId, ulId, 0, 0, {0x01}).empty()) << std::hex << ulId;
    }
}

TEST(Rp1210WriteLimit, HeaderAndDataFitTheRequestBuffer)
{
    struct SLimit {
        uint32_t ulChannel;
        uint32_t ulLargestData;  // kWriteAreaSize less the row's header
    };
    const SLimit kLimits[] = {{0x9600, 4148}, {3, 4147}, {5, 4146}, {0x9700, 4146}, {6, 4145}, {0x9900, 4145}};
    for (const SLimit& limit : kLimits) {
        const ETxForm eTx = FindRp1210TrafficRow(limit.ulChannel)->eTx;
        EXPECT_TRUE(Rp1210WriteFits(eTx, limit.ulLargestData)) << std::hex << limit.ulChannel;
        EXPECT_FALSE(Rp1210WriteFits(eTx, limit.ulLargestData + 1)) << std::hex << limit.ulChannel;
        EXPECT_FALSE(Rp1210WriteFits(eTx, 0xFFFFFFFFu)) << std::hex << limit.ulChannel;
    }
    EXPECT_FALSE(Rp1210WriteFits(ETxForm::J1939Fd, 1)) << "no write at all";
}

TEST(Rp1210PinsMissing, TextsOfWritesAndPeriodicMessages)
{
    struct SPinCase {
        uint32_t ulProtocolID;
        uint32_t ulJ1962;
        uint32_t ulJ1939;
        bool bPeriodic;
        const char* pszExpected;  // null: may go ahead
    };
    const SPinCase kCases[] = {
        {0x8002, 0, 0, false, "ISO9141_PS"},
        {0x8003, 0, 0, true, "ISO14230_PS"},
        {0x8004, 0, 0, false, "CAN_PS"},
        {0x8004, 0, 0x000C, false, nullptr},  // J1939 connector pins count
        {0x8005, 0, 0, false, "ISO15765_PS"},
        {0x8007, 0, 0, false, "ISO15765_PS"},  // a write names the ISO 15765 pins
        {0x8007, 0, 0, true, "SW_ISO15765_PS"},
        {0x8007, 0, 0x000C, false, "ISO15765_PS"},  // a write needs J1962 pins
        {0x8007, 0, 0x000C, true, nullptr},
        {0x8008, 0, 0x000C, false, "SW_CAN_PS"},
        {0x8008, 0, 0x000C, true, "SW_CAN_PS"},
        {0x8008, 0x0001, 0, true, nullptr},
        {0x8009, 0, 0, false, "GM_UART"},
        {0x800A, 0, 0, false, "UART_ECHO_BYTE_PS"},
        {0x800A, 0, 0, true, nullptr},  // no periodic messages: not asked for pins
        {0x800B, 0, 0, true, "HONDA_DIAGH_PS"},
        {0x800C, 0, 0, false, "J1939_PS"},
        {0x800D, 0, 0, true, "J1708_PS"},
        {0x8011, 0, 0, false, "CAN_FD_PS"},
        {0x8012, 0, 0, true, "ISO15765_FD_PS"},
        {0x800F, 0, 0, false, nullptr},  // fault-tolerant ids are not checked
        {0x8010, 0, 0, true, nullptr},
        {0x9000, 0, 0, false, nullptr},
    };
    for (const SPinCase& c : kCases) {
        const char* pszName = Rp1210MissingPinsName(c.ulProtocolID, c.ulJ1962, c.ulJ1939, c.bPeriodic);
        if (c.pszExpected == nullptr) {
            EXPECT_EQ(pszName, nullptr) << std::hex << c.ulProtocolID << (c.bPeriodic ? " periodic" : " write");
        } else {
            ASSERT_NE(pszName, nullptr) << std::hex << c.ulProtocolID;
            EXPECT_STREQ(pszName, c.pszExpected)
                << std::hex << c.ulProtocolID << (c.bPeriodic ? " periodic" : " write");
        }
    }
}

// Every write call leaves the call's own text, a failed one its failure.
TEST(Rp1210DeviceWrite, LastErrorTextOfEveryCall)
{
    CDeviceNextGen device(nullptr, nullptr);
    SetLastErrorText("%s", "before");
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_NULL_PARAMETER, device.vWriteMsgs(1, nullptr, &ulCount));
    char szText[RP1210_LAST_ERROR_SIZE] = {};
    CopyLastErrorText(szText, sizeof(szText));
    EXPECT_STREQ(szText, "CDeviceNextGen : Bad News Guys");
    PASSTHRU_MSG msg{};
    for (uint32_t ulChannel : {0u, 1u, 132u, 133u}) {
        EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vWriteMsgs(ulChannel, &msg, &ulCount)) << ulChannel;
    }
}

// ---- Against the simulator ------------------------------------------------------

namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;
using rp1210test::LastError;

constexpr uint8_t kWriteRequest = 5;
constexpr const char* kWriteFailText = "Device error in transmit message.";

// An open device with channels connected as an RP1210 channel connects them.
class DeviceWriteSimTest : public CTxDeviceSim {
protected:
    uint32_t Write(uint32_t ulChannel, uint32_t ulProtocolID, uint32_t ulTxFlags, uint32_t ulRxStatus, Bytes vecData)
    {
        PASSTHRU_MSG msg = Msg(ulProtocolID, ulTxFlags, vecData, ulRxStatus);
        uint32_t ulCount = 1;
        return Device().vWriteMsgs(ulChannel, &msg, &ulCount);
    }
    // The Write requests that reached the adapter from nFrom on.
    std::vector<Bytes> Writes(size_t nFrom) { return Sent(kWriteRequest, nFrom); }
};

}  // namespace

// Each row's header reaches the adapter before the message bytes, the bus
// sees the CAN frames, and every call leaves the call's own last-error text.
TEST_F(DeviceWriteSimTest, HeaderRowsReachTheAdapter)
{
    struct SSimCase {
        uint32_t ulChannelProtocol;
        uint32_t ulFlags;
        uint32_t ulRate;
        uint32_t ulMsgProtocol;  // 0: the channel's
        uint32_t ulTxFlags;
        Bytes vecData;
        Bytes vecSent;  // the whole Write data
    };
    const SSimCase kCases[] = {
        {CAN,
         0x800,
         500000,
         0,
         0x100,
         {0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00},
         {0x00, 0x01, 0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00}},
        {ISO15765,
         0,
         500000,
         0,
         0,
         {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00},
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x07, 0xDF, 0x01, 0x00}},
        {ISO15765,
         0,
         500000,
         CAN,
         0,
         {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00},
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}},
        {0x9780, 0, 9600, 0, 0x30000, {0x80, 0x00, 0x01}, {0x03, 0x80, 0x00, 0x01}},
        {ISO14230, 0, 10400, 0, 0x200, {0xC1, 0x33, 0xF1, 0x81}, {0x01, 0xC1, 0x33, 0xF1, 0x81}},
    };
    for (const SSimCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulChannelProtocol);
        const uint32_t ulChannel = Connect(c.ulChannelProtocol, c.ulFlags, c.ulRate);
        ASSERT_NE(ulChannel, 0u);
        const size_t nFrom = NextRequest();
        EXPECT_STATUS(STATUS_NOERROR, Write(ulChannel, c.ulMsgProtocol != 0 ? c.ulMsgProtocol : c.ulChannelProtocol,
                                            c.ulTxFlags, 0, c.vecData));
        EXPECT_EQ(LastError(), "CDeviceNextGen : Bad News Guys");
        EXPECT_EQ(Writes(nFrom), std::vector<Bytes>{c.vecSent});
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

TEST_F(DeviceWriteSimTest, CanFramesReachTheBusWithAndWithoutWait)
{
    const uint32_t ulChannel = Connect(CAN);
    for (uint32_t ulRxStatus : {0u, 1u}) {
        const size_t nFrom = NextRequest();
        EXPECT_STATUS(STATUS_NOERROR, Write(ulChannel, CAN, 0, ulRxStatus, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03}));
        kvxsim::SCanFrame frame;
        ASSERT_TRUE(Sim().WaitForCanFrame(
            [](const kvxsim::SCanFrame& f) {
                return f.ulId == 0x7E0 && f.vData == Bytes{0x02, 0x10, 0x03};
            },
            5000, &frame))
            << "no wait " << ulRxStatus;
        // The no-wait bit is for the driver: the adapter gets byte 0 clear.
        ASSERT_EQ(Writes(nFrom).size(), 1u);
        EXPECT_EQ(Writes(nFrom)[0][0], 0x00);
        Sim().ClearCanTraffic();
    }
}

// A no-wait write does not wait for the adapter's answer; an awaited one
// that gets none fails after its time-out.
TEST_F(DeviceWriteSimTest, NoWaitWriteReturnsBeforeTheAnswer)
{
    const uint32_t ulChannel = Connect(CAN);
    SFault hold(SRequestFilter(kWriteRequest), EFault::HoldReply, 0);
    Sim().AddFault(hold);
    EXPECT_STATUS(STATUS_NOERROR, Write(ulChannel, CAN, 0, 1, {0x00, 0x00, 0x07, 0xE0, 0x01}));
    EXPECT_STATUS(ERR_FAILED, Write(ulChannel, CAN, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x02}));
    EXPECT_EQ(LastError(), kWriteFailText);
    Sim().ClearFaults();
    Sim().ReleaseHeldReplies();
}

TEST_F(DeviceWriteSimTest, FailedAndRefusedWritesAnswerErrFailed)
{
    const uint32_t ulCan = Connect(CAN);
    // The adapter refuses the write.
    Sim().AddFault(SFault(SRequestFilter(kWriteRequest), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, Write(ulCan, CAN, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x01}));
    EXPECT_EQ(LastError(), kWriteFailText);

    // Header and data over 4148 bytes: refused before anything is sent.
    size_t nFrom = NextRequest();
    EXPECT_STATUS(ERR_FAILED, Write(ulCan, CAN, 0, 0, Bytes(4147, 0x11)));
    EXPECT_EQ(LastError(), kWriteFailText);
    EXPECT_TRUE(Writes(nFrom).empty());
    // The largest request that fits goes out (the adapter may refuse such a frame).
    nFrom = NextRequest();
    Write(ulCan, CAN, 0, 1, Bytes(4146, 0x11));
    ASSERT_TRUE(Sim().WaitForRequest(SRequestFilter(kWriteRequest), 5000, nullptr, nFrom));
    ASSERT_EQ(Writes(nFrom).size(), 1u);
    EXPECT_EQ(Writes(nFrom)[0].size(), 4148u);

    // J1939 FD and the NULL channel have no write.
    for (uint32_t ulProtocolID : {0x10001u, 0x10102u}) {
        const uint32_t ulChannel = Connect(ulProtocolID);
        nFrom = NextRequest();
        EXPECT_STATUS(ERR_FAILED, Write(ulChannel, ulProtocolID, 0, 0, {0x01, 0x02, 0x03, 0x04}))
            << std::hex << ulProtocolID;
        EXPECT_EQ(LastError(), kWriteFailText);
        EXPECT_TRUE(Writes(nFrom).empty());
    }
}

TEST_F(DeviceWriteSimTest, PinSwitchedChannelWithoutPinsAnswersErrPinInvalid)
{
    const uint32_t ulChannel = Connect(0x8004);
    const size_t nFrom = NextRequest();
    EXPECT_STATUS(ERR_PIN_INVALID, Write(ulChannel, 0x8004, 0, 0, {0x00, 0x00, 0x07, 0xE0, 0x01}));
    EXPECT_EQ(LastError(), "Pins not assigned for CAN_PS");
    EXPECT_TRUE(Writes(nFrom).empty());
}
