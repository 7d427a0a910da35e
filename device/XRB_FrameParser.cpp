#include "device/XRB_FrameParser.h"

#include <algorithm>

#include "device/XRB_Protocol.h"

XRB_FrameParser::XRB_FrameParser(uint8_t ucStartByte, uint16_t usMaxMessage)
    : m_ucStart(ucStartByte),
      m_usMaxMessage(static_cast<uint16_t>(std::min<size_t>(usMaxMessage, XRB_MAX_MESSAGE)))
{
    m_buffer.reserve(XRB_MAX_FRAME);
}

uint8_t XRB_FrameParser::Checksum(const uint8_t* pData, size_t nSize)
{
    uint32_t ulSum = 0;
    for (size_t i = 0; i < nSize; ++i) {
        ulSum += pData[i];
    }
    return static_cast<uint8_t>(ulSum & 0xFFu);
}

size_t XRB_FrameParser::BuildFrame(uint8_t ucStartByte, const uint8_t* pMessage, size_t nLength, uint8_t* pOut,
                                   size_t nCapacity)
{
    if (nLength > 0xFFFFu || pOut == nullptr || nCapacity < nLength + XRB_FRAME_OVERHEAD ||
        (nLength != 0 && pMessage == nullptr)) {
        return 0;
    }
    pOut[0] = ucStartByte;
    pOut[1] = static_cast<uint8_t>(nLength >> 8);
    pOut[2] = static_cast<uint8_t>(nLength & 0xFFu);
    if (nLength != 0) {
        std::copy(pMessage, pMessage + nLength, pOut + 3);
    }
    pOut[3 + nLength] = Checksum(pOut, 3 + nLength);
    return nLength + XRB_FRAME_OVERHEAD;
}

void XRB_FrameParser::Reset()
{
    m_buffer.clear();
}

void XRB_FrameParser::DropFront(size_t nCount)
{
    nCount = std::min(nCount, m_buffer.size());
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(nCount));
    m_ulDroppedBytes += static_cast<uint32_t>(nCount);
}

void XRB_FrameParser::Feed(const uint8_t* pData, size_t nSize, const MessageSink& fnSink)
{
    if (pData == nullptr) {
        return;
    }
    // Take the bytes in pieces so that the buffer never holds more than one
    // frame of the largest length plus what the next scan consumes.
    while (nSize != 0) {
        const size_t nRoom = XRB_MAX_FRAME - std::min(m_buffer.size(), XRB_MAX_FRAME);
        const size_t nTake = std::min(nSize, std::max<size_t>(nRoom, 1));
        m_buffer.insert(m_buffer.end(), pData, pData + nTake);
        pData += nTake;
        nSize -= nTake;
        Scan(fnSink);
    }
}

void XRB_FrameParser::Scan(const MessageSink& fnSink)
{
    for (;;) {
        // Find a start byte.
        size_t nSkip = 0;
        while (nSkip < m_buffer.size() && m_buffer[nSkip] != m_ucStart) {
            ++nSkip;
        }
        if (nSkip != 0) {
            DropFront(nSkip);
        }
        if (m_buffer.size() < 3) {
            return;
        }
        const size_t nLength = (static_cast<size_t>(m_buffer[1]) << 8) | m_buffer[2];
        if (nLength < XRB_HEADER_SIZE || nLength > m_usMaxMessage) {
            // Too short for a header, or more than one frame may carry:
            // drop the start byte and look for the next one.
            ++m_ulDroppedFrames;
            DropFront(1);
            continue;
        }
        const size_t nFrame = nLength + XRB_FRAME_OVERHEAD;
        if (m_buffer.size() < nFrame) {
            return;
        }
        if (Checksum(m_buffer.data(), nFrame - 1) != m_buffer[nFrame - 1]) {
            ++m_ulDroppedFrames;
            DropFront(1);
            continue;
        }
        ++m_ulGoodFrames;
        if (fnSink) {
            fnSink(m_buffer.data() + 3, static_cast<uint16_t>(nLength));
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(nFrame));
    }
}
