// The receive-mailbox exports: UpdateReceiveMailBox, UpdateReceiveMailBoxExt
// and ReceiveMailBox.
#include <cstring>
#include <mutex>

#include "mailbox/Mailbridge.h"
#include "mailbox/ReceiveFilters.h"
#include "mailbox/ReceiveLayouts.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

enum : uint8_t {
    UPDATE_EXTENDED_POINTER = 0x80,
    UPDATE_DATA_COUNT = 0x20,
    UPDATE_MASK = 0x10,
    UPDATE_IDENTIFIER = 0x02,
};

enum : uint32_t {
    READ_BUFFER_SIZE = 2048,
    NO_SLOT = 0xFFFFFFFFu,
};

// Where a handed-out copy lives: its protocol and slot; ulSlot NO_SLOT when
// the handle is none the wrapper handed out.
struct SMbxFound {
    uint8_t ucProtocol = 0;
    uint32_t ulSlot = NO_SLOT;
};

// Looks the handle up among the receive copies of every protocol, under the
// table lock; the handle itself is never read.
template <typename TRecord, typename FnSlots>
SMbxFound FindReceiveCopy(const TRecord* pHandle, FnSlots fnSlots)
{
    SMbxFound found;
    for (uint32_t ulProtocol = 0; ulProtocol < MBX_PROTOCOL_COUNT; ++ulProtocol) {
        const auto* pSlots = fnSlots(static_cast<uint8_t>(ulProtocol));
        for (uint32_t ulSlot = 0; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
            if (pSlots[ulSlot].pRecord && pSlots[ulSlot].pHandedOut.get() == pHandle) {
                found.ucProtocol = static_cast<uint8_t>(ulProtocol);
                found.ulSlot = ulSlot;
                return found;
            }
        }
    }
    return found;
}

bool IsJ1939Link(const SMbxDataLink& link)
{
    return std::strcmp(link.szFamily, "J1939") == 0;
}

// The export's closing line; the status.
int32_t CloseUpdate(const char* pszName, uint16_t wHandle, const SMbxFound& found, int32_t lStatus)
{
    MbxLog(MbxStatusLevel(lStatus), "%s - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n", pszName, wHandle,
           found.ulSlot == NO_SLOT ? 0u : found.ulSlot, found.ucProtocol, lStatus);
    return lStatus;
}

// What an update needs of the tables, taken under the table lock.
template <typename TRecord>
struct SUpdateTarget {
    int16_t nClientID = kMbxNoClient;
    bool bJ1939 = false;
    uint32_t ulFilterID = 0;
    const TRecord* pTableRecord = nullptr;  // to find the mailbox again afterwards
};

// The update's fields of the caller's copy applied to a copy of the table
// record, logged at level 4: the flags both forms share, then each form's.
template <typename TRecord>
void ApplyCommonFlags(const char* pszName, uint8_t ucFlags, const TRecord& stCopy, TRecord& stRecord)
{
    if ((ucFlags & UPDATE_EXTENDED_POINTER) != 0) {
        stRecord.bExtendedPtrMode = stCopy.bExtendedPtrMode;
        stRecord.wExtendedOffset = stCopy.wExtendedOffset;
        MbxLog(TRACE_DATA, "%s - bExtendedPtrMode %d wExtendedOffset 0x%x\n", pszName, stRecord.bExtendedPtrMode,
               stRecord.wExtendedOffset);
    }
    if ((ucFlags & UPDATE_DATA_COUNT) != 0) {
        stRecord.wDataCount = stCopy.wDataCount;
        MbxLog(TRACE_DATA, "%s - wDataCount 0x%x\n", pszName, stRecord.wDataCount);
    }
}

void ApplyFlags(const char* pszName, uint8_t ucProtocol, uint8_t ucFlags, const MailboxRecord& stCopy,
                MailboxRecord& stRecord)
{
    ApplyCommonFlags(pszName, ucFlags, stCopy, stRecord);
    const bool bJ1708 = ucProtocol == MBX_PROTOCOL_J1708;
    if ((ucFlags & UPDATE_IDENTIFIER) != 0) {
        if (bJ1708) {
            stRecord.bMID = stCopy.bMID;
            stRecord.bPID = stCopy.bPID;
            MbxLog(TRACE_DATA, "%s - bMID 0x%x bPID 0x%x\n", pszName, stRecord.bMID, stRecord.bPID);
        } else {
            stRecord.bBitIdentSize = stCopy.bBitIdentSize;
            stRecord.dwMailBoxIdent = stCopy.dwMailBoxIdent;
            MbxLog(TRACE_DATA, "%s - bBitIdentSize %d dwMailBoxIdent 0x%x\n", pszName, stRecord.bBitIdentSize,
                   stRecord.dwMailBoxIdent);
        }
    }
    if ((ucFlags & UPDATE_MASK) != 0) {
        if (bJ1708) {
            stRecord.bMIDMask = stCopy.bMIDMask;
            stRecord.bPIDMask = stCopy.bPIDMask;
            MbxLog(TRACE_DATA, "%s - bMIDMask 0x%x bPIDMask 0x%x\n", pszName, stRecord.bMIDMask, stRecord.bPIDMask);
        } else {
            stRecord.dwMailBoxIdentMask = stCopy.dwMailBoxIdentMask;
            MbxLog(TRACE_DATA, "%s - dwMailBoxIdentMask 0x%x\n", pszName, stRecord.dwMailBoxIdentMask);
        }
    }
}

void ApplyFlags(const char* pszName, uint8_t ucProtocol, uint8_t ucFlags, const MailboxRecordExt& stCopy,
                MailboxRecordExt& stRecord)
{
    ApplyCommonFlags(pszName, ucFlags, stCopy, stRecord);
    if ((ucFlags & UPDATE_IDENTIFIER) != 0) {
        stRecord.bIdentSize = stCopy.bIdentSize;
        stRecord.dwMailBoxIdent = stCopy.dwMailBoxIdent;
        if (ucProtocol == MBX_PROTOCOL_ISO14230 || ucProtocol == MBX_PROTOCOL_ISO9141) {
            MbxLog(TRACE_DATA, "%s - bIdentSize %d dwMailBoxIdent 0x%x\n", pszName, stRecord.bIdentSize,
                   stRecord.dwMailBoxIdent);
        } else {
            stRecord.dwFCIdent = stCopy.dwFCIdent;
            MbxLog(TRACE_DATA, "%s - bIdentSize %d dwMailBoxIdent 0x%x dwFCIdent 0x%x\n", pszName, stRecord.bIdentSize,
                   stRecord.dwMailBoxIdent, stRecord.dwFCIdent);
        }
    }
    if ((ucFlags & UPDATE_MASK) != 0) {
        stRecord.dwMailBoxIdentMask = stCopy.dwMailBoxIdentMask;
        MbxLog(TRACE_DATA, "%s - dwMailBoxIdentMask 0x%x\n", pszName, stRecord.dwMailBoxIdentMask);
    }
}

int32_t CheckRecord(uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord)
{
    return CheckReceiveRecord(ucProtocol, bJ1939, stRecord);
}
int32_t CheckRecord(uint8_t ucProtocol, bool, const MailboxRecordExt& stRecord)
{
    return CheckReceiveRecordExt(ucProtocol, stRecord);
}
int32_t RenewFilter(const SUpdateTarget<MailboxRecord>& target, uint8_t ucProtocol, const MailboxRecord& stRecord,
                    const MailboxRecord& stCopy, uint32_t* pulFilterID)
{
    // The claim flags are byte 17 of the caller's copy, which no field names.
    return RenewReceiveFilter(target.nClientID, ucProtocol, target.bJ1939, stRecord, stCopy.uchUnused4[0], pulFilterID);
}
int32_t RenewFilter(const SUpdateTarget<MailboxRecordExt>& target, uint8_t ucProtocol, const MailboxRecordExt& stRecord,
                    const MailboxRecordExt&, uint32_t* pulFilterID)
{
    return RenewReceiveFilterExt(target.nClientID, ucProtocol, stRecord, pulFilterID);
}

// UpdateReceiveMailBox and its extended form: the flags, then the filter is
// renewed. A failed check changes nothing.
template <typename TRecord, typename FnSlots>
int32_t UpdateReceive(const char* pszName, uint16_t wHandle, TRecord* pMailBox, uint8_t ucFlags, FnSlots fnSlots)
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::recursive_mutex> exportGuard(state.ExportLock());
    MbxLog(TRACE_COMMENT, "Start");
    SMbxFound found;
    SUpdateTarget<TRecord> target;
    std::unique_ptr<TRecord> pRecord(new TRecord());
    std::unique_ptr<TRecord> pCopy(new TRecord());
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        if (!state.IsHandleOpen(wHandle)) {
            return CloseUpdate(pszName, wHandle, found, MBX_ERR_INVALID_HANDLE);
        }
        if (pMailBox == nullptr) {
            return CloseUpdate(pszName, wHandle, found, MBX_ERR_NULL_MAILBOX);
        }
        found = FindReceiveCopy(pMailBox, fnSlots);
        if (found.ulSlot != NO_SLOT) {
            const auto& slot = fnSlots(found.ucProtocol)[found.ulSlot];
            const SMbxDataLink& link = state.m_aLinks[found.ucProtocol];
            target.nClientID = link.nClientID;
            target.bJ1939 = IsJ1939Link(link);
            target.ulFilterID = slot.ulFilterID;
            target.pTableRecord = slot.pRecord.get();
            *pRecord = *slot.pRecord;
            *pCopy = *pMailBox;
        }
    }
    MbxLog(TRACE_COMMENT, "%s - Protocol %d Update Flag 0x%x\n", pszName, found.ucProtocol, ucFlags);
    if (found.ulSlot == NO_SLOT) {
        return CloseUpdate(pszName, wHandle, found, MBX_ERR_UNKNOWN_MAILBOX);
    }
    ApplyFlags(pszName, found.ucProtocol, ucFlags, *pCopy, *pRecord);
    const int32_t lCheck = CheckRecord(found.ucProtocol, target.bJ1939, *pRecord);
    if (lCheck != MBX_SUCCESS) {
        return CloseUpdate(pszName, wHandle, found, lCheck);
    }
    // The table takes the new fields before the filter changes, so that the
    // delivery admits by the fields of the new filter.
    auto fnStillThere = [&]() {
        const auto& slot = fnSlots(found.ucProtocol)[found.ulSlot];
        return slot.pRecord.get() == target.pTableRecord;
    };
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        if (!fnStillThere()) {
            return CloseUpdate(pszName, wHandle, found, MBX_ERR_UNKNOWN_MAILBOX);
        }
        *fnSlots(found.ucProtocol)[found.ulSlot].pRecord = *pRecord;
    }
    uint32_t ulFilterID = target.ulFilterID;
    const int32_t lStatus = RenewFilter(target, found.ucProtocol, *pRecord, *pCopy, &ulFilterID);
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        if (fnStillThere()) {
            fnSlots(found.ucProtocol)[found.ulSlot].ulFilterID = ulFilterID;
        }
    }
    return CloseUpdate(pszName, wHandle, found, lStatus);
}

}  // namespace

KVX_EXPORT int32_t KVX_API UpdateReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox, uint8_t bFlags)
{
    CWrapperState& state = CWrapperState::Instance();
    return UpdateReceive("UpdateReceiveMailBox", wHandle, pMailBox, bFlags,
                         [&state](uint8_t ucProtocol) { return state.PlainReceive(ucProtocol); });
}

KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox, uint8_t bFlags)
{
    CWrapperState& state = CWrapperState::Instance();
    return UpdateReceive("UpdateReceiveMailBoxExt", wHandle, pMailBox, bFlags,
                         [&state](uint8_t ucProtocol) { return state.ExtReceive(ucProtocol); });
}

KVX_EXPORT int32_t KVX_API ReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox)
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::recursive_mutex> exportGuard(state.ExportLock());
    MbxLog(TRACE_COMMENT, "Start");
    auto fnClose = [wHandle](int32_t lStatus) {
        MbxLog(MbxStatusLevel(lStatus), "ReceiveMailBox - KVX Handle %d, Rtn Status %d\n", wHandle, lStatus);
        return lStatus;
    };
    SMbxFound found;
    int16_t nClientID = kMbxNoClient;
    bool bJ1939 = false;
    uint16_t wMailboxCount = 0;
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        if (!state.IsHandleOpen(wHandle)) {
            return fnClose(MBX_ERR_INVALID_HANDLE);
        }
        if (pMailBox == nullptr) {
            return fnClose(MBX_ERR_NULL_MAILBOX);
        }
        found = FindReceiveCopy(pMailBox, [&state](uint8_t ucProtocol) { return state.PlainReceive(ucProtocol); });
        if (found.ulSlot != NO_SLOT) {
            const SMbxDataLink& link = state.m_aLinks[found.ucProtocol];
            nClientID = link.nClientID;
            bJ1939 = IsJ1939Link(link);
            wMailboxCount = state.PlainReceive(found.ucProtocol)[found.ulSlot].pRecord->wDataCount;
        }
    }
    const uint8_t ucProtocol = found.ucProtocol;
    const bool bServed = ucProtocol == MBX_PROTOCOL_J1708 || ucProtocol == MBX_PROTOCOL_CAN1 ||
                         ucProtocol == MBX_PROTOCOL_CAN2 || ucProtocol == MBX_PROTOCOL_CAN3 ||
                         ucProtocol == MBX_PROTOCOL_CAN4;
    if (found.ulSlot == NO_SLOT || !bServed) {
        return fnClose(MBX_ERR_UNKNOWN_MAILBOX);
    }
    char achBuffer[READ_BUFFER_SIZE] = {};
    const int16_t nRead = RP1210_ReadMessage(nClientID, achBuffer, static_cast<int16_t>(sizeof(achBuffer)), 0);
    if (nRead > static_cast<int16_t>(READ_BUFFER_SIZE)) {
        return fnClose(MBX_ERR_UNKNOWN_MAILBOX);
    }
    const MBX_RX_LAYOUT eLayout =
        ucProtocol == MBX_PROTOCOL_J1708 ? MBX_RX_LAYOUT::J1708 : (bJ1939 ? MBX_RX_LAYOUT::J1939 : MBX_RX_LAYOUT::Can);
    SMbxRxMessage message;
    const uint8_t* pucRecord = reinterpret_cast<const uint8_t*>(achBuffer);
    if (nRead <= 0 || !MbxParseRxRecord(eLayout, pucRecord, static_cast<uint32_t>(nRead), false, 0, message)) {
        return fnClose(MBX_ERR_RP1210_CALL);  // no message, a failed read, or a record shorter than its layout
    }
    // The handle is the wrapper's own copy (found above); the time stamp
    // stays in microseconds here.
    MbxFillRxCopy(*pMailBox, eLayout, message);
    pMailBox->dwTimeStamp = message.ulTimeStampUs;
    void* pvData = pMailBox->vpData;
    if (pvData != nullptr) {
        std::memcpy(pvData, pMailBox->uchData, MbxDataPointerCount(pMailBox->wDataCount, wMailboxCount));
    }
    return fnClose(MBX_SUCCESS);
}
