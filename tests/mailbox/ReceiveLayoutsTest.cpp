// The receive side's pure forms: the channel table, the filter records the
// receive mailboxes send, the read records taken apart (with their floors),
// which mailbox admits a message or owns an echo, and the filled copy's
// bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mailbox/ReceiveLayouts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only the first ucSize bytes belong to the record, so a record of size 0, the answer to a header
// size that is not served, compares equal to an empty list.
Bytes FilterBytes(const SMbxFilterRecord& record)
{
    return Bytes(record.aucBytes, record.aucBytes + record.ucSize);
}

// A read record: time stamp 0x00012345 µs, the echo byte, the protocol part.
Bytes ReadRecord(bool bEcho, const Bytes& vecPart)
{
    // The vector starts out zeroed, which supplies the top byte of the time stamp. The stamp is
    // stored high byte first in bytes 0 to 3, the echo byte follows at 4, and the protocol part
    // begins right after the head.
    Bytes vecRecord(MBX_RX_HEAD_SIZE + vecPart.size(), 0);
    vecRecord[1] = 0x01;
    vecRecord[2] = 0x23;
    vecRecord[3] = 0x45;
    vecRecord[4] = bEcho ? 1 : 0;
    std::copy(vecPart.begin(), vecPart.end(), vecRecord.begin() + MBX_RX_HEAD_SIZE);
    return vecRecord;
}

// A message with the record it points into.
struct SHeldMessage : SMbxRxMessage {
    // Owns the bytes that pucData points into. The next Parse into the same message replaces them,
    // so data has to be read or copied before that.
    Bytes vecRecord;
};

bool Parse(MBX_RX_LAYOUT eLayout, Bytes vecRecord, SHeldMessage& message, bool bNoPid = false, uint8_t ucHeaderSize = 0)
{
    // The record is moved into the message before parsing, because the parser leaves pucData
    // pointing into the buffer it was given. Parsing the parameter itself would leave that pointer
    // dangling once this function returns.
    message.vecRecord = std::move(vecRecord);
    return MbxParseRxRecord(eLayout, message.vecRecord.data(), static_cast<uint32_t>(message.vecRecord.size()), bNoPid,
                            ucHeaderSize, message);
}

// Copies the data out, so the result stays valid after the message is parsed into again. A count
// of 0 gives an empty list.
Bytes DataOf(const SMbxRxMessage& message)
{
    return Bytes(message.pucData, message.pucData + message.ulDataCount);
}

// Several channel ids can lead to one mailbox protocol: 5, 0x9000 and 0x9700 all give CAN1, but
// 0x9700 is read in the J1939 layout. An id that is not served gives protocol 0 and layout None;
// 0x9004, 0x9284 and 0x9704 lie one past the last served id of their ranges.
TEST(ReceiveLayoutsTest, ChannelIdsMapToTheirMailboxProtocolAndLayout)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint8_t ucProtocol;
        MBX_RX_LAYOUT eLayout;
    };
    const SCase aCases[] = {
        {0x9780, MBX_PROTOCOL_J1708, MBX_RX_LAYOUT::J1708},
        {5, MBX_PROTOCOL_CAN1, MBX_RX_LAYOUT::Can},
        {0x9000, MBX_PROTOCOL_CAN1, MBX_RX_LAYOUT::Can},
        {0x9001, MBX_PROTOCOL_CAN2, MBX_RX_LAYOUT::Can},
        {0x9002, MBX_PROTOCOL_CAN3, MBX_RX_LAYOUT::Can},
        {0x9003, MBX_PROTOCOL_CAN4, MBX_RX_LAYOUT::Can},
        {0x9700, MBX_PROTOCOL_CAN1, MBX_RX_LAYOUT::J1939},
        {0x9703, MBX_PROTOCOL_CAN4, MBX_RX_LAYOUT::J1939},
        {6, MBX_PROTOCOL_ISO15765_1, MBX_RX_LAYOUT::Iso15765},
        {0x9280, MBX_PROTOCOL_ISO15765_1, MBX_RX_LAYOUT::Iso15765},
        {0x9281, MBX_PROTOCOL_ISO15765_2, MBX_RX_LAYOUT::Iso15765},
        {0x9282, MBX_PROTOCOL_ISO15765_3, MBX_RX_LAYOUT::Iso15765},
        {0x9283, MBX_PROTOCOL_ISO15765_4, MBX_RX_LAYOUT::Iso15765},
        {3, MBX_PROTOCOL_ISO9141, MBX_RX_LAYOUT::KLine},
        {4, MBX_PROTOCOL_ISO14230, MBX_RX_LAYOUT::KLine},
        // Channels the mailboxes do not serve.
        {1, 0, MBX_RX_LAYOUT::None},
        {0x9004, 0, MBX_RX_LAYOUT::None},
        {0x9284, 0, MBX_RX_LAYOUT::None},
        {0x9480, 0, MBX_RX_LAYOUT::None},
        {0x9880, 0, MBX_RX_LAYOUT::None},
        {0x9704, 0, MBX_RX_LAYOUT::None},
    };
    for (const SCase& c : aCases) {
        const SMbxRxChannel channel = MbxRxChannel(c.ulProtocolID);
        EXPECT_EQ(channel.ucProtocol, c.ucProtocol) << std::hex << c.ulProtocolID;
        EXPECT_EQ(channel.eLayout, c.eLayout) << std::hex << c.ulProtocolID;
    }
}

// In the first J1939 case 0x3D moves from the third byte to the fifth, and its mask byte 0xFF
// moves along. This happens only when the flag is set, PF is below 0xF0 and the mask covers PF.
// CAN records differ in order: width byte, mask, then identifier. In the ISO 15765 11-bit case the
// address 0x55 is passed but written as 0, because extended addressing is off. K-line takes as
// many low bytes of each value as the header size says.
TEST(ReceiveLayoutsTest, FilterRecordsPutPatternBeforeMaskInTheirLayouts)
{
    struct SCase {
        const char* pszCase;
        SMbxFilterRecord record;
        Bytes vecExpected;
    };
    const SCase aCases[] = {
        // PGN 0xEF00 (PDU1) to 0x3D from 0xF9: PS and its mask go to the destination.
        {"J1939 PDU1 with PF in the mask",
         MbxJ1939FilterRecord(0x18EF3DF9, 0x03FFFF00, true),
         {0x18, 0xEF, 0x00, 0xF9, 0x3D, 0x03, 0xFF, 0x00, 0x00, 0xFF}},
        {"J1939 PDU1 renewed (no rearrangement)",
         MbxJ1939FilterRecord(0x18EF3DF9, 0x03FFFF00, false),
         {0x18, 0xEF, 0x3D, 0xF9, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00}},
        {"J1939 PDU2 stays",
         MbxJ1939FilterRecord(0x18FEF100, 0x03FFFF00, true),
         {0x18, 0xFE, 0xF1, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00}},
        {"J1939 PDU1 without PF in the mask stays",
         MbxJ1939FilterRecord(0x18EF3DF9, 0x0000FFFF, true),
         {0x18, 0xEF, 0x3D, 0xF9, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
        {"CAN 11-bit", MbxCanFilterRecord(false, 0x7E8, 0x7F0), {0, 0, 0, 0x07, 0xF0, 0, 0, 0x07, 0xE8}},
        {"CAN 29-bit",
         MbxCanFilterRecord(true, 0x18DAF110, 0x1FFFFFFF),
         {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10}},
        {"J1708 MID and PID", MbxJ1708FilterRecord(0x80, 0xBE, 0xFF, 0xF0, false), {0x80, 0xBE, 0xFF, 0xF0}},
        {"J1708 without PID", MbxJ1708FilterRecord(0x80, 0xBE, 0xFF, 0xF0, true), {0x80, 0xFF}},
        {"ISO 15765 11-bit, padding",
         MbxIso15765FilterRecord(false, 0x7E8, 0x7E0, false, 0x55, true),
         {0x80, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0}},
        {"ISO 15765 29-bit, extended address, no padding",
         MbxIso15765FilterRecord(true, 0x18DAF110, 0x18DA10F1, true, 0xF1, false),
         {0x03, 0x18, 0xDA, 0xF1, 0x10, 0xF1, 0x18, 0xDA, 0x10, 0xF1, 0xF1}},
        {"K-line one header byte", MbxKLineFilterRecord(1, 0x12345681, 0xFFFFFFC0), {0x81, 0xC0}},
        {"K-line three header bytes",
         MbxKLineFilterRecord(3, 0x80F110, 0xFFFF00),
         {0x80, 0xF1, 0x10, 0xFF, 0xFF, 0x00}},
        {"K-line header size 5 is none", MbxKLineFilterRecord(5, 0x80F110, 0xFFFF00), {}},
    };
    // The records were built while the table was filled, so this loop only compares bytes; the
    // case text names the layout that differs.
    for (const SCase& c : aCases) {
        EXPECT_EQ(FilterBytes(c.record), c.vecExpected) << c.pszCase;
    }
}

// One message takes every record in turn. The parser therefore has to set each field that is
// checked here, since a value left from the record before would show up in the next group.
TEST(ReceiveLayoutsTest, ReadRecordsGiveTheirFields)
{
    SHeldMessage message;
    // J1708: MID, PID, data; with the no-PID flag the second byte is data.
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1708, ReadRecord(false, {0x80, 0xBE, 1, 2}), message));
    EXPECT_EQ(message.ulTimeStampUs, 0x12345u);
    EXPECT_FALSE(message.bEcho);
    EXPECT_EQ(message.ucMID, 0x80);
    EXPECT_EQ(message.ucPID, 0xBE);
    EXPECT_EQ(DataOf(message), (Bytes{1, 2}));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1708, ReadRecord(false, {0x80, 0xBE, 1, 2}), message, true));
    // With the no-PID flag the data starts one byte earlier, so 0xBE becomes the first data byte
    // instead of the PID.
    EXPECT_EQ(DataOf(message), (Bytes{0xBE, 1, 2}));

    // CAN: 11-bit with two identifier bytes, 29-bit with four.
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Can, ReadRecord(true, {0, 0x07, 0xE8, 0xAA}), message));
    EXPECT_TRUE(message.bEcho);
    EXPECT_EQ(message.ucIdentSize, 11);
    EXPECT_EQ(message.ulIdent, 0x7E8u);
    EXPECT_EQ(DataOf(message), (Bytes{0xAA}));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Can, ReadRecord(false, {1, 0x18, 0xDA, 0xF1, 0x10}), message));
    EXPECT_EQ(message.ucIdentSize, 29);
    EXPECT_EQ(message.ulIdent, 0x18DAF110u);
    // The record ends right after the identifier. That is a valid message with no data, not a
    // short record.
    EXPECT_EQ(message.ulDataCount, 0u);

    // J1939: PDU1 takes the destination as PS; PDU2 keeps its PS; the
    // how bit does not reach the identifier.
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1939, ReadRecord(false, {0x00, 0xEF, 0x00, 0x06, 0xF9, 0x3D, 7}), message));
    // The part holds PS, PF, a page byte, priority, source and destination. Priority 6 gives 0x18
    // in the top byte, PF is 0xEF, and since that is PDU1 the destination 0x3D fills the PS place
    // before source 0xF9.
    EXPECT_EQ(message.ulIdent, 0x18EF3DF9u);
    EXPECT_EQ(DataOf(message), (Bytes{7}));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1939, ReadRecord(false, {0xF1, 0xFE, 0x00, 0x86, 0x00, 0xFF}), message));
    // Of the byte 0x86 only the low bits, priority 6, count. PF 0xFE is PDU2, so PS 0xF1 stays and
    // the destination 0xFF appears nowhere in the identifier.
    EXPECT_EQ(message.ulIdent, 0x18FEF100u);

    // ISO 15765: the message without and with extended address, and the
    // first-frame indication (no data, or the extended address alone).
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 0, 0, 0, 0x07, 0xE8, 0, 0x62, 0xF1}), message));
    // The part is indication, type, four identifier bytes and one address byte. The address byte
    // is present even without extended addressing; it is then skipped and data starts after it.
    EXPECT_EQ(message.ulIdent, 0x7E8u);
    EXPECT_FALSE(message.bExtAddress);
    EXPECT_EQ(DataOf(message), (Bytes{0x62, 0xF1}));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 3, 0x18, 0xDA, 0xF1, 0x10, 0xF1, 0x62}), message));
    EXPECT_EQ(message.ucIdentSize, 29);
    EXPECT_TRUE(message.bExtAddress);
    EXPECT_EQ(message.ucExtAddress, 0xF1);
    // Type 3 joins the 29-bit flag (1) and the extended-address flag (2). With the latter the
    // address byte is also the first data byte, so one byte of payload gives a count of 2.
    EXPECT_EQ(DataOf(message), (Bytes{0xF1, 0x62}));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {2, 0, 0, 0, 0x07, 0xE8, 0}), message));
    EXPECT_EQ(message.ucIndication, MBX_ISO15765_INDICATION_FIRST_FRAME);
    EXPECT_EQ(message.ulDataCount, 0u);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {2, 2, 0, 0, 0x07, 0xE8, 0xF1}), message));
    EXPECT_EQ(DataOf(message), (Bytes{0xF1}));

    // K-line: one byte, the mailbox's header bytes, data.
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::KLine, ReadRecord(false, {0x00, 0x83, 0xF1, 0x10, 0x41}), message, false, 3));
    // The record does not say how long its header is, so the size has to come from the mailbox.
    // Here 3 takes 0x83, 0xF1 and 0x10 as the identifier, high byte first, and leaves 0x41 as
    // data.
    EXPECT_EQ(message.ulIdent, 0x83F110u);
    EXPECT_EQ(DataOf(message), (Bytes{0x41}));
}

// The short records are mostly one byte below their floor: CAN with an 11-bit identifier needs
// three bytes behind the head and gets two, J1939 needs six and gets five. Others are long enough
// but carry an indication, type or header size that is not taken.
TEST(ReceiveLayoutsTest, RecordsShorterThanTheirLayoutAndUntakenFormsAreDropped)
{
    struct SCase {
        const char* pszCase;
        MBX_RX_LAYOUT eLayout;
        Bytes vecRecord;
        uint8_t ucHeaderSize;
    };
    const SCase aCases[] = {
        {"no head", MBX_RX_LAYOUT::Can, {0, 1, 2, 3}, 0},
        {"J1708 without PID", MBX_RX_LAYOUT::J1708, ReadRecord(false, {0x80}), 0},
        {"CAN 11-bit short identifier", MBX_RX_LAYOUT::Can, ReadRecord(false, {0, 0x07}), 0},
        {"CAN 29-bit short identifier", MBX_RX_LAYOUT::Can, ReadRecord(false, {1, 0x18, 0xDA, 0xF1}), 0},
        {"J1939 without destination", MBX_RX_LAYOUT::J1939, ReadRecord(false, {0xF1, 0xFE, 0, 6, 0}), 0},
        {"ISO 15765 without address byte", MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 0, 0, 0, 7, 0xE8}), 0},
        {"ISO 15765 other indication", MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {1, 0, 0, 0, 7, 0xE8, 0}), 0},
        {"ISO 15765 other type", MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 4, 0, 0, 7, 0xE8, 0}), 0},
        {"K-line first-byte indication", MBX_RX_LAYOUT::KLine, ReadRecord(false, {}), 1},
        {"K-line shorter than the header", MBX_RX_LAYOUT::KLine, ReadRecord(false, {0, 0x83, 0xF1}), 3},
        {"K-line header size 0", MBX_RX_LAYOUT::KLine, ReadRecord(false, {0, 0x83, 0xF1}), 0},
        {"unserved channel", MBX_RX_LAYOUT::None, ReadRecord(false, {0, 1, 2, 3, 4}), 0},
    };
    for (const SCase& c : aCases) {
        SHeldMessage message;
        EXPECT_FALSE(Parse(c.eLayout, c.vecRecord, message, false, c.ucHeaderSize)) << c.pszCase;
    }
    // A K-line record that is nothing but the head announces a first byte. Parsing refuses it, as
    // the table shows, so it has to be recognized by layout and length instead; the same length on
    // CAN means nothing.
    EXPECT_TRUE(MbxRxIsFirstByte(MBX_RX_LAYOUT::KLine, MBX_RX_HEAD_SIZE));
    EXPECT_FALSE(MbxRxIsFirstByte(MBX_RX_LAYOUT::Can, MBX_RX_HEAD_SIZE));
}

// A plain receive mailbox with identifier and mask, or MID/PID and masks.
MailboxRecord PlainMailbox(uint8_t ucIdentSize, uint32_t ulIdent, uint32_t ulMask)
{
    // Zeroing the record first matters: the fields a case does not name must not hold stray values
    // that the matching could read.
    MailboxRecord stRecord{};
    stRecord.bBitIdentSize = ucIdentSize;
    stRecord.dwMailBoxIdent = ulIdent;
    stRecord.dwMailBoxIdentMask = ulMask;
    return stRecord;
}

MailboxRecord J1708Mailbox(uint8_t ucMID, uint8_t ucPID, uint8_t ucMIDMask, uint8_t ucPIDMask)
{
    MailboxRecord stRecord{};
    stRecord.bMID = ucMID;
    stRecord.bPID = ucPID;
    stRecord.bMIDMask = ucMIDMask;
    stRecord.bPIDMask = ucPIDMask;
    return stRecord;
}

// A CAN mailbox compares under its mask: 0x7E8 and 0x7E0 agree under 0x7F0, 0x7F8 does not. The
// widths must agree as well, so a 29-bit mailbox refuses an 11-bit message with the same number.
// For J1708 the MID and PID each have a mask: 0x81 passes for 0x80 under 0xFE.
TEST(ReceiveLayoutsTest, PlainMailboxesAdmitWhatTheirFilterNames)
{
    struct SCase {
        const char* pszCase;
        MailboxRecord stRecord;
        MBX_RX_LAYOUT eLayout;
        Bytes vecPart;
        bool bNoPid;
        bool bAdmits;
    };
    const SCase aCases[] = {
        {"CAN in the mask", PlainMailbox(11, 0x7E0, 0x7F0), MBX_RX_LAYOUT::Can, {0, 0x07, 0xE8}, false, true},
        {"CAN out of the mask", PlainMailbox(11, 0x7E0, 0x7F0), MBX_RX_LAYOUT::Can, {0, 0x07, 0xF8}, false, false},
        {"CAN other width", PlainMailbox(29, 0x7E8, 0x1FFFFFFF), MBX_RX_LAYOUT::Can, {0, 0x07, 0xE8}, false, false},
        {"CAN 29-bit",
         PlainMailbox(29, 0x18DAF110, 0x1FFFFFFF),
         MBX_RX_LAYOUT::Can,
         {1, 0x18, 0xDA, 0xF1, 0x10},
         false,
         true},
        // A J1939 mailbox of PGN 0xFEF1 at priority 6 takes the message at any priority.
        {"J1939 PGN, other priority",
         PlainMailbox(29, 0x18FEF100, 0xFFFFFF00),
         MBX_RX_LAYOUT::J1939,
         {0xF1, 0xFE, 0x00, 0x03, 0x00, 0xFF},
         false,
         true},
        {"J1939 other PGN",
         PlainMailbox(29, 0x18FEF100, 0xFFFFFF00),
         MBX_RX_LAYOUT::J1939,
         {0xF2, 0xFE, 0x00, 0x06, 0x00, 0xFF},
         false,
         false},
        {"J1939 PDU1 to its destination",
         PlainMailbox(29, 0x18EF3D00, 0x03FFFF00),
         MBX_RX_LAYOUT::J1939,
         {0x00, 0xEF, 0x00, 0x06, 0xF9, 0x3D},
         false,
         true},
        {"J1939 PDU1 to another destination",
         PlainMailbox(29, 0x18EF3D00, 0x03FFFF00),
         MBX_RX_LAYOUT::J1939,
         {0x00, 0xEF, 0x00, 0x06, 0xF9, 0x3E},
         false,
         false},
        {"J1708 MID and PID", J1708Mailbox(0x80, 0xBE, 0xFF, 0xFF), MBX_RX_LAYOUT::J1708, {0x80, 0xBE}, false, true},
        {"J1708 other PID", J1708Mailbox(0x80, 0xBE, 0xFF, 0xFF), MBX_RX_LAYOUT::J1708, {0x80, 0xBF}, false, false},
        {"J1708 PID outside its mask",
         J1708Mailbox(0x80, 0xB0, 0xFF, 0xF0),
         MBX_RX_LAYOUT::J1708,
         {0x80, 0xBF},
         false,
         true},
        {"J1708 MID outside its mask",
         J1708Mailbox(0x80, 0xBE, 0xFE, 0xFF),
         MBX_RX_LAYOUT::J1708,
         {0x81, 0xBE},
         false,
         true},
        {"J1708 other MID", J1708Mailbox(0x80, 0xBE, 0xFF, 0x00), MBX_RX_LAYOUT::J1708, {0x82, 0xBE}, false, false},
        {"J1708 no-PID flag", J1708Mailbox(0x80, 0xBE, 0xFF, 0xFF), MBX_RX_LAYOUT::J1708, {0x80, 0x01}, true, true},
    };
    for (const SCase& c : aCases) {
        SHeldMessage message;
        // The no-PID flag must be the same for parsing and admitting. In the last case the second
        // byte 0x01 is data, so the mailbox's PID 0xBE is not compared and the MID alone admits
        // the message.
        ASSERT_TRUE(Parse(c.eLayout, ReadRecord(false, c.vecPart), message, c.bNoPid)) << c.pszCase;
        // J1939 ignores the priority even where the mask covers it. Priority 3 makes the
        // identifier 0x0CFEF100, which differs from 0x18FEF100 under the mask 0xFFFFFF00, and yet
        // the message is admitted.
        EXPECT_EQ(MbxRxAdmits(c.stRecord, c.eLayout, message, c.bNoPid), c.bAdmits) << c.pszCase;
    }
}

// For K-line mailboxes ucIdentSize is the number of header bytes and ulIdent holds those bytes,
// the first one highest; for ISO 15765 they are the identifier's width and value. The parentheses
// after new zero the plain fields not set here.
std::unique_ptr<MailboxRecordExt> ExtMailbox(uint8_t ucIdentSize, uint32_t ulIdent, uint32_t ulMask, bool bExtAddress)
{
    std::unique_ptr<MailboxRecordExt> pRecord(new MailboxRecordExt());
    pRecord->bIdentSize = ucIdentSize;
    pRecord->dwMailBoxIdent = ulIdent;
    pRecord->dwMailBoxIdentMask = ulMask;
    pRecord->bEAEnabled = bExtAddress ? 1 : 0;
    return pRecord;
}

TEST(ReceiveLayoutsTest, ExtendedMailboxesAdmitByIdentifierAndExtendedAddressOrHeader)
{
    SHeldMessage message;
    // The mask is 0, and still the neighbouring identifier 0x7E9 is refused below: ISO 15765
    // mailboxes compare the whole identifier and do not use the mask.
    const auto pIso = ExtMailbox(11, 0x7E8, 0, false);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 0, 0, 0, 0x07, 0xE8, 0, 0x62}), message));
    EXPECT_TRUE(MbxRxAdmitsExt(*pIso, MBX_RX_LAYOUT::Iso15765, message, 0));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 0, 0, 0, 0x07, 0xE9, 0, 0x62}), message));
    EXPECT_FALSE(MbxRxAdmitsExt(*pIso, MBX_RX_LAYOUT::Iso15765, message, 0)) << "other identifier";

    // With extended addressing the filter's address must be the message's.
    const auto pIsoEa = ExtMailbox(11, 0x7E8, 0, true);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 2, 0, 0, 0x07, 0xE8, 0xF1, 0x62}), message));
    EXPECT_TRUE(MbxRxAdmitsExt(*pIsoEa, MBX_RX_LAYOUT::Iso15765, message, 0xF1));
    EXPECT_FALSE(MbxRxAdmitsExt(*pIsoEa, MBX_RX_LAYOUT::Iso15765, message, 0xF2)) << "other extended address";
    // Extended addressing must be on at both ends. The address 0xF1 equals the message's, but a
    // mailbox that has it switched off does not take the message.
    EXPECT_FALSE(MbxRxAdmitsExt(*pIso, MBX_RX_LAYOUT::Iso15765, message, 0xF1)) << "mailbox without extended address";

    // The extended address is the first byte of the mailbox's data: through
    // the data pointer when one is set.
    uint8_t aucData[2] = {0xF3, 0};
    // No data pointer is set yet, so the address comes from the record's own data area, which is
    // still zero.
    EXPECT_EQ(MbxMailboxExtAddress(*pIsoEa), 0);
    pIsoEa->vpData = aucData;
    EXPECT_EQ(MbxMailboxExtAddress(*pIsoEa), 0xF3);

    // K-line: the header bytes under the mask.
    const auto pKLine = ExtMailbox(3, 0x80F110, 0xC0FFFF, false);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::KLine, ReadRecord(false, {0, 0x83, 0xF1, 0x10, 0x41}), message, false, 3));
    // Unlike ISO 15765, K-line does use the mask: 0x83 and 0x80 agree under 0xC0, so the length
    // bits of the first header byte may vary.
    EXPECT_TRUE(MbxRxAdmitsExt(*pKLine, MBX_RX_LAYOUT::KLine, message, 0));
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::KLine, ReadRecord(false, {0, 0x83, 0xF1, 0x11, 0x41}), message, false, 3));
    // The last header byte is fully masked in, so 0x11 against 0x10 is enough to refuse the
    // message.
    EXPECT_FALSE(MbxRxAdmitsExt(*pKLine, MBX_RX_LAYOUT::KLine, message, 0));
}

// All transmit mailboxes here have mask 0, which would let any identifier through if it were
// applied. An echo must instead match the identifier exactly, and the width too: 0x7DF as a 29-bit
// mailbox does not own the 11-bit echo.
TEST(ReceiveLayoutsTest, EchoesBelongToTheTransmitMailboxOfTheirIdentifier)
{
    SHeldMessage message;
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Can, ReadRecord(true, {0, 0x07, 0xDF, 1}), message));
    EXPECT_TRUE(MbxEchoMatches(PlainMailbox(11, 0x7DF, 0), MBX_RX_LAYOUT::Can, message, false));
    EXPECT_FALSE(MbxEchoMatches(PlainMailbox(11, 0x7E0, 0), MBX_RX_LAYOUT::Can, message, false));
    EXPECT_FALSE(MbxEchoMatches(PlainMailbox(29, 0x7DF, 0), MBX_RX_LAYOUT::Can, message, false));

    // J1939: the identifier that the send took apart, rebuilt.
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1939, ReadRecord(true, {0x00, 0xEA, 0x00, 0x06, 0x17, 0x00}), message));
    // Priority 6, PF 0xEA, destination 0x00 and source 0x17 go back together as 0x18EA0017; as
    // PDU1, the PS place is taken from the destination.
    EXPECT_TRUE(MbxEchoMatches(PlainMailbox(29, 0x18EA0017, 0), MBX_RX_LAYOUT::J1939, message, false));

    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1708, ReadRecord(true, {0x80, 0xBE, 1}), message));
    EXPECT_TRUE(MbxEchoMatches(J1708Mailbox(0x80, 0xBE, 0, 0), MBX_RX_LAYOUT::J1708, message, false));
    EXPECT_FALSE(MbxEchoMatches(J1708Mailbox(0x80, 0xBF, 0, 0), MBX_RX_LAYOUT::J1708, message, false));
    // The same message and mailbox as in the line before, where PID 0xBF against 0xBE failed. With
    // the no-PID flag only the MID has to agree.
    EXPECT_TRUE(MbxEchoMatches(J1708Mailbox(0x80, 0xBF, 0, 0), MBX_RX_LAYOUT::J1708, message, true));

    const auto pKLine = ExtMailbox(2, 0xC133, 0, false);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::KLine, ReadRecord(true, {0, 0xC1, 0x33, 0x3E}), message, false, 2));
    // The header size 2 given to the parser has to be the mailbox's own; the two bytes 0xC1 and
    // 0x33 then form the 0xC133 it is compared with.
    EXPECT_TRUE(MbxEchoMatchesExt(*pKLine, MBX_RX_LAYOUT::KLine, message));
    const auto pIso = ExtMailbox(11, 0x7E0, 0, false);
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(true, {0, 0, 0, 0, 0x07, 0xE0, 0, 0x3E}), message));
    EXPECT_TRUE(MbxEchoMatchesExt(*pIso, MBX_RX_LAYOUT::Iso15765, message));
}

TEST(ReceiveLayoutsTest, TheFilledCopyKeepsItsDataAreaAndTheDataPointerItsCount)
{
    // A J1708 message with more data than the plain record holds.
    Bytes vecPart{0x80, 0xBE};
    // Two bytes for MID and PID, then ten data bytes more than the plain record has room for, so
    // the copy has to cut.
    vecPart.resize(2 + sizeof(MailboxRecord::uchData) + 10, 0x5A);
    const Bytes vecRecord = ReadRecord(false, vecPart);
    SHeldMessage message;
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::J1708, vecRecord, message));
    std::unique_ptr<MailboxRecord> pCopy(new MailboxRecord());
    pCopy->bPriority = 0xA5;  // the byte behind the data area
    MbxFillRxCopy(*pCopy, MBX_RX_LAYOUT::J1708, message);
    // The count is the number of bytes stored, not the number received, so a reader of the copy
    // stays inside its data area.
    EXPECT_EQ(pCopy->wDataCount, sizeof(MailboxRecord::uchData));
    EXPECT_EQ(pCopy->bPriority, 0xA5) << "nothing written past the data area";
    // 0x12345 is 74565 µs, which the plain copy holds as 74 ms; the rest is cut off, not rounded.
    EXPECT_EQ(pCopy->dwTimeStamp, 0x12345u / 1000) << "plain copies take milliseconds";
    EXPECT_EQ(pCopy->bMID, 0x80);

    // The smaller of the two wins: 12 bytes against a limit of 8 give 8, while 3 bytes stay 3.
    EXPECT_EQ(MbxDataPointerCount(12, 8), 8u);
    EXPECT_EQ(MbxDataPointerCount(3, 8), 3u);

    // Extended copies take the time stamp in microseconds and the width and
    // addressing of the message.
    std::unique_ptr<MailboxRecordExt> pExt(new MailboxRecordExt());
    ASSERT_TRUE(Parse(MBX_RX_LAYOUT::Iso15765, ReadRecord(false, {0, 3, 0x18, 0xDA, 0xF1, 0x10, 0xF1, 0x62}), message));
    MbxFillRxCopyExt(*pExt, MBX_RX_LAYOUT::Iso15765, message);
    EXPECT_EQ(pExt->dwTimeStamp, 0x12345u);
    EXPECT_EQ(pExt->bIdentSize, 29);
    EXPECT_EQ(pExt->bEAEnabled, 1);
    EXPECT_EQ(pExt->dwMailBoxIdent, 0x18DAF110u);
    // The count of 2 includes the extended address, which stays in front of the payload in the
    // copy, just as it does in the parsed message.
    EXPECT_EQ(Bytes(pExt->uchData, pExt->uchData + pExt->wDataCount), (Bytes{0xF1, 0x62}));
}

}  // namespace
