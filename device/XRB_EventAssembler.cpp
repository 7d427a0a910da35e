/*
 * Turns the adapter's event records into complete events and hands each to the sink passed with
 * the call. Feed picks the path by the first byte: a whole event goes straight on, an opening
 * record reserves a buffer in the table, and segments are appended in order until the announced
 * total is reached. Entries are kept per source and event id, so events from different sources or
 * ids may interleave. Release is the one place that closes an entry, which keeps the byte and
 * entry counts in step with the buffers. There is no locking here, so calls must not overlap.
 */
#include "device/XRB_EventAssembler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/XRB_Protocol.h"

const char XRB_TEXT_SEGMENT_MISMATCH[] = "Segment Number and Number of Segments don't match";
const char XRB_TEXT_NO_MEMORY[] = "Memory not allocated in pucMsg";
const char XRB_TEXT_TOTAL_TOO_LARGE[] = "Segmented event total too large";
const char XRB_TEXT_SEGMENT_OVERRUN[] = "Segment overruns the event total";

namespace {
constexpr uint8_t kRecordWhole = 1;
constexpr uint8_t kRecordOpen = 2;
constexpr uint8_t kRecordSegment = 3;
constexpr uint32_t kSlack = 10;  // extra bytes allocated beyond the total
constexpr uint8_t kErrorCommand = 0xFF;
constexpr uint8_t kEventCommand = 0xEF;
}  // namespace

XRB_EventAssembler::XRB_EventAssembler() : m_table(256u * 256u) {}

XRB_EVENT_ASSEMBLY& XRB_EventAssembler::Entry(uint8_t ucSourceId, uint8_t ucEventId)
{
    // Source 2 with event 5 gives 2 * 256 + 5 = 517; two bytes cannot index past the 65536
    // entries.
    return m_table[(static_cast<size_t>(ucSourceId) << 8) | ucEventId];
}

std::unique_ptr<uint8_t[]> XRB_EventAssembler::Release(XRB_EVENT_ASSEMBLY& entry)
{
    if (entry.pBuffer) {
        // Must come before the reset below, which clears the total this charge is computed from.
        m_ulBytesHeld -= entry.ulTotal + kSlack;
        --m_ulOpenEntries;
    }
    std::unique_ptr<uint8_t[]> pBuffer = std::move(entry.pBuffer);
    entry = XRB_EVENT_ASSEMBLY{};
    return pBuffer;
}

void XRB_EventAssembler::Clear()
{
    for (XRB_EVENT_ASSEMBLY& entry : m_table) {
        // Stops once the last open buffer is freed, so an idle table is not walked.
        if (m_ulOpenEntries == 0) {
            break;
        }
        Release(entry);
    }
}

void XRB_EventAssembler::ReportError(uint8_t ucSourceId, const char* pszText, const EventSink& fnSink)
{
    // The text with its terminating zero, in a buffer the callback may change.
    const size_t nLength = std::strlen(pszText) + 1;
    std::vector<uint8_t> text(pszText, pszText + nLength);
    if (fnSink) {
        fnSink(kErrorCommand, ucSourceId, text.data(), static_cast<uint16_t>(nLength));
    }
}

void XRB_EventAssembler::Feed(uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, const EventSink& fnSink)
{
    if (pData == nullptr || usLength == 0) {
        return;
    }
    switch (pData[0]) {
    case kRecordWhole:
        if (fnSink) {
            fnSink(kEventCommand, ucSourceId, pData + 1, static_cast<uint16_t>(usLength - 1));
        }
        return;
    case kRecordOpen: {
        if (usLength < 6) {
            return;
        }
        XRB_EVENT_ASSEMBLY& entry = Entry(ucSourceId, pData[1]);
        // A repeated opening record drops the unfinished event without a report and starts again
        // at segment 0.
        Release(entry);
        const uint32_t ulTotal = XRB_GetBE32(pData + 2);
        // The total is checked first, so the sum that follows cannot wrap around 32 bits.
        if (ulTotal > XRB_MAX_EVENT_TOTAL || m_ulBytesHeld + ulTotal + kSlack > XRB_MAX_EVENT_HELD) {
            ReportError(ucSourceId, XRB_TEXT_TOTAL_TOO_LARGE, fnSink);
            return;
        }
        entry.pBuffer.reset(new (std::nothrow) uint8_t[ulTotal + kSlack]);
        if (!entry.pBuffer) {
            return;  // the later segments report the missing buffer
        }
        entry.ulTotal = ulTotal;
        m_ulBytesHeld += ulTotal + kSlack;
        ++m_ulOpenEntries;
        return;
    }
    case kRecordSegment: {
        if (usLength < 4) {
            return;
        }
        XRB_EVENT_ASSEMBLY& entry = Entry(ucSourceId, pData[1]);
        // Numbers start at 0 and must arrive without gaps or repeats. A mismatch leaves the entry
        // open, so the expected segment can still follow.
        if (XRB_GetBE16(pData + 2) != entry.ulSegments) {
            ReportError(ucSourceId, XRB_TEXT_SEGMENT_MISMATCH, fnSink);
            return;
        }
        if (!entry.pBuffer) {
            ReportError(ucSourceId, XRB_TEXT_NO_MEMORY, fnSink);
            return;
        }
        const uint32_t ulBytes = static_cast<uint32_t>(usLength) - 4u;
        // Received never exceeds the total, so the subtraction cannot wrap: with 90 of 100 bytes
        // in, 11 more are refused.
        if (ulBytes > entry.ulTotal - entry.ulReceived) {
            Release(entry);
            ReportError(ucSourceId, XRB_TEXT_SEGMENT_OVERRUN, fnSink);
            return;
        }
        if (ulBytes != 0) {
            std::memcpy(entry.pBuffer.get() + entry.ulReceived, pData + 4, ulBytes);
        }
        entry.ulReceived += ulBytes;
        ++entry.ulSegments;
        // Tested only after a segment, so an event with total 0 is delivered by an empty segment
        // 0.
        if (entry.ulReceived == entry.ulTotal) {
            // Take the buffer out of the table first: the sink may feed more.
            const uint32_t ulTotal = entry.ulTotal;
            const std::unique_ptr<uint8_t[]> pEvent = Release(entry);
            if (fnSink) {
                fnSink(kEventCommand, ucSourceId, pEvent.get(), static_cast<uint16_t>(ulTotal));
            }
        }
        return;
    }
    default:
        return;
    }
}
