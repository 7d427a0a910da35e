// The J1939 message forms of this library's J1939 channels (classic and
// FD), between the client's layouts and the adapter's:
//   - the send layout: PGN (3 bytes, least significant first), how/priority
//     (bits 0-2 the priority), source, destination, data;
//   - the adapter's form: priority and data pages, PF, PS, source,
//     destination, data;
//   - the 7-byte filter record: flags (bit 0 PGN, bit 2 source, bit 3
//     destination), PGN (3 bytes), priority, source, destination;
//   - the J1939 part of a read record: PS of a PDU2 PGN (else 0), PF, data
//     pages, how/priority (bit 7: a long message to the global address),
//     source, destination, data.
// Pure functions of their inputs.
#pragma once

#include <cstdint>

class CReadRecord;

enum : uint32_t {
    J1939LAYOUT_SEND_HEADER_SIZE = 6,     // PGN, how/priority, source, destination
    J1939LAYOUT_ADAPTER_HEADER_SIZE = 5,  // pages and priority, PF, PS, source, destination
    J1939LAYOUT_FILTER_RECORD_SIZE = 7,
    J1939LAYOUT_HOW_BYTE = 3,
    J1939LAYOUT_PRIORITY_MASK = 0x07,
    J1939LAYOUT_TO_GLOBAL_BIT = 0x80,
};

// The six header bytes of the send layout at pucSend into the five of the
// adapter's form at pucAdapter (the two may not overlap).
void J1939SendHeaderToAdapter(const uint8_t* pucSend, uint8_t* pucAdapter);

// In place: the send layout that starts ulLead bytes into pucData (ulSize
// bytes in all, at least ulLead + J1939LAYOUT_SEND_HEADER_SIZE) turned into
// the adapter's form at pucData, the data behind it. Returns the new size.
uint32_t J1939SendToAdapterInPlace(uint8_t* pucData, uint32_t ulSize, uint32_t ulLead);

// A filter record into the adapter form's pattern and mask (five bytes
// each): the PGN flag compares the data pages, PF and PS (never the
// priority), the source and destination flags their bytes. ERR_INVALID_MSG
// for a PGN beyond 18 bits, else STATUS_NOERROR.
uint32_t J1939FilterRecordToAdapter(const uint8_t* pucRecord, uint8_t* pucPattern, uint8_t* pucMask);

// The J1939 part of a read record from ulSize bytes of the adapter's form
// (at least J1939LAYOUT_ADAPTER_HEADER_SIZE): the global bit for a message
// longer than ulSingleFrameMax to the global address.
void AppendJ1939ReadLayout(CReadRecord& record, const uint8_t* pucForm, uint32_t ulSize, uint32_t ulSingleFrameMax);
