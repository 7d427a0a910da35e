// The broadcast-list commands of RP1210_SendCommand (20 to 23, 33, 41, 42): a
// client's periodic messages, added, viewed, removed, destroyed and counted
// by the sub-command in byte 0.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/J2534Defs.h"
#include "common/PeriodicSlots.h"
#include "common/rp1210/PeriodicMsg.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/CommandTable.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"

namespace {

enum : uint8_t {
    BROADCAST_ADD = 1,
    BROADCAST_VIEW = 2,
    BROADCAST_DESTROY = 3,
    BROADCAST_REMOVE = 4,
    BROADCAST_LENGTH = 5,
    BROADCAST_FAILED = 255,  // byte 0 of an add that failed
    BROADCAST_NO_ENTRY = 1,  // byte 0 of a view or remove of an empty entry; of every remove
};

enum : int16_t {
    CMD_CAN_BROADCAST = 21,
    CMD_J1939_BROADCAST = 22,
    CMD_ISO15765_BROADCAST = 33,
};

enum : size_t {
    BROADCAST_HEADER = 5,  // sub-command, interval (2), length (2)
    BROADCAST_INDEX_SIZE = 2,
    BROADCAST_COUNT_SIZE = 1,
    // Room behind an added message for the channel's conversion in place.
    BROADCAST_CONVERSION_ROOM = 50,
    // The longest message a view gives back: a type byte, the stored bytes,
    // and the ISO 15765 extended-address byte that the stored form of types
    // 0 and 1 drops.
    BROADCAST_VIEW_MAX_MESSAGE = 1 + PERIODIC_MAX_DATA + 1,
};

// Byte 0 of the caller's bytes.
void SetResultByte(SCommandCall& stCall, uint32_t ulValue)
{
    stCall.pucBytes[0] = static_cast<uint8_t>(ulValue);
}

uint16_t LittleEndian16(const uint8_t* pucBytes)
{
    return static_cast<uint16_t>(pucBytes[0] | (pucBytes[1] << 8));
}

void PutLittleEndian16(uint8_t* pucBytes, size_t nValue)
{
    pucBytes[0] = static_cast<uint8_t>(nValue & 0xFF);
    pucBytes[1] = static_cast<uint8_t>((nValue >> 8) & 0xFF);
}

int16_t Add(SCommandCall& stCall)
{
    const size_t nSize = static_cast<size_t>(stCall.nSize);
    if (nSize < BROADCAST_HEADER) {
        SetResultByte(stCall, BROADCAST_FAILED);
        return ERR_INVALID_COMMAND;
    }
    const uint32_t ulInterval = LittleEndian16(stCall.pucBytes + 1);
    const size_t nLength = LittleEndian16(stCall.pucBytes + 3);
    if (nSize != nLength + BROADCAST_HEADER) {
        SetResultByte(stCall, BROADCAST_FAILED);
        return ERR_INVALID_COMMAND;
    }
    // The channel converts the message in place, and a converted message
    // may be longer than the caller's: it works on a copy of our own.
    std::vector<uint8_t> vecMessage(nLength + BROADCAST_CONVERSION_ROOM, 0);
    std::copy(stCall.pucBytes + BROADCAST_HEADER, stCall.pucBytes + nSize, vecMessage.begin());
    PASSTHRU_MSG stMsg = {};
    stMsg.ulProtocolID = stCall.ulProtocolID;
    stMsg.ulDataSize = static_cast<uint32_t>(nLength);
    stMsg.pucDataBuffer = vecMessage.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecMessage.size());
    uint32_t ulMsgID = BROADCAST_FAILED;
    const uint32_t ulStatus = stCall.pChannel->vStartPeriodicMsg(&stMsg, &ulMsgID, ulInterval);
    if (ulStatus != STATUS_NOERROR) {
        SetResultByte(stCall, BROADCAST_FAILED);
        return CommandCode(ulStatus);
    }
    SetResultByte(stCall, ulMsgID);
    return RP1210_NO_ERRORS;
}

// The stored message in the client's send layout; its length.
size_t ClientLayout(const SCommandCall& stCall, const PASSTHRU_MSG& stMsg, uint8_t* pucOut)
{
    const uint8_t* pucData = stMsg.pucDataBuffer;
    const size_t nData = std::min<size_t>(stMsg.ulDataSize, PERIODIC_MAX_DATA);
    const bool b29Bit = (stMsg.ulTxFlags & CAN_29BIT_ID) != 0;
    if (IsClientInGroups(COMMAND_CLIENTS_ISO15765, stCall.ulProtocolID)) {
        // Type, identifier, extended address, payload.
        const bool bExtended = (stMsg.ulTxFlags & ISO15765_EXT_ADDR) != 0;
        pucOut[0] = static_cast<uint8_t>((b29Bit ? 1 : 0) + (bExtended ? 2 : 0));
        if (bExtended || nData < 4) {
            std::memcpy(pucOut + 1, pucData, nData);
            return 1 + nData;
        }
        std::memcpy(pucOut + 1, pucData, 4);
        pucOut[5] = 0;
        std::memcpy(pucOut + 6, pucData + 4, nData - 4);
        return 2 + nData;
    }
    // The CAN form: type, identifier of 4 or 2 bytes, data.
    pucOut[0] = b29Bit ? 1 : 0;
    if (b29Bit || nData < 2) {
        std::memcpy(pucOut + 1, pucData, nData);
        return 1 + nData;
    }
    std::memcpy(pucOut + 1, pucData + 2, nData - 2);
    return nData - 1;
}

const PASSTHRU_MSG* Entry(const SCommandCall& stCall, uint32_t ulIndex)
{
    const CPeriodicMsg* pTable = stCall.pChannel->GetPeriodicMsg();
    return pTable != nullptr ? pTable->GetMsg(ulIndex) : nullptr;
}

int16_t View(SCommandCall& stCall)
{
    const uint32_t ulIndex = stCall.pucBytes[1];
    const PASSTHRU_MSG* pMsg = Entry(stCall, ulIndex);
    if (pMsg == nullptr) {
        SetResultByte(stCall, BROADCAST_NO_ENTRY);
        return ERR_INVALID_COMMAND;
    }
    uint8_t aucView[BROADCAST_HEADER + BROADCAST_VIEW_MAX_MESSAGE] = {};
    const size_t nMessage = ClientLayout(stCall, *pMsg, aucView + BROADCAST_HEADER);
    aucView[0] = 0;
    PutLittleEndian16(aucView + 1, stCall.pChannel->GetPeriodicMsg()->GetInterval(ulIndex));
    PutLittleEndian16(aucView + 3, nMessage);
    // Written whole, whatever size the caller declared (2, by the layout
    // of the request): the caller's buffer must hold the view.
    std::memcpy(stCall.pucBytes, aucView, BROADCAST_HEADER + nMessage);
    return RP1210_NO_ERRORS;
}

int16_t Remove(SCommandCall& stCall)
{
    const uint32_t ulIndex = stCall.pucBytes[1];
    const bool bHeld = Entry(stCall, ulIndex) != nullptr;
    SetResultByte(stCall, BROADCAST_NO_ENTRY);
    if (!bHeld) {
        return ERR_INVALID_COMMAND;
    }
    return CommandCode(stCall.pChannel->vStopPeriodicMsg(ulIndex));
}

uint32_t UsedEntries(const SCommandCall& stCall)
{
    const CPeriodicMsg* pTable = stCall.pChannel->GetPeriodicMsg();
    return pTable != nullptr ? pTable->GetUsedCount() : 0;
}

}  // namespace

int16_t CmdBroadcast(SCommandCall& stCall)
{
    // The CAN, J1939 and ISO 15765 lists serve a client once the adapter
    // knows its channel's rate.
    const int16_t nCommand = stCall.nCommand;
    const bool bNeedsRate =
        nCommand == CMD_CAN_BROADCAST || nCommand == CMD_J1939_BROADCAST || nCommand == CMD_ISO15765_BROADCAST;
    if (bNeedsRate && RateNotKnown(stCall)) {
        return ERR_INVALID_CLIENT_ID;
    }
    const size_t nSize = static_cast<size_t>(stCall.nSize);
    switch (stCall.pucBytes[0]) {
    case BROADCAST_ADD:
        return Add(stCall);
    case BROADCAST_VIEW:
        if (nSize != BROADCAST_INDEX_SIZE) {
            return ERR_INVALID_COMMAND;
        }
        return View(stCall);
    case BROADCAST_REMOVE:
        if (nSize != BROADCAST_INDEX_SIZE) {
            return ERR_INVALID_COMMAND;
        }
        return Remove(stCall);
    case BROADCAST_DESTROY:
        if (nSize != BROADCAST_COUNT_SIZE) {
            return ERR_INVALID_COMMAND;
        }
        SetResultByte(stCall, UsedEntries(stCall));
        stCall.pChannel->DestroyPeriodicMsg();
        return RP1210_NO_ERRORS;
    case BROADCAST_LENGTH:
        if (nSize != BROADCAST_COUNT_SIZE) {
            return ERR_INVALID_COMMAND;
        }
        SetResultByte(stCall, UsedEntries(stCall));
        return RP1210_NO_ERRORS;
    default:
        return ERR_INVALID_COMMAND;
    }
}
