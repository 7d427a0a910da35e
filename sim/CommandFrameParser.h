// Splits the byte stream of a command connection (host side) into messages.
// Frames with a wrong start byte, a length out of range, a bad sum or a size
// field that disagrees with the frame are dropped and counted; the parser
// then looks for the next start byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvxsim {

struct SHostMessage {
    uint8_t ucCommand = 0;
    uint8_t ucSequence = 0;
    uint8_t ucSource = 0;
    uint8_t ucDest = 0;
    std::vector<uint8_t> vData;
};

class CCommandFrameParser {
public:
    // Largest message length accepted (header and data): the host sends at
    // most 4148 data bytes; a little room is left above that.
    static constexpr size_t kMaxMessageLength = 4196;

    void Feed(const uint8_t* pBytes, size_t nCount);
    // The next whole message; false when none is complete yet.
    bool Next(SHostMessage& message);
    // Gives up on an incomplete frame (the stream stalled in its middle):
    // drops its start byte so that parsing goes on behind it.
    void DropStalled();
    bool HasPartial() const { return !m_vBuffer.empty(); }
    // Frames dropped since the last call.
    uint32_t TakeBadCount();

private:
    void DropFront(size_t nCount);

    std::vector<uint8_t> m_vBuffer;
    uint32_t m_ulBad = 0;
};

}  // namespace kvxsim
