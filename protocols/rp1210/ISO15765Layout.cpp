/*
 * Translates between client layouts, which give the address form as a type byte, and adapter
 * messages, which give it as flag bits. ISO15765TypeFlags serves the way in, for sends and filter
 * entries; ISO15765RecordType serves the way out, for read records. Messages built here keep their
 * bytes in a vector, and Bind has to run once that vector is filled. The entry decoders take no
 * buffer length, so the caller must supply a whole entry.
 */
#include "protocols/rp1210/ISO15765Layout.h"

#include <algorithm>

#include "protocols/rp1210/ReadRecord.h"

namespace {

// A raw single frame's payload at most (the length byte's frame, classic CAN).
const uint32_t kSingleFrameMax = 7;

// Serves transmit flags and receive status alike, since both use the same bit for the extended
// address.
bool HasExtAddress(uint32_t ulBits)
{
    return (ulBits & ISO15765_ADDR_TYPE) != 0;
}

// One filter record: the identifier (and the extended address where the
// flags say so) from pucBytes, or all FF.
SISO15765OwnedMsg FilterRecord(uint32_t ulProtocolID, uint32_t ulTxFlags, const uint8_t* pucBytes)
{
    SISO15765OwnedMsg record = {PASSTHRU_MSG(), {}};
    record.stMsg.ulProtocolID = ulProtocolID;
    record.stMsg.ulTxFlags = ulTxFlags;
    const uint32_t ulSize = ISO15765HeaderSize(ulTxFlags);
    if (pucBytes != nullptr) {
        record.vecData.assign(pucBytes, pucBytes + ulSize);
    } else {
        record.vecData.assign(ulSize, 0xFF);
    }
    // Comes after the assign, which may allocate new storage. Moving the record keeps the vector's
    // buffer and so the pointer; a copy must be bound again.
    record.Bind();
    return record;
}

}  // namespace

// Type 3 gives both flags, and type 4 the same as type 2. The pad bit must be gone before the
// call: 0x81 would count as a type above 1 and lose its 29-bit flag.
uint32_t ISO15765TypeFlags(uint8_t ucType)
{
    uint32_t ulFlags = 0;
    if (ucType == 1 || ucType == 3) {
        ulFlags |= CAN_29BIT_ID;
    }
    if (ucType >= 2) {
        ulFlags |= ISO15765_ADDR_TYPE;
    }
    return ulFlags;
}

// Gives 0 to 3 only, so a message sent as type 4 comes back as type 2.
uint8_t ISO15765RecordType(uint32_t ulRxStatus)
{
    return static_cast<uint8_t>(((ulRxStatus & CAN_29BIT_ID) != 0 ? 1 : 0) + (HasExtAddress(ulRxStatus) ? 2 : 0));
}

SISO15765OwnedMsg ConvertISO15765SendLayout(const PASSTHRU_MSG& stMsg, uint32_t ulPrefixSize)
{
    const uint8_t* pucData = stMsg.pucDataBuffer + ulPrefixSize;
    const uint8_t* pucEnd = stMsg.pucDataBuffer + stMsg.ulDataSize;
    SISO15765OwnedMsg converted = {stMsg, {}};
    const auto ucType = static_cast<uint8_t>(pucData[0] & ~ISO15765LAYOUT_ENTRY_PAD_BIT);
    converted.stMsg.ulTxFlags = ISO15765TypeFlags(ucType);
    converted.vecData.assign(pucData + 1, pucData + 1 + ISO15765RULES_ID_SIZE);
    // Types 0 and 1 drop the filler byte after the identifier.
    const uint32_t ulPayload = HasExtAddress(converted.stMsg.ulTxFlags) ? ISO15765LAYOUT_SEND_HEADER_SIZE - 1
                                                                        : ISO15765LAYOUT_SEND_HEADER_SIZE;
    // With three payload bytes after a bare prefix-free header, the record has 9 bytes. Type 0
    // copies from offset 6 and gives 4 + 3 = 7 bytes; type 2 copies from offset 5, keeps the
    // address byte and gives 8.
    converted.vecData.insert(converted.vecData.end(), pucData + ulPayload, pucEnd);
    converted.Bind();
    return converted;
}

// A null buffer gives a copy of size 0, whatever ulDataSize said, because Bind takes the size from
// the vector.
SISO15765OwnedMsg CopyISO15765Msg(const PASSTHRU_MSG& stMsg)
{
    SISO15765OwnedMsg copy = {stMsg, {}};
    if (stMsg.pucDataBuffer != nullptr) {
        copy.vecData.assign(stMsg.pucDataBuffer, stMsg.pucDataBuffer + stMsg.ulDataSize);
    }
    copy.Bind();
    return copy;
}

uint32_t ISO15765FilterEntrySize(uint32_t ulFilterType, uint32_t ulDataSize, bool bElevenByteFlowControl)
{
    if (ulFilterType != FLOW_CONTROL_FILTER || bElevenByteFlowControl) {
        return ISO15765LAYOUT_FILTER_ENTRY_SIZE;
    }
    // 26 bytes are two 13-byte entries and 30 bytes two 15-byte ones. 195 divides by both and
    // counts as 15-byte entries.
    if (ulDataSize % ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE != 0 &&
        ulDataSize % ISO15765LAYOUT_SHORT_FLOW_CONTROL_ENTRY_SIZE == 0) {
        return ISO15765LAYOUT_SHORT_FLOW_CONTROL_ENTRY_SIZE;
    }
    return ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE;
}

SISO15765FilterRecords DecodeISO15765FilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulProtocolID,
                                                 uint32_t ulExtraFlags)
{
    const bool bFlowControl = ulFilterType == FLOW_CONTROL_FILTER;
    const uint32_t ulTxFlags = ISO15765TypeFlags(pucEntry[0]) | (bFlowControl ? ulExtraFlags : 0u);
    // After the type byte: two 5-byte fields (identifier and extended address).
    const uint8_t* pucFirst = pucEntry + 1;
    const uint8_t* pucSecond = pucEntry + 1 + ISO15765RULES_ID_SIZE + 1;
    // The second field starts at offset 6. Pass and block entries also fill the third record, with
    // the same bytes as the pattern.
    SISO15765FilterRecords records = {
        FilterRecord(ulProtocolID, ulTxFlags, bFlowControl ? nullptr : pucFirst),
        FilterRecord(ulProtocolID, ulTxFlags, bFlowControl ? pucFirst : pucSecond),
        FilterRecord(ulProtocolID, ulTxFlags, pucSecond),
    };
    return records;
}

void ISO15765FlowControlEntryConfigs(const uint8_t* pucEntry, SCONFIG (&astConfigs)[ISO15765LAYOUT_ENTRY_CONFIG_COUNT])
{
    // Reads up to offset 14, so a 13-byte entry must not be passed in.
    astConfigs[0] = {ISO15765_PARAM_BS, pucEntry[11]};
    astConfigs[1] = {ISO15765_PARAM_STMIN, pucEntry[12]};
    astConfigs[2] = {ISO15765_PARAM_STMIN_TX, static_cast<uint32_t>(pucEntry[13] << 8 | pucEntry[14])};
    astConfigs[3] = {ISO15765_PARAM_WFT_MAX, ISO15765LAYOUT_ENTRY_WFT_MAX};
}

void AppendISO15765RecordHead(CReadRecord& record, const PASSTHRU_MSG& stMsg, uint8_t ucIndication,
                              const uint8_t* pucExtra, uint32_t ulExtraSize, uint8_t ucFiller)
{
    record.Append(ucIndication);
    record.Append(pucExtra, ulExtraSize);
    record.Append(ISO15765RecordType(stMsg.ulRxStatus));
    const uint8_t* pucData = stMsg.pucDataBuffer;
    // A short or missing identifier is filled up with zeros, which keeps the later fields at their
    // fixed places.
    const uint32_t ulIdSize = pucData == nullptr ? 0 : std::min<uint32_t>(stMsg.ulDataSize, ISO15765RULES_ID_SIZE);
    uint8_t aucId[ISO15765RULES_ID_SIZE] = {};
    std::copy(pucData, pucData + ulIdSize, aucId);
    record.Append(aucId, ISO15765RULES_ID_SIZE);
    // Types 0 and 1 carry the filler in the extended-address byte.
    const bool bExt = HasExtAddress(stMsg.ulRxStatus) && ulIdSize == ISO15765RULES_ID_SIZE &&
                      stMsg.ulDataSize > ISO15765RULES_ID_SIZE;
    record.Append(bExt ? pucData[ISO15765RULES_ID_SIZE] : ucFiller);
}

bool FindISO15765SingleFramePayload(const PASSTHRU_MSG& stFrame, uint32_t* pulOffset, uint32_t* pulLength)
{
    const uint32_t ulHeaderSize = ISO15765HeaderSize(stFrame.ulRxStatus);
    if (stFrame.pucDataBuffer == nullptr || stFrame.ulDataSize <= ulHeaderSize) {
        return false;
    }
    const uint32_t ulLength = stFrame.pucDataBuffer[ulHeaderSize];
    // The extended address takes one of the seven bytes, which leaves six.
    const uint32_t ulMaxLength = kSingleFrameMax - (ulHeaderSize - ISO15765RULES_ID_SIZE);
    // The earlier size test keeps the subtraction from wrapping. An 8-byte frame with a 4-byte
    // header and length 3 has 8 - 5 = 3 bytes left and passes. First and consecutive frames start
    // at 0x10 or above and fail the limit. Length 0 passes with an empty payload.
    if (ulLength > ulMaxLength || stFrame.ulDataSize - (ulHeaderSize + 1) < ulLength) {
        return false;
    }
    *pulOffset = ulHeaderSize + 1;
    *pulLength = ulLength;
    return true;
}
