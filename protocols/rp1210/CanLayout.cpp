/*
 * Translates CAN identifiers and messages between the client's byte layout, which opens with a
 * type byte, and the adapter's, which has a fixed 4-byte identifier and keeps the width in flags.
 * Towards the adapter, bare identifiers, send messages and filter entries are refused unless the
 * type byte is 0 or 1, then unpacked. Towards the client, a frame is appended to a read record
 * with the type byte put back in front. No state is kept between calls.
 */
#include "protocols/rp1210/CanLayout.h"

#include <cstring>

#include "protocols/rp1210/ReadRecord.h"

uint32_t DecodeRp1210CanId(const uint8_t* pucBytes, uint32_t ulSize, uint8_t (&aucId)[CANLAYOUT_ID_SIZE],
                           uint32_t* pulTxFlags, uint32_t* pulUsed)
{
    if (pucBytes == nullptr || ulSize == 0 || pucBytes[0] > CANLAYOUT_TYPE_29BIT) {
        return ERR_INVALID_MSG;
    }
    const bool b29Bit = pucBytes[0] == CANLAYOUT_TYPE_29BIT;
    const uint32_t ulIdSize = b29Bit ? CANLAYOUT_ID_SIZE : CANLAYOUT_SHORT_ID_SIZE;
    if (ulSize < 1 + ulIdSize) {
        return ERR_INVALID_MSG;
    }
    std::memset(aucId, 0, sizeof(aucId));
    // Right-aligned behind the zeros: the 11-bit bytes 07 E0 give 00 00 07 E0 with 3 bytes used,
    // while a 29-bit identifier fills the array and uses 5.
    std::memcpy(aucId + (CANLAYOUT_ID_SIZE - ulIdSize), pucBytes + 1, ulIdSize);
    *pulTxFlags = b29Bit ? static_cast<uint32_t>(CAN_29BIT_ID) : 0u;
    *pulUsed = 1 + ulIdSize;
    return STATUS_NOERROR;
}

uint32_t ConvertRp1210CanSend(PASSTHRU_MSG* pMsg)
{
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    if (pucData == nullptr || ulSize == 0 || pucData[0] > CANLAYOUT_TYPE_29BIT) {
        return ERR_INVALID_MSG;
    }
    // Shorter messages keep their bytes: the size checks that follow judge
    // the converted message, as the layout's one-byte shift gives it.
    if (pucData[0] == CANLAYOUT_TYPE_29BIT) {
        pMsg->ulTxFlags = CAN_29BIT_ID;
        std::memmove(pucData, pucData + 1, ulSize - 1);
        pMsg->ulDataSize = ulSize - 1;
        return STATUS_NOERROR;
    }
    pMsg->ulTxFlags = 0;
    // The bytes move up before the zeros are written, because the second zero lands on the first
    // identifier byte: 00 07 E0 02 becomes 00 00 07 E0 02.
    std::memmove(pucData + 2, pucData + 1, ulSize - 1);
    pucData[0] = 0;
    pucData[1] = 0;
    pMsg->ulDataSize = ulSize + 1;
    return STATUS_NOERROR;
}

uint32_t DecodeRp1210CanFilterEntry(const uint8_t* pucEntry, SRp1210CanFilterEntry* pEntry)
{
    // No length is passed, so the caller must provide all 9 bytes of the entry.
    if (pucEntry == nullptr || pucEntry[0] > CANLAYOUT_TYPE_29BIT) {
        return ERR_INVALID_MSG;
    }
    pEntry->ulTxFlags = pucEntry[0] == CANLAYOUT_TYPE_29BIT ? static_cast<uint32_t>(CAN_29BIT_ID) : 0u;
    std::memcpy(pEntry->aucMask, pucEntry + 1, CANLAYOUT_ID_SIZE);
    std::memcpy(pEntry->aucPattern, pucEntry + 1 + CANLAYOUT_ID_SIZE, CANLAYOUT_ID_SIZE);
    return STATUS_NOERROR;
}

void AppendRp1210CanId(CReadRecord& record, const uint8_t* pucId, bool b29Bit)
{
    record.Append(static_cast<uint8_t>(b29Bit ? CANLAYOUT_TYPE_29BIT : CANLAYOUT_TYPE_11BIT));
    const uint32_t ulIdStart = b29Bit ? 0 : CANLAYOUT_ID_SIZE - CANLAYOUT_SHORT_ID_SIZE;
    record.Append(pucId + ulIdStart, CANLAYOUT_ID_SIZE - ulIdStart);
}

bool AppendRp1210CanFrame(CReadRecord& record, const PASSTHRU_MSG& stFrame)
{
    if (stFrame.pucDataBuffer == nullptr || stFrame.ulDataSize < CANLAYOUT_ID_SIZE) {
        return false;
    }
    AppendRp1210CanId(record, stFrame.pucDataBuffer, (stFrame.ulRxStatus & CAN_29BIT_ID) != 0);
    record.Append(stFrame.pucDataBuffer + CANLAYOUT_ID_SIZE, stFrame.ulDataSize - CANLAYOUT_ID_SIZE);
    return true;
}
