/*
 * Turns a mailbox record into the byte message that goes out on its data link. A protocol number
 * and the J1939 flag select a layout, the field check bounds the identifier size and data count
 * for that layout, and the builder repeats this check before it writes the layout's head and
 * appends the data. All bytes pass through a writer that keeps counting past the end of the
 * buffer, so a message that is too long comes out as length 0, not cut short. Nothing here locks
 * or keeps state, so the caller must keep the record and the data behind its pointer unchanged
 * during a call.
 */
#include "mailbox/TransmitLayouts.h"

#include <cstring>

namespace {

constexpr uint8_t kIdSize11 = 11;
constexpr uint8_t kIdSize29 = 29;
constexpr uint8_t kPduFormatBroadcast = 240;  // PF from here on: PDU2, no destination
constexpr uint8_t kGlobalAddress = 255;
constexpr uint8_t kIsoType29Bit = 0x01;
constexpr uint8_t kIsoTypeExtAddress = 0x02;
constexpr uint8_t kIsoTypePadding = 0x80;

bool IsStandardIdSize(uint8_t ucIdSize)
{
    return ucIdSize == kIdSize11 || ucIdSize == kIdSize29;
}

// Appends bytes to the message being built.
class CMessageWriter {
public:
    CMessageWriter(uint8_t* pBuffer, size_t nSize) : m_pBuffer(pBuffer), m_nSize(nSize) {}

    void Byte(uint32_t ulValue)
    {
        // The length grows even when the byte is not stored. That is how Length later knows about
        // an overrun.
        if (m_nLength < m_nSize) {
            m_pBuffer[m_nLength] = static_cast<uint8_t>(ulValue & 0xFFu);
        }
        ++m_nLength;
    }
    // The low nBytes bytes of ulValue, most significant first.
    void BigEndian(uint32_t ulValue, size_t nBytes)
    {
        // With nBytes 2, the value 0x7E8 is written as 07 E8 and higher bits are dropped. nBytes
        // must not exceed 4, because a 32-bit value cannot be shifted by 32 or more.
        for (size_t i = nBytes; i > 0; --i) {
            Byte(ulValue >> (8 * (i - 1)));
        }
    }
    void Data(const uint8_t* pData, size_t nCount)
    {
        if (nCount == 0) {
            return;
        }
        // A block is copied whole or not at all; the length is advanced either way, so a block
        // that does not fit makes the message fail.
        if (m_nLength + nCount <= m_nSize) {
            std::memcpy(m_pBuffer + m_nLength, pData, nCount);
        }
        m_nLength += nCount;
    }
    // The length, or 0 when the message did not fit.
    size_t Length() const { return m_nLength <= m_nSize ? m_nLength : 0; }

private:
    uint8_t* m_pBuffer;
    size_t m_nSize;
    size_t m_nLength = 0;
};

template <typename TRecord>
const uint8_t* DataOf(const TRecord& stRecord)
{
    // A set pointer wins over the record's own data area, and must then lead to at least
    // wDataCount readable bytes.
    return stRecord.vpData != nullptr ? static_cast<const uint8_t*>(stRecord.vpData) : stRecord.uchData;
}

// J1939 from the 29-bit identifier: PGN (the PS byte only for PDU2),
// priority, source, destination.
void WriteJ1939Head(CMessageWriter& writer, uint32_t ulId)
{
    // Identifier 0x18FEF100 has PF 0xFE (254), so it is PDU2: PGN 0xFEF1 goes out as F1 FE 00,
    // then priority 6, source 00, destination FF. Identifier 0x18EA00F9 has PF 0xEA (234), so it
    // is PDU1: the PS byte 00 is masked out of the PGN and becomes the destination, giving 00 EA
    // 00 06 F9 00.
    const uint32_t ulPduFormat = (ulId >> 16) & 0xFFu;
    const bool bPdu1 = ulPduFormat < kPduFormatBroadcast;
    const uint32_t ulPgn = (ulId >> 8) & (bPdu1 ? 0x3FF00u : 0x3FFFFu);
    writer.Byte(ulPgn);
    writer.Byte(ulPgn >> 8);
    writer.Byte(ulPgn >> 16);
    writer.Byte(ulId >> 26);
    writer.Byte(ulId);
    writer.Byte(bPdu1 ? (ulId >> 8) : kGlobalAddress);
}

}  // namespace

bool IsCanProtocol(uint8_t ucProtocol)
{
    return ucProtocol == MBX_PROTOCOL_CAN1 || ucProtocol == MBX_PROTOCOL_CAN2 || ucProtocol == MBX_PROTOCOL_CAN3 ||
           ucProtocol == MBX_PROTOCOL_CAN4;
}

bool IsIso15765Protocol(uint8_t ucProtocol)
{
    return ucProtocol == MBX_PROTOCOL_ISO15765_1 || ucProtocol == MBX_PROTOCOL_ISO15765_2 ||
           ucProtocol == MBX_PROTOCOL_ISO15765_3 || ucProtocol == MBX_PROTOCOL_ISO15765_4;
}

bool IsKLineProtocol(uint8_t ucProtocol)
{
    return ucProtocol == MBX_PROTOCOL_ISO14230 || ucProtocol == MBX_PROTOCOL_ISO9141;
}

bool IsPlainMailboxProtocol(uint8_t ucProtocol)
{
    return ucProtocol == MBX_PROTOCOL_J1708 || IsCanProtocol(ucProtocol);
}

bool IsExtendedMailboxProtocol(uint8_t ucProtocol)
{
    return IsIso15765Protocol(ucProtocol) || IsKLineProtocol(ucProtocol);
}

MBX_TX_LAYOUT TransmitLayoutOf(uint8_t ucProtocol, bool bJ1939)
{
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        return MBX_TX_LAYOUT::J1708;
    }
    if (IsCanProtocol(ucProtocol)) {
        return bJ1939 ? MBX_TX_LAYOUT::J1939 : MBX_TX_LAYOUT::Can;
    }
    if (IsIso15765Protocol(ucProtocol)) {
        return MBX_TX_LAYOUT::Iso15765;
    }
    if (IsKLineProtocol(ucProtocol)) {
        return MBX_TX_LAYOUT::KLine;
    }
    return MBX_TX_LAYOUT::None;
}

int32_t CheckTransmitFields(MBX_TX_LAYOUT eLayout, uint8_t ucIdSize, uint16_t wDataCount, uint8_t ucEAEnabled)
{
    // Stays true for J1708, whose messages carry no identifier of selectable size.
    bool bIdSizeOk = true;
    uint32_t ulMaxData = 0;
    switch (eLayout) {
    case MBX_TX_LAYOUT::J1708:
        ulMaxData = kMbxMaxJ1708Data;
        break;
    case MBX_TX_LAYOUT::J1939:
        bIdSizeOk = ucIdSize == kIdSize29;
        ulMaxData = kMbxMaxJ1939Data;
        break;
    case MBX_TX_LAYOUT::Can:
        bIdSizeOk = IsStandardIdSize(ucIdSize);
        ulMaxData = kMbxMaxCanData;
        break;
    case MBX_TX_LAYOUT::KLine:
        // For the K-line the size counts header bytes, not identifier bits. The header is taken
        // from the 32-bit identifier field, hence the limit of four.
        bIdSizeOk = ucIdSize >= 1 && ucIdSize <= kMbxMaxKLineHeader;
        ulMaxData = kMbxMaxKLineData;
        break;
    case MBX_TX_LAYOUT::Iso15765:
        bIdSizeOk = IsStandardIdSize(ucIdSize);
        // The extended address travels as the first data byte, so a count of 4098 passes with
        // extended addressing and fails without it.
        ulMaxData = kMbxMaxIso15765Data + (ucEAEnabled != 0 ? 1u : 0u);
        break;
    case MBX_TX_LAYOUT::None:
        return MBX_ERR_UNKNOWN_MAILBOX;
    }
    if (!bIdSizeOk) {
        return MBX_ERR_ID_SIZE;
    }
    return wDataCount <= ulMaxData ? MBX_SUCCESS : MBX_ERR_DATA_COUNT;
}

size_t BuildTransmitMessage(const MailboxRecord& stRecord, MBX_TX_LAYOUT eLayout, bool bNoPid, uint8_t* pBuffer,
                            size_t nSize)
{
    if (CheckTransmitFields(eLayout, stRecord.bBitIdentSize, stRecord.wDataCount, 0) != MBX_SUCCESS) {
        return 0;
    }
    CMessageWriter writer(pBuffer, nSize);
    const uint32_t ulId = stRecord.dwMailBoxIdent;
    switch (eLayout) {
    case MBX_TX_LAYOUT::J1708:
        writer.Byte(stRecord.bPriority);
        writer.Byte(stRecord.bMID);
        if (!bNoPid) {
            writer.Byte(stRecord.bPID);
        }
        break;
    case MBX_TX_LAYOUT::Can:
        if (stRecord.bBitIdentSize == kIdSize11) {
            // The leading byte tells the identifier width: 11-bit 0x123 becomes 00 01 23, and
            // 29-bit 0x18DAF110 becomes 01 18 DA F1 10.
            writer.Byte(0);
            writer.BigEndian(ulId, 2);
        } else {
            writer.Byte(1);
            writer.BigEndian(ulId, 4);
        }
        break;
    case MBX_TX_LAYOUT::J1939:
        WriteJ1939Head(writer, ulId);
        break;
    // The ISO 15765 and K-line layouts can pass the field check above, but a plain record has no
    // message in those forms.
    default:
        return 0;
    }
    writer.Data(DataOf(stRecord), stRecord.wDataCount);
    return writer.Length();
}

size_t BuildTransmitMessage(const MailboxRecordExt& stRecord, MBX_TX_LAYOUT eLayout, bool, uint8_t* pBuffer,
                            size_t nSize)
{
    if (CheckTransmitFields(eLayout, stRecord.bIdentSize, stRecord.wDataCount, stRecord.bEAEnabled) != MBX_SUCCESS) {
        return 0;
    }
    CMessageWriter writer(pBuffer, nSize);
    const uint32_t ulId = stRecord.dwMailBoxIdent;
    const uint8_t* pData = DataOf(stRecord);
    switch (eLayout) {
    case MBX_TX_LAYOUT::Iso15765: {
        const bool b29Bit = stRecord.bIdentSize == kIdSize29;
        const bool bExtAddress = stRecord.bEAEnabled != 0;
        uint32_t ulType = b29Bit ? kIsoType29Bit : 0u;
        ulType |= bExtAddress ? kIsoTypeExtAddress : 0u;
        // The record's flag is inverted here, as padding is on unless inhibited. A 29-bit
        // identifier with extended addressing and padding gives 0x01 + 0x02 + 0x80 = 0x83.
        ulType |= stRecord.bDataPadInhibit == 0 ? kIsoTypePadding : 0u;
        writer.Byte(ulType);
        // An 11-bit identifier also takes four bytes, so the data starts at a fixed place: 0x7E0
        // becomes 00 00 07 E0.
        writer.BigEndian(b29Bit ? ulId : (ulId & 0xFFFFu), 4);
        // With extended addressing the first data byte is the extended
        // address; without it the message carries a zero in its place.
        if (!bExtAddress) {
            writer.Byte(0);
        }
        break;
    }
    case MBX_TX_LAYOUT::KLine:
        writer.Byte(stRecord.bIdentSize);
        // The header sits in the low bytes of the identifier: size 3 with 0x8110F1 gives 03 81 10
        // F1. The field check has already limited the size to 1 to 4.
        writer.BigEndian(ulId, stRecord.bIdentSize);
        break;
    default:
        return 0;
    }
    writer.Data(pData, stRecord.wDataCount);
    return writer.Length();
}
