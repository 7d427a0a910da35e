/*
 * Moves J1939 header fields between the client's layouts and the five-byte adapter form. The send
 * and filter converters pack priority and data pages into one byte; AppendJ1939ReadLayout takes
 * them apart again for the read record. Nothing is kept between calls, and apart from the filter
 * PGN no value is checked, so callers must have tested the sizes first.
 */
#include "protocols/rp1210/J1939Layout.h"

#include <cstring>

#include "common/J2534Defs.h"
#include "protocols/rp1210/ReadRecord.h"

namespace {

enum : uint32_t {
    PF_BYTE = 1,
    PS_BYTE = 2,
    SOURCE_BYTE = 3,
    DESTINATION_BYTE = 4,
    PDU2_FIRST_PF = 240,
    PAGES_MASK = 0x03,
    GLOBAL_ADDRESS = 0xFF,
    FILTER_PGN_MAX = 0x1FFFF,
    // Filter record flags.
    FILTER_ON_PGN = 0x01,
    FILTER_ON_SOURCE = 0x04,
    FILTER_ON_DESTINATION = 0x08,
};

}  // namespace

void J1939SendHeaderToAdapter(const uint8_t* pucSend, uint8_t* pucAdapter)
{
    // The mask also drops the to-global bit, so a caller that needs it must read it from the send
    // layout. For example 00 EA 00 06 F9 21 becomes 18 EA 00 F9 21: priority 6 shifted by two is
    // 0x18.
    const uint8_t ucPriority = static_cast<uint8_t>(pucSend[J1939LAYOUT_HOW_BYTE] & J1939LAYOUT_PRIORITY_MASK);
    pucAdapter[0] = static_cast<uint8_t>((ucPriority << 2) | (pucSend[2] & PAGES_MASK));
    pucAdapter[PF_BYTE] = pucSend[1];
    pucAdapter[PS_BYTE] = pucSend[0];
    pucAdapter[SOURCE_BYTE] = pucSend[4];
    pucAdapter[DESTINATION_BYTE] = pucSend[5];
}

uint32_t J1939SendToAdapterInPlace(uint8_t* pucData, uint32_t ulSize, uint32_t ulLead)
{
    // The header is built in a local array because writing straight to pucData could overwrite
    // send bytes not read yet. The data then moves down by ulLead + 1 bytes, overlapping itself,
    // hence memmove: 15 bytes with a lead of 1 become 13.
    uint8_t aucHeader[J1939LAYOUT_ADAPTER_HEADER_SIZE];
    J1939SendHeaderToAdapter(pucData + ulLead, aucHeader);
    const uint32_t ulDataStart = ulLead + J1939LAYOUT_SEND_HEADER_SIZE;
    std::memcpy(pucData, aucHeader, J1939LAYOUT_ADAPTER_HEADER_SIZE);
    std::memmove(pucData + J1939LAYOUT_ADAPTER_HEADER_SIZE, pucData + ulDataStart, ulSize - ulDataStart);
    return ulSize - ulDataStart + J1939LAYOUT_ADAPTER_HEADER_SIZE;
}

uint32_t J1939FilterRecordToAdapter(const uint8_t* pucRecord, uint8_t* pucPattern, uint8_t* pucMask)
{
    const uint8_t ucFlags = pucRecord[0];
    pucPattern[0] =
        static_cast<uint8_t>(((pucRecord[4] & J1939LAYOUT_PRIORITY_MASK) << 2) | (pucRecord[3] & PAGES_MASK));
    pucPattern[PF_BYTE] = pucRecord[2];
    pucPattern[PS_BYTE] = pucRecord[1];
    pucPattern[SOURCE_BYTE] = pucRecord[5];
    pucPattern[DESTINATION_BYTE] = pucRecord[6];
    std::memset(pucMask, 0, J1939LAYOUT_ADAPTER_HEADER_SIZE);
    if ((ucFlags & FILTER_ON_PGN) != 0) {
        const uint32_t ulPgn = static_cast<uint32_t>(pucRecord[1]) | (static_cast<uint32_t>(pucRecord[2]) << 8) |
                               (static_cast<uint32_t>(pucRecord[3]) << 16);
        // Tested only under the PGN flag. On this error the mask is still all zero and must not be
        // used.
        if (ulPgn > FILTER_PGN_MAX) {
            return ERR_INVALID_MSG;
        }
        // The data pages and the PGN; the priority is never compared.
        pucMask[0] = PAGES_MASK;
        pucMask[PF_BYTE] = 0xFF;
        pucMask[PS_BYTE] = 0xFF;
    }
    if ((ucFlags & FILTER_ON_SOURCE) != 0) {
        pucMask[SOURCE_BYTE] = 0xFF;
    }
    if ((ucFlags & FILTER_ON_DESTINATION) != 0) {
        pucMask[DESTINATION_BYTE] = 0xFF;
    }
    return STATUS_NOERROR;
}

void AppendJ1939ReadLayout(CReadRecord& record, const uint8_t* pucForm, uint32_t ulSize, uint32_t ulSingleFrameMax)
{
    const uint8_t ucFirst = pucForm[0];
    const uint8_t ucPf = pucForm[PF_BYTE];
    // ulSize counts the five header bytes, so ulSingleFrameMax has to count them too.
    const bool bToGlobal = ulSize > ulSingleFrameMax && pucForm[DESTINATION_BYTE] == GLOBAL_ADDRESS;
    record.Append(ucPf >= PDU2_FIRST_PF ? pucForm[PS_BYTE] : uint8_t{0});
    record.Append(ucPf);
    record.Append(static_cast<uint8_t>(ucFirst & PAGES_MASK));
    record.Append(static_cast<uint8_t>(((ucFirst >> 2) & J1939LAYOUT_PRIORITY_MASK) |
                                       (bToGlobal ? static_cast<uint32_t>(J1939LAYOUT_TO_GLOBAL_BIT) : 0u)));
    // Source, destination and data as they are.
    record.Append(pucForm + SOURCE_BYTE, ulSize - SOURCE_BYTE);
}
