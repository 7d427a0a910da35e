#include "device/XRB_EventAssembler.h"

#include <algorithm>
#include <cstring>
#include <new>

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
    return m_table[(static_cast<size_t>(ucSourceId) << 8) | ucEventId];
}

void XRB_EventAssembler::Release(XRB_EVENT_ASSEMBLY& entry)
{
    if (entry.pBuffer) {
        m_ulBytesHeld -= entry.ulTotal + kSlack;
        --m_ulOpenEntries;
    }
    entry.pBuffer.reset();
    entry.ulSegments = 0;
    entry.ulTotal = 0;
    entry.ulReceived = 0;
}

void XRB_EventAssembler::Clear()
{
    for (XRB_EVENT_ASSEMBLY& entry : m_table) {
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

void XRB_EventAssembler::Feed(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength, const EventSink& fnSink)
{
    if (pData == nullptr || usLength == 0) {
        return;
    }
    switch (pData[0]) {
    case kRecordWhole: {
        m_single.assign(pData + 1, pData + usLength);
        if (fnSink) {
            fnSink(kEventCommand, ucSourceId, m_single.data(), static_cast<uint16_t>(m_single.size()));
        }
        return;
    }
    case kRecordOpen: {
        if (usLength < 6) {
            return;
        }
        XRB_EVENT_ASSEMBLY& entry = Entry(ucSourceId, pData[1]);
        Release(entry);
        const uint32_t ulTotal = (static_cast<uint32_t>(pData[2]) << 24) | (static_cast<uint32_t>(pData[3]) << 16) |
                                 (static_cast<uint32_t>(pData[4]) << 8) | pData[5];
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
        const uint32_t ulNumber = (static_cast<uint32_t>(pData[2]) << 8) | pData[3];
        if (ulNumber != entry.ulSegments) {
            ReportError(ucSourceId, XRB_TEXT_SEGMENT_MISMATCH, fnSink);
            return;
        }
        if (!entry.pBuffer) {
            ReportError(ucSourceId, XRB_TEXT_NO_MEMORY, fnSink);
            return;
        }
        const uint32_t ulBytes = static_cast<uint32_t>(usLength) - 4u;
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
        if (entry.ulReceived == entry.ulTotal) {
            // Hand the buffer out of the table first: the sink may feed more.
            std::unique_ptr<uint8_t[]> pEvent = std::move(entry.pBuffer);
            const uint32_t ulTotal = entry.ulTotal;
            m_ulBytesHeld -= ulTotal + kSlack;
            --m_ulOpenEntries;
            entry.ulSegments = 0;
            entry.ulTotal = 0;
            entry.ulReceived = 0;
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
