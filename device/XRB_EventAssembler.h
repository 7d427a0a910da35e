// Reassembly of the adapter's receive events (command 0xEF). data[0] selects
// the record:
//   1: 1, the whole event                       -> delivered without byte 0
//   2: 2, event id, total length (BE32)         -> opens the entry (source, event id)
//   3: 3, event id, segment number (BE16), bytes -> appended; delivered once complete
// Errors reach the sink as error replies (0xFF) with a text and its zero.
//
// Bounds: a total above XRB_MAX_EVENT_TOTAL (65535, the largest length that
// the receive callback can be given) or one that would raise the bytes held
// by all open entries above XRB_MAX_EVENT_HELD is refused; a segment that
// would go past the announced total is refused and ends its entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

constexpr uint32_t XRB_MAX_EVENT_TOTAL = 0xFFFFu;
constexpr uint32_t XRB_MAX_EVENT_HELD = 4u * 1024u * 1024u;

// The texts passed with the error replies.
extern const char XRB_TEXT_SEGMENT_MISMATCH[];  // "Segment Number and Number of Segments don't match"
extern const char XRB_TEXT_NO_MEMORY[];         // "Memory not allocated in pucMsg"
extern const char XRB_TEXT_TOTAL_TOO_LARGE[];   // "Segmented event total too large"
extern const char XRB_TEXT_SEGMENT_OVERRUN[];   // "Segment overruns the event total"

// One entry of the event table.
struct XRB_EVENT_ASSEMBLY {
    uint32_t ulSegments = 0;  // segments received (wider than the wire's u16)
    uint32_t ulTotal = 0;
    uint32_t ulReceived = 0;
    std::unique_ptr<uint8_t[]> pBuffer;  // total + 10 bytes while open
};

class XRB_EventAssembler {
public:
    // Called with command 0xEF and the event, or 0xFF and an error text.
    using EventSink = std::function<void(uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData, uint16_t usLength)>;

    XRB_EventAssembler();
    XRB_EventAssembler(const XRB_EventAssembler&) = delete;
    XRB_EventAssembler& operator=(const XRB_EventAssembler&) = delete;

    // Handles the data of one 0xEF message from ucSourceId. A whole event
    // (record 1) is handed to the sink in place, so the sink may change
    // pData's bytes.
    void Feed(uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, const EventSink& fnSink);
    // Frees every buffer and clears the table.
    void Clear();

    uint32_t OpenEntries() const { return m_ulOpenEntries; }
    uint32_t BytesHeld() const { return m_ulBytesHeld; }

private:
    XRB_EVENT_ASSEMBLY& Entry(uint8_t ucSourceId, uint8_t ucEventId);
    // Closes the entry and hands out its buffer (null when it had none).
    std::unique_ptr<uint8_t[]> Release(XRB_EVENT_ASSEMBLY& entry);
    static void ReportError(uint8_t ucSourceId, const char* pszText, const EventSink& fnSink);

    std::vector<XRB_EVENT_ASSEMBLY> m_table;  // 256 sources x 256 event ids
    uint32_t m_ulOpenEntries = 0;
    uint32_t m_ulBytesHeld = 0;
};
