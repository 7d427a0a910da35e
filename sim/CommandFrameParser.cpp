/*
 * Turns the received bytes into checked messages. Feed only appends to the buffer and Next does
 * the parsing; one Feed may hold several messages, so Next is to be repeated until it gives false.
 * Each pass of its loop returns or takes bytes off the front, so it ends.
 */
#include "sim/CommandFrameParser.h"

#include "sim/WireCodec.h"

namespace kvxsim {

void CCommandFrameParser::Feed(const uint8_t* pBytes, size_t nCount)
{
    m_vBuffer.insert(m_vBuffer.end(), pBytes, pBytes + nCount);
}

void CCommandFrameParser::DropFront(size_t nCount)
{
    if (nCount >= m_vBuffer.size()) {
        m_vBuffer.clear();
    } else {
        m_vBuffer.erase(m_vBuffer.begin(), m_vBuffer.begin() + static_cast<std::ptrdiff_t>(nCount));
    }
}

bool CCommandFrameParser::Next(SHostMessage& message)
{
    for (;;) {
        // Resynchronise on the start byte.
        size_t nSkip = 0;
        while (nSkip < m_vBuffer.size() && m_vBuffer[nSkip] != CWireCodec::kHostStart) {
            ++nSkip;
        }
        if (nSkip > 0) {
            // A run of skipped bytes counts as one bad frame, however long it is.
            ++m_ulBad;
            DropFront(nSkip);
        }
        if (m_vBuffer.size() < 3) {
            return false;
        }
        // The length covers header and data only; start byte, length field and checksum add 4, so
        // a length of 10 means 14 bytes.
        const size_t nLength = CWireCodec::GetU16(&m_vBuffer[1]);
        if (nLength < CWireCodec::kHeaderSize || nLength > kMaxMessageLength) {
            ++m_ulBad;
            // Only the start byte goes: it may have been a data byte, with a real frame beginning
            // just behind it.
            DropFront(1);
            continue;
        }
        if (m_vBuffer.size() < nLength + 4) {
            return false;
        }
        const uint8_t* pFrame = m_vBuffer.data();
        if (CWireCodec::Sum(pFrame, nLength + 3) != pFrame[nLength + 3]) {
            ++m_ulBad;
            DropFront(1);
            continue;
        }
        const uint8_t* pMsg = pFrame + 3;
        const size_t nDataSize = CWireCodec::GetU16(pMsg + 4);
        if (nDataSize + CWireCodec::kHeaderSize != nLength) {
            // The frame itself is sound: skip it whole.
            ++m_ulBad;
            DropFront(nLength + 4);
            continue;
        }
        message.ucCommand = pMsg[0];
        message.ucSequence = pMsg[1];
        message.ucSource = pMsg[2];
        message.ucDest = pMsg[3];
        // Copied before DropFront, because pMsg points into the buffer.
        message.vData.assign(pMsg + CWireCodec::kHeaderSize, pMsg + nLength);
        DropFront(nLength + 4);
        return true;
    }
}

void CCommandFrameParser::DropStalled()
{
    if (!m_vBuffer.empty()) {
        ++m_ulBad;
        DropFront(1);
    }
}

uint32_t CCommandFrameParser::TakeBadCount()
{
    const uint32_t ulBad = m_ulBad;
    m_ulBad = 0;
    return ulBad;
}

}  // namespace kvxsim
