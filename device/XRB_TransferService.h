// The host's side of a segmented transfer that the adapter starts (request
// 0xEE, each record answered with 0xED or refused with an error reply):
//   1: 1, the whole payload                          -> the callback decides
//   2: 2 (open)                                       -> answer 2, slot (0..14)
//   3: 3, slot, total (BE32), segment size (BE16)     -> exactly 8 bytes; the callback decides
//   4: 4, slot, segment number (BE16), the bytes      -> the callback decides
// A slot idle for more than 2000 ms is reused by the next open. A size record
// with segment size 0, or one that needs more than 65535 segments, is refused,
// and so is a segment longer than the segment size or past the total.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

constexpr uint32_t XRB_TRANSFER_SLOTS = 15;
constexpr uint32_t XRB_TRANSFER_IDLE_MS = 2000;

struct XRB_TRANSFER_SLOT {
    uint8_t ucBusy = 0;
    uint16_t usSegmentsReceived = 0;
    uint16_t usSegmentsExpected = 0;
    uint32_t ulLastTime = 0;
    // Bounds of the transfer, from its size record.
    bool bSized = false;
    uint32_t ulTotal = 0;
    uint16_t usSegmentSize = 0;
    uint32_t ulBytesReceived = 0;
};

class XRB_TransferService {
public:
    // Hands a record (first byte included) to the receiver with the answer
    // arguments; answers whether it was accepted.
    using RecordHandler =
        std::function<bool(uint8_t* pRecord, uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength)>;

    // Serves one 0xEE request from ucSourceId at time ulNowMs. *pusAnswerLength
    // holds the answer capacity on entry and the answer's length on return.
    // True: answer with 0xED; false: refuse with an error reply.
    bool Handle(uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, uint32_t ulNowMs, const RecordHandler& fnHandler,
                uint8_t* pAnswer, uint16_t* pusAnswerLength);

    void Clear();
    const XRB_TRANSFER_SLOT& Slot(uint32_t ulIndex) const { return m_slots[ulIndex]; }

private:
    bool Refuse(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength, uint8_t* pAnswer,
                uint16_t* pusAnswerLength);
    void Free(uint32_t ulIndex);

    std::array<XRB_TRANSFER_SLOT, XRB_TRANSFER_SLOTS> m_slots{};
};
