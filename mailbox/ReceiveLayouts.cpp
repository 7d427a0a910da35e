/*
 * Turns mailbox fields into the byte records of the layer's filters, and the layer's read records
 * into messages that can be matched against mailboxes. On reception MbxRxChannel yields the
 * layout, MbxParseRxRecord splits a record by that layout, an admit or echo function compares the
 * message with one mailbox, and a fill function writes the mailbox copy. Until that copy is made
 * the message only points at its data inside the read record, so the record's buffer must stay
 * alive and unchanged. Plain records serve J1708, CAN and J1939; extended records serve ISO 15765
 * and the K-line.
 */
#include "mailbox/ReceiveLayouts.h"

#include <cstring>

namespace {

constexpr uint32_t kIdMask11Bit = 0x7FFu;
constexpr uint32_t kIdMask29Bit = 0x1FFFFFFFu;
// The J1939 identifier without its priority (bits 26-28): data pages, PF, PS
// and source.
constexpr uint32_t kJ1939IdWithoutPriority = 0x03FFFFFFu;
// 18 bits: the two data page bits, PF and PS.
constexpr uint32_t kJ1939PgnMask = 0x3FFFFu;
// From this PF up, PS belongs to the parameter group number; below it, PS is a destination
// address.
constexpr uint32_t kJ1939Pdu2FirstPF = 240;
constexpr uint32_t kJ1939PriorityMask = 0x07u;
constexpr uint32_t kJ1939PriorityShift = 26;
constexpr uint8_t kCanType29Bit = 1;
constexpr uint8_t kIso15765Type29Bit = 1;
constexpr uint8_t kIso15765TypeExtAddress = 2;
// Used only when building filters. It lies above kIso15765TypeMax, so a read record carrying it is
// refused.
constexpr uint8_t kIso15765TypePadding = 0x80;
// Both type bits set: 29-bit identifier with extended address.
constexpr uint8_t kIso15765TypeMax = 3;
constexpr uint32_t kIso15765HeadSize = 7;  // indication, type, identifier (4), extended address

// The first byte ends up highest: 00 00 07 E8 gives 0x7E8. With more than 4 bytes the leading ones
// would be shifted out. Callers check beforehand that ulCount bytes are there.
uint32_t ReadBigEndian(const uint8_t* pucBytes, uint32_t ulCount)
{
    uint32_t ulValue = 0;
    for (uint32_t i = 0; i < ulCount; ++i) {
        ulValue = (ulValue << 8) | pucBytes[i];
    }
    return ulValue;
}

// Writes the low ulCount bytes, highest first: 0x7E0 in 4 bytes is 00 00 07 E0, in 1 byte just E0.
// ulCount may not exceed 4, or the shift would reach the width of the value.
void WriteBigEndian(uint32_t ulValue, uint32_t ulCount, uint8_t* pucBytes)
{
    for (uint32_t i = 0; i < ulCount; ++i) {
        pucBytes[i] = static_cast<uint8_t>(ulValue >> (8 * (ulCount - 1 - i)));
    }
}

uint8_t ByteOf(uint32_t ulValue, uint32_t ulShift)
{
    return static_cast<uint8_t>((ulValue >> ulShift) & 0xFFu);
}

// The identifier bits of an identifier size.
uint32_t IdentWidthMask(uint8_t ucIdentSize)
{
    return ucIdentSize == 29 ? kIdMask29Bit : kIdMask11Bit;
}

// The low ucBytes bytes of a value (a K-line header of that many bytes).
uint32_t HeaderMask(uint8_t ucBytes)
{
    // Four bytes are handled apart because a 32-bit value cannot be shifted by 32. Three bytes
    // give (1 << 24) - 1 = 0xFFFFFF.
    return ucBytes >= MBX_KLINE_HEADER_MAX ? 0xFFFFFFFFu : (1u << (8u * ucBytes)) - 1u;
}

bool ValidHeaderSize(uint8_t ucHeaderSize)
{
    return ucHeaderSize >= 1 && ucHeaderSize <= MBX_KLINE_HEADER_MAX;
}

bool ParseJ1708(const uint8_t* pucPart, uint32_t ulPart, bool bNoPid, SMbxRxMessage& message)
{
    // Without a PID the second byte already counts as data, so the head is one byte shorter.
    const uint32_t ulHead = bNoPid ? 1u : 2u;
    if (ulPart < ulHead) {
        return false;
    }
    message.ucMID = pucPart[0];
    message.ucPID = bNoPid ? 0 : pucPart[1];
    message.pucData = pucPart + ulHead;
    message.ulDataCount = ulPart - ulHead;
    return true;
}

bool ParseCan(const uint8_t* pucPart, uint32_t ulPart, SMbxRxMessage& message)
{
    if (ulPart < 1) {
        return false;
    }
    // Any nonzero type byte means a 29-bit identifier in 4 bytes; zero means an 11-bit one in 2
    // bytes. The length is checked again once this is known.
    const bool b29Bit = pucPart[0] != 0;
    const uint32_t ulIdBytes = b29Bit ? 4u : 2u;
    if (ulPart < 1 + ulIdBytes) {
        return false;
    }
    message.ucIdentSize = b29Bit ? 29 : 11;
    message.ulIdent = ReadBigEndian(pucPart + 1, ulIdBytes);
    message.pucData = pucPart + 1 + ulIdBytes;
    message.ulDataCount = ulPart - 1 - ulIdBytes;
    return true;
}

bool ParseJ1939(const uint8_t* pucPart, uint32_t ulPart, SMbxRxMessage& message)
{
    enum : uint32_t { HOW = 3, SOURCE = 4, DESTINATION = 5, HEAD = 6 };
    if (ulPart < HEAD) {
        return false;
    }
    // The PGN arrives low byte first, unlike the big-endian identifiers of the other layouts.
    uint32_t ulPgn =
        (pucPart[0] | (static_cast<uint32_t>(pucPart[1]) << 8) | (static_cast<uint32_t>(pucPart[2]) << 16)) &
        kJ1939PgnMask;
    // In a PDU1 message the destination takes the place of PS, as it does on the bus. PGN bytes 00
    // EA 00 with destination FF become 0xEAFF, which can then be compared with a mailbox
    // identifier.
    if (ByteOf(ulPgn, 8) < kJ1939Pdu2FirstPF) {
        ulPgn = (ulPgn & ~0xFFu) | pucPart[DESTINATION];
    }
    message.ucIdentSize = 29;
    // The masked PGN shifted by 8 ends at bit 25, so it cannot run into the priority at bit 26.
    // PGN 0xFECA, source 0x17 and priority 6 give 0x18FECA17.
    message.ulIdent = (ulPgn << 8) | pucPart[SOURCE] | ((pucPart[HOW] & kJ1939PriorityMask) << kJ1939PriorityShift);
    message.pucData = pucPart + HEAD;
    message.ulDataCount = ulPart - HEAD;
    return true;
}

bool ParseIso15765(const uint8_t* pucPart, uint32_t ulPart, SMbxRxMessage& message)
{
    constexpr uint32_t INDICATION = 0;
    constexpr uint32_t TYPE = 1;
    constexpr uint32_t IDENT = 2;
    constexpr uint32_t EXT_ADDRESS = 6;
    // The head has its full 7 bytes even when the type names no extended address, so one length
    // check covers both cases.
    if (ulPart < kIso15765HeadSize || pucPart[TYPE] > kIso15765TypeMax) {
        return false;
    }
    const uint8_t ucType = pucPart[TYPE];
    message.ucIndication = pucPart[INDICATION];
    message.ucIdentSize = (ucType & kIso15765Type29Bit) != 0 ? 29 : 11;
    message.ulIdent = ReadBigEndian(pucPart + IDENT, 4);
    message.bExtAddress = (ucType & kIso15765TypeExtAddress) != 0;
    message.ucExtAddress = message.bExtAddress ? pucPart[EXT_ADDRESS] : 0;
    // With an extended address the data begins with it.
    const uint32_t ulFirst = message.bExtAddress ? EXT_ADDRESS : kIso15765HeadSize;
    // A 10-byte part holds 4 data bytes with an extended address (bytes 6 to 9) and 3 without
    // (bytes 7 to 9).
    message.pucData = pucPart + ulFirst;
    if (message.ucIndication == MBX_ISO15765_INDICATION_MESSAGE) {
        message.ulDataCount = ulPart - ulFirst;
        return true;
    }
    // A first-frame indication reports no payload: the count covers the extended address alone, or
    // nothing.
    if (message.ucIndication == MBX_ISO15765_INDICATION_FIRST_FRAME) {
        message.ulDataCount = message.bExtAddress ? 1u : 0u;
        return true;
    }
    return false;
}

bool ParseKLine(const uint8_t* pucPart, uint32_t ulPart, uint8_t ucHeaderSize, SMbxRxMessage& message)
{
    // The header length comes from the mailbox, not from the record, so the same record splits
    // differently for mailboxes of different header sizes. The size is checked first because it
    // drives both the length check and the read.
    if (!ValidHeaderSize(ucHeaderSize) || ulPart < 1u + ucHeaderSize) {
        return false;
    }
    // Holds a count of bytes here, not of bits. Header bytes 80 10 F1 with size 3 give the
    // identifier 0x8010F1.
    message.ucIdentSize = ucHeaderSize;
    message.ulIdent = ReadBigEndian(pucPart + 1, ucHeaderSize);
    message.pucData = pucPart + 1 + ucHeaderSize;
    message.ulDataCount = ulPart - 1u - ucHeaderSize;
    return true;
}

// The message's data into a data area of ulRoom bytes; the count copied.
uint16_t CopyData(const SMbxRxMessage& message, uint8_t* pucArea, uint32_t ulRoom)
{
    // Cuts to the room available. Both data areas passed in are smaller than 65536 bytes, so the
    // count fits the 16-bit result. Bytes of the area beyond the count keep their old contents.
    const uint32_t ulCount = message.ulDataCount < ulRoom ? message.ulDataCount : ulRoom;
    // An empty message may have no data pointer, and memcpy must not be given a null one even for
    // zero bytes.
    if (ulCount > 0) {
        std::memcpy(pucArea, message.pucData, ulCount);
    }
    return static_cast<uint16_t>(ulCount);
}

}  // namespace

// Several ids can share one protocol number: 5, 0x9000 and 0x9700 all give CAN1, the last with the
// J1939 layout. The number alone therefore does not tell the layout; callers need both fields.
SMbxRxChannel MbxRxChannel(uint32_t ulProtocolID)
{
    static const uint8_t kCanNumbers[] = {MBX_PROTOCOL_CAN1, MBX_PROTOCOL_CAN2, MBX_PROTOCOL_CAN3, MBX_PROTOCOL_CAN4};
    static const uint8_t kIso15765Numbers[] = {MBX_PROTOCOL_ISO15765_1, MBX_PROTOCOL_ISO15765_2,
                                               MBX_PROTOCOL_ISO15765_3, MBX_PROTOCOL_ISO15765_4};
    SMbxRxChannel channel;
    if (ulProtocolID == 0x9780) {
        channel = {MBX_PROTOCOL_J1708, MBX_RX_LAYOUT::J1708};
    } else if (ulProtocolID == 5) {
        channel = {MBX_PROTOCOL_CAN1, MBX_RX_LAYOUT::Can};
    } else if (ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003) {
        // The range test in the condition keeps the table index within 0 to 3: 0x9002 gives index
        // 2, CAN3.
        channel = {kCanNumbers[ulProtocolID - 0x9000], MBX_RX_LAYOUT::Can};
    } else if (ulProtocolID >= 0x9700 && ulProtocolID <= 0x9703) {
        channel = {kCanNumbers[ulProtocolID - 0x9700], MBX_RX_LAYOUT::J1939};
    } else if (ulProtocolID == 6) {
        channel = {MBX_PROTOCOL_ISO15765_1, MBX_RX_LAYOUT::Iso15765};
    } else if (ulProtocolID >= 0x9280 && ulProtocolID <= 0x9283) {
        channel = {kIso15765Numbers[ulProtocolID - 0x9280], MBX_RX_LAYOUT::Iso15765};
    } else if (ulProtocolID == 3) {
        channel = {MBX_PROTOCOL_ISO9141, MBX_RX_LAYOUT::KLine};
    } else if (ulProtocolID == 4) {
        channel = {MBX_PROTOCOL_ISO14230, MBX_RX_LAYOUT::KLine};
    }
    return channel;
}

// Splits identifier and mask into bytes, highest first, with the mask 5 bytes behind the pattern.
// The destination bytes stay 0, which compares nothing, unless the PDU1 step fills them.
SMbxFilterRecord MbxJ1939FilterRecord(uint32_t ulIdent, uint32_t ulMask, bool bPdu1)
{
    enum : uint32_t { PF = 1, PS = 2, DESTINATION = 4, HALF = 5 };
    SMbxFilterRecord record;
    record.ucSize = MBX_J1939_FILTER_SIZE;
    uint8_t* pucPattern = record.aucBytes;
    uint8_t* pucMask = record.aucBytes + HALF;
    for (uint32_t i = 0; i < 4; ++i) {
        pucPattern[i] = ByteOf(ulIdent, 24 - 8 * i);
        pucMask[i] = ByteOf(ulMask, 24 - 8 * i);
    }
    // For PDU1 the PS byte is really the destination, so it is compared there and no longer as PS.
    // Identifier 0x18EA0BF9 gives the pattern 18 EA 0B F9 00 and then 18 EA 00 F9 0B; the mask
    // bytes move the same way. A mask that leaves PF open does not fix the format, so nothing
    // moves.
    if (bPdu1 && pucMask[PF] != 0 && pucPattern[PF] < kJ1939Pdu2FirstPF) {
        pucPattern[DESTINATION] = pucPattern[PS];
        pucPattern[PS] = 0;
        pucMask[DESTINATION] = pucMask[PS];
        pucMask[PS] = 0;
    }
    return record;
}

SMbxFilterRecord MbxCanFilterRecord(bool b29Bit, uint32_t ulIdent, uint32_t ulMask)
{
    SMbxFilterRecord record;
    record.ucSize = MBX_CAN_FILTER_SIZE;
    record.aucBytes[0] = b29Bit ? kCanType29Bit : uint8_t{0};
    // The mask precedes the identifier here, the reverse of the J1939, J1708 and K-line records.
    // Neither value is cut to the identifier width.
    WriteBigEndian(ulMask, 4, record.aucBytes + 1);
    WriteBigEndian(ulIdent, 4, record.aucBytes + 5);
    return record;
}

SMbxFilterRecord MbxJ1708FilterRecord(uint8_t ucMID, uint8_t ucPID, uint8_t ucMIDMask, uint8_t ucPIDMask, bool bNoPid)
{
    SMbxFilterRecord record;
    // The mask follows the pattern directly, so dropping the PID also moves the MID mask from byte
    // 2 to byte 1. ucPID and ucPIDMask are then ignored.
    if (bNoPid) {
        record.aucBytes[0] = ucMID;
        record.aucBytes[1] = ucMIDMask;
        record.ucSize = 2;
    } else {
        record.aucBytes[0] = ucMID;
        record.aucBytes[1] = ucPID;
        record.aucBytes[2] = ucMIDMask;
        record.aucBytes[3] = ucPIDMask;
        record.ucSize = 4;
    }
    return record;
}

// The record has no mask: the filter names one exact identifier, and MbxRxAdmitsExt compares it in
// full as well. Both identifiers are cut to the same width.
SMbxFilterRecord MbxIso15765FilterRecord(bool b29Bit, uint32_t ulIdent, uint32_t ulFCIdent, bool bExtAddress,
                                         uint8_t ucExtAddress, bool bPadding)
{
    SMbxFilterRecord record;
    record.ucSize = MBX_ISO15765_FILTER_SIZE;
    const uint8_t ucIdentSize = b29Bit ? 29 : 11;
    // The options add up as bits: 29-bit with extended address and padding gives 0x83.
    record.aucBytes[0] =
        static_cast<uint8_t>((b29Bit ? kIso15765Type29Bit : 0u) | (bExtAddress ? kIso15765TypeExtAddress : 0u) |
                             (bPadding ? kIso15765TypePadding : 0u));
    WriteBigEndian(ulIdent & IdentWidthMask(ucIdentSize), 4, record.aucBytes + 1);
    record.aucBytes[5] = bExtAddress ? ucExtAddress : 0;
    WriteBigEndian(ulFCIdent & IdentWidthMask(ucIdentSize), 4, record.aucBytes + 6);
    record.aucBytes[10] = bExtAddress ? ucExtAddress : 0;
    return record;
}

SMbxFilterRecord MbxKLineFilterRecord(uint8_t ucHeaderSize, uint32_t ulHeader, uint32_t ulMask)
{
    SMbxFilterRecord record;
    if (!ValidHeaderSize(ucHeaderSize)) {
        // An invalid header size yields an empty record with ucSize 0, which callers can tell from
        // a usable one.
        return record;
    }
    // At most 2 * 4 = 8 bytes, within MBX_FILTER_RECORD_MAX.
    record.ucSize = static_cast<uint8_t>(2 * ucHeaderSize);
    WriteBigEndian(ulHeader, ucHeaderSize, record.aucBytes);
    WriteBigEndian(ulMask, ucHeaderSize, record.aucBytes + ucHeaderSize);
    return record;
}

uint8_t MbxMailboxExtAddress(const MailboxRecordExt& stRecord)
{
    const void* pvData = stRecord.vpData;
    // A data pointer that is set must lead to at least one readable byte; the record's own data
    // area counts only without one.
    return pvData != nullptr ? *static_cast<const uint8_t*>(pvData) : stRecord.uchData[0];
}

uint32_t MbxRxTimeStamp(const uint8_t* pucRecord)
{
    return ReadBigEndian(pucRecord, MBX_RX_TIME_STAMP_SIZE);
}

bool MbxParseRxRecord(MBX_RX_LAYOUT eLayout, const uint8_t* pucRecord, uint32_t ulSize, bool bJ1708NoPid,
                      uint8_t ucHeaderSize, SMbxRxMessage& message)
{
    // Clears what an earlier record left behind. After a false return the message may still be
    // partly filled, so callers must go by the result.
    message = SMbxRxMessage();
    if (pucRecord == nullptr || ulSize < MBX_RX_HEAD_SIZE) {
        return false;
    }
    message.ulTimeStampUs = MbxRxTimeStamp(pucRecord);
    message.bEcho = MbxRxIsEcho(pucRecord);
    const uint8_t* pucPart = pucRecord + MBX_RX_HEAD_SIZE;
    const uint32_t ulPart = ulSize - MBX_RX_HEAD_SIZE;
    switch (eLayout) {
    case MBX_RX_LAYOUT::J1708:
        return ParseJ1708(pucPart, ulPart, bJ1708NoPid, message);
    case MBX_RX_LAYOUT::Can:
        return ParseCan(pucPart, ulPart, message);
    case MBX_RX_LAYOUT::J1939:
        return ParseJ1939(pucPart, ulPart, message);
    case MBX_RX_LAYOUT::Iso15765:
        return ParseIso15765(pucPart, ulPart, message);
    case MBX_RX_LAYOUT::KLine:
        // A record that is only the head has no protocol part and is refused here;
        // MbxRxIsFirstByte recognises it instead.
        return ulPart > 0 && ParseKLine(pucPart, ulPart, ucHeaderSize, message);
    case MBX_RX_LAYOUT::None:
        break;
    }
    return false;
}

// XOR leaves the bits that differ and the mask keeps those that count; zero means a match. 0x7E8
// against 0x7E0 differs in 0x008: mask 0x7F0 admits it, 0x7FF does not. A zero mask admits every
// value.
bool MbxRxAdmits(const MailboxRecord& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message, bool bJ1708NoPid)
{
    switch (eLayout) {
    case MBX_RX_LAYOUT::J1708:
        return ((message.ucMID ^ stRecord.bMID) & stRecord.bMIDMask) == 0 &&
               (bJ1708NoPid || ((message.ucPID ^ stRecord.bPID) & stRecord.bPIDMask) == 0);
    case MBX_RX_LAYOUT::Can:
        // A mailbox size other than 29 counts as 11-bit. The widths must agree, since equal
        // numbers of different widths are different identifiers.
        return (message.ucIdentSize == 29) == (stRecord.bBitIdentSize == 29) &&
               ((message.ulIdent ^ stRecord.dwMailBoxIdent) & stRecord.dwMailBoxIdentMask &
                IdentWidthMask(message.ucIdentSize)) == 0;
    case MBX_RX_LAYOUT::J1939:
        // No width check: ParseJ1939 sets 29 throughout. 0x18FECA00 and 0x0CFECA00 differ only in
        // the priority bits and count as equal.
        return ((message.ulIdent ^ stRecord.dwMailBoxIdent) & stRecord.dwMailBoxIdentMask & kJ1939IdWithoutPriority) ==
               0;
    case MBX_RX_LAYOUT::Iso15765:
    case MBX_RX_LAYOUT::KLine:
    case MBX_RX_LAYOUT::None:
        break;
    }
    return false;
}

bool MbxRxAdmitsExt(const MailboxRecordExt& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message,
                    uint8_t ucExtAddress)
{
    if (eLayout == MBX_RX_LAYOUT::Iso15765) {
        const bool bExtAddress = stRecord.bEAEnabled != 0;
        // No mask takes part. Presence of an extended address must agree too, so a mailbox without
        // one refuses a message that has one.
        return (message.ucIdentSize == 29) == (stRecord.bIdentSize == 29) &&
               ((message.ulIdent ^ stRecord.dwMailBoxIdent) & IdentWidthMask(stRecord.bIdentSize)) == 0 &&
               message.bExtAddress == bExtAddress && (!bExtAddress || message.ucExtAddress == ucExtAddress);
    }
    if (eLayout == MBX_RX_LAYOUT::KLine) {
        // The message must have been parsed with this mailbox's header size; one split for another
        // size is refused.
        return ValidHeaderSize(stRecord.bIdentSize) && message.ucIdentSize == stRecord.bIdentSize &&
               ((message.ulIdent ^ stRecord.dwMailBoxIdent) & stRecord.dwMailBoxIdentMask &
                HeaderMask(stRecord.bIdentSize)) == 0;
    }
    return false;
}

// Unlike MbxRxAdmits this ignores the mailbox masks, as a sent message has one definite
// identifier. For J1939 the priority counts here too, because the 29-bit width mask includes it.
bool MbxEchoMatches(const MailboxRecord& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message,
                    bool bJ1708NoPid)
{
    switch (eLayout) {
    case MBX_RX_LAYOUT::J1708:
        return message.ucMID == stRecord.bMID && (bJ1708NoPid || message.ucPID == stRecord.bPID);
    case MBX_RX_LAYOUT::Can:
    case MBX_RX_LAYOUT::J1939:
        return (message.ucIdentSize == 29) == (stRecord.bBitIdentSize == 29) &&
               ((message.ulIdent ^ stRecord.dwMailBoxIdent) & IdentWidthMask(message.ucIdentSize)) == 0;
    case MBX_RX_LAYOUT::Iso15765:
    case MBX_RX_LAYOUT::KLine:
    case MBX_RX_LAYOUT::None:
        break;
    }
    return false;
}

// Compares identifiers only; the extended address plays no part.
bool MbxEchoMatchesExt(const MailboxRecordExt& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message)
{
    if (eLayout == MBX_RX_LAYOUT::Iso15765) {
        return (message.ucIdentSize == 29) == (stRecord.bIdentSize == 29) &&
               ((message.ulIdent ^ stRecord.dwMailBoxIdent) & IdentWidthMask(stRecord.bIdentSize)) == 0;
    }
    if (eLayout == MBX_RX_LAYOUT::KLine) {
        // Only the mailbox side needs masking: the parsed header has no bits beyond its size.
        return ValidHeaderSize(stRecord.bIdentSize) && message.ucIdentSize == stRecord.bIdentSize &&
               message.ulIdent == (stRecord.dwMailBoxIdent & HeaderMask(stRecord.bIdentSize));
    }
    return false;
}

// Identifier fields of the other kind stay as they were in the copy: a J1708 message leaves the
// identifier alone, the others leave MID and PID.
void MbxFillRxCopy(MailboxRecord& stCopy, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message)
{
    if (eLayout == MBX_RX_LAYOUT::J1708) {
        stCopy.bMID = message.ucMID;
        stCopy.bPID = message.ucPID;
    } else {
        stCopy.bBitIdentSize = message.ucIdentSize;
        stCopy.dwMailBoxIdent = message.ulIdent;
    }
    stCopy.bTransmit = 0;
    // Whole milliseconds, rounded down: 1999 µs gives 1.
    stCopy.dwTimeStamp = message.ulTimeStampUs / 1000;
    stCopy.wDataCount = CopyData(message, stCopy.uchData, sizeof(stCopy.uchData));
}

void MbxFillRxCopyExt(MailboxRecordExt& stCopy, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message)
{
    // For the K-line the copy keeps its own size field, which already held the header size used
    // for parsing.
    if (eLayout == MBX_RX_LAYOUT::Iso15765) {
        stCopy.bIdentSize = message.ucIdentSize;
        stCopy.bEAEnabled = message.bExtAddress ? 1 : 0;
    }
    stCopy.dwMailBoxIdent = message.ulIdent;
    stCopy.bTransmit = 0;
    stCopy.dwTimeStamp = message.ulTimeStampUs;
    // With an ISO 15765 extended address the first byte copied is that address, and it is included
    // in the count.
    stCopy.wDataCount = CopyData(message, stCopy.uchData, sizeof(stCopy.uchData));
}
