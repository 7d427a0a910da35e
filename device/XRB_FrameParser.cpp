/*
 * Turns a received byte stream into checked messages, and builds frames for sending. Feed appends
 * the input piece by piece to one buffer, and Scan then walks it from m_nHead and hands each good
 * message to the sink before Feed returns. Unusable bytes go through Skip, which moves the head
 * and the dropped-byte counter together. What Scan leaves behind is the start of one incomplete
 * frame, which later calls of Feed complete.
 */
#include "device/XRB_FrameParser.h"

#include <algorithm>

#include "device/XRB_Protocol.h"

namespace {
// The most the buffer holds: the rest of one incomplete frame and one piece.
constexpr size_t kBufferLimit = 2 * XRB_MAX_FRAME;
}  // namespace

XRB_FrameParser::XRB_FrameParser(uint8_t ucStartByte, uint16_t usMaxMessage)
    : m_ucStart(ucStartByte), m_usMaxMessage(static_cast<uint16_t>(std::min<size_t>(usMaxMessage, XRB_MAX_MESSAGE)))
{
    m_buffer.reserve(kBufferLimit);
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
    // The length is tested first, so that adding the four overhead bytes cannot wrap size_t in the
    // capacity test.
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
    // For start byte 0x02 and message 01 02 the sum is 02+00+02+01+02 = 7, so the frame is 02 00
    // 02 01 02 07 and the result is 6.
    pOut[3 + nLength] = Checksum(pOut, 3 + nLength);
    return nLength + XRB_FRAME_OVERHEAD;
}

void XRB_FrameParser::Reset()
{
    m_buffer.clear();
    m_nHead = 0;
}

void XRB_FrameParser::Skip(size_t nCount)
{
    m_nHead += nCount;
    m_ulDroppedBytes += static_cast<uint32_t>(nCount);
}

void XRB_FrameParser::Feed(const uint8_t* pData, size_t nSize, const MessageSink& fnSink)
{
    if (pData == nullptr) {
        return;
    }
    // Take the bytes in pieces so that the buffer never holds more than the
    // rest of one incomplete frame plus one piece.
    while (nSize != 0) {
        if (m_nHead != 0) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
        // Scan leaves less than one frame, at most 4199 bytes, so at least 4201 of the 8400 are
        // free here. The inner min keeps nTake at 1 or more, so the loop always advances.
        const size_t nTake = std::min(nSize, kBufferLimit - std::min(m_buffer.size(), kBufferLimit - 1));
        m_buffer.insert(m_buffer.end(), pData, pData + nTake);
        pData += nTake;
        nSize -= nTake;
        Scan(fnSink);
    }
    if (m_nHead == m_buffer.size()) {
        Reset();
    }
}

void XRB_FrameParser::Scan(const MessageSink& fnSink)
{
    for (;;) {
        // Find a start byte.
        const auto itBegin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nHead);
        Skip(static_cast<size_t>(std::find(itBegin, m_buffer.end(), m_ucStart) - itBegin));
        const size_t nAvailable = m_buffer.size() - m_nHead;
        if (nAvailable < 3) {
            return;
        }
        uint8_t* pFrame = m_buffer.data() + m_nHead;
        const size_t nLength = XRB_GetBE16(pFrame + 1);
        if (nLength > m_usMaxMessage) {
            // More than one frame may carry: drop the start byte and look
            // for the next one.
            ++m_ulDroppedFrames;
            Skip(1);
            continue;
        }
        const size_t nFrame = nLength + XRB_FRAME_OVERHEAD;
        // The head stays on the start byte, so the next Feed tries the same frame again with more
        // bytes.
        if (nAvailable < nFrame) {
            return;
        }
        if (Checksum(pFrame, nFrame - 1) != pFrame[nFrame - 1]) {
            ++m_ulDroppedFrames;
            Skip(1);
            continue;
        }
        ++m_ulGoodFrames;
        m_nHead += nFrame;
        if (fnSink) {
            fnSink(pFrame + 3, static_cast<uint16_t>(nLength));
        }
    }
}
