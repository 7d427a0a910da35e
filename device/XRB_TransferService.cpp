/*
 * Serves segmented transfers from a fixed table of slots, one transfer to a slot. A transfer runs
 * as open, size, then segments numbered from 0, and Handle checks each of these against the slot's
 * state before the callback sees a size or segment record. A record that fails a check goes to
 * Refuse, which builds the error reply and drops the slot the record names. The slot also ends
 * when the callback rejects a size or segment record, or when the expected number of segments has
 * arrived. No lock is taken here, so the caller has to serialize calls on one object.
 */
#include "device/XRB_TransferService.h"

#include <algorithm>

#include "device/XRB_Protocol.h"

namespace {
constexpr uint8_t kRecordWhole = 1;
constexpr uint8_t kRecordOpen = 2;
constexpr uint8_t kRecordSize = 3;
constexpr uint8_t kRecordSegment = 4;
constexpr uint8_t kTransferRequest = 0xEE;
}  // namespace

void XRB_TransferService::Clear()
{
    for (uint32_t i = 0; i < XRB_TRANSFER_SLOTS; ++i) {
        Free(i);
    }
}

void XRB_TransferService::Free(uint32_t ulIndex)
{
    // The size bounds go too, so a slot that is opened again takes no segment before its own size
    // record.
    m_slots[ulIndex] = XRB_TRANSFER_SLOT{};
}

bool XRB_TransferService::Refuse(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength, uint8_t* pAnswer,
                                 uint16_t* pusAnswerLength)
{
    const uint8_t aucRefusal[5] = {kTransferRequest, ucSourceId, 0, 0, 0xFF};
    if (pAnswer != nullptr && pusAnswerLength != nullptr) {
        // A smaller answer buffer gets the front of the refusal: with a capacity of 3 it holds
        // 0xEE, the source ID and 0.
        const uint16_t usCount = std::min<uint16_t>(*pusAnswerLength, 5);
        std::copy(aucRefusal, aucRefusal + usCount, pAnswer);
        *pusAnswerLength = usCount;
    }
    // Byte 1 exists only from two bytes on, and Free does not check its index, so both tests come
    // first.
    if (pData != nullptr && usLength >= 2 && pData[1] < XRB_TRANSFER_SLOTS) {
        Free(pData[1]);
    }
    return false;
}

bool XRB_TransferService::Handle(uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, uint32_t ulNowMs,
                                 const RecordHandler& fnHandler, uint8_t* pAnswer, uint16_t* pusAnswerLength)
{
    if (pData == nullptr || usLength == 0) {
        return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
    }
    // An empty callback counts as a rejection.
    auto callHandler = [&]() { return fnHandler ? fnHandler(pData, usLength, pAnswer, pusAnswerLength) : false; };

    switch (pData[0]) {
    case kRecordWhole:
        return callHandler();

    case kRecordOpen: {
        if (pAnswer == nullptr || pusAnswerLength == nullptr || *pusAnswerLength < 2) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);  // no room for the slot
        }
        for (uint32_t i = 0; i < XRB_TRANSFER_SLOTS; ++i) {
            XRB_TRANSFER_SLOT& slot = m_slots[i];
            // The unsigned difference holds across the wrap of the clock: from 0xFFFFFF00 to
            // 0x00000100 it is 512 ms. An expired slot is cleared in place, so the next test takes
            // it in the same pass.
            if (slot.ucBusy != 0 && ulNowMs - slot.ulLastTime > XRB_TRANSFER_IDLE_MS) {
                Free(i);
            }
            if (slot.ucBusy == 0) {
                slot.ucBusy = 1;
                slot.ulLastTime = ulNowMs;
                slot.usSegmentsReceived = 0;
                pAnswer[0] = kRecordOpen;
                pAnswer[1] = static_cast<uint8_t>(i);
                *pusAnswerLength = 2;
                return true;
            }
        }
        return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
    }

    case kRecordSize: {
        if (usLength != 8 || pData[1] >= XRB_TRANSFER_SLOTS || m_slots[pData[1]].ucBusy == 0) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        const uint32_t ulTotal = XRB_GetBE32(pData + 2);
        const uint16_t usSegmentSize = XRB_GetBE16(pData + 6);
        if (usSegmentSize == 0) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        // Rounds up, so a short last segment counts: 1000 bytes in segments of 256 give 1255 / 256
        // = 4. The sum is 64 bits wide because a total near 0xFFFFFFFF would wrap in 32.
        const uint64_t ullExpected = (static_cast<uint64_t>(ulTotal) + usSegmentSize - 1) / usSegmentSize;
        if (ullExpected > 0xFFFFu) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        XRB_TRANSFER_SLOT& slot = m_slots[pData[1]];
        slot.ulLastTime = ulNowMs;
        // A repeated size record starts the count over on the same slot.
        slot.usSegmentsReceived = 0;
        slot.usSegmentsExpected = static_cast<uint16_t>(ullExpected);
        slot.bSized = true;
        slot.ulTotal = ulTotal;
        slot.usSegmentSize = usSegmentSize;
        slot.ulBytesReceived = 0;
        // Copied first, because the callback gets a writable pointer to the record.
        const uint8_t ucSlot = pData[1];
        const bool bResult = callHandler();
        if (!bResult) {
            Free(ucSlot);
        }
        return bResult;
    }

    case kRecordSegment: {
        if (usLength < 4 || pData[1] >= XRB_TRANSFER_SLOTS || m_slots[pData[1]].ucBusy == 0) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        const uint8_t ucSlot = pData[1];
        XRB_TRANSFER_SLOT& slot = m_slots[ucSlot];
        slot.ulLastTime = ulNowMs;
        // Segments must come in order without gaps or repeats; a wrong number ends the whole
        // transfer through Refuse.
        if (!slot.bSized || XRB_GetBE16(pData + 2) != slot.usSegmentsReceived) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        const uint32_t ulBytes = static_cast<uint32_t>(usLength) - 4u;
        // The subtraction cannot wrap, since this test keeps the received bytes within the total.
        // With 900 of 1000 bytes received, a segment of 101 is refused.
        if (ulBytes > slot.usSegmentSize || ulBytes > slot.ulTotal - slot.ulBytesReceived) {
            return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
        }
        slot.ulBytesReceived += ulBytes;
        ++slot.usSegmentsReceived;
        // The slot is released before the callback runs, so a callback that reads Slot() during
        // the last segment finds it already cleared.
        if (slot.usSegmentsReceived >= slot.usSegmentsExpected) {
            Free(ucSlot);
        }
        const bool bResult = callHandler();
        if (!bResult) {
            Free(ucSlot);
        }
        return bResult;
    }

    default:
        return Refuse(ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
    }
}
