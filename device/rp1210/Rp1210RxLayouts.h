// The receive events of the adapter's servers as the RP1210 build hands them
// to its channels: the layouts of the J2534 build (TrafficRows) plus the
// J1939 FD record, whose data carry the time stamp in their middle. Pure
// functions of the protocol id and the event's bytes, bounded against the
// event, so that the decoder, which reads peer input, can be fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>

#include "device/TrafficRows.h"

// One message of a receive event. message.pData holds the first
// message.stMsg.ulDataSize - ulTailSize data bytes, pTail the rest; both lie
// inside the event.
struct SRP1210_RX_RECORD {
    SRX_MESSAGE message;
    const uint8_t* pTail = nullptr;
    uint32_t ulTailSize = 0;
};

using FnRp1210RxRecord = std::function<void(const SRP1210_RX_RECORD& record)>;

// The J1939 FD connections (0x10001 to 0x10003).
bool IsJ1939FdProtocol(uint32_t ulProtocolID);

// Decodes a receive event of a server whose first channel entry has this
// protocol id and hands each record on, in order. A record that does not fit
// the event (an ISO 15765 batch record shorter than its head or running past
// the data, a J1939 FD record whose length field leaves no room for its
// parts, a message shorter than its layout, an address indication without
// its NAME) ends the event there: the records before it are handed on, and
// the answer is false.
bool DecodeRp1210RxEvent(uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength,
                         const FnRp1210RxRecord& fnRecord);

// Whether a record goes to the channels: a transmit confirmation that is not
// marked as the channel's own transmitted message goes to nobody.
bool IsDeliveredRecord(const SRP1210_RX_RECORD& record);

// Copies the record's data, both pieces, to pOut (ulDataSize bytes).
void CopyRecordData(const SRP1210_RX_RECORD& record, uint8_t* pOut);
