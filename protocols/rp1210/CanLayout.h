// The CAN message forms of this library's CAN-family channels, between the
// client's layouts and the adapter's:
//   - the identifier: a type byte (0: 11-bit, 1: 29-bit) and 2 or 4 bytes,
//     most significant first, against the adapter's 4-byte identifier with
//     CAN_29BIT_ID in the flags;
//   - the 9-byte filter entry: type byte, mask (4 bytes), pattern (4 bytes);
//   - the CAN part of a read record: type byte, identifier, data.
// Pure functions of their inputs.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"

class CReadRecord;

enum : uint32_t {
    CANLAYOUT_TYPE_11BIT = 0,
    CANLAYOUT_TYPE_29BIT = 1,
    CANLAYOUT_ID_SIZE = 4,  // the adapter's identifier
    CANLAYOUT_SHORT_ID_SIZE = 2,
    CANLAYOUT_FILTER_ENTRY_SIZE = 9,
};

// The type byte and identifier at the front of ulSize bytes: the adapter's
// 4-byte identifier in aucId, CAN_29BIT_ID or 0 in *pulTxFlags, and the
// bytes read (3 or 5) in *pulUsed. ERR_INVALID_MSG for another type byte or
// bytes too few for the identifier.
uint32_t DecodeRp1210CanId(const uint8_t* pucBytes, uint32_t ulSize, uint8_t (&aucId)[CANLAYOUT_ID_SIZE],
                           uint32_t* pulTxFlags, uint32_t* pulUsed);

// A message in the client's send layout [type, identifier, data] turned in
// place into the adapter's form [4-byte identifier, data] with its transmit
// flags; an 11-bit message grows by one byte, so the caller leaves room for
// it. ERR_INVALID_MSG (the message unchanged) as DecodeRp1210CanId.
uint32_t ConvertRp1210CanSend(PASSTHRU_MSG* pMsg);

// A 9-byte filter entry: the width flags of its type byte and its mask and
// pattern identifiers. ERR_INVALID_MSG for a type byte above 1.
struct SRp1210CanFilterEntry {
    uint32_t ulTxFlags;
    uint8_t aucMask[CANLAYOUT_ID_SIZE];
    uint8_t aucPattern[CANLAYOUT_ID_SIZE];
};
uint32_t DecodeRp1210CanFilterEntry(const uint8_t* pucEntry, SRp1210CanFilterEntry* pEntry);

// Appends the type byte and the identifier (2 bytes for an 11-bit one) of
// the adapter's 4-byte identifier pucId.
void AppendRp1210CanId(CReadRecord& record, const uint8_t* pucId, bool b29Bit);
// Appends the CAN part of a read record for a frame of the adapter's form
// (4-byte identifier, data; the width from ulRxStatus); false, with nothing
// appended, for a frame shorter than its identifier.
bool AppendRp1210CanFrame(CReadRecord& record, const PASSTHRU_MSG& stFrame);
