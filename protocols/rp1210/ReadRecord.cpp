/*
 * Builds a byte record step by step and hands it out as a message or copies it into an existing
 * one. Each append goes through the pointer form of Append, which alone compares with the
 * capacity. Once an append fails, m_bOverflowed stays set and later appends do nothing, so the
 * caller can test once at the end.
 */
#include "protocols/rp1210/ReadRecord.h"

#include <cstring>

CReadRecord::CReadRecord(const PASSTHRU_MSG& stSource, bool bEchoSetting, bool bEcho, uint32_t ulCapacity)
    : m_stHeader(stSource), m_ulCapacity(ulCapacity), m_bOverflowed(false)
{
    // Appends never pass ulCapacity, so this one allocation serves the whole record.
    m_vecData.reserve(ulCapacity);
    AppendBigEndian(stSource.ulTimeStamp, READRECORD_TIME_STAMP_SIZE);
    if (bEchoSetting) {
        Append(bEcho ? 1 : 0);
    }
}

void CReadRecord::Append(uint8_t ucByte)
{
    Append(&ucByte, 1);
}

void CReadRecord::Append(const uint8_t* pucBytes, uint32_t ulCount)
{
    if (m_bOverflowed || ulCount == 0) {
        return;
    }
    // Size() never exceeds the capacity, so the subtraction cannot wrap, as a sum of size and
    // count could. With a capacity of 12 and 10 bytes held, 2 more fit and 3 mark the overflow.
    if (pucBytes == nullptr || ulCount > m_ulCapacity - Size()) {
        m_bOverflowed = true;
        return;
    }
    m_vecData.insert(m_vecData.end(), pucBytes, pucBytes + ulCount);
}

void CReadRecord::AppendBigEndian(uint32_t ulValue, uint32_t ulCount)
{
    uint8_t aucBytes[4] = {};
    if (ulCount == 0 || ulCount > sizeof(aucBytes)) {
        m_bOverflowed = true;
        return;
    }
    for (uint32_t i = 0; i < ulCount; ++i) {
        // For 0x12345678 in 4 bytes the shifts are 24, 16, 8 and 0, giving 12 34 56 78. In 2 bytes
        // only the low half is kept: 56 78.
        aucBytes[i] = static_cast<uint8_t>(ulValue >> (8 * (ulCount - 1 - i)));
    }
    Append(aucBytes, ulCount);
}

PASSTHRU_MSG CReadRecord::Message()
{
    PASSTHRU_MSG stRecord = m_stHeader;
    // Points into the record's own vector, so the message is good only while the record lives and
    // nothing more is appended.
    stRecord.pucDataBuffer = m_vecData.data();
    stRecord.ulDataSize = Size();
    stRecord.ulDataBufferSize = Size();
    stRecord.ulExtraDataIndex = Size();
    return stRecord;
}

bool CReadRecord::CopyTo(PASSTHRU_MSG* pMsg, uint32_t ulRoom) const
{
    // All refusals come before the first write, which is why pMsg is unchanged on false.
    if (m_bOverflowed || pMsg == nullptr || pMsg->pucDataBuffer == nullptr || Size() > ulRoom) {
        return false;
    }
    std::memcpy(pMsg->pucDataBuffer, m_vecData.data(), m_vecData.size());
    pMsg->ulDataSize = Size();
    pMsg->ulExtraDataIndex = Size();
    return true;
}
