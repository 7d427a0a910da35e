// The layouts of the traffic path on their own: the receive events of every
// protocol row with every flag bit, events whose counts and lengths lie, and
// the filter, periodic and write data that go to the adapter.
#include <gtest/gtest.h>

#include <vector>

#include "common/J2534Defs.h"
#include "device/TrafficRows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A decoded message with its own copy of the data. DecodeRxEvent passes the data as a pointer next
// to stMsg, so the bytes are copied while the callback runs.
struct SDecoded {
    PASSTHRU_MSG stMsg;
    Bytes vecData;
    bool bConfirmation;
    uint8_t ucIndication;
};

// Decodes and collects; bOk gets the decoder's answer.
std::vector<SDecoded> Decode(uint32_t ulProtocolID, const Bytes& vecEvent, bool* pbOk = nullptr)
{
    std::vector<SDecoded> vecOut;
    // The callback runs once for a message, so one event can add several entries, in the order of
    // its records. The size is passed as 16 bits, which limits a test event to 65535 bytes.
    const bool bOk = DecodeRxEvent(ulProtocolID, vecEvent.data(), static_cast<uint16_t>(vecEvent.size()),
                                   [&](const SRX_MESSAGE& message) {
                                       SDecoded decoded{message.stMsg, {}, message.bConfirmation, message.ucIndication};
                                       decoded.vecData.assign(message.pData, message.pData + message.stMsg.ulDataSize);
                                       vecOut.push_back(decoded);
                                   });
    if (pbOk != nullptr) {
        *pbOk = bOk;
    }
    return vecOut;
}

// One multi-record event of records {flag, extension flags, kind, message}.
struct SRecord {
    uint8_t ucFlag;
    uint8_t ucExtension;
    uint8_t ucKind;
    Bytes vecMessage;
};
// Builds a two-byte record count followed by the records. The high byte of the count is fixed at
// 0, so the count is right for up to 255 records.
Bytes MultiEvent(const std::vector<SRecord>& vecRecords)
{
    Bytes vecEvent = {0, static_cast<uint8_t>(vecRecords.size())};
    for (const SRecord& record : vecRecords) {
        // The length covers the 8 head bytes after the length field plus the message, but not the
        // two length bytes themselves. With the 7 bytes of kFrame it is 15, and the record takes
        // 17 bytes of the event.
        const size_t nLength = 8 + record.vecMessage.size();
        const Bytes vecHead = {static_cast<uint8_t>(nLength >> 8),
                               static_cast<uint8_t>(nLength),
                               0x00,
                               record.ucExtension,
                               record.ucFlag,
                               record.ucKind,
                               0x00,
                               0x01,
                               0x02,
                               0x03};
        vecEvent.insert(vecEvent.end(), vecHead.begin(), vecHead.end());
        vecEvent.insert(vecEvent.end(), record.vecMessage.begin(), record.vecMessage.end());
    }
    return vecEvent;
}

// A four-byte CAN id, 0x7E8 with the high byte first, and three data bytes. Its size of 7 is part
// of the offsets worked out in the tests below.
const Bytes kFrame = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00};

TEST(TrafficRowsTest, SingleMessageRowsDecodeEveryFlagBit)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint8_t ucFlag;
        uint32_t ulRxStatus;
        uint32_t ulTxFlags;
        bool bExtraZero;
    };
    // Bit 1 marks a transmitted message, and then mode bits can show up in the transmit flags too:
    // for protocol 5, 0x04 gives status 0x100 and no transmit flags, while 0x06 gives 0x101 and
    // 0x100. Not every mode is copied: 0x8011 with 0x3E has 0x380000 in the status but only
    // 0x180000 in the transmit flags. On protocol 1, 0x06 gives RX_BREAK without the transmit
    // type, and protocols 2 and 7 ignore bit 2.
    const SCase aCases[] = {
        {5, 0x02, TX_MSG_TYPE, 0, false},
        {5, 0x04, 0x100, 0, false},
        {5, 0x06, 0x101, 0x100, false},
        {5, 0x40, 0x40000000, 0, false},
        {0x9003, 0x06, 0x101, 0x100, false},
        {0x8008, 0x08, 0x10000, 0, false},
        {0x8008, 0x0A, 0x10001, 0x400, false},
        {0x9300, 0x0E, 0x10101, 0x500, false},
        {0x800F, 0x08, 0x20000, 0, false},
        {0x800F, 0x0E, 0x20101, 0x100, false},
        {0x8011, 0x3E, 0x380101, 0x180100, false},
        {0x9882, 0x38, 0x380000, 0, false},
        {0x9700, 0x06, 0x101, 0x100, false},
        {1, 0x02, TX_MSG_TYPE, 0, false},
        {1, 0x06, RX_BREAK, 0, true},
        {3, 0x04, START_OF_MESSAGE, 0, true},
        {0x8003, 0x06, START_OF_MESSAGE, 0, true},
        {2, 0x04, 0, 0, false},
        {7, 0x06, TX_MSG_TYPE, 0, false},
        {0x800D, 0x02, TX_MSG_TYPE, 0, false},
        {0x9681, 0x06, TX_MSG_TYPE, 0, false},
    };
    for (const SCase& c : aCases) {
        // Chooses the head: the CAN rows have two bytes before the flag, the others one. 0x800D
        // and 0x9681 lie in the CAN number range but use the short head, so they are taken out
        // again.
        const bool bCan = c.ulProtocolID == 5 || c.ulProtocolID >= 0x8004;
        const bool bSerialCan = bCan && c.ulProtocolID != 0x800D && c.ulProtocolID != 0x9681;
        // The filler bytes are not zero, so a decoder that reads the flag one byte too early gets
        // wrong status bits. Protocol 5 with flag 0x06 gives AA BB 06, then the time stamp 00 01
        // 02 03, then the frame.
        Bytes vecEvent = bSerialCan ? Bytes{0xAA, 0xBB, c.ucFlag} : Bytes{0xAA, c.ucFlag};
        const Bytes vecStamp = {0x00, 0x01, 0x02, 0x03};
        vecEvent.insert(vecEvent.end(), vecStamp.begin(), vecStamp.end());
        vecEvent.insert(vecEvent.end(), kFrame.begin(), kFrame.end());
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, vecEvent);
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        const PASSTHRU_MSG& msg = vecOut[0].stMsg;
        EXPECT_EQ(msg.ulProtocolID, c.ulProtocolID);
        EXPECT_EQ(msg.ulRxStatus, c.ulRxStatus) << std::hex << c.ulProtocolID << " flag " << int(c.ucFlag);
        EXPECT_EQ(msg.ulTxFlags, c.ulTxFlags) << std::hex << c.ulProtocolID << " flag " << int(c.ucFlag);
        EXPECT_EQ(msg.ulTimeStamp, 0x00010203u);
        EXPECT_EQ(vecOut[0].vecData, kFrame);
        // Break and start-of-message indications have an extra data index of 0; for the other
        // cases the index equals the data size.
        EXPECT_EQ(msg.ulExtraDataIndex, c.bExtraZero ? 0u : kFrame.size());
        // Bit 0 is clear in the flags of this table.
        EXPECT_FALSE(vecOut[0].bConfirmation);
    }
}

TEST(TrafficRowsTest, RowsWithoutFlagOrTimeStampAndFixedIds)
{
    // The expected id is a field of its own because some rows report a fixed id: 0x12000 and
    // 0x12003 come out as 0x8205, 0x12001 as 0x8206.
    struct SCase {
        uint32_t ulProtocolID;
        Bytes vecEvent;
        uint32_t ulExpectedID;
        uint32_t ulRxStatus;
        uint32_t ulTimeStamp;
        Bytes vecData;
        bool bConfirmation;
    };
    // The rows differ in what stands before the data. 0x800A has one byte and a time stamp, so 03
    // 00 00 01 00 55 gives time 0x100 and the data 55. 0x11000 has one byte and a flag but no time
    // stamp, so its time is 0. 0x12001 and 0x12005 have no head, and the whole event is data.
    const SCase aCases[] = {
        // The UART echo byte has no flag byte: its first byte is never a confirmation.
        {0x800A, {0x03, 0, 0, 1, 0, 0x55}, 0x800A, 0, 0x100, {0x55}, false},
        {0x9600, {0x03, 0, 0, 0, 9, 0x55, 0x66}, 0x9600, 0, 9, {0x55, 0x66}, false},
        {0x11000, {0xEE, 0x02, 0x10, 0x20}, 0x11000, TX_MSG_TYPE, 0, {0x10, 0x20}, false},
        {0x12000, {0xEE, 0x03, 0x10}, 0x8205, TX_MSG_TYPE, 0, {0x10}, true},
        {0x12003, {0xEE, 0x00, 0x10}, 0x8205, 0, 0, {0x10}, false},
        {0x12001, {0x01, 0x02, 0x03}, 0x8206, 0, 0, {0x01, 0x02, 0x03}, false},
        {0x12005, {0x09}, 0x8207, 0, 0, {0x09}, false},
        // Protocols without a layout get an empty message.
        {0x8013, {0x01, 0x02, 0x03}, 0, 0, 0, {}, false},
    };
    for (const SCase& c : aCases) {
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, c.vecEvent);
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].stMsg.ulProtocolID, c.ulExpectedID) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].stMsg.ulRxStatus, c.ulRxStatus) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].stMsg.ulTimeStamp, c.ulTimeStamp) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].vecData, c.vecData) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].bConfirmation, c.bConfirmation) << std::hex << c.ulProtocolID;
    }
}

TEST(TrafficRowsTest, ConfirmationBitIsReportedApartFromTheTransmittedType)
{
    // Two leading bytes, flag 0x01, a zero time stamp and the four bytes of the id. Bit 0 sets
    // bConfirmation and leaves the receive status at 0.
    const Bytes vecConfirmOnly = {0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x07, 0xE8};
    const std::vector<SDecoded> vecOut = Decode(5, vecConfirmOnly);
    ASSERT_EQ(vecOut.size(), 1u);
    EXPECT_TRUE(vecOut[0].bConfirmation);
    EXPECT_EQ(vecOut[0].stMsg.ulRxStatus, 0u) << "without bit 1 the dispatch hands it to nobody";
}

TEST(TrafficRowsTest, MultiRecordFlagBitsOfEveryFamily)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint8_t ucFlag;
        uint8_t ucExtension;
        uint32_t ulRxStatus;
        uint32_t ulTxFlags;
        bool bExtraZero;
    };
    // The bits differ from the single-message rows. Bit 4 depends on bit 1: 0x10 is a padding
    // error, while 0x12 is a transmitted message with transmit flag 0x40. Bit 5 alone gives 0x9,
    // which already contains the transmit type. Bit 7 belongs to the family: nothing for 6,
    // 0x10000 for 0x8007, 0x20000 for 0x8010 and 0x80000 for 0x8012. The extension byte counts for
    // 0x9900 and 0x9903 but is ignored for 6.
    const SCase aCases[] = {
        {6, 0x02, 0, TX_MSG_TYPE, 0, false},
        {6, 0x07, 0, 0x101, 0x100, false},
        {6, 0x04, 0, 0x100, 0, false},
        {6, 0x08, 0, 0x80, 0, false},
        {6, 0x0A, 0, 0x81, 0x80, false},
        {6, 0x10, 0, ISO15765_PADDING_ERROR, 0, false},
        {6, 0x12, 0, TX_MSG_TYPE, 0x40, false},
        {6, 0x20, 0, 0x9, 0, false},
        {6, 0x40, 0, START_OF_MESSAGE, 0, true},
        {6, 0x80, 0x03, 0, 0, false},
        {0x9283, 0x06, 0, 0x101, 0x100, false},
        {0x8007, 0x80, 0, 0x10000, 0, false},
        {0x9380, 0x82, 0, 0x10001, 0x400, false},
        {0x8010, 0x80, 0, 0x20000, 0, false},
        {0x9501, 0x82, 0, 0x20001, 0, false},
        {0x8012, 0x80, 0, 0x80000, 0, false},
        {0x9900, 0x82, 0x03, 0x380001, 0x180000, false},
        {0x9903, 0x00, 0x02, 0x200000, 0, false},
    };
    for (const SCase& c : aCases) {
        // Kind 1 keeps the connection's own id; kind 0 would replace it, as the next test shows.
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, MultiEvent({{c.ucFlag, c.ucExtension, 1, kFrame}}));
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        const PASSTHRU_MSG& msg = vecOut[0].stMsg;
        EXPECT_EQ(msg.ulProtocolID, c.ulProtocolID);
        EXPECT_EQ(msg.ulRxStatus, c.ulRxStatus) << std::hex << c.ulProtocolID << " flag " << int(c.ucFlag);
        EXPECT_EQ(msg.ulTxFlags, c.ulTxFlags) << std::hex << c.ulProtocolID << " flag " << int(c.ucFlag);
        EXPECT_EQ(msg.ulTimeStamp, 0x00010203u);
        EXPECT_EQ(msg.ulExtraDataIndex, c.bExtraZero ? 0u : kFrame.size());
        EXPECT_EQ(vecOut[0].bConfirmation, (c.ucFlag & 1) != 0);
        EXPECT_EQ(vecOut[0].vecData, kFrame);
    }
}

TEST(TrafficRowsTest, RawCanRecordsTakeTheCanIdOfTheirFamily)
{
    // Pairs of the connection's id and the id that a raw CAN record on it must carry.
    const uint32_t aulPairs[][2] = {{6, 5},           {0x8005, 0x8004}, {0x9281, 0x9001}, {0x9284, 0x9004},
                                    {0x8007, 0x8008}, {0x9380, 0x9300}, {0x8010, 0x800F}, {0x9501, 0x9481},
                                    {0x8012, 0x8011}, {0x9902, 0x9882}};
    for (const auto& pair : aulPairs) {
        // The two records differ only in their kind, so a difference between the ids can come from
        // nothing else.
        const std::vector<SDecoded> vecOut = Decode(pair[0], MultiEvent({{0x00, 0, 0, kFrame}, {0x00, 0, 1, kFrame}}));
        ASSERT_EQ(vecOut.size(), 2u);
        EXPECT_EQ(vecOut[0].stMsg.ulProtocolID, pair[1]) << std::hex << pair[0];
        EXPECT_EQ(vecOut[1].stMsg.ulProtocolID, pair[0]) << "an ISO 15765 message keeps the connection's id";
    }
}

TEST(TrafficRowsTest, EventsWhoseCountsOrLengthsLieHandOnNothing)
{
    // Two sound records, 36 bytes in all: the count at 0, the first record at 2 to 18, the second
    // at 19 to 35. The variants below spoil one thing each. Most of them leave the first record
    // intact and still expect no message, so the decoder has to check the whole event before it
    // hands on anything.
    Bytes vecTwo = MultiEvent({{0x00, 0, 1, kFrame}, {0x00, 0, 1, kFrame}});
    Bytes vecCountTooHigh = vecTwo;
    vecCountTooHigh[1] = 3;
    Bytes vecCountTooLow = vecTwo;
    vecCountTooLow[1] = 1;
    Bytes vecLengthPastEnd = vecTwo;
    // The index comes to 20, the low byte of the length field that starts at 19. The length then
    // claims 255 bytes where 15 are left.
    vecLengthPastEnd[2 + 2 + 8 + kFrame.size() + 1] = 0xFF;  // second record's length, low byte
    Bytes vecLengthHuge = vecTwo;
    // Changes the high byte, so the length becomes 0xFF0F, or 65295.
    vecLengthHuge[2] = 0xFF;
    Bytes vecLengthBelowHead = vecTwo;
    // One less than the 8 head bytes that the length has to cover.
    vecLengthBelowHead[3] = 7;
    Bytes vecCut = vecTwo;
    vecCut.pop_back();
    // The short events stop just before or inside their heads: the CAN one has 6 bytes where the
    // head takes 7, the K-line one 3 of 6, the UART echo 2 of 5. The J1939 claim has the address
    // but only 7 of the 8 NAME bytes.
    const struct {
        const char* pszName;
        uint32_t ulProtocolID;
        Bytes vecEvent;
    } aCases[] = {
        {"count above the records", 6, vecCountTooHigh},
        {"count below the records", 6, vecCountTooLow},
        {"record length past the end", 6, vecLengthPastEnd},
        {"record length far past the end", 0x9281, vecLengthHuge},
        {"record length shorter than its head", 0x8012, vecLengthBelowHead},
        {"last record cut short", 6, vecCut},
        {"count without records", 6, {0xFF, 0xFF}},
        {"half a count", 6, {0x01}},
        {"CAN event shorter than its head", 5, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {"K-line event shorter than its head", 3, {0x00, 0x02, 0x00}},
        {"UART echo without its time stamp", 0x800A, {0x00, 0x01}},
        {"J1939 claim without its NAME", 0x9700, {0, 0, 0x08, 0, 0, 0, 0, 0x80, 1, 2, 3, 4, 5, 6, 7}},
        {"J1939 loss without its NAME", 0x800C, {0, 0, 0x10, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& c : aCases) {
        // Starts as the opposite of the expected answer, so the check passes only if the decoder's
        // result was really stored.
        bool bOk = true;
        EXPECT_TRUE(Decode(c.ulProtocolID, c.vecEvent, &bOk).empty()) << c.pszName;
        EXPECT_FALSE(bOk) << c.pszName;
    }
}

TEST(TrafficRowsTest, EmptyWriteRepliesAndEmptyRecordListsHandOnNothingQuietly)
{
    // An event of zero bytes is valid and gives no message, also for 0x8013, which has no layout
    // and would give an empty message if there were data.
    for (uint32_t ulProtocolID : {5u, 6u, 1u, 0x9700u, 0x8013u}) {
        bool bOk = false;
        EXPECT_TRUE(Decode(ulProtocolID, {}, &bOk).empty()) << std::hex << ulProtocolID;
        EXPECT_TRUE(bOk);
    }
    bool bOk = false;
    // A count of zero with nothing behind it is consistent, unlike the single byte in the test
    // above, which is refused as half a count.
    EXPECT_TRUE(Decode(6, {0x00, 0x00}, &bOk).empty());
    EXPECT_TRUE(bOk);
}

TEST(TrafficRowsTest, J1939IndicationsCarryTheAddressAndName)
{
    // Two leading bytes, flag 0x08, time stamp 5, the address 0x80 and the eight NAME bytes.
    const Bytes vecEvent = {0, 0, 0x08, 0, 0, 0, 5, 0x80, 1, 2, 3, 4, 5, 6, 7, 8};
    // Keeps the SRX_MESSAGE itself because Decode does not collect the address and the NAME
    // pointer. pName is read after the decoder has returned, so the event stays in a named
    // variable until then.
    std::vector<SRX_MESSAGE> vecOut;
    ASSERT_TRUE(DecodeRxEvent(0x9701, vecEvent.data(), static_cast<uint16_t>(vecEvent.size()),
                              [&](const SRX_MESSAGE& message) { vecOut.push_back(message); }));
    ASSERT_EQ(vecOut.size(), 1u);
    EXPECT_EQ(vecOut[0].ucIndication, J1939_ADDRESS_CLAIMED);
    EXPECT_EQ(vecOut[0].ucAddress, 0x80);
    EXPECT_EQ(Bytes(vecOut[0].pName, vecOut[0].pName + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(vecOut[0].stMsg.ulRxStatus, 0x10000u);
    // The message data is the address byte alone; the NAME is reachable only through pName.
    EXPECT_EQ(vecOut[0].stMsg.ulDataSize, 1u);
    EXPECT_EQ(vecOut[0].stMsg.ulExtraDataIndex, 0u);

    // Same layout with flag 0x10: the bit selects the loss indication and status 0x20000.
    const std::vector<SDecoded> vecLost = Decode(0x800C, {0, 0, 0x10, 0, 0, 0, 5, 0x81, 1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(vecLost.size(), 1u);
    EXPECT_EQ(vecLost[0].ucIndication, J1939_ADDRESS_LOST);
    EXPECT_EQ(vecLost[0].stMsg.ulRxStatus, 0x20000u);
    EXPECT_EQ(vecLost[0].vecData, Bytes{0x81});
}

// ---- Request data ---------------------------------------------------------------

PASSTHRU_MSG Msg(uint32_t ulProtocolID, uint32_t ulTxFlags, Bytes& vecData)
{
    // The message points into vecData and copies nothing. The vector must outlive it, and after a
    // resize a new message is needed because the size was taken here.
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = ulProtocolID;
    msg.ulTxFlags = ulTxFlags;
    msg.ulDataSize = static_cast<uint32_t>(vecData.size());
    msg.pucDataBuffer = vecData.data();
    return msg;
}

// Mask and pattern come by value because Msg needs vectors it can point into. Both get the same
// transmit flags, and the result is cut to the length the builder returned, so a refusal shows as
// an empty vector.
Bytes Filter(EFilterLayout eLayout, uint32_t ulType, Bytes vecMask, Bytes vecPattern, uint32_t ulTxFlags = 0,
             const PASSTHRU_MSG* pFlowControl = nullptr)
{
    const PASSTHRU_MSG mask = Msg(5, ulTxFlags, vecMask);
    const PASSTHRU_MSG pattern = Msg(5, ulTxFlags, vecPattern);
    uint8_t aucData[kFilterAreaSize];
    const uint16_t usLength = BuildFilterData(eLayout, ulType, mask, pattern, pFlowControl, aucData);
    return Bytes(aucData, aucData + usLength);
}

TEST(TrafficRowsTest, FilterLayouts)
{
    const Bytes vecMask = {0x00, 0x00, 0x07, 0xFF};
    const Bytes vecPattern = {0x00, 0x00, 0x07, 0xE8};
    // Layout B is type, flag, length, pattern, mask. The pattern goes first, although the builder
    // takes the mask first.
    EXPECT_EQ(Filter(EFilterLayout::B, PASS_FILTER, vecMask, vecPattern),
              (Bytes{0x01, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}));
    EXPECT_EQ(Filter(EFilterLayout::B, BLOCK_FILTER, vecMask, vecPattern, CAN_29BIT_ID),
              (Bytes{0x02, 0x01, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}));
    // Layout A has no flag byte. Type 4 goes out unchanged while FLOW_CONTROL_FILTER becomes 0x02;
    // in layout C below, type 5 becomes 0x03.
    EXPECT_EQ(Filter(EFilterLayout::A, 4, {0xFF}, {0x48}), (Bytes{0x04, 0x01, 0x48, 0xFF}));
    EXPECT_EQ(Filter(EFilterLayout::A, FLOW_CONTROL_FILTER, {0xFF}, {0x48}), (Bytes{0x02, 0x01, 0x48, 0xFF}));

    // The flow control message is longer than mask and pattern on purpose. The length byte 0x02
    // counts only those two, and the five flow bytes follow to the end. The flag byte 0x07 is 1
    // for the 29-bit id, 2 for the address type and 4 for padding, and the padding flag is set
    // only on the flow control message.
    Bytes vecFlow = {0x18, 0xDA, 0xF1, 0x10, 0x33};
    const PASSTHRU_MSG flow = Msg(6, ISO15765_FRAME_PAD, vecFlow);
    EXPECT_EQ(Filter(EFilterLayout::C, FLOW_CONTROL_FILTER, {0xFF, 0xFF}, {0x18, 0xDA},
                     CAN_29BIT_ID | ISO15765_ADDR_TYPE, &flow),
              (Bytes{0x03, 0x00, 0x07, 0x02, 0x18, 0xDA, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10, 0x33}));
    EXPECT_EQ(Filter(EFilterLayout::C, 5, {0xFF}, {0x01}), (Bytes{0x03, 0x00, 0x00, 0x01, 0x01, 0xFF}));
    EXPECT_EQ(Filter(EFilterLayout::C, BLOCK_FILTER, {0xFF}, {0x01}), (Bytes{0x02, 0x00, 0x00, 0x01, 0x01, 0xFF}));

    // J1939: short masks in 5-byte fields; the fifth bytes are set to 0xFF.
    EXPECT_EQ(Filter(EFilterLayout::J, PASS_FILTER, {0x00, 0xFF, 0xFF, 0x00}, {0x00, 0xFE, 0xCA, 0x00}, CAN_29BIT_ID),
              (Bytes{0x01, 0x01, 0x05, 0x00, 0xFE, 0xCA, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}));
    // Six bytes keep their length of 6. Only the fifth of each field is replaced: 11 and 5 become
    // 0xFF, while 12 and 6 stay.
    EXPECT_EQ(Filter(EFilterLayout::J, BLOCK_FILTER, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}),
              (Bytes{0x02, 0x00, 0x06, 7, 8, 9, 10, 0xFF, 12, 1, 2, 3, 4, 0xFF, 6}));
    // A mask longer than its length byte holds builds nothing.
    EXPECT_TRUE(Filter(EFilterLayout::B, PASS_FILTER, Bytes(256, 0xFF), Bytes(256, 0x00)).empty());
}

TEST(TrafficRowsTest, PassAllFilterData)
{
    uint8_t aucData[8];
    // Type, length 1, then a zero pattern and a zero mask. A zero mask compares no bits, so any
    // message matches. Protocol 0x9300 adds the flag byte in front of the length and so needs 5
    // bytes.
    ASSERT_EQ(BuildPassAllFilterData(3, 0, aucData), 4);
    EXPECT_EQ(Bytes(aucData, aucData + 4), (Bytes{0x01, 0x01, 0x00, 0x00}));
    ASSERT_EQ(BuildPassAllFilterData(0x9300, CAN_29BIT_ID, aucData), 5);
    EXPECT_EQ(Bytes(aucData, aucData + 5), (Bytes{0x01, 0x01, 0x01, 0x00, 0x00}));
    // A length of 0 means there is no pass-all filter for this protocol.
    EXPECT_EQ(BuildPassAllFilterData(6, 0, aucData), 0);
    EXPECT_EQ(BuildPassAllFilterData(0x9700, 0, aucData), 0);
}

TEST(TrafficRowsTest, PeriodicAndWriteLayouts)
{
    struct SCase {
        const char* pszName;
        // Selects the row and with it the layout. On ISO 15765 connections the message's own
        // protocol can differ, which marks a raw CAN frame.
        uint32_t ulProtocolID;   // of the connection
        uint32_t ulMsgProtocol;  // of the message
        uint32_t ulTxFlags;
        Bytes vecData;
        bool bNoWait;
        Bytes vecWrite;     // head bytes before the data
        Bytes vecPeriodic;  // bytes 4.. before the data (interval 100)
    };
    const Bytes vecCan = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
    // On CAN the first write byte is 0x80 for no wait, and periodic data leave it 0. High voltage
    // is bit 1 in a write but bit 3 in periodic data, hence 0x03 against 0x09. J1939 drops the
    // no-wait bit from 14 data bytes on. ISO 15765 has a third byte, 1 for a message with the
    // connection's own protocol and 0 for a raw frame, and shows no no-wait bit even when it was
    // asked for. The J1708 priority goes out with writes only.
    const SCase aCases[] = {
        {"CAN waited", 5, 5, 0, vecCan, false, {0x00, 0x00}, {0x00, 0x00}},
        {"CAN no wait", 5, 5, 0, vecCan, true, {0x80, 0x00}, {0x00, 0x00}},
        {"CAN 29-bit", 0x9001, 0x9001, CAN_29BIT_ID, vecCan, false, {0x00, 0x01}, {0x00, 0x01}},
        {"single-wire CAN high voltage",
         0x8008,
         0x8008,
         CAN_29BIT_ID | SW_CAN_HV_TX,
         vecCan,
         true,
         {0x80, 0x03},
         {0x00, 0x09}},
        {"CAN FD", 0x9880, 0x9880, CAN_29BIT_ID | 0x80000 | 0x100000, vecCan, false, {0x00, 0x07}, {0x00, 0x07}},
        {"fault-tolerant CAN", 0x800F, 0x800F, CAN_29BIT_ID, vecCan, true, {0x80, 0x01}, {0x00, 0x01}},
        {"J1939 short no wait", 0x9700, 0x9700, 0, Bytes(13, 0x11), true, {0x80, 0x00}, {0x00, 0x00}},
        {"J1939 long waits", 0x9700, 0x9700, 0, Bytes(14, 0x11), true, {0x00, 0x00}, {0x00, 0x00}},
        {"ISO 15765 29-bit padded",
         6,
         6,
         CAN_29BIT_ID | ISO15765_FRAME_PAD,
         vecCan,
         true,
         {0x00, 0x05, 0x01},
         {0x00, 0x05, 0x01}},
        {"raw CAN frame on ISO 15765", 6, 5, 0, vecCan, false, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},
        {"single-wire ISO 15765",
         0x9380,
         0x9300,
         SW_CAN_HV_TX | ISO15765_ADDR_TYPE,
         vecCan,
         false,
         {0x00, 0x0A, 0x00},
         {0x00, 0x0A, 0x00}},
        {"fault-tolerant ISO 15765 raw", 0x8010, 0x800F, 0, vecCan, false, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},
        {"fault-tolerant ISO 15765", 0x8010, 0x8010, 0, vecCan, false, {0x00, 0x00, 0x01}, {0x00, 0x00, 0x01}},
        {"ISO 15765 FD", 0x9900, 0x9300, 0x80000 | 0x100000, vecCan, false, {0x00, 0x18, 0x00}, {0x00, 0x18, 0x00}},
        {"ISO 14230 no checksum", 4, 4, 0x200, {0xC1, 0x33}, false, {0x01}, {0x01}},
        {"ISO 9141", 0x8002, 0x8002, 0, {0x68, 0x6A}, false, {0x00}, {0x00}},
        {"SCI flags", 9, 9, 0x400000 | 0x800000, {0x01}, false, {0x03}, {0x03}},
        {"J1708 priority", 0x800D, 0x800D, 0x30000, {0x80, 0x01}, false, {0x03}, {0x00}},
    };
    for (const SCase& c : aCases) {
        // A copy, since the table is const and Msg needs data it can point to without const.
        Bytes vecData = c.vecData;
        const PASSTHRU_MSG msg = Msg(c.ulMsgProtocol, c.ulTxFlags, vecData);
        // Looked up by the connection's protocol; the message's id would find another row for raw
        // frames.
        const STRAFFIC_ROW* pRow = FindTrafficRow(c.ulProtocolID);
        ASSERT_NE(pRow, nullptr) << c.pszName;
        uint8_t aucData[kWriteAreaSize];
        uint16_t usLength = 0;
        ASSERT_TRUE(BuildWriteData(pRow->eTx, msg, c.bNoWait, aucData, &usLength)) << c.pszName;
        Bytes vecExpected = c.vecWrite;
        vecExpected.insert(vecExpected.end(), vecData.begin(), vecData.end());
        EXPECT_EQ(Bytes(aucData, aucData + usLength), vecExpected) << c.pszName;

        usLength = BuildPeriodicData(pRow->eTx, msg, 100, aucData);
        // The interval of 100 as four bytes, high byte first. The head and the data follow it.
        vecExpected = {0x00, 0x00, 0x00, 0x64};
        vecExpected.insert(vecExpected.end(), c.vecPeriodic.begin(), c.vecPeriodic.end());
        vecExpected.insert(vecExpected.end(), vecData.begin(), vecData.end());
        EXPECT_EQ(Bytes(aucData, aucData + usLength), vecExpected) << c.pszName;
    }
}

TEST(TrafficRowsTest, UartEchoWritesTheDataAloneAndHasNoPeriodicMessages)
{
    Bytes vecData = {1, 2, 3, 4};
    const PASSTHRU_MSG msg = Msg(0x800A, 0, vecData);
    const STRAFFIC_ROW* pRow = FindTrafficRow(0x9600);
    ASSERT_NE(pRow, nullptr);
    uint8_t aucData[kWriteAreaSize];
    uint16_t usLength = 0;
    // There is no head, so the no-wait request leaves no trace in the data.
    ASSERT_TRUE(BuildWriteData(pRow->eTx, msg, true, aucData, &usLength));
    EXPECT_EQ(Bytes(aucData, aucData + usLength), vecData);
    // Length 0 is the refusal: this row builds no periodic message.
    EXPECT_EQ(BuildPeriodicData(pRow->eTx, msg, 100, aucData), 0);
}

TEST(TrafficRowsTest, MessagesLargerThanTheRequestAreaAreRefused)
{
    // The data alone fill the area, so the two head bytes of the CAN form no longer fit. The
    // buffer has exactly the size of the area, and a builder without the check would write past
    // its end.
    Bytes vecData(kWriteAreaSize, 0x55);
    const PASSTHRU_MSG msg = Msg(5, 0, vecData);
    uint8_t aucData[kWriteAreaSize];
    uint16_t usLength = 0;
    EXPECT_FALSE(BuildWriteData(ETxForm::Can, msg, false, aucData, &usLength));
    // Two bytes less is the largest message that fits: with the head it fills the area to the last
    // byte.
    vecData.resize(kWriteAreaSize - 2);
    const PASSTHRU_MSG fits = Msg(5, 0, vecData);
    EXPECT_TRUE(BuildWriteData(ETxForm::Can, fits, false, aucData, &usLength));
    EXPECT_EQ(usLength, kWriteAreaSize);
    // Periodic data have a limit of their own, and the interval and flag bytes in front push this
    // message over it.
    Bytes vecPeriodic(kPeriodicAreaSize, 0x55);
    EXPECT_EQ(BuildPeriodicData(ETxForm::Can, Msg(5, 0, vecPeriodic), 100, aucData), 0);
}

TEST(TrafficRowsTest, PinChecksLookAtThePinsOfTheirRow)
{
    // The second argument holds the J1962 pins, the third the J1939 pins, and the last is true for
    // periodic messages. With no pins set in either, this row reports them missing.
    EXPECT_TRUE(PinsMissing(0x8004, 0, 0, false));
    EXPECT_FALSE(PinsMissing(0x8004, 0, 0x000C, false)) << "J1939 pins count for CAN_PS";
    EXPECT_TRUE(PinsMissing(0x8007, 0, 0x000C, false)) << "single-wire writes look at J1962 pins only";
    EXPECT_FALSE(PinsMissing(0x8007, 0, 0x000C, true)) << "its periodic messages look at both";
    // The same pins as above; only the periodic argument changes the answer.
    EXPECT_TRUE(PinsMissing(0x8008, 0, 0x000C, true));
    // The two ids at the end pass with no pins at all, because their rows ask for none.
    EXPECT_FALSE(PinsMissing(0x800F, 0, 0, false)) << "fault-tolerant ids have no pin check";
    EXPECT_FALSE(PinsMissing(5, 0, 0, false));
}

}  // namespace
