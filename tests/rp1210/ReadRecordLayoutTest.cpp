// The read-record builder and the CAN and ISO 15765 layouts that the
// library's CAN-family channels share.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/BuildRecords.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/ISO15765Layout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The message only points into vecData, so the vector has to outlive it and must not grow while it
// is in use. Members not set here are zero. The default time stamp has four different bytes, so a
// wrong byte order would show.
PASSTHRU_MSG Frame(Bytes& vecData, uint32_t ulRxStatus, uint32_t ulTimeStamp = 0x01020304)
{
    PASSTHRU_MSG stMsg = {};
    stMsg.ulRxStatus = ulRxStatus;
    stMsg.ulTimeStamp = ulTimeStamp;
    stMsg.pucDataBuffer = vecData.data();
    stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
    return stMsg;
}

// Copies the whole record, head included, so that it can be compared with a byte list.
Bytes Data(const CReadRecord& record)
{
    return Bytes(record.Data(), record.Data() + record.Size());
}

}  // namespace

// The head: big-endian time stamp, the echo byte only while echo is on.
TEST(ReadRecord, HeadCarriesTimeStampAndEchoByteWhileEchoIsOn)
{
    Bytes vecFrame = {0, 0, 7, 0xE8, 0x11};
    const PASSTHRU_MSG stFrame = Frame(vecFrame, 0, 0xA1B2C3D4);
    const struct {
        // The setting decides whether the echo byte exists, bEcho only its value: with the setting
        // off, an echoed frame gets the same 4-byte head as any other.
        bool bEchoSetting;
        bool bEcho;
        Bytes vecHead;
    } aCases[] = {
        {false, false, {0xA1, 0xB2, 0xC3, 0xD4}},
        {false, true, {0xA1, 0xB2, 0xC3, 0xD4}},
        {true, false, {0xA1, 0xB2, 0xC3, 0xD4, 0}},
        {true, true, {0xA1, 0xB2, 0xC3, 0xD4, 1}},
    };
    for (const auto& c : aCases) {
        // The constructor writes the head alone. The frame's five data bytes do not appear until
        // something is appended.
        CReadRecord record(stFrame, c.bEchoSetting, c.bEcho, 32);
        EXPECT_EQ(Data(record), c.vecHead) << c.bEchoSetting << c.bEcho;
    }
}

// A record never grows past the room the class gives: the append that
// would pass it marks the record, which is then neither delivered nor
// copied back.
TEST(ReadRecord, NeverGrowsPastItsRoom)
{
    Bytes vecFrame(8, 0x55);
    PASSTHRU_MSG stFrame = Frame(vecFrame, 0);
    // The head takes 4 + 1 bytes, so the 3 bytes appended next fill the room of 8 exactly, which
    // is not yet an overflow.
    CReadRecord record(stFrame, true, false, 8);
    record.Append(vecFrame.data(), 3);
    EXPECT_FALSE(record.IsOverflowed());
    EXPECT_EQ(record.Size(), 8u);
    record.Append(0x99);
    EXPECT_TRUE(record.IsOverflowed());
    EXPECT_EQ(record.Size(), 8u) << "the byte that did not fit was not written";
    // A room of 64 would be ample; the copy is refused because the record is marked.
    EXPECT_FALSE(record.CopyTo(&stFrame, 64));

    // Echo is off here, so the head is 4 bytes and the record grows to 4 + 5 = 9.
    CReadRecord fits(stFrame, false, false, 16);
    fits.Append(vecFrame.data(), 5);
    // The device's buffer: the frame's 8 bytes and the room behind them.
    Bytes vecDevice(9, 0x55);
    // The copy writes through the message's own pointer, so it must have 9 bytes behind it. The
    // data size still says 8.
    stFrame.pucDataBuffer = vecDevice.data();
    EXPECT_FALSE(fits.CopyTo(&stFrame, 8)) << "9 bytes do not fit a room of 8";
    EXPECT_EQ(stFrame.ulDataSize, 8u) << "the message stays as it was";
    EXPECT_EQ(vecDevice[0], 0x55);
    ASSERT_TRUE(fits.CopyTo(&stFrame, 9));
    EXPECT_EQ(stFrame.ulDataSize, 9u);
    // The first byte of the big-endian time stamp 0x01020304 has replaced the 0x55.
    EXPECT_EQ(vecDevice[0], 0x01);

    // The returned message points at the record's own bytes, so the record has to outlive it.
    const PASSTHRU_MSG stRecord = fits.Message();
    EXPECT_EQ(stRecord.ulDataSize, 9u);
    EXPECT_EQ(stRecord.ulExtraDataIndex, 9u);
    EXPECT_EQ(stRecord.pucDataBuffer, fits.Data());
}

// The CAN identifier forms: type byte and 2 or 4 bytes against the
// adapter's 4-byte identifier and CAN_29BIT_ID, both ways.
TEST(CanLayout, TypeByteAndIdentifierBothWays)
{
    const struct {
        Bytes vecSend;      // the client's send layout
        uint32_t ulStatus;  // the conversion's answer
        Bytes vecAdapter;   // the adapter's form
        uint32_t ulTxFlags;
    } aCases[] = {
        {{0, 0x07, 0xE0, 0x11, 0x22}, STATUS_NOERROR, {0, 0, 0x07, 0xE0, 0x11, 0x22}, 0},
        {{1, 0x18, 0xDA, 0x10, 0xF1, 0x33}, STATUS_NOERROR, {0x18, 0xDA, 0x10, 0xF1, 0x33}, CAN_29BIT_ID},
        {{2, 0x07, 0xE0, 0x11}, ERR_INVALID_MSG, {2, 0x07, 0xE0, 0x11}, 0xFFu},
    };
    for (const auto& c : aCases) {
        Bytes vecBuffer = c.vecSend;
        // An 11-bit identifier grows from type plus 2 bytes to 4 bytes, so the first row goes from
        // 5 to 6 bytes in place. The 29-bit form shrinks by its type byte.
        vecBuffer.push_back(0);  // the room the conversion may take
        PASSTHRU_MSG stMsg = Frame(vecBuffer, 0);
        // The spare byte is room and not data, so it must not count in the size.
        stMsg.ulDataSize = static_cast<uint32_t>(c.vecSend.size());
        // Marks the flags: a successful conversion has to replace them, while the refused row
        // expects 0xFF and its data unchanged.
        stMsg.ulTxFlags = 0xFF;
        EXPECT_STATUS(c.ulStatus, ConvertRp1210CanSend(&stMsg));
        EXPECT_EQ(Bytes(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize), c.vecAdapter);
        EXPECT_EQ(stMsg.ulTxFlags, c.ulTxFlags);
        if (c.ulStatus != STATUS_NOERROR) {
            continue;
        }
        // The read side gives the send layout back after the head.
        Bytes vecAdapter = c.vecAdapter;
        // The converted send flags serve as the receive status, because CAN_29BIT_ID is the same
        // flag in both directions.
        const PASSTHRU_MSG stFrame = Frame(vecAdapter, c.ulTxFlags);
        CReadRecord record(stFrame, false, false, 32);
        ASSERT_TRUE(AppendRp1210CanFrame(record, stFrame));
        // Echo is off, so skipping the time stamp leaves exactly the part that must equal the send
        // layout.
        EXPECT_EQ(Bytes(record.Data() + READRECORD_TIME_STAMP_SIZE, record.Data() + record.Size()), c.vecSend);
    }
    Bytes vecShort = {0, 0, 7};
    const PASSTHRU_MSG stShort = Frame(vecShort, 0);
    CReadRecord record(stShort, false, false, 32);
    EXPECT_FALSE(AppendRp1210CanFrame(record, stShort)) << "a frame shorter than its identifier";

    uint8_t aucId[CANLAYOUT_ID_SIZE] = {};
    uint32_t ulFlags = 0;
    uint32_t ulUsed = 0;
    // Type 1 needs four identifier bytes, and only two follow.
    const uint8_t aucTruncated[] = {1, 0x18, 0xDA};
    EXPECT_STATUS(ERR_INVALID_MSG, DecodeRp1210CanId(aucTruncated, sizeof(aucTruncated), aucId, &ulFlags, &ulUsed));
    // Type, four mask bytes, four pattern bytes; the pattern therefore starts at byte 5.
    const uint8_t aucEntry[] = {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10};
    SRp1210CanFilterEntry stEntry = {};
    ASSERT_STATUS(STATUS_NOERROR, DecodeRp1210CanFilterEntry(aucEntry, &stEntry));
    EXPECT_EQ(stEntry.ulTxFlags, uint32_t{CAN_29BIT_ID});
    EXPECT_EQ(Bytes(stEntry.aucPattern, stEntry.aucPattern + 4), (Bytes{0x18, 0xDA, 0xF1, 0x10}));
    // The entry has its full size and zeros after the type, so the type alone causes the refusal.
    const uint8_t aucBadType[CANLAYOUT_FILTER_ENTRY_SIZE] = {2};
    EXPECT_STATUS(ERR_INVALID_MSG, DecodeRp1210CanFilterEntry(aucBadType, &stEntry));
}

// The flow-control record splitter: whole entries only, never a byte past
// the buffer's data.
TEST(ISO15765Layout, FilterSplitterReadsWholeEntriesOnly)
{
    // Flow-control entries are 13 or 15 bytes long and the total size tells which: 26 is 2 x 13,
    // 30 is 2 x 15. Size 16 is no multiple of 13, so it is read as one entry of 15 with a byte
    // left over, and 14 holds no whole entry. Pass and block entries are 11 bytes.
    const struct {
        uint32_t ulFilterType;
        uint32_t ulSize;
        std::vector<uint32_t> vecOffsets;
        uint32_t ulEntrySize;
    } aCases[] = {
        {PASS_FILTER, 22, {0, 11}, 11},         {BLOCK_FILTER, 10, {}, 11},
        {FLOW_CONTROL_FILTER, 13, {0}, 13},     {FLOW_CONTROL_FILTER, 26, {0, 13}, 13},
        {FLOW_CONTROL_FILTER, 30, {0, 15}, 15}, {FLOW_CONTROL_FILTER, 65, {0, 13, 26, 39, 52}, 13},
        {FLOW_CONTROL_FILTER, 16, {0}, 15},     {FLOW_CONTROL_FILTER, 14, {}, 15},
    };
    for (const auto& c : aCases) {
        const Bytes vecBuffer(c.ulSize, 0);
        std::vector<uint32_t> vecOffsets;
        const uint32_t ulResult = ForEachISO15765FilterEntry(
            c.ulFilterType, vecBuffer.data(), c.ulSize, [&](const uint8_t* pucEntry, uint32_t ulEntrySize) {
                // Not reached in the rows without offsets, so their entry size is not checked.
                EXPECT_EQ(ulEntrySize, c.ulEntrySize);
                EXPECT_LE(static_cast<uint32_t>(pucEntry - vecBuffer.data()) + ulEntrySize, c.ulSize);
                vecOffsets.push_back(static_cast<uint32_t>(pucEntry - vecBuffer.data()));
                return static_cast<uint32_t>(STATUS_NOERROR);
            });
        EXPECT_STATUS(STATUS_NOERROR, ulResult);
        EXPECT_EQ(vecOffsets, c.vecOffsets) << c.ulFilterType << " size " << c.ulSize;
    }
    // The first failing entry ends the walk with its answer.
    const Bytes vecTwo(22, 0);
    // Two entries are present, so a count of 1 proves that the walk stopped after the first
    // answer.
    uint32_t ulCalls = 0;
    EXPECT_STATUS(ERR_INVALID_MSG,
                  ForEachISO15765FilterEntry(PASS_FILTER, vecTwo.data(), 22, [&](const uint8_t*, uint32_t) {
                      ++ulCalls;
                      return static_cast<uint32_t>(ERR_INVALID_MSG);
                  }));
    EXPECT_EQ(ulCalls, 1u);
}

// Send layout with and without a prefix byte, filter entries, read head.
TEST(ISO15765Layout, SendFilterAndReadLayouts)
{
    // [prefix], type, identifier, extended address or filler, payload.
    Bytes vecSend = {0x01, 2, 0, 0, 0x07, 0xE0, 0x55, 0x3E, 0x00};
    PASSTHRU_MSG stSend = Frame(vecSend, 0);
    stSend.ulTxFlags = 0x40;
    // The 1 is the number of prefix bytes to skip. Type 2 selects an 11-bit identifier with
    // extended address, so 0x55 stays in the data.
    SISO15765OwnedMsg converted = ConvertISO15765SendLayout(stSend, 1);
    EXPECT_EQ(converted.vecData, (Bytes{0, 0, 0x07, 0xE0, 0x55, 0x3E, 0x00}));
    EXPECT_EQ(converted.stMsg.ulTxFlags, uint32_t{ISO15765_ADDR_TYPE}) << "the client's flags replaced";
    Bytes vecClassic = {1, 0x18, 0xDA, 0x10, 0xF1, 0xAA, 0x10, 0x03};
    // The temporary message is no problem: the result is compared through its own vecData.
    converted = ConvertISO15765SendLayout(Frame(vecClassic, 0), 0);
    EXPECT_EQ(converted.vecData, (Bytes{0x18, 0xDA, 0x10, 0xF1, 0x10, 0x03})) << "the filler byte goes";
    EXPECT_EQ(converted.stMsg.ulTxFlags, uint32_t{CAN_29BIT_ID});

    const uint8_t aucFlowControl[] = {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0, 8, 20, 0, 5};
    // The bytes are type, receive identifier and its address byte, flow-control identifier and its
    // address byte, then the parameters. The entry has no mask, so an exact-match mask of 0xFF
    // bytes is supplied.
    SISO15765FilterRecords records =
        DecodeISO15765FilterEntry(FLOW_CONTROL_FILTER, aucFlowControl, 0x8010, ISO15765_FRAME_PAD);
    EXPECT_EQ(records.mask.vecData, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(records.pattern.vecData, (Bytes{0, 0, 0x07, 0xE8}));
    EXPECT_EQ(records.flowControl.vecData, (Bytes{0, 0, 0x07, 0xE0}));
    EXPECT_EQ(records.flowControl.stMsg.ulTxFlags, uint32_t{ISO15765_FRAME_PAD});
    EXPECT_EQ(records.pattern.stMsg.ulProtocolID, 0x8010u);
    SCONFIG astConfigs[ISO15765LAYOUT_ENTRY_CONFIG_COUNT];
    ISO15765FlowControlEntryConfigs(aucFlowControl, astConfigs);
    // Taken from byte 12 of the entry; the 5 below comes from its last two bytes. The fourth value
    // is a constant that the entry does not carry.
    EXPECT_EQ(astConfigs[1].ulValue, 20u);
    EXPECT_EQ(astConfigs[2].ulValue, 5u);
    EXPECT_EQ(astConfigs[3].ulValue, uint32_t{ISO15765LAYOUT_ENTRY_WFT_MAX});
    // With type 2 the mask and the pattern each have a fifth byte for the extended address, which
    // gives 1 + 5 + 5 = 11 bytes.
    const uint8_t aucPass[] = {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xE8, 0xF1};
    records = DecodeISO15765FilterEntry(PASS_FILTER, aucPass, 0x9480, ISO15765_FRAME_PAD);
    EXPECT_EQ(records.pattern.vecData, (Bytes{0, 0, 0x07, 0xE8, 0xF1}));
    EXPECT_EQ(records.pattern.stMsg.ulTxFlags, uint32_t{ISO15765_ADDR_TYPE}) << "no padding on pass filters";

    // Read head: indication, extra (FD) bytes, type, identifier, ext or 0.
    Bytes vecRx = {0x18, 0xDA, 0xF1, 0x10, 0x62};
    const PASSTHRU_MSG stRx = Frame(vecRx, CAN_29BIT_ID, 0);
    CReadRecord record(stRx, true, false, 64);
    const uint8_t aucFd[] = {1, 0};
    AppendISO15765RecordHead(record, stRx, 2, aucFd, sizeof(aucFd));
    // Time stamp (4), echo byte 0, indication 2, the two extra bytes, type 1, the identifier, and
    // 0 for the absent extended address. The payload byte 0x62 is not part of the head.
    EXPECT_EQ(Data(record), (Bytes{0, 0, 0, 0, 0, 2, 1, 0, 1, 0x18, 0xDA, 0xF1, 0x10, 0}));

    // The length byte follows the 4-byte identifier, or the extended address if there is one, so
    // the payload starts at 5 or 6. The address uses up one of the 8 CAN bytes, so a length of 7
    // is refused there. Also refused are a length of 5 with 2 bytes present and a frame without a
    // length byte.
    const struct {
        Bytes vecFrame;
        uint32_t ulRxStatus;
        bool bFound;
        uint32_t ulOffset;
        uint32_t ulLength;
    } aSingles[] = {
        {{0, 0, 7, 0xE8, 3, 0x7F, 0x22, 0x31}, 0, true, 5, 3},
        {{0, 0, 7, 0xE8, 0xF1, 6, 1, 2, 3, 4, 5, 6}, ISO15765_ADDR_TYPE, true, 6, 6},
        {{0, 0, 7, 0xE8, 0xF1, 7, 1, 2, 3, 4, 5, 6, 7}, ISO15765_ADDR_TYPE, false, 0, 0},
        {{0, 0, 7, 0xE8, 5, 1, 2}, 0, false, 0, 0},
        {{0, 0, 7, 0xE8}, 0, false, 0, 0},
    };
    for (const auto& c : aSingles) {
        // Frame needs a modifiable vector, and the rows are const.
        Bytes vecFrame = c.vecFrame;
        uint32_t ulOffset = 0;
        uint32_t ulLength = 0;
        EXPECT_EQ(FindISO15765SingleFramePayload(Frame(vecFrame, c.ulRxStatus), &ulOffset, &ulLength), c.bFound);
        if (c.bFound) {
            EXPECT_EQ(ulOffset, c.ulOffset);
            EXPECT_EQ(ulLength, c.ulLength);
        }
    }
}
