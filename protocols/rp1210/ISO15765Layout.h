// The ISO 15765 message forms of this library's ISO 15765 channels (the
// CAN, fault-tolerant, single-wire and FD ones), between the client's
// layouts and the adapter's:
//   - the send layout: [prefix], type (0..4), 4-byte identifier, extended
//     address byte, payload; types 1 and 3 are 29-bit, types 2 to 4 carry an
//     extended address (for types 0 and 1 the byte is a filler and goes);
//   - filter buffers: 11-byte pass and block entries (type, mask identifier
//     and extended address, pattern identifier and extended address), 13-
//     and 15-byte flow-control entries (type, pattern, flow-control
//     identifier, and in the 15-byte form BS, STmin and STMIN_TX);
//   - the head of a read record after the time stamp and echo byte:
//     indication, the class's extra bytes (the FD bytes), type, identifier,
//     extended address or 0.
// The differences between the classes (a prefix byte, the padding flag, FD
// bytes) are arguments. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"
#include "protocols/ISO15765Rules.h"

class CReadRecord;

enum : uint32_t {
    ISO15765LAYOUT_MAX_TYPE = 4,
    // type, identifier, extended address
    ISO15765LAYOUT_SEND_HEADER_SIZE = 1 + ISO15765RULES_ID_SIZE + 1,
    ISO15765LAYOUT_FILTER_ENTRY_SIZE = 11,
    ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE = 15,
    ISO15765LAYOUT_SHORT_FLOW_CONTROL_ENTRY_SIZE = 13,
    // The transport values that a 15-byte flow-control entry sets.
    ISO15765LAYOUT_ENTRY_CONFIG_COUNT = 4,
    ISO15765LAYOUT_ENTRY_WFT_MAX = 5,
    // The type bit of an 11-byte flow-control entry (and of a send record,
    // where the build reads it there) that asks for padding.
    ISO15765LAYOUT_ENTRY_PAD_BIT = 0x80,
    // The head of a read record after time stamp and echo byte, without
    // the class's extra bytes: indication, type, identifier, extended address.
    ISO15765LAYOUT_RECORD_HEAD_SIZE = 1 + 1 + ISO15765RULES_ID_SIZE + 1,
};

// A message record with data of its own (a converted message, a filter
// record); Bind() points the record at the data after a copy or move.
struct SISO15765OwnedMsg {
    PASSTHRU_MSG stMsg;
    std::vector<uint8_t> vecData;

    void Bind()
    {
        stMsg.pucDataBuffer = vecData.empty() ? nullptr : vecData.data();
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// The transmit flags of a type byte: CAN_29BIT_ID for types 1 and 3,
// ISO15765_ADDR_TYPE for types 2 to 4.
uint32_t ISO15765TypeFlags(uint8_t ucType);
// The type byte of a receive status (the inverse of ISO15765TypeFlags).
uint8_t ISO15765RecordType(uint32_t ulRxStatus);

// The adapter's message of a record in the send layout whose type byte
// stands at ulPrefixSize: [identifier, (extended address), payload], with
// the type's flags in place of the client's transmit flags; the type is read
// without ISO15765LAYOUT_ENTRY_PAD_BIT. The caller has checked that the
// record holds the prefix and the send header and that the type is at most
// ISO15765LAYOUT_MAX_TYPE.
SISO15765OwnedMsg ConvertISO15765SendLayout(const PASSTHRU_MSG& stMsg, uint32_t ulPrefixSize);
SISO15765OwnedMsg CopyISO15765Msg(const PASSTHRU_MSG& stMsg);

// The flow-control record splitter: the entry size of a filter buffer of
// ulDataSize bytes. 11 for pass and block entries, and for every entry with
// bElevenByteFlowControl; for flow-control entries 13 when the buffer holds
// 13 bytes or another multiple of 13 that is no multiple of 15, else 15.
uint32_t ISO15765FilterEntrySize(uint32_t ulFilterType, uint32_t ulDataSize, bool bElevenByteFlowControl = false);
// Runs fnEntry(pucEntry, ulEntrySize) for each whole entry of the buffer, in
// order, up to the first that does not answer STATUS_NOERROR (whose answer
// it gives); bytes after the last whole entry are never read.
template <class TFnEntry>
uint32_t ForEachISO15765FilterEntry(uint32_t ulFilterType, const uint8_t* pucData, uint32_t ulDataSize,
                                    bool bElevenByteFlowControl, TFnEntry fnEntry)
{
    const uint32_t ulEntrySize = ISO15765FilterEntrySize(ulFilterType, ulDataSize, bElevenByteFlowControl);
    for (uint32_t ulOffset = 0; ulDataSize - ulOffset >= ulEntrySize; ulOffset += ulEntrySize) {
        const uint32_t ulResult = fnEntry(pucData + ulOffset, ulEntrySize);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}
// The same with the RP1210 library's entry sizes.
template <class TFnEntry>
uint32_t ForEachISO15765FilterEntry(uint32_t ulFilterType, const uint8_t* pucData, uint32_t ulDataSize,
                                    TFnEntry fnEntry)
{
    return ForEachISO15765FilterEntry(ulFilterType, pucData, ulDataSize, false, fnEntry);
}

// The three records of one filter entry, for the channel's id (flow
// control) or its raw CAN id (pass and block): mask, pattern and flow-control
// message with the entry type's flags, plus ulExtraFlags on flow-control
// records (the padding flag where the class sends padded). A pass or block
// entry gives mask and pattern from its bytes; a flow-control entry gives an
// all-FF mask, the pattern and the flow-control identifier.
struct SISO15765FilterRecords {
    SISO15765OwnedMsg mask;
    SISO15765OwnedMsg pattern;
    SISO15765OwnedMsg flowControl;
};
SISO15765FilterRecords DecodeISO15765FilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulProtocolID,
                                                 uint32_t ulExtraFlags);
// The SET_CONFIG pairs of a 15-byte flow-control entry: BS, STmin, STMIN_TX
// (as given, most significant byte first) and ISO15765_WFT_MAX 5.
void ISO15765FlowControlEntryConfigs(const uint8_t* pucEntry, SCONFIG (&astConfigs)[ISO15765LAYOUT_ENTRY_CONFIG_COUNT]);

// Appends the head of a read record for a message of the adapter's form
// [identifier, (extended address), ...] with its receive status: the
// indication, ulExtraSize bytes of pucExtra (the FD bytes), type,
// identifier, and the extended address or ucFiller.
void AppendISO15765RecordHead(CReadRecord& record, const PASSTHRU_MSG& stMsg, uint8_t ucIndication,
                              const uint8_t* pucExtra = nullptr, uint32_t ulExtraSize = 0, uint8_t ucFiller = 0);

// The payload of a raw single frame of the adapter's form (identifier,
// extended address when the status says so, length byte, payload): true
// with *pulOffset and *pulLength for a length within the frame and the
// single-frame limit of its addressing, else false.
bool FindISO15765SingleFramePayload(const PASSTHRU_MSG& stFrame, uint32_t* pulOffset, uint32_t* pulLength);
