// The RP1210 build's receive events: the shared layouts and the J1939 FD record.
#include "device/rp1210/Rp1210RxLayouts.h"

#include <cstring>

#include "common/J2534Defs.h"
#include "device/XRB_Protocol.h"

namespace {

constexpr uint32_t kJ1939FdFirst = 0x10001;
constexpr uint32_t kJ1939FdLast = 0x10003;

// J1939 FD record: [2] flags, [3..6] length N, then from offset 7 the first
// N + 6 data bytes, the time stamp and the remaining data bytes. An address
// indication: the address, its NAME, and the time stamp at N + 7.
constexpr size_t kFdFlags = 2;
// Four big-endian bytes at offsets 3 to 6, so kFdData at 7 follows them directly.
constexpr size_t kFdLength = 3;
constexpr size_t kFdData = 7;
// With N = 8 the head is 14 bytes at offsets 7 to 20, the time stamp sits at 21 to 24 and the tail
// starts at 25.
constexpr uint64_t kFdHeadBytes = 6;     // data bytes before the time stamp besides the N
constexpr uint64_t kFdMessageRoom = 17;  // N + 17: the smallest message record
// The 7 bytes before the data plus the 4 of the time stamp; the N data bytes lie between them.
constexpr uint64_t kFdIndicationRoom = 11;
constexpr size_t kTimeStampSize = 4;
constexpr size_t kNameSize = 8;

constexpr uint32_t k29BitId = 0x100;
constexpr uint32_t kCanFdBrs = 0x80000;
constexpr uint32_t kCanFdFormat = 0x100000;
constexpr uint32_t kJ1939ClaimedRx = 0x10000;
constexpr uint32_t kJ1939LostRx = 0x20000;

// Maps the flag byte to receive status bits, e.g. 0x06 to 0x100100. Bit 0x01 is not mapped here,
// because DecodeJ1939Fd turns it into bConfirmation.
uint32_t FdStatus(uint8_t ucFlags)
{
    uint32_t ulRx = 0;
    ulRx |= (ucFlags & 0x02) != 0 ? kCanFdFormat : 0;
    ulRx |= (ucFlags & 0x04) != 0 ? k29BitId : 0;
    ulRx |= (ucFlags & 0x08) != 0 ? kCanFdBrs : 0;
    ulRx |= (ucFlags & 0x10) != 0 ? kJ1939ClaimedRx : 0;
    ulRx |= (ucFlags & 0x20) != 0 ? kJ1939LostRx : 0;
    return ulRx;
}

bool DecodeJ1939Fd(uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength, const FnRp1210RxRecord& fnRecord)
{
    if (usLength < kFdData) {
        return false;
    }
    const uint8_t ucFlags = pData[kFdFlags];
    // Kept in 64 bits so that adding the room constants to a length near 0xFFFFFFFF cannot wrap
    // and slip past the bounds below.
    const uint64_t ullN = XRB_GetBE32(pData + kFdLength);
    SRP1210_RX_RECORD record;
    SRX_MESSAGE& message = record.message;
    PASSTHRU_MSG& msg = message.stMsg;
    msg.ulProtocolID = ulProtocolID;
    msg.ulRxStatus = FdStatus(ucFlags);
    message.bConfirmation = (ucFlags & 0x01) != 0;
    message.pData = pData + kFdData;
    // Either address bit selects the indication form; when both are set, the claim wins.
    if ((ucFlags & 0x30) != 0) {
        // The address and its NAME; handed on as the address alone.
        if (ullN + kFdIndicationRoom > usLength || usLength < kFdData + 1 + kNameSize) {
            return false;
        }
        message.ucIndication = (ucFlags & 0x10) != 0 ? J1939_ADDRESS_CLAIMED : J1939_ADDRESS_LOST;
        message.ucAddress = pData[kFdData];
        message.pName = pData + kFdData + 1;
        msg.ulTimeStamp = XRB_GetBE32(pData + kFdData + ullN);
        // The size covers the address alone, so CopyRecordData copies one byte; the NAME is
        // reachable only through pName, which points into the event.
        msg.ulDataSize = 1;
        msg.ulExtraDataIndex = 0;
        fnRecord(record);
        return true;
    }
    if (ullN + kFdMessageRoom > usLength) {
        return false;
    }
    const size_t nHead = static_cast<size_t>(ullN + kFdHeadBytes);
    msg.ulTimeStamp = XRB_GetBE32(pData + kFdData + nHead);
    // What remains after the 7 leading bytes and the time stamp. A 30-byte event with N = 8 has 19
    // data bytes: 14 in the head and 5 in the tail.
    msg.ulDataSize = static_cast<uint32_t>(usLength - kFdData - kTimeStampSize);
    msg.ulExtraDataIndex = static_cast<uint32_t>(nHead);
    record.pTail = pData + kFdData + nHead + kTimeStampSize;
    // Cannot go below zero: the check of N + 17 guarantees at least N + 6 data bytes.
    record.ulTailSize = static_cast<uint32_t>(msg.ulDataSize - nHead);
    fnRecord(record);
    return true;
}

}  // namespace

bool IsJ1939FdProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID >= kJ1939FdFirst && ulProtocolID <= kJ1939FdLast;
}

bool DecodeRp1210RxEvent(uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength,
                         const FnRp1210RxRecord& fnRecord)
{
    if (usLength != 0 && pData == nullptr) {
        return false;
    }
    if (IsJ1939FdProtocol(ulProtocolID)) {
        // An empty event is accepted without handing on a record.
        return usLength == 0 || DecodeJ1939Fd(ulProtocolID, pData, usLength, fnRecord);
    }
    return DecodeRxEvent(
        ulProtocolID, pData, usLength,
        [&fnRecord](const SRX_MESSAGE& message) {
            // The shared layouts keep their data in one piece, so the tail stays null and empty.
            // The record lives only for the callback, which must copy what it wants to keep.
            SRP1210_RX_RECORD record;
            record.message = message;
            fnRecord(record);
        },
        ERxBounds::UpToBadRecord);
}

bool IsDeliveredRecord(const SRP1210_RX_RECORD& record)
{
    return !record.message.bConfirmation || (record.message.stMsg.ulRxStatus & TX_MSG_TYPE) != 0;
}

void CopyRecordData(const SRP1210_RX_RECORD& record, uint8_t* pOut)
{
    const uint32_t ulSize = record.message.stMsg.ulDataSize;
    const uint32_t ulHead = ulSize - record.ulTailSize;
    // An empty piece is skipped because memcpy must not be given a null pointer, even for zero
    // bytes.
    if (ulHead != 0) {
        std::memcpy(pOut, record.message.pData, ulHead);
    }
    if (record.ulTailSize != 0) {
        std::memcpy(pOut + ulHead, record.pTail, record.ulTailSize);
    }
}
