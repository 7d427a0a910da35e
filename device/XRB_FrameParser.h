// Frame codec of the firmware command channel. The parser is fed the bytes
// as they come off the connection, in pieces of any size, and hands out each
// well-formed message; it needs no socket.
//
// A frame is: start byte, length L (big-endian u16), L message bytes, and the
// low 8 bits of the sum of every byte before it. Between calls the parser
// keeps at most the rest of one incomplete frame. Bytes before a start byte, frames whose
// length is above the limit, and frames with a wrong sum are dropped; after a
// bad frame the search for the next start byte resumes at the byte after the
// bad frame's start, so a good frame that follows a truncated one is still
// found. A good frame whose message is shorter than a message header is
// handed out like any other: the caller reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class XRB_FrameParser {
public:
    using MessageSink = std::function<void(uint8_t* pMessage, uint16_t usLength)>;

    // ucStartByte: the start byte expected (0x14 on the host side);
    // usMaxMessage: the largest message accepted (header and data), at most
    // XRB_MAX_MESSAGE.
    XRB_FrameParser(uint8_t ucStartByte, uint16_t usMaxMessage);

    // Feeds bytes; calls fnSink for every complete good message. The message
    // pointer is valid during the call only.
    void Feed(const uint8_t* pData, size_t nSize, const MessageSink& fnSink);
    // Drops a partly received frame.
    void Reset();
    // Bytes of an incomplete frame held now.
    size_t Pending() const { return m_buffer.size() - m_nHead; }

    // Counters of what was dropped (for tests and diagnostics).
    uint32_t DroppedFrames() const { return m_ulDroppedFrames; }
    uint32_t DroppedBytes() const { return m_ulDroppedBytes; }
    uint32_t GoodFrames() const { return m_ulGoodFrames; }

    // Builds a frame around a message into pOut; answers the frame length,
    // or 0 when pOut is too small or the message longer than 65535 bytes.
    static size_t BuildFrame(uint8_t ucStartByte, const uint8_t* pMessage, size_t nLength, uint8_t* pOut,
                             size_t nCapacity);
    // The low 8 bits of the sum of the bytes.
    static uint8_t Checksum(const uint8_t* pData, size_t nSize);

private:
    void Scan(const MessageSink& fnSink);
    void Skip(size_t nCount);

    uint8_t m_ucStart;
    uint16_t m_usMaxMessage;
    // Bytes not yet consumed are m_buffer[m_nHead..]. Consuming only moves
    // the head; what is left of an incomplete frame is moved to the front
    // once per Feed, so a read of many small frames costs one pass.
    std::vector<uint8_t> m_buffer;
    size_t m_nHead = 0;
    uint32_t m_ulDroppedFrames = 0;
    uint32_t m_ulDroppedBytes = 0;
    uint32_t m_ulGoodFrames = 0;
};
