// The receive-mailbox exports: UpdateReceiveMailBox, UpdateReceiveMailBoxExt
// and ReceiveMailBox.
#include <cstring>
#include <mutex>

#include "mailbox/ExportFrame.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/ReceiveFilters.h"
#include "mailbox/ReceiveLayouts.h"
#include "mailbox/TransmitMailboxes.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

// Each bit picks one group of fields to take from the caller's copy, and bits may be combined:
// 0x22 takes the data count and the identifier. A bit not listed here changes no field, but the
// record is still checked and the filter still renewed.
enum : uint8_t {
    UPDATE_EXTENDED_POINTER = 0x80,
    UPDATE_DATA_COUNT = 0x20,
    // The transmit update gives the same bit another meaning: there 0x10 selects the broadcast
    // time.
    UPDATE_MASK = 0x10,
    UPDATE_IDENTIFIER = 0x02,
};

enum : uint32_t {
    // Has to stay within int16_t, because both the size passed to the read and the length it
    // returns are of that type.
    READ_BUFFER_SIZE = 2048,
};

// Finds a handle among the receive copies of its form that still have a
// mailbox (a copy whose record was freed names none). Table lock held; the
// handle itself is never read.
template <typename TRecord>
bool FindReceiveMailbox(const TRecord* pHandle, SMbxSlotRef* pRef)
{
    // The false selects the receive copies; the transmit calls pass true. A transmit handle is
    // therefore not found here.
    if (!FindHandedOut(pHandle, false, pRef)) {
        return false;
    }
    // Once this has returned true, the caller may follow pRecord without a test of its own, as
    // long as it keeps the table lock.
    return SMbxForm<TRecord>::Receive(pRef->ucProtocol)[pRef->ulSlot].pRecord != nullptr;
}

// The export's closing line; the status.
template <typename TRecord>
int32_t CloseUpdate(const char* pszName, uint16_t wHandle, const TRecord* pMailBox, uint8_t ucProtocol, int32_t lStatus)
{
    // Every exit of UpdateReceive passes through here, so refused calls leave the same closing
    // line as successful ones.
    return CMbxExportFrame::Finish(lStatus, "%s - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n", pszName,
                                   wHandle, LogAddress(pMailBox), ucProtocol, lStatus);
}

// What an update needs of the tables, taken under the table lock.
template <typename TRecord>
struct SUpdateTarget {
    int16_t nClientID = kMbxNoClient;
    bool bJ1939 = false;
    uint32_t ulFilterID = 0;
    // It is only compared with the slot's pointer, never followed, because the record may be gone
    // once the lock is released.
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
    // The new count is not judged here. UpdateReceive checks the whole record once all flags have
    // been applied.
    if ((ucFlags & UPDATE_DATA_COUNT) != 0) {
        stRecord.wDataCount = stCopy.wDataCount;
        MbxLog(TRACE_DATA, "%s - wDataCount 0x%x\n", pszName, stRecord.wDataCount);
    }
}

void ApplyFlags(const char* pszName, uint8_t ucProtocol, uint8_t ucFlags, const MailboxRecord& stCopy,
                MailboxRecord& stRecord)
{
    ApplyCommonFlags(pszName, ucFlags, stCopy, stRecord);
    // On J1708 a mailbox is matched by bMID and bPID, elsewhere by an identifier with its size.
    // Flags 0x12 on J1708 therefore take bMID, bPID, bMIDMask and bPIDMask, and on the other
    // protocols bBitIdentSize, dwMailBoxIdent and dwMailBoxIdentMask.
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
        // On these two protocols the record keeps the dwFCIdent it had, whatever the caller's copy
        // holds; on the others it changes together with the identifier.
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

// The overloads of CheckRecord and RenewFilter give both record forms the same call, so that
// UpdateReceive can be one template. Only the plain form makes use of the J1939 flag.
int32_t CheckRecord(uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord)
{
    return CheckReceiveRecord(ucProtocol, bJ1939, stRecord);
}
int32_t CheckRecord(uint8_t ucProtocol, bool, const MailboxRecordExt& stRecord)
{
    return CheckReceiveRecordExt(ucProtocol, stRecord);
}
// The claim byte comes from stCopy and not from the merged record, so it takes effect on each
// plain update, whichever update flags are set.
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
template <typename TRecord>
int32_t UpdateReceive(const char* pszName, uint16_t wHandle, TRecord* pMailBox, uint8_t ucFlags)
{
    // The work is split into three short holds of the table lock: copy out, write back, store the
    // filter ID. Logging, checking and the filter renewal run between them on private copies, so
    // the table is not locked during the renewal.
    CWrapperState& state = CWrapperState::Instance();
    SMbxSlotRef ref;
    bool bFound = false;
    SUpdateTarget<TRecord> target;
    std::unique_ptr<TRecord> pRecord(new TRecord());
    std::unique_ptr<TRecord> pCopy(new TRecord());
    // The lookup has not run yet at these two exits, so their closing line shows protocol 0.
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CloseUpdate(pszName, wHandle, pMailBox, 0, MBX_ERR_INVALID_HANDLE);
    }
    if (pMailBox == nullptr) {
        return CloseUpdate(pszName, wHandle, pMailBox, 0, MBX_ERR_NULL_MAILBOX);
    }
    // Looks the slot up anew at each call, since its record can change between the locks. Call it
    // only after the lookup has filled ref, and with the table lock held.
    auto fnSlot = [&ref]() -> SMbxSlot<TRecord>& { return SMbxForm<TRecord>::Receive(ref.ucProtocol)[ref.ulSlot]; };
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        // Has to come before the copy from pMailBox below: the address is matched against the
        // copies handed out, and only a match is read through.
        bFound = FindReceiveMailbox(pMailBox, &ref);
        if (bFound) {
            const SMbxTxLink link = TxLinkOf(ref.ucProtocol);
            target.nClientID = link.nClientID;
            target.bJ1939 = link.bJ1939;
            target.ulFilterID = fnSlot().ulFilterID;
            target.pTableRecord = fnSlot().pRecord.get();
            *pRecord = *fnSlot().pRecord;
            *pCopy = *pMailBox;
        }
    }
    // Logged ahead of the not-found exit, so the trace shows the flags of a refused handle too.
    MbxLog(TRACE_COMMENT, "%s - Protocol %d Update Flag 0x%x\n", pszName, ref.ucProtocol, ucFlags);
    if (!bFound) {
        return CloseUpdate(pszName, wHandle, pMailBox, ref.ucProtocol, MBX_ERR_UNKNOWN_MAILBOX);
    }
    ApplyFlags(pszName, ref.ucProtocol, ucFlags, *pCopy, *pRecord);
    // Checks the merged record, not just the changed fields, because a new value may not go with
    // one kept from the table.
    const int32_t lCheck = CheckRecord(ref.ucProtocol, target.bJ1939, *pRecord);
    if (lCheck != MBX_SUCCESS) {
        return CloseUpdate(pszName, wHandle, pMailBox, ref.ucProtocol, lCheck);
    }
    // The table takes the new fields before the filter changes, so that the
    // delivery admits by the fields of the new filter.
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        // The lock was released after the copy was taken, so the slot may by now be empty or hold
        // another record. Either gives a different pointer, and nothing is written.
        if (fnSlot().pRecord.get() != target.pTableRecord) {
            return CloseUpdate(pszName, wHandle, pMailBox, ref.ucProtocol, MBX_ERR_UNKNOWN_MAILBOX);
        }
        *fnSlot().pRecord = *pRecord;
    }
    // Starts as the ID of the present filter, and RenewFilter may replace it through the pointer.
    uint32_t ulFilterID = target.ulFilterID;
    const int32_t lStatus = RenewFilter(target, ref.ucProtocol, *pRecord, *pCopy, &ulFilterID);
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        // The ID is stored whatever the status says, because the next update and the unload both
        // take it from the slot. The slot is compared again since the lock was free during the
        // renewal.
        if (fnSlot().pRecord.get() == target.pTableRecord) {
            fnSlot().ulFilterID = ulFilterID;
        }
    }
    return CloseUpdate(pszName, wHandle, pMailBox, ref.ucProtocol, lStatus);
}

bool IsReadProtocol(uint8_t ucProtocol)
{
    // A mailbox of another protocol can be loaded and found, yet ReceiveMailBox answers it with
    // the status of an unknown mailbox.
    return ucProtocol == MBX_PROTOCOL_J1708 || ucProtocol == MBX_PROTOCOL_CAN1 || ucProtocol == MBX_PROTOCOL_CAN2 ||
           ucProtocol == MBX_PROTOCOL_CAN3 || ucProtocol == MBX_PROTOCOL_CAN4;
}

}  // namespace

KVX_EXPORT int32_t KVX_API UpdateReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox, uint8_t bFlags)
{
    // The frame has to be built before UpdateReceive and outlive it, since the handle check and
    // the closing line in there belong to this call.
    CMbxExportFrame frame("UpdateReceiveMailBox()");
    return UpdateReceive("UpdateReceiveMailBox", wHandle, pMailBox, bFlags);
}

KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox, uint8_t bFlags)
{
    // The record type of pMailBox selects the extended overloads; the steps are those of the plain
    // export.
    CMbxExportFrame frame("UpdateReceiveMailBoxExt()");
    return UpdateReceive("UpdateReceiveMailBoxExt", wHandle, pMailBox, bFlags);
}

KVX_EXPORT int32_t KVX_API ReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox)
{
    CMbxExportFrame frame("ReceiveMailBox()");
    CWrapperState& state = CWrapperState::Instance();
    SMbxSlotRef ref;
    // Captures by reference, so the line shows the protocol that the lookup has found by the time
    // of the call, and the initial one before that.
    auto fnClose = [&](int32_t lStatus) {
        return CMbxExportFrame::Finish(lStatus,
                                       "ReceiveMailBox - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n",
                                       wHandle, LogAddress(pMailBox), ref.ucProtocol, lStatus);
    };
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return fnClose(MBX_ERR_INVALID_HANDLE);
    }
    if (pMailBox == nullptr) {
        return fnClose(MBX_ERR_NULL_MAILBOX);
    }
    bool bFound = false;
    int16_t nClientID = kMbxNoClient;
    bool bJ1939 = false;
    uint16_t wMailboxCount = 0;
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        bFound = FindReceiveMailbox(pMailBox, &ref);
        if (bFound) {
            const SMbxTxLink link = TxLinkOf(ref.ucProtocol);
            nClientID = link.nClientID;
            bJ1939 = link.bJ1939;
            // The mailbox's own count comes from the table record, because the caller's copy is
            // refilled from the message before the data buffer is written.
            wMailboxCount = state.PlainReceive(ref.ucProtocol)[ref.ulSlot].pRecord->wDataCount;
        }
    }
    if (!bFound || !IsReadProtocol(ref.ucProtocol)) {
        return fnClose(MBX_ERR_UNKNOWN_MAILBOX);
    }
    char achBuffer[READ_BUFFER_SIZE] = {};
    // The final 0 asks RP1210 not to wait, so an empty queue returns at once. The table lock has
    // been released by now and other calls are not held up.
    const int16_t nRead = RP1210_ReadMessage(nClientID, achBuffer, static_cast<int16_t>(sizeof(achBuffer)), 0);
    // More bytes than the buffer holds cannot be a message, so the value is refused before it is
    // used as a length.
    if (nRead > static_cast<int16_t>(READ_BUFFER_SIZE)) {
        return fnClose(MBX_ERR_UNKNOWN_MAILBOX);
    }
    // The protocol number alone does not settle the layout of a CAN record: MBX_PROTOCOL_CAN1 is
    // parsed as J1939 when its link says so, and as plain CAN otherwise.
    const MBX_RX_LAYOUT eLayout = ref.ucProtocol == MBX_PROTOCOL_J1708
                                      ? MBX_RX_LAYOUT::J1708
                                      : (bJ1939 ? MBX_RX_LAYOUT::J1939 : MBX_RX_LAYOUT::Can);
    SMbxRxMessage message;
    const uint8_t* pucRecord = reinterpret_cast<const uint8_t*>(achBuffer);
    // The sign test has to stand first. Cast to uint32_t, a result of -1 would become 4294967295
    // and pass for a huge length.
    if (nRead <= 0 || !MbxParseRxRecord(eLayout, pucRecord, static_cast<uint32_t>(nRead), false, 0, message)) {
        return fnClose(MBX_ERR_RP1210_CALL);  // no message, a failed read, or a record shorter than its layout
    }
    // The handle is the wrapper's own copy (found above); the time stamp
    // stays in microseconds here.
    MbxFillRxCopy(*pMailBox, eLayout, message);
    pMailBox->dwTimeStamp = message.ulTimeStampUs;
    void* pvData = pMailBox->vpData;
    // The caller's data buffer is optional. Without one the bytes are found in uchData only; with
    // one, the length copied depends on both the message's count and the mailbox's.
    if (pvData != nullptr) {
        std::memcpy(pvData, pMailBox->uchData, MbxDataPointerCount(pMailBox->wDataCount, wMailboxCount));
    }
    return fnClose(MBX_SUCCESS);
}
