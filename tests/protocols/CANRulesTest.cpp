// The build-independent rules of the CAN channel: pin tables, rates,
// parameter values, pin pairs, message checks and the data-log texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/CANRules.h"
#include "support/StatusNames.h"

namespace {

// The lookup key is the connector together with the ordered pair: pins 3 and 11 give 0x9001 on
// connector 1 but 0x9003 on the J1939 connector. Because the order counts, {14, 6} finds no row
// although {6, 14} does.
TEST(CANRules, PinTableChoosesTheAdaptersChannelForPairsInOrderOnly)
{
    struct SCase {
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulProtocolID;  // 0: refused
    };
    const SCase aCases[] = {
        {1, {6, 14}, CAN},
        {1, {3, 11}, 0x9001},
        {1, {12, 13}, 0x9002},
        {1, {2, 10}, 0x9003},
        {1, {1, 9}, 0x9004},
        {CANRULES_J1939_CONNECTOR, {3, 4}, CAN},
        {CANRULES_J1939_CONNECTOR, {8, 9}, 0x9001},
        {CANRULES_J1939_CONNECTOR, {6, 7}, 0x9002},
        {CANRULES_J1939_CONNECTOR, {3, 11}, 0x9003},
        {1, {14, 6}, 0},                         // reversed
        {1, {6, 14, 5}, 0},                      // three resources
        {1, {6}, 0},                             // one resource
        {1, {3, 4}, 0},                          // the J1939 cable's pair on the J1962 connector
        {CANRULES_J1939_CONNECTOR, {6, 14}, 0},  // and the other way round
        {CANRULES_J1939_CONNECTOR, {4, 3}, 0},
        {0x10004, {6, 14}, 0},
        {2, {6, 14}, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "connector 0x" << std::hex << c.ulConnector << " pins " << ::testing::PrintToString(c.vecPins));
        // The count comes from the vector's own size, so {6, 14, 5} is asked for as three
        // resources. A lookup that compared just the first two pins would return the CAN row and
        // fail here.
        const SCANPinRow* pRow =
            FindCANPinRow(c.ulConnector, static_cast<uint32_t>(c.vecPins.size()), c.vecPins.data());
        // A null row is turned into 0 so that found and refused cases share one comparison; 0 is
        // not the protocol ID of a row expected here.
        EXPECT_EQ(pRow == nullptr ? 0u : pRow->ulProtocolID, c.ulProtocolID);
    }
    // A count of 2 with no pin array has to give no row instead of reading through the null
    // pointer.
    EXPECT_EQ(FindCANPinRow(1, 2, nullptr), nullptr);
}

// Two separate questions are asked of each rate: may a connection be opened with it, and may it be
// set later as the data rate. The detection value is where they part, since it connects but is an
// invalid value for the data rate.
TEST(CANRules, ConnectRatesAndDataRateTakeTheirOwnLists)
{
    struct SCase {
        uint32_t ulRate;
        bool bConnects;
        uint32_t ulDataRate;  // CheckCANDataRate
    };
    // The status tells a rate outside the range from one inside it that is not on the list. The
    // edges are 5 and 1000000, both ERR_NOT_SUPPORTED, while their neighbours 4 and 1000001 are
    // ERR_INVALID_IOCTL_VALUE.
    const SCase aCases[] = {
        {95200, true, STATUS_NOERROR},
        {95238, true, STATUS_NOERROR},
        {125000, true, STATUS_NOERROR},
        {250000, true, STATUS_NOERROR},
        {500000, true, STATUS_NOERROR},
        {CANRULES_DETECT_BAUD_RATE, true, ERR_INVALID_IOCTL_VALUE},
        {1000000, false, ERR_NOT_SUPPORTED},  // inside the range test, not supported
        {1000001, false, ERR_INVALID_IOCTL_VALUE},
        {33333, false, ERR_NOT_SUPPORTED},
        {5, false, ERR_NOT_SUPPORTED},
        {4, false, ERR_INVALID_IOCTL_VALUE},
        {0, false, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulRate);
        EXPECT_EQ(IsCANConnectRate(c.ulRate), c.bConnects);
        EXPECT_EQ(CheckCANDataRate(c.ulRate), c.ulDataRate);
    }
}

TEST(CANRules, ParameterValues)
{
    EXPECT_STATUS(STATUS_NOERROR, CheckCANLoopback(0));
    EXPECT_STATUS(STATUS_NOERROR, CheckCANLoopback(1));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, CheckCANLoopback(2));
    // The accepted values of this parameter are not a continuous range: 0 and 3 pass while 1,
    // which lies between them, is refused.
    EXPECT_STATUS(STATUS_NOERROR, CheckCANParam805E(0));
    EXPECT_STATUS(STATUS_NOERROR, CheckCANParam805E(3));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, CheckCANParam805E(1));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, CheckCANParam10003(1, false)) << "known inside the recorder program only";
    // The second argument says whether the caller is inside the recorder program. It is decided
    // before the value matters to an outside caller: 1 is unsupported there, and inside the value
    // itself is checked, so 2 becomes an invalid value.
    EXPECT_STATUS(STATUS_NOERROR, CheckCANParam10003(1, true));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, CheckCANParam10003(2, true));
    EXPECT_STATUS(STATUS_NOERROR, CheckCANPercent(100));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, CheckCANPercent(101));
}

// A pair is packed with the first pin in the high byte and the second in the low byte, so 0x060E
// is pins 6 and 14. Values that break several rules fix the order of the checks: 0x0000 has two
// equal pins, yet it reports ERR_NOT_SUPPORTED, where 0x0606 reports an invalid value.
TEST(CANRules, PinPairChecksInTheirOrder)
{
    struct SCase {
        uint32_t ulPins;
        uint32_t ulJ1962;
        uint32_t ulJ1939;
    };
    // ERR_INVALID_IOCTL_VALUE and ERR_NOT_SUPPORTED are not interchangeable. On J1962, 0x0406 is
    // invalid because of its pins, while 0x0304 has acceptable pins that form no supported pair;
    // the J1939 column judges the same two values quite differently.
    const SCase aCases[] = {
        {0x0000, ERR_NOT_SUPPORTED, ERR_NOT_SUPPORTED},
        {0x10000, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},
        {0x0111, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},  // pin 17
        {0x060E, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},           // pin 14 is no J1939 pin
        {0x0109, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},           // J1939: high byte 1
        {0x020A, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},
        {0x030B, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},
        {0x030D, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},
        {0x0C0D, STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE},
        {0x0304, ERR_NOT_SUPPORTED, STATUS_NOERROR},
        {0x0607, ERR_NOT_SUPPORTED, STATUS_NOERROR},
        {0x0809, ERR_NOT_SUPPORTED, STATUS_NOERROR},
        {0x0606, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},  // equal pins
        {0x0406, ERR_INVALID_IOCTL_VALUE, ERR_NOT_SUPPORTED},
        {0x1006, ERR_INVALID_IOCTL_VALUE, ERR_INVALID_IOCTL_VALUE},
        {0x0005, ERR_INVALID_IOCTL_VALUE, ERR_NOT_SUPPORTED},
        {0x0002, ERR_NOT_SUPPORTED, ERR_INVALID_IOCTL_VALUE},
        {0x0E06, ERR_NOT_SUPPORTED, ERR_INVALID_IOCTL_VALUE},  // reversed pair
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulPins);
        EXPECT_EQ(CheckCANJ1962Pins(c.ulPins), c.ulJ1962);
        EXPECT_EQ(CheckCANJ1939Pins(c.ulPins), c.ulJ1939);
    }
}

// The record points into the vector beside it, so it is valid only while this object lives. A
// temporary passed as SMsg(...).stMsg lasts until the end of the full expression, which covers the
// call it is used in. A copied object would still point at the source's bytes.
struct SMsg {
    PASSTHRU_MSG stMsg{};
    std::vector<uint8_t> vecData;
    SMsg(std::vector<uint8_t> vecBytes, uint32_t ulTxFlags, uint32_t ulRxStatus = 0) : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = CAN;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulRxStatus = ulRxStatus;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        // An empty vector gives a null pointer together with size 0, so the record does not depend
        // on what data() returns for an empty vector.
        stMsg.pucDataBuffer = vecData.empty() ? nullptr : vecData.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// Each message is judged twice, as one to send and as a filter mask or pattern. A filter is free
// in length and identifier range, so three bytes or identifier 800 pass there, but transmit flags
// and identifier width are enforced in both roles.
TEST(CANRules, MessageChecksFollowTheIdentifierWidthOfTheConnection)
{
    const uint32_t k29 = CAN_29BIT_ID;
    const uint32_t kBoth = CANRULES_ID_BOTH;
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecData;
        uint32_t ulTxFlags;
        uint32_t ulConnectFlags;
        ECANMsgCheck eSend;
        ECANMsgCheck eFilter;
    };
    // The first four bytes are the identifier, high byte first: {0, 0, 7, 0xE0} is 7E0. The bad
    // cases sit just past the limits: 800 is one above the 11-bit maximum 7FF, 20000000 is one
    // above 1FFFFFFF, and thirteen bytes is one more than an identifier with eight data bytes.
    const SCase aCases[] = {
        {"11-bit 7E0", {0, 0, 7, 0xE0, 1}, 0, 0, CANMSG_OK, CANMSG_OK},
        {"11-bit id only", {0, 0, 7, 0xDF}, 0, 0, CANMSG_OK, CANMSG_OK},
        {"11-bit with 8 data bytes", {0, 0, 7, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, CANMSG_OK, CANMSG_OK},
        {"three bytes", {0, 0, 7}, 0, 0, CANMSG_BAD_SIZE, CANMSG_OK},
        {"thirteen bytes", std::vector<uint8_t>(13, 0), 0, 0, CANMSG_BAD_SIZE, CANMSG_OK},
        {"padding flag", {0, 0, 7, 0xE0}, ISO15765_FRAME_PAD, 0, CANMSG_BAD_TX_FLAGS, CANMSG_BAD_TX_FLAGS},
        {"11-bit id 800", {0, 0, 8, 0}, 0, 0, CANMSG_BAD_11BIT_ID, CANMSG_OK},
        {"11-bit id with byte 1 set", {0, 1, 0, 0}, 0, 0, CANMSG_BAD_11BIT_ID, CANMSG_OK},
        {"29-bit on a 29-bit channel", {0x18, 0xDA, 0xF1, 0x10}, k29, k29, CANMSG_OK, CANMSG_OK},
        {"29-bit id above 1FFFFFFF", {0x20, 0, 0, 0}, k29, k29, CANMSG_BAD_29BIT_ID, CANMSG_OK},
        {"29-bit on an 11-bit channel", {0x18, 0xDA, 0xF1, 0x10}, k29, 0, CANMSG_NOT_11BIT, CANMSG_NOT_11BIT},
        {"11-bit on a 29-bit channel", {0, 0, 7, 0xE0}, 0, k29, CANMSG_NOT_29BIT, CANMSG_NOT_29BIT},
        {"29-bit with both widths", {0x18, 0xDA, 0xF1, 0x10}, k29, kBoth, CANMSG_OK, CANMSG_OK},
        {"11-bit with both widths", {0, 0, 7, 0xE0}, 0, kBoth | k29, CANMSG_OK, CANMSG_OK},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        SMsg msg(c.vecData, c.ulTxFlags);
        // The second argument selects the role: false checks the message as one to send, true as a
        // filter message.
        EXPECT_EQ(CheckCANMsg(msg.stMsg, false, c.ulConnectFlags), c.eSend);
        EXPECT_EQ(CheckCANMsg(msg.stMsg, true, c.ulConnectFlags), c.eFilter);
    }
    // A message whose data are missing is refused, not read.
    SMsg empty({0, 0, 7, 0xE0}, 0);
    // The size stays 4, so this tests a record that claims data it does not have, not an empty
    // message.
    empty.stMsg.pucDataBuffer = nullptr;
    EXPECT_EQ(CheckCANMsg(empty.stMsg, false, 0), CANMSG_NO_DATA);
}

TEST(CANRules, ReceivedFramesAreCheckedBySizeAndWidth)
{
    EXPECT_EQ(CheckCANMsgRx(SMsg({0, 0, 7, 0xE8, 1}, 0).stMsg, 0), CANMSG_OK);
    EXPECT_EQ(CheckCANMsgRx(SMsg({0, 0, 7}, 0).stMsg, 0), CANMSG_BAD_SIZE);
    EXPECT_EQ(CheckCANMsgRx(SMsg(std::vector<uint8_t>(13, 0), 0).stMsg, 0), CANMSG_BAD_SIZE);
    // For a received frame the width is read from ulRxStatus. The transmit flags are 0 here, yet
    // the frame counts as 29-bit and does not fit a connection opened for 11-bit identifiers.
    EXPECT_EQ(CheckCANMsgRx(SMsg({0x18, 0xDA, 0xF1, 0x10}, 0, CAN_29BIT_ID).stMsg, 0), CANMSG_NOT_11BIT);
    EXPECT_EQ(CheckCANMsgRx(SMsg({0, 0, 7, 0xE8}, 0).stMsg, CAN_29BIT_ID), CANMSG_NOT_29BIT);
    EXPECT_EQ(CheckCANMsgRx(SMsg({0x18, 0xDA, 0xF1, 0x10}, 0, CAN_29BIT_ID).stMsg, CANRULES_ID_BOTH), CANMSG_OK);
}

TEST(CANRules, DataLogTextsNameTheChannelAndTheFrame)
{
    struct SCase {
        uint32_t ulProtocolID;
        SCANLogPins stPins;
        const char* pszChannel;
        const char* pszProtocol;
    };
    // For CANRULES_PS the text is built from the pins that have been set, and the J1939 pair wins
    // when both are present. With no pins set the channel text is empty but the protocol is still
    // named; an ID that is not a CAN channel leaves both texts empty.
    const SCase aCases[] = {
        {CAN, {}, "Channel 1", "DWCAN"},
        {CANRULES_CH1, {}, "Channel 1", "DWCAN"},
        {0x9002, {}, "Channel 3", "DWCAN"},
        {CANRULES_CH12, {}, "Channel 12", "DWCAN"},
        {CANRULES_PS, {}, "", "DWCAN"},
        {CANRULES_PS, {true, 0x060E, false, 0}, "J1962 Pins 0x060E", "DWCAN"},
        {CANRULES_PS, {true, 0x060E, true, 0x0304}, "J1939 Pins 0x0304", "DWCAN"},
        {0x900C, {}, "", ""},
        {ISO15765, {}, "", ""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulProtocolID);
        // The buffers are left uninitialised on purpose of the check: an expected empty text
        // passes only if the formatter terminates both strings, even for an ID it does not know.
        char szChannel[CANRULES_TEXT_SIZE];
        char szProtocol[CANRULES_TEXT_SIZE];
        FormatCANChannelText(c.ulProtocolID, c.stPins, szChannel, szProtocol, sizeof(szChannel));
        EXPECT_STREQ(szChannel, c.pszChannel);
        EXPECT_STREQ(szProtocol, c.pszProtocol);
    }

    char szId[CANRULES_TEXT_SIZE];
    char szData[CANRULES_TEXT_SIZE];
    // An 11-bit identifier is printed from its last two bytes and a 29-bit one from all four. Each
    // byte takes two hex digits and a space, so the texts end in a space.
    FormatCANFrameText(SMsg({0, 0, 7, 0xE8, 0x02, 0x10}, 0).stMsg, szId, szData, CANRULES_TEXT_SIZE);
    EXPECT_STREQ(szId, "07 E8 ");
    EXPECT_STREQ(szData, "02 10 ");
    FormatCANFrameText(SMsg({0x18, 0xDA, 0xF1, 0x10, 0xAA}, 0, CAN_29BIT_ID).stMsg, szId, szData, CANRULES_TEXT_SIZE);
    EXPECT_STREQ(szId, "18 DA F1 10 ");
    EXPECT_STREQ(szData, "AA ");
    FormatCANFrameText(SMsg({0, 0, 7}, 0).stMsg, szId, szData, CANRULES_TEXT_SIZE);
    EXPECT_STREQ(szId, "07 ") << "no byte past the frame's size";
    EXPECT_STREQ(szData, "");
    // An oversized frame fills the buffer and stops there.
    char szSmall[10];
    // Ten characters hold three bytes of three characters each plus the terminator, 3 * 3 + 1 =
    // 10. A fourth byte would need 13, so output stops after whole bytes and is never cut inside
    // one.
    FormatCANFrameText(SMsg(std::vector<uint8_t>(200, 0x55), 0).stMsg, szId, szSmall, sizeof(szSmall));
    EXPECT_STREQ(szSmall, "55 55 55 ");
}

}  // namespace
