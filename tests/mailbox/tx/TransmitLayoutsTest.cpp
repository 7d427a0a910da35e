// The messages that transmit mailboxes hand to the RP1210 layer, per
// protocol, and the checks of identifier size and data count that every
// record passes before a message is built from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mailbox/TransmitLayouts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record of either form with the fields a layout reads.
struct SFields {
    // The case tables fill these members by position, so their order must not change: {0, 0, 8,
    // 0x80, 0xBE} is identifier size 0, identifier 0, priority 8, MID 0x80 and PID 0xBE, with the
    // last two members left at 0.
    uint8_t ucIdSize = 0;
    uint32_t ulId = 0;
    uint8_t ucPriority = 0;
    uint8_t ucMid = 0;
    uint8_t ucPid = 0;
    uint8_t ucEAEnabled = 0;
    uint8_t ucPadInhibit = 0;
};

// Sets only the fields that both record forms name alike; Build adds the rest, since the
// identifier size, for one, is bBitIdentSize in one form and bIdentSize in the other.
template <typename TRecord>
std::unique_ptr<TRecord> MakeRecord(const SFields& stFields, const Bytes& vecData, bool bThroughPointer)
{
    auto pRecord = std::make_unique<TRecord>();
    // Leaves vpData null, which is how a record says that its data lies in its own uchData area.
    std::memset(pRecord.get(), 0, sizeof(TRecord));
    pRecord->dwMailBoxIdent = stFields.ulId;
    pRecord->wDataCount = static_cast<uint16_t>(vecData.size());
    if (bThroughPointer) {
        // The record borrows the bytes, so vecData must outlive it. The cast only fits the field's
        // type.
        pRecord->vpData = const_cast<uint8_t*>(vecData.data());
    } else if (!vecData.empty()) {
        // Nothing here checks the size, so a case's data must fit into uchData. Empty data is
        // skipped because its pointer may be null.
        std::memcpy(pRecord->uchData, vecData.data(), vecData.size());
    }
    return pRecord;
}

Bytes Build(MBX_TX_LAYOUT eLayout, const SFields& stFields, const Bytes& vecData, bool bNoPid, bool bThroughPointer)
{
    // The filler is not zero, so a byte that the layout must set to 0 but leaves unwritten shows
    // up as 0xEE in the comparison.
    Bytes vecMessage(kMbxMaxTxMessage, 0xEE);
    size_t nLength = 0;
    // ISO 15765 and K-line messages are built from extended records, all other layouts from plain
    // ones.
    if (eLayout == MBX_TX_LAYOUT::Iso15765 || eLayout == MBX_TX_LAYOUT::KLine) {
        auto pRecord = MakeRecord<MailboxRecordExt>(stFields, vecData, bThroughPointer);
        pRecord->bIdentSize = stFields.ucIdSize;
        pRecord->bEAEnabled = stFields.ucEAEnabled;
        pRecord->bDataPadInhibit = stFields.ucPadInhibit;
        nLength = BuildTransmitMessage(*pRecord, eLayout, bNoPid, vecMessage.data(), vecMessage.size());
    } else {
        auto pRecord = MakeRecord<MailboxRecord>(stFields, vecData, bThroughPointer);
        pRecord->bBitIdentSize = stFields.ucIdSize;
        pRecord->bPriority = stFields.ucPriority;
        pRecord->bMID = stFields.ucMid;
        pRecord->bPID = stFields.ucPid;
        nLength = BuildTransmitMessage(*pRecord, eLayout, bNoPid, vecMessage.data(), vecMessage.size());
    }
    // Cuts to the reported length, so a wrong length fails the comparison as well as a wrong byte.
    vecMessage.resize(nLength);
    return vecMessage;
}

TEST(TransmitLayoutsTest, MessagesPerProtocolFromTheRecordFields)
{
    struct SCase {
        const char* pszCase;
        MBX_TX_LAYOUT eLayout;
        SFields stFields;
        Bytes vecData;
        // Matters to J1708 alone among these layouts: true drops the PID byte after the MID.
        bool bNoPid;
        // CAN starts with 0 for 11 bits or 1 for 29, then two or four identifier bytes, high byte
        // first. K-line starts with the header length and takes that many low bytes of the
        // identifier: length 1 of 0x12345668 gives 0x68.
        Bytes vecExpected;
    };
    // J1939 puts the PGN low byte first, then priority, source and destination: 0x1DEA00F9 has
    // priority 0x1D >> 2 = 7 and data page 1, so the PGN bytes are 00 EA 01. The first ISO 15765
    // byte combines 0x80 for padding, 0x02 for extended addressing and 0x01 for 29 bits; four
    // identifier bytes and the extended address, or 0, follow.
    const SCase aCases[] = {
        {"J1708 with PID",
         MBX_TX_LAYOUT::J1708,
         {0, 0, 8, 0x80, 0xBE},
         {0x11, 0x22},
         false,
         {8, 0x80, 0xBE, 0x11, 0x22}},
        {"J1708 without PID", MBX_TX_LAYOUT::J1708, {0, 0, 8, 0x80, 0xBE}, {0x11, 0x22}, true, {8, 0x80, 0x11, 0x22}},
        {"CAN 11-bit", MBX_TX_LAYOUT::Can, {11, 0x7DF}, {0x02, 0x01, 0x00}, false, {0, 0x07, 0xDF, 0x02, 0x01, 0x00}},
        {"CAN 29-bit", MBX_TX_LAYOUT::Can, {29, 0x18DB33F1}, {0xAA}, false, {1, 0x18, 0xDB, 0x33, 0xF1, 0xAA}},
        {"CAN without data", MBX_TX_LAYOUT::Can, {11, 0x123}, {}, false, {0, 0x01, 0x23}},
        // PF 0xEF < 240: PDU1, PS is the destination and leaves the PGN.
        {"J1939 destination-specific",
         MBX_TX_LAYOUT::J1939,
         {29, 0x18EF2233},
         {1, 2},
         false,
         {0x00, 0xEF, 0x00, 6, 0x33, 0x22, 1, 2}},
        // PF 0xFE: PDU2, PS belongs to the PGN and the destination is global.
        {"J1939 broadcast", MBX_TX_LAYOUT::J1939, {29, 0x0CFEF100}, {9}, false, {0xF1, 0xFE, 0x00, 3, 0x00, 0xFF, 9}},
        {"J1939 data page", MBX_TX_LAYOUT::J1939, {29, 0x1DEA00F9}, {}, false, {0x00, 0xEA, 0x01, 7, 0xF9, 0x00}},
        {"ISO 15765 11-bit, padded",
         MBX_TX_LAYOUT::Iso15765,
         {11, 0x7E0, 0, 0, 0, 0, 0},
         {0x3E, 0x00},
         false,
         {0x80, 0, 0, 0x07, 0xE0, 0, 0x3E, 0x00}},
        {"ISO 15765 29-bit, padding inhibited",
         MBX_TX_LAYOUT::Iso15765,
         {29, 0x18DA10F1, 0, 0, 0, 0, 1},
         {0x22},
         false,
         {0x01, 0x18, 0xDA, 0x10, 0xF1, 0, 0x22}},
        // The first data byte is the extended address; nothing follows the data.
        {"ISO 15765 extended address",
         MBX_TX_LAYOUT::Iso15765,
         {11, 0x6F1, 0, 0, 0, 1, 0},
         {0x10, 0x3E, 0x00},
         false,
         {0x82, 0, 0, 0x06, 0xF1, 0x10, 0x3E, 0x00}},
        {"ISO 15765 11-bit ignores the upper identifier bits",
         MBX_TX_LAYOUT::Iso15765,
         {11, 0xABCD07E0, 0, 0, 0, 0, 1},
         {0x01},
         false,
         {0x00, 0, 0, 0x07, 0xE0, 0, 0x01}},
        {"K-line header of 3", MBX_TX_LAYOUT::KLine, {3, 0x00C133F1}, {0x81}, false, {3, 0xC1, 0x33, 0xF1, 0x81}},
        {"K-line header of 1", MBX_TX_LAYOUT::KLine, {1, 0x12345668}, {0x01, 0x02}, false, {1, 0x68, 0x01, 0x02}},
    };
    for (const SCase& c : aCases) {
        // Both places for the data must give the same message.
        for (const bool bThroughPointer : {false, true}) {
            SCOPED_TRACE(std::string(c.pszCase) + (bThroughPointer ? ", data pointer" : ", data area"));
            EXPECT_EQ(Build(c.eLayout, c.stFields, c.vecData, c.bNoPid, bThroughPointer), c.vecExpected);
        }
    }
}

// With extended addressing the message is DataCnt + 5 bytes and nothing is
// read after the caller's data (a data buffer of exactly DataCnt bytes).
TEST(TransmitLayoutsTest, ExtendedAddressingReadsNoByteAfterTheData)
{
    // The longest count allowed with extended addressing. The address is the first data byte and
    // fills the slot that otherwise holds 0, so the overhead is 5 bytes instead of 6 and the
    // message has 4103.
    const size_t nCount = 4098;
    // An allocation of the exact size lets an address sanitizer catch a read of even one byte
    // more.
    auto pData = std::make_unique<uint8_t[]>(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        pData[i] = static_cast<uint8_t>(i);
    }
    auto pRecord = std::make_unique<MailboxRecordExt>();
    std::memset(pRecord.get(), 0, sizeof(MailboxRecordExt));
    pRecord->bIdentSize = 29;
    pRecord->dwMailBoxIdent = 0x18DA10F1;
    pRecord->bEAEnabled = 1;
    pRecord->wDataCount = static_cast<uint16_t>(nCount);
    pRecord->vpData = pData.get();
    Bytes vecMessage(kMbxMaxTxMessage);
    const size_t nLength =
        BuildTransmitMessage(*pRecord, MBX_TX_LAYOUT::Iso15765, false, vecMessage.data(), vecMessage.size());
    ASSERT_EQ(nLength, nCount + 5);
    EXPECT_EQ(vecMessage[5], 0x00) << "the extended address, the first data byte";
    // 4097 is 0x1001, so the last byte must be 0x01.
    EXPECT_EQ(vecMessage[nLength - 1], static_cast<uint8_t>(nCount - 1)) << "the last data byte ends the message";
}

TEST(TransmitLayoutsTest, IdentifierSizeAndDataCountChecks)
{
    struct SCase {
        const char* pszCase;
        MBX_TX_LAYOUT eLayout;
        uint8_t ucIdSize;
        uint16_t wDataCount;
        // Counts as a flag, not a length: 200 raises the ISO 15765 limit from 4097 to 4098 just as
        // 1 does, so 4099 is still refused.
        uint8_t ucEAEnabled;
        int32_t lExpected;
    };
    // Limits are tested in pairs, the longest count and one more. K-line sizes are header bytes,
    // so 0 and 5 fall just outside 1 to 4. A record wrong in both ways answers for its identifier
    // size.
    const SCase aCases[] = {
        {"J1708 longest", MBX_TX_LAYOUT::J1708, 0, 2048, 0, MBX_SUCCESS},
        {"J1708 too long", MBX_TX_LAYOUT::J1708, 0, 2049, 0, MBX_ERR_DATA_COUNT},
        {"J1939 29-bit longest", MBX_TX_LAYOUT::J1939, 29, 1785, 0, MBX_SUCCESS},
        {"J1939 11-bit", MBX_TX_LAYOUT::J1939, 11, 8, 0, MBX_ERR_ID_SIZE},
        {"J1939 too long", MBX_TX_LAYOUT::J1939, 29, 1786, 0, MBX_ERR_DATA_COUNT},
        {"CAN 11-bit 8 bytes", MBX_TX_LAYOUT::Can, 11, 8, 0, MBX_SUCCESS},
        {"CAN 9 bytes", MBX_TX_LAYOUT::Can, 11, 9, 0, MBX_ERR_DATA_COUNT},
        {"CAN 12-bit", MBX_TX_LAYOUT::Can, 12, 1, 0, MBX_ERR_ID_SIZE},
        {"size before count", MBX_TX_LAYOUT::Can, 0, 9, 0, MBX_ERR_ID_SIZE},
        {"K-line longest", MBX_TX_LAYOUT::KLine, 4, 4128, 0, MBX_SUCCESS},
        {"K-line too long", MBX_TX_LAYOUT::KLine, 3, 4129, 0, MBX_ERR_DATA_COUNT},
        {"K-line no header", MBX_TX_LAYOUT::KLine, 0, 1, 0, MBX_ERR_ID_SIZE},
        {"K-line header of 5", MBX_TX_LAYOUT::KLine, 5, 1, 0, MBX_ERR_ID_SIZE},
        {"ISO 15765 longest", MBX_TX_LAYOUT::Iso15765, 29, 4097, 0, MBX_SUCCESS},
        {"ISO 15765 one more", MBX_TX_LAYOUT::Iso15765, 11, 4098, 0, MBX_ERR_DATA_COUNT},
        {"ISO 15765 one more with extended address", MBX_TX_LAYOUT::Iso15765, 11, 4098, 1, MBX_SUCCESS},
        {"ISO 15765 any extended-address value is one byte", MBX_TX_LAYOUT::Iso15765, 11, 4099, 200,
         MBX_ERR_DATA_COUNT},
        {"ISO 15765 8-bit", MBX_TX_LAYOUT::Iso15765, 8, 1, 0, MBX_ERR_ID_SIZE},
        {"no layout", MBX_TX_LAYOUT::None, 11, 1, 0, MBX_ERR_UNKNOWN_MAILBOX},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(CheckTransmitFields(c.eLayout, c.ucIdSize, c.wDataCount, c.ucEAEnabled), c.lExpected);
    }
}

// A record that fails its checks builds no message (a copy whose data count
// was raised past the data area is never read past it).
TEST(TransmitLayoutsTest, RecordsFailingTheChecksBuildNothing)
{
    auto pPlain = std::make_unique<MailboxRecord>();
    std::memset(pPlain.get(), 0, sizeof(MailboxRecord));
    pPlain->bBitIdentSize = 11;
    // Far above the J1708 limit of 2048. With vpData null, copying this many bytes would run past
    // the end of the record, so the count must be refused before the copy.
    pPlain->wDataCount = 0xFFFF;
    Bytes vecMessage(kMbxMaxTxMessage);
    EXPECT_EQ(BuildTransmitMessage(*pPlain, MBX_TX_LAYOUT::J1708, false, vecMessage.data(), vecMessage.size()), 0u);
    EXPECT_EQ(BuildTransmitMessage(*pPlain, MBX_TX_LAYOUT::Iso15765, false, vecMessage.data(), vecMessage.size()), 0u)
        << "a layout of the other form";
    auto pExt = std::make_unique<MailboxRecordExt>();
    std::memset(pExt.get(), 0, sizeof(MailboxRecordExt));
    // The data count is 0 and valid, so the header size alone is refused. Length 0 is a clear sign
    // of refusal, as even a CAN message without data has 3 bytes.
    pExt->bIdentSize = 9;
    EXPECT_EQ(BuildTransmitMessage(*pExt, MBX_TX_LAYOUT::KLine, false, vecMessage.data(), vecMessage.size()), 0u);
}

TEST(TransmitLayoutsTest, LayoutOfEachProtocolNumber)
{
    struct SCase {
        uint8_t ucProtocol;
        // Needed because a CAN link number can carry either plain CAN or J1939, so the number
        // alone does not settle the layout.
        bool bJ1939;
        MBX_TX_LAYOUT eExpected;
    };
    // Plain numbers instead of the constants, so a changed constant shows up here. Numbers that
    // get None are refused by CheckTransmitFields with MBX_ERR_UNKNOWN_MAILBOX.
    const SCase aCases[] = {
        {1, false, MBX_TX_LAYOUT::J1708},     {3, false, MBX_TX_LAYOUT::Can},    {7, true, MBX_TX_LAYOUT::J1939},
        {14, false, MBX_TX_LAYOUT::Can},      {15, true, MBX_TX_LAYOUT::J1939},  {8, false, MBX_TX_LAYOUT::Iso15765},
        {17, false, MBX_TX_LAYOUT::Iso15765}, {12, false, MBX_TX_LAYOUT::KLine}, {13, false, MBX_TX_LAYOUT::KLine},
        {2, false, MBX_TX_LAYOUT::None},      {18, false, MBX_TX_LAYOUT::None},  {99, false, MBX_TX_LAYOUT::None},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.ucProtocol));
        EXPECT_EQ(TransmitLayoutOf(c.ucProtocol, c.bJ1939), c.eExpected);
    }
}

}  // namespace
