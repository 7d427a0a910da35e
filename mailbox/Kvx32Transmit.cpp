// TransmitMailBox(Ext), UpdateTransmitMailBox(Ext) and UnloadMailBox(Ext):
// the calls on a loaded mailbox. Each finds its mailbox by the handle among
// the copies handed out before it reads anything through it, and checks the
// identifier size and data count of a caller's copy as the loading did
// before it builds a message from them.
#include <cstring>
#include <memory>
#include <mutex>

#include "mailbox/BroadcastThread.h"
#include "mailbox/ExportFrame.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/ReceiveFilters.h"
#include "mailbox/TransmitMailboxes.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"

namespace {

// Update flags (the low byte of the third argument).
enum : uint8_t {
    // Besides the data bytes, this flag takes bEAEnabled and bDataPadInhibit in the extended form.
    UPDATE_DATA = 0x01,
    UPDATE_IDENT = 0x02,
    UPDATE_TIME_STAMP = 0x04,
    // Decides only whether the table record takes the new count. Whether a broadcast is started
    // after the update follows from the count in the caller's copy, with or without this flag.
    UPDATE_BROADCAST_COUNT = 0x08,
    UPDATE_BROADCAST_TIME = 0x10,
    UPDATE_DATA_COUNT = 0x20,
    // Changes no field; it sends the record once the table holds the update.
    UPDATE_SEND_NOW = 0x40,
    UPDATE_EXTENDED_PTR = 0x80,
};

// The names and fields that differ between the two forms.
template <typename TRecord>
struct SCallForm;

// The general template has no body, so using these calls with any other record type fails to
// compile. The names with parentheses go to the frame, those without to the log lines.
template <>
struct SCallForm<MailboxRecord> {
    static constexpr const char* pszTransmit = "TransmitMailBox";
    static constexpr const char* pszUpdate = "UpdateTransmitMailBox";
    static constexpr const char* pszUnload = "UnloadMailBox";
    static constexpr const char* pszTransmitFn = "TransmitMailBox()";
    static constexpr const char* pszUpdateFn = "UpdateTransmitMailBox()";
    static constexpr const char* pszUnloadFn = "UnloadMailBox()";
    static uint8_t IdSize(const MailboxRecord& stRecord) { return stRecord.bBitIdentSize; }
    // The plain record has no such field; the fixed 0 lets CheckRecord make the same call for both
    // forms.
    static uint8_t EAEnabled(const MailboxRecord&) { return 0; }
};

template <>
struct SCallForm<MailboxRecordExt> {
    static constexpr const char* pszTransmit = "TransmitMailBoxExt";
    static constexpr const char* pszUpdate = "UpdateTransmitMailBoxExt";
    static constexpr const char* pszUnload = "UnloadMailBoxExt";
    static constexpr const char* pszTransmitFn = "TransmitMailBoxExt()";
    static constexpr const char* pszUpdateFn = "UpdateTransmitMailBoxExt()";
    static constexpr const char* pszUnloadFn = "UnloadMailBoxExt()";
    static uint8_t IdSize(const MailboxRecordExt& stRecord) { return stRecord.bIdentSize; }
    static uint8_t EAEnabled(const MailboxRecordExt& stRecord) { return stRecord.bEAEnabled; }
};

template <typename TRecord>
int32_t CheckRecord(const SMbxTxLink& stLink, const TRecord& stRecord)
{
    // The layout comes from the protocol's link, because the limits on identifier size and data
    // count depend on it.
    return CheckTransmitFields(stLink.eLayout, SCallForm<TRecord>::IdSize(stRecord), stRecord.wDataCount,
                               SCallForm<TRecord>::EAEnabled(stRecord));
}

// The frame of the update and unload calls: "Start", the export lock for the
// whole call, the handle and null checks, then fnBody on a mailbox handle
// (it tells where it found it), and the closing line.
template <typename TRecord, typename FnBody>
int32_t MailboxCall(const char* pszFunction, const char* pszName, uint16_t wHandle, TRecord* pMailBox, FnBody fnBody)
{
    CMbxExportFrame frame(pszFunction);
    // Stays at its initial value unless fnBody fills it, so the closing line of a refused call
    // shows the initial protocol.
    SMbxSlotRef stRef;
    int32_t lStatus = MBX_SUCCESS;
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        lStatus = MBX_ERR_INVALID_HANDLE;
    } else if (pMailBox == nullptr) {
        lStatus = MBX_ERR_NULL_MAILBOX;
    } else {
        // Reached only with an open handle and a mailbox that is not null. The table lock is not
        // held here, so fnBody has to take it for itself.
        lStatus = fnBody(&stRef);
    }
    // Prints the handle the library holds, not the wHandle passed in, so the two can differ in the
    // trace of a refused call. Of pMailBox only the address is used, which matters after an unload
    // has freed the copy.
    return CMbxExportFrame::Finish(lStatus, "%s - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n", pszName,
                                   CMbxExportFrame::Handle(), LogAddress(pMailBox), stRef.ucProtocol, lStatus);
}

// ---- TransmitMailBox -------------------------------------------------------

template <typename TRecord>
int32_t TransmitExport(uint16_t wHandle, TRecord* pMailBox)
{
    // Stands apart from MailboxCall because its log differs: a refused call gets a shorter line
    // without mailbox and protocol, and the data bytes follow the closing line of a successful
    // one.
    const char* pszName = SCallForm<TRecord>::pszTransmit;
    CMbxExportFrame frame(SCallForm<TRecord>::pszTransmitFn);
    const bool bHandleOpen = CMbxExportFrame::IsHandleOpen(wHandle);
    if (!bHandleOpen || pMailBox == nullptr) {
        // When the handle is closed and the mailbox is null as well, the handle's error wins.
        const int32_t lStatus = bHandleOpen ? MBX_ERR_NULL_MAILBOX : MBX_ERR_INVALID_HANDLE;
        return CMbxExportFrame::Finish(lStatus, "%s - KVX Handle %d, Rtn Status %d\n", pszName,
                                       CMbxExportFrame::Handle(), lStatus);
    }
    SMbxSlotRef stRef;
    SMbxTxLink stLink;
    auto pCopy = std::make_unique<TRecord>();
    bool bFound = false;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        // The true limits the search to transmit copies, so a receive handle ends as
        // MBX_ERR_UNKNOWN_MAILBOX. Only a match is read through.
        bFound = FindHandedOut(pMailBox, true, &stRef);
        if (bFound) {
            *pCopy = *pMailBox;
            // Taken under the same lock as the copy, so that the record is checked and sent with
            // the link that was valid when it was copied.
            stLink = TxLinkOf(stRef.ucProtocol);
        }
    }
    int32_t lStatus = bFound ? CheckRecord(stLink, *pCopy) : MBX_ERR_UNKNOWN_MAILBOX;
    if (lStatus == MBX_SUCCESS) {
        // What goes out is the caller's copy, not the table record. A caller can thus change its
        // data and send it without an update call, while the table record keeps the old data. The
        // table lock is free during the send.
        lStatus = SendRecord(stLink, *pCopy);
    }
    // The status is returned further down instead of from here, because the data bytes have to be
    // logged after this line.
    CMbxExportFrame::Finish(lStatus, "%s - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n", pszName,
                            CMbxExportFrame::Handle(), LogAddress(pMailBox), stRef.ucProtocol, lStatus);
    if (lStatus == MBX_SUCCESS) {
        // Only after a success is wDataCount known to have passed the check, so only then does it
        // serve as the length to log.
        LogDataBytes(RecordData(*pCopy), pCopy->wDataCount);
    }
    return lStatus;
}

// ---- UpdateTransmitMailBox -------------------------------------------------

void ApplyIdentity(const MailboxRecord& stCopy, uint8_t ucProtocol, MailboxRecord& stRecord)
{
    // Flag 0x02 takes the priority too on J1708, which the receive update does not.
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        stRecord.bPriority = stCopy.bPriority;
        stRecord.bMID = stCopy.bMID;
        stRecord.bPID = stCopy.bPID;
    } else {
        stRecord.bBitIdentSize = stCopy.bBitIdentSize;
        stRecord.dwMailBoxIdent = stCopy.dwMailBoxIdent;
    }
}

// The extended form has no J1708 fields, so the protocol makes no difference.
void ApplyIdentity(const MailboxRecordExt& stCopy, uint8_t, MailboxRecordExt& stRecord)
{
    stRecord.bIdentSize = stCopy.bIdentSize;
    stRecord.dwMailBoxIdent = stCopy.dwMailBoxIdent;
}

// The plain record has no addressing fields. The empty overload lets ApplyFields serve both forms,
// as the empty LogAddressing does for the log.
void ApplyAddressing(const MailboxRecord&, MailboxRecord&) {}

void ApplyAddressing(const MailboxRecordExt& stCopy, MailboxRecordExt& stRecord)
{
    stRecord.bEAEnabled = stCopy.bEAEnabled;
    stRecord.bDataPadInhibit = stCopy.bDataPadInhibit;
}

// The fields the flags take from the caller's copy, except the data bytes.
template <typename TRecord>
void ApplyFields(const TRecord& stCopy, uint8_t ucProtocol, uint8_t ucFlags, TRecord& stRecord)
{
    // Works on the record it is given and judges nothing; UpdateTableRecord checks the result
    // before any of it reaches the table.
    if ((ucFlags & UPDATE_EXTENDED_PTR) != 0) {
        stRecord.bExtendedPtrMode = stCopy.bExtendedPtrMode;
        stRecord.wExtendedOffset = stCopy.wExtendedOffset;
    }
    if ((ucFlags & UPDATE_DATA_COUNT) != 0) {
        stRecord.wDataCount = stCopy.wDataCount;
    }
    if ((ucFlags & UPDATE_BROADCAST_TIME) != 0) {
        stRecord.dwBroadcastTime = stCopy.dwBroadcastTime;
    }
    if ((ucFlags & UPDATE_BROADCAST_COUNT) != 0) {
        stRecord.iBroadcastCount = stCopy.iBroadcastCount;
    }
    if ((ucFlags & UPDATE_TIME_STAMP) != 0) {
        stRecord.dwTimeStamp = stCopy.dwTimeStamp;
    }
    // The data bytes are held back here, because their number is the record's count, which has not
    // been checked yet. With flags 0x21 and a count too large for the data area, copying now would
    // write past its end.
    if ((ucFlags & UPDATE_DATA) != 0) {
        ApplyAddressing(stCopy, stRecord);
    }
    if ((ucFlags & UPDATE_IDENT) != 0) {
        ApplyIdentity(stCopy, ucProtocol, stRecord);
    }
}

// The data bytes of flag 0x01: the copy's data area into the record's, and
// the copy's data buffer into the record's when both are set. The count
// has passed the checks, so it fits the data area.
template <typename TRecord>
void ApplyData(const TRecord& stCopy, TRecord& stRecord)
{
    // The count is the merged record's, not the copy's. If the table holds 8 and the caller's copy
    // 3, flag 0x01 alone copies 8 bytes, while 0x21 first takes over the count and copies 3.
    const size_t nCount = stRecord.wDataCount;
    std::memcpy(stRecord.uchData, stCopy.uchData, nCount);
    // With the same buffer on both sides the bytes are already in place. Two different addresses
    // may still overlap, hence memmove. The record's pointer is the one the table record holds, so
    // the bytes land in the live buffer.
    if (stCopy.vpData != nullptr && stRecord.vpData != nullptr && stCopy.vpData != stRecord.vpData) {
        std::memmove(stRecord.vpData, stCopy.vpData, nCount);
    }
}

void LogIdentity(const char* pszName, uint8_t ucProtocol, const MailboxRecord& stRecord)
{
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        MbxLog(TRACE_DATA, "%s - bPriority %d bMID 0x%x bPID 0x%x\n", pszName, stRecord.bPriority, stRecord.bMID,
               stRecord.bPID);
    } else {
        MbxLog(TRACE_DATA, "%s - bBitIdentSize %d dwMailBoxIdent 0x%x\n", pszName, stRecord.bBitIdentSize,
               stRecord.dwMailBoxIdent);
    }
}

void LogIdentity(const char* pszName, uint8_t, const MailboxRecordExt& stRecord)
{
    MbxLog(TRACE_DATA, "%s - bIdentSize %d dwMailBoxIdent 0x%x\n", pszName, stRecord.bIdentSize,
           stRecord.dwMailBoxIdent);
}

void LogAddressing(const char*, const MailboxRecord&) {}

void LogAddressing(const char* pszName, const MailboxRecordExt& stRecord)
{
    MbxLog(TRACE_DATA, "%s - bEAEnabled %d bDataPadInhibit %d\n", pszName, stRecord.bEAEnabled,
           stRecord.bDataPadInhibit);
}

// Repeats the flag tests of ApplyFields on the merged record, so a new flag needs a branch in
// both. It runs after a successful update only, and the values logged are the ones stored.
template <typename TRecord>
void LogUpdatedFields(const char* pszName, uint8_t ucProtocol, uint8_t ucFlags, const TRecord& stRecord)
{
    if ((ucFlags & UPDATE_EXTENDED_PTR) != 0) {
        MbxLog(TRACE_DATA, "%s - bExtendedPtrMode %d wExtendedOffset 0x%x\n", pszName, stRecord.bExtendedPtrMode,
               stRecord.wExtendedOffset);
    }
    if ((ucFlags & UPDATE_DATA_COUNT) != 0) {
        MbxLog(TRACE_DATA, "%s - wDataCount 0x%x\n", pszName, stRecord.wDataCount);
    }
    if ((ucFlags & UPDATE_BROADCAST_TIME) != 0) {
        MbxLog(TRACE_DATA, "%s - dwBroadcastTime 0x%x\n", pszName, stRecord.dwBroadcastTime);
    }
    if ((ucFlags & UPDATE_BROADCAST_COUNT) != 0) {
        // The cast keeps a negative count to 16 bits: -1 is logged as 0xffff and not as
        // 0xffffffff.
        MbxLog(TRACE_DATA, "%s - iBroadcastCount 0x%x\n", pszName, static_cast<uint16_t>(stRecord.iBroadcastCount));
    }
    if ((ucFlags & UPDATE_TIME_STAMP) != 0) {
        MbxLog(TRACE_DATA, "%s - dwTimeStamp 0x%x\n", pszName, stRecord.dwTimeStamp);
    }
    if ((ucFlags & UPDATE_DATA) != 0) {
        LogAddressing(pszName, stRecord);
        LogDataBytes(stRecord.uchData, stRecord.wDataCount);
    }
    if ((ucFlags & UPDATE_IDENT) != 0) {
        LogIdentity(pszName, ucProtocol, stRecord);
    }
}

// Applies the flags to the table record of a found mailbox, unless the
// result fails the load checks; the status, the updated record in *pNew and
// the caller's broadcast count in *plRestartCount.
template <typename TRecord>
int32_t UpdateTableRecord(const SMbxSlotRef& stRef, uint8_t ucFlags, TRecord* pNew, int32_t* plRestartCount)
{
    // FindTransmit has released the lock since it found the slot, so the slot is tested again
    // below. The lock is then held to the end, so that no other holder sees a half-updated record.
    // The new values are read from the slot's own handed-out copy.
    std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
    SMbxSlot<TRecord>& stSlot = SMbxForm<TRecord>::Transmit(stRef.ucProtocol)[stRef.ulSlot];
    if (!stSlot.pRecord || !stSlot.pHandedOut) {
        return MBX_ERR_UNKNOWN_MAILBOX;  // released: nothing left to update
    }
    const TRecord& stCopy = *stSlot.pHandedOut;
    *pNew = *stSlot.pRecord;
    // Changes *pNew only, so a refused update leaves the table record as it was.
    ApplyFields(stCopy, stRef.ucProtocol, ucFlags, *pNew);
    const int32_t lStatus = CheckRecord(TxLinkOf(stRef.ucProtocol), *pNew);
    if (lStatus != MBX_SUCCESS) {
        return lStatus;
    }
    // Comes after the check because the copy's length is the count just checked.
    if ((ucFlags & UPDATE_DATA) != 0) {
        ApplyData(stCopy, *pNew);
    }
    *stSlot.pRecord = *pNew;
    *plRestartCount = stCopy.iBroadcastCount;
    return MBX_SUCCESS;
}

template <typename TRecord>
int32_t UpdateFound(const SMbxSlotRef& stRef, uint8_t ucFlags)
{
    const char* pszName = SCallForm<TRecord>::pszUpdate;
    MbxLog(TRACE_DATA, "%s - Protocol %d Update Flag 0x%x\n", pszName, stRef.ucProtocol, ucFlags);
    auto pNew = std::make_unique<TRecord>();
    int32_t lRestartCount = 0;
    int32_t lStatus = UpdateTableRecord(stRef, ucFlags, pNew.get(), &lRestartCount);
    // Leaves before the broadcast is touched, so a refused update lets a running one go on with
    // the old record.
    if (lStatus != MBX_SUCCESS) {
        return lStatus;
    }
    LogUpdatedFields(pszName, stRef.ucProtocol, ucFlags, *pNew);
    // Sends from the table, so it has to follow UpdateTableRecord. A failed send changes the
    // status returned, but the broadcast is still handled below.
    if ((ucFlags & UPDATE_SEND_NOW) != 0 && SendTableRecord<TRecord>(stRef) != MBX_SUCCESS) {
        lStatus = MBX_ERR_RP1210_CALL;
    }
    // Stops the broadcast on every successful update, even when no broadcast flag is set. It
    // starts again only if the count in the caller's copy is above zero: 5 restarts it, 0 or a
    // negative count leaves it stopped.
    StopBroadcast<TRecord>(stRef);
    if (lRestartCount > 0) {
        StartBroadcast<TRecord>(stRef);
    }
    return lStatus;
}

// The mailbox a handle names among the transmit copies; table lock taken.
template <typename TRecord>
bool FindTransmit(const TRecord* pMailBox, SMbxSlotRef* pstRef)
{
    // The lock ends with the return, so the slot found is only a hint; UpdateTableRecord verifies
    // it under a new lock.
    std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
    return FindHandedOut(pMailBox, true, pstRef);
}

template <typename TRecord>
int32_t UpdateExport(uint16_t wHandle, TRecord* pMailBox, uint8_t ucFlags)
{
    return MailboxCall(
        SCallForm<TRecord>::pszUpdateFn, SCallForm<TRecord>::pszUpdate, wHandle, pMailBox, [&](SMbxSlotRef* pstRef) {
            return FindTransmit(pMailBox, pstRef) ? UpdateFound<TRecord>(*pstRef, ucFlags) : MBX_ERR_UNKNOWN_MAILBOX;
        });
}

// ---- UnloadMailBox ---------------------------------------------------------

// What an unload leaves to do after the table lock.
struct SUnloadWork {
    // Moved out of the slot, so that the thread object lives on until it has been joined.
    std::shared_ptr<CBroadcastThread> pBroadcast;  // to join
    // Set only for a receive mailbox that still had its record; a transmit mailbox leaves all
    // filter fields at their defaults.
    bool bRemoveFilter = false;
    int16_t nClientID = kMbxNoClient;
    uint32_t ulFilterID = 0;
    // Refers to the receive slots of the same protocol and the same record form.
    bool bLastOfProtocol = false;
};

template <typename TRecord>
bool AnyLoaded(const SMbxSlot<TRecord>* pSlots)
{
    for (uint32_t ulSlot = 0; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
        // Tests the record and not the handed-out copy, so a slot whose record was freed counts as
        // empty.
        if (pSlots[ulSlot].pRecord) {
            return true;
        }
    }
    return false;
}

// Frees the mailbox that the handle names. Table lock held.
template <typename TRecord>
void UnloadSlot(const TRecord* pMailBox, SMbxSlotRef* pstRef, SUnloadWork* pWork)
{
    if (FindHandedOut(pMailBox, true, pstRef)) {
        SMbxSlot<TRecord>& stSlot = SMbxForm<TRecord>::Transmit(pstRef->ucProtocol)[pstRef->ulSlot];
        if (stSlot.pBroadcast) {
            // The stop is only requested here, and UnloadExport joins after it has released the
            // lock. Joining under the lock would hang if the thread were waiting for that same
            // lock.
            stSlot.pBroadcast->RequestStop();
            pWork->pBroadcast = std::move(stSlot.pBroadcast);
        }
        stSlot.pRecord.reset();
        // From here on pMailBox may serve only as an address, since the copy it points to is
        // released with the slot.
        stSlot.pHandedOut.reset();
        // Cleared so that the next mailbox loaded into this slot does not inherit the old count or
        // release mark.
        stSlot.ulSentCount = 0;
        stSlot.bRelease = false;
    } else if (FindHandedOut(pMailBox, false, pstRef)) {
        SMbxSlot<TRecord>* pSlots = SMbxForm<TRecord>::Receive(pstRef->ucProtocol);
        SMbxSlot<TRecord>& stSlot = pSlots[pstRef->ulSlot];
        // Has to be read before the reset below. Without a record there is no filter to remove,
        // and only the copy is released.
        pWork->bRemoveFilter = static_cast<bool>(stSlot.pRecord);
        pWork->ulFilterID = stSlot.ulFilterID;
        pWork->nClientID = CWrapperState::Instance().m_aLinks[pstRef->ucProtocol].nClientID;
        stSlot.pRecord.reset();
        stSlot.pHandedOut.reset();
        stSlot.ulFilterID = 0;
        // Counted after the reset; before it, the mailbox being unloaded would itself count as
        // loaded and the result would be false.
        pWork->bLastOfProtocol = !AnyLoaded(pSlots);
    } else {
        FreeRetired(pMailBox);  // a handle found nowhere is left alone
    }
}

template <typename TRecord>
int32_t UnloadExport(uint16_t wHandle, TRecord* pMailBox)
{
    return MailboxCall(SCallForm<TRecord>::pszUnloadFn, SCallForm<TRecord>::pszUnload, wHandle, pMailBox,
                       [&](SMbxSlotRef* pstRef) {
                           // Carries the thread and filter data out of the locked block, because
                           // the slot has already been emptied when they are needed.
                           SUnloadWork stWork;
                           {
                               std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
                               UnloadSlot(pMailBox, pstRef, &stWork);
                           }
                           if (stWork.pBroadcast) {
                               stWork.pBroadcast->Join();
                           }
                           // Runs after the lock is released, with the client and filter ID saved
                           // from the slot. The outcome does not alter the status.
                           if (stWork.bRemoveFilter) {
                               UnloadReceiveFilter(stWork.nClientID, stWork.ulFilterID, stWork.bLastOfProtocol);
                           }
                           return MBX_SUCCESS;  // a handle found nowhere is left alone
                       });
}

}  // namespace

KVX_EXPORT int32_t KVX_API TransmitMailBox(uint16_t wHandle, MailboxRecord* pMailBox)
{
    // TransmitExport builds the frame itself, so none is needed here. The record type of pMailBox
    // picks the names and checks of the form.
    return TransmitExport(wHandle, pMailBox);
}

KVX_EXPORT int32_t KVX_API TransmitMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox)
{
    return TransmitExport(wHandle, pMailBox);
}

KVX_EXPORT int32_t KVX_API UpdateTransmitMailBox(uint16_t wHandle, MailboxRecord* pMailBox, uint8_t bFlags)
{
    return UpdateExport(wHandle, pMailBox, bFlags);
}

KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox, uint8_t bFlags)
{
    // The flags arrive as a single byte, so a caller's higher bits do not reach the update.
    return UpdateExport(wHandle, pMailBox, bFlags);
}

KVX_EXPORT int32_t KVX_API UnloadMailBox(uint16_t wHandle, MailboxRecord* pMailBox)
{
    return UnloadExport(wHandle, pMailBox);
}

KVX_EXPORT int32_t KVX_API UnloadMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox)
{
    // The handle must not be used after this returns, since the copy behind it belongs to the
    // library and is released by the unload.
    return UnloadExport(wHandle, pMailBox);
}
