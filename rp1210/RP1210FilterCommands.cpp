// The filter commands of RP1210_SendCommand: the message filters of each
// client group, pass all and discard all, the filter type, and ISO 15765 flow
// control.
#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/CommandTable.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"

namespace {

const char* const kSource = "RP1210Main";
const char* const kFunction = "RP1210_SendCommand()";

enum : int16_t {
    CMD_J1939_FILTERS = 4,
    CMD_CAN_FILTERS = 5,
    CMD_J1708_FILTERS = 7,
    CMD_J1850_FILTERS = 8,
    CMD_ISO15765_FILTERS = 9,
    CMD_J1708_FILTER_TYPE = 24,
    CMD_J1850_FILTER_TYPE = 30,
};

// The pass filter of Set_All_Filters_States_to_Pass: a zero pattern and a
// zero mask but for one byte, by client group.
struct SPassAllShape {
    uint32_t ulClients;
    uint16_t usSize;
    int16_t nOneByte;  // the mask byte that is 1, or -1
};

const SPassAllShape g_PassAllShapes[] = {
    {COMMAND_CLIENTS_CAN, 18, 9},  // an 11-bit and a 29-bit record
    {COMMAND_CLIENTS_J1939FD, 16, 8}, {COMMAND_CLIENTS_J1939, 7, -1},
    {COMMAND_CLIENTS_J1850, 6, -1},   {COMMAND_CLIENTS_J1708 | COMMAND_CLIENTS_KLINE, 1, -1},
};

enum : size_t {
    J1939_MAILBOX_RECORD = 10,  // a pattern and a mask of the adapter's five J1939 header bytes
};

// The kind a filter command installs: a pass filter for an inclusive
// client, the mailbox filter commands' too (the adapter and the receive path
// let through what a pass filter names); exclusive for an exclusive client.
uint32_t FilterKind(const SCommandCall& stCall)
{
    const uint32_t ulExclusive = EXCLUSIVE_FILTER;
    return stCall.pChannel->GetFilterType() == 1 ? ulExclusive : static_cast<uint32_t>(COMMAND_PASS_FILTER);
}

// Hands the filter id to the caller who asked for it; an exclusive filter's
// id is not handed out.
void HandOutFilterID(const SCommandCall& stCall, uint32_t ulKind, uint32_t ulFilterID)
{
    if (stCall.pulFilterID != nullptr && ulKind != EXCLUSIVE_FILTER) {
        *stCall.pulFilterID = ulFilterID;
    }
}

PASSTHRU_MSG FilterMessage(uint32_t ulProtocolID, std::vector<uint8_t>& vecBytes)
{
    PASSTHRU_MSG stMsg = {};
    stMsg.ulProtocolID = ulProtocolID;
    stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
    stMsg.pucDataBuffer = vecBytes.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBytes.size());
    return stMsg;
}

// Clears the channel's filters; RP1210_NO_ERRORS or the failure's code.
int16_t ClearFilters(const SCommandCall& stCall)
{
    return CommandCode(ChannelIoctl(stCall.pChannel, CLEAR_MSG_FILTERS));
}

}  // namespace

int16_t CmdMessageFilter(SCommandCall& stCall)
{
    const int16_t nCommand = stCall.nCommand;
    const bool bNeedsRate =
        nCommand == CMD_J1939_FILTERS || nCommand == CMD_CAN_FILTERS || nCommand == CMD_ISO15765_FILTERS;
    if (bNeedsRate && RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    CProtocolBase* pChannel = stCall.pChannel;
    // Every filter command but the ISO 15765 one replaces a pass-all filter.
    if (nCommand != CMD_ISO15765_FILTERS && pChannel->IsPassAll()) {
        const int16_t nClear = ClearFilters(stCall);
        if (nClear != RP1210_NO_ERRORS) {
            return nClear;
        }
    }
    const size_t nSize = static_cast<size_t>(stCall.nSize);
    std::vector<uint8_t> vecPattern(stCall.pucBytes, stCall.pucBytes + nSize);
    // The J1708 filter's bytes are its MID list: each is compared whole.
    std::vector<uint8_t> vecMask = nCommand == CMD_J1708_FILTERS ? std::vector<uint8_t>(nSize, 0xFF) : vecPattern;
    const uint32_t ulProtocolID =
        nCommand == CMD_ISO15765_FILTERS ? CANCounterpartOf(stCall.eSet, stCall.ulProtocolID) : stCall.ulProtocolID;
    const PASSTHRU_MSG stMask = FilterMessage(ulProtocolID, vecMask);
    const PASSTHRU_MSG stPattern = FilterMessage(ulProtocolID, vecPattern);
    uint32_t ulFilterID = 0;
    const uint32_t ulKind = FilterKind(stCall);
    const uint32_t ulStatus = pChannel->vStartMsgFilter(ulKind, &stMask, &stPattern, nullptr, &ulFilterID);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    HandOutFilterID(stCall, ulKind, ulFilterID);
    pChannel->SetPassAll(false);
    return RP1210_NO_ERRORS;
}

int16_t CmdHalvesFilter(SCommandCall& stCall)
{
    CProtocolBase* pChannel = stCall.pChannel;
    if (pChannel->IsPassAll()) {
        const int16_t nClear = ClearFilters(stCall);
        if (nClear != RP1210_NO_ERRORS) {
            return nClear;
        }
    }
    // A J1939 client's bytes are 10-byte records, each one filter on the
    // five header bytes of the adapter's J1939 messages (29-bit identifiers);
    // the other clients' bytes are one filter on the leading message bytes.
    const bool bJ1939 = IsClientInGroups(COMMAND_CLIENTS_J1939, stCall.ulProtocolID);
    const size_t nSize = static_cast<size_t>(stCall.nSize);
    const size_t nRecord = bJ1939 ? static_cast<size_t>(J1939_MAILBOX_RECORD) : nSize;
    const size_t nHalf = nRecord / 2;
    const uint32_t ulKind = FilterKind(stCall);
    for (size_t nOffset = 0; nOffset + nRecord <= nSize; nOffset += nRecord) {
        // The record names the pattern first, then its mask.
        const uint8_t* pucRecord = stCall.pucBytes + nOffset;
        std::vector<uint8_t> vecPattern(pucRecord, pucRecord + nHalf);
        std::vector<uint8_t> vecMask(pucRecord + nHalf, pucRecord + nRecord);
        PASSTHRU_MSG stMask = FilterMessage(stCall.ulProtocolID, vecMask);
        PASSTHRU_MSG stPattern = FilterMessage(stCall.ulProtocolID, vecPattern);
        if (bJ1939) {
            stMask.ulTxFlags = CAN_29BIT_ID;
            stPattern.ulTxFlags = CAN_29BIT_ID;
        }
        uint32_t ulFilterID = 0;
        const uint32_t ulStatus = pChannel->vStartAdapterFormFilter(ulKind, &stMask, &stPattern, &ulFilterID);
        if (ulStatus != STATUS_NOERROR) {
            return CommandCode(ulStatus);
        }
        HandOutFilterID(stCall, ulKind, ulFilterID);
    }
    pChannel->SetPassAll(false);
    return RP1210_NO_ERRORS;
}

int16_t CmdRemoveFilter(SCommandCall& stCall)
{
    return CommandCode(stCall.pChannel->vStopMsgFilter(stCall.pucBytes[0]));
}

int16_t CmdPassAll(SCommandCall& stCall)
{
    const uint32_t ulProtocolID = stCall.ulProtocolID;
    if (IsClientInGroups(COMMAND_CLIENTS_ISO15765, ulProtocolID) ||
        (IsClientInGroups(COMMAND_CLIENTS_CAN_BUS, ulProtocolID) && RateNotKnown(stCall))) {
        return RP1210_NO_ERRORS;
    }
    CProtocolBase* pChannel = stCall.pChannel;
    // The mailbox set installs the pass filter afresh each time.
    if (stCall.eSet == RP1210_COMMAND_SET::Application && pChannel->IsPassAll()) {
        LogMainTrace(kSource, kFunction, TRACE_COMMENT, "Pass All Filter alreay set, returned 0x%02X",
                     static_cast<unsigned>(RP1210_NO_ERRORS));
        stCall.bReturnedLine = false;
        return RP1210_NO_ERRORS;
    }
    const SPassAllShape* pShape = nullptr;
    for (const SPassAllShape& stShape : g_PassAllShapes) {
        if (IsClientInGroups(stShape.ulClients, ulProtocolID)) {
            pShape = &stShape;
            break;
        }
    }
    if (pShape == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    const int16_t nClear = ClearFilters(stCall);
    if (nClear != RP1210_NO_ERRORS) {
        return nClear;
    }
    std::vector<uint8_t> vecMask(pShape->usSize, 0);
    std::vector<uint8_t> vecPattern(pShape->usSize, 0);
    if (pShape->nOneByte >= 0) {
        vecMask[static_cast<size_t>(pShape->nOneByte)] = 1;
    }
    const PASSTHRU_MSG stMask = FilterMessage(ulProtocolID, vecMask);
    const PASSTHRU_MSG stPattern = FilterMessage(ulProtocolID, vecPattern);
    uint32_t ulFilterID = 0;
    const uint32_t ulStatus = pChannel->vStartMsgFilter(COMMAND_PASS_FILTER, &stMask, &stPattern, nullptr, &ulFilterID);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    HandOutFilterID(stCall, COMMAND_PASS_FILTER, ulFilterID);
    pChannel->SetPassAll(true);
    return RP1210_NO_ERRORS;
}

int16_t CmdDiscardAll(SCommandCall& stCall)
{
    const uint32_t ulProtocolID = stCall.ulProtocolID;
    if (IsClientInGroups(COMMAND_CLIENTS_CAN_BUS, ulProtocolID) && RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    // The ISO 15765 classes stop their filters when mixed format is set.
    const uint32_t ulStatus = IsClientInGroups(COMMAND_CLIENTS_ISO15765, ulProtocolID)
                                  ? SetChannelConfig(stCall.pChannel, COMMAND_PARAM_CAN_MIXED_FORMAT, 1)
                                  : ChannelIoctl(stCall.pChannel, CLEAR_MSG_FILTERS);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    stCall.pChannel->SetPassAll(false);
    return RP1210_NO_ERRORS;
}

int16_t CmdFilterType(SCommandCall& stCall)
{
    const int nType = OnOffByte(stCall);
    if (nType < 0) {
        return ERR_INVALID_COMMAND;
    }
    // The J1939, CAN and ISO 15765 forms wait for a known rate.
    const bool bNeedsRate = stCall.nCommand != CMD_J1708_FILTER_TYPE && stCall.nCommand != CMD_J1850_FILTER_TYPE;
    if (bNeedsRate && RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    const int16_t nClear = ClearFilters(stCall);
    if (nClear != RP1210_NO_ERRORS) {
        return nClear;
    }
    stCall.pChannel->SetFilterType(static_cast<uint32_t>(nType));
    stCall.pChannel->SetPassAll(false);
    return RP1210_NO_ERRORS;
}

int16_t CmdFlowControl(SCommandCall& stCall)
{
    if (RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    // The channel reads the entries from each of the three messages.
    std::vector<uint8_t> vecMask(stCall.pucBytes, stCall.pucBytes + stCall.nSize);
    std::vector<uint8_t> vecPattern = vecMask;
    std::vector<uint8_t> vecFlowControl = vecMask;
    const PASSTHRU_MSG stMask = FilterMessage(stCall.ulProtocolID, vecMask);
    const PASSTHRU_MSG stPattern = FilterMessage(stCall.ulProtocolID, vecPattern);
    const PASSTHRU_MSG stFlowControl = FilterMessage(stCall.ulProtocolID, vecFlowControl);
    uint32_t ulFilterID = 0;
    const uint32_t ulStatus =
        stCall.pChannel->vStartMsgFilter(COMMAND_FLOW_CONTROL_FILTER, &stMask, &stPattern, &stFlowControl, &ulFilterID);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    HandOutFilterID(stCall, COMMAND_FLOW_CONTROL_FILTER, ulFilterID);
    return RP1210_NO_ERRORS;
}

int16_t CmdClearFlowControl(SCommandCall& stCall)
{
    if (RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    return CommandCode(ChannelIoctl(stCall.pChannel, COMMAND_IOCTL_STOP_FLOW_CONTROL));
}
