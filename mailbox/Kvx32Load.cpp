// LoadMailBox and LoadMailBoxExt: the loading both directions share (the
// data link, Remote-Data, the first free slot, the checks, the record and
// its handed-out copy), the transmit side's J1939 transport claim and its
// send or broadcast at loading. The receive side's filter is installed by
// ReceiveFilters.
#include <cstring>
#include <memory>
#include <mutex>

#include "mailbox/ExportFrame.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/ReceiveFilters.h"
#include "mailbox/TransmitMailboxes.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

// The two directions a descriptor may name in RemoteData; CheckAndReserve answers any other value
// with MBX_ERR_REMOTE_DATA.
constexpr uint8_t kRemoteDataReceive = 0;
constexpr uint8_t kRemoteDataTransmit = 1;
constexpr uint8_t kResident = 0;
constexpr uint8_t kReleaseAfterCount = 1;
// Either bit is enough: TransType 0x02, 0x04 and 0x06 ask for transport, 0x01 does not.
constexpr uint8_t kTransTypeTransport = 0x06;  // bits 1-2: J1939 transport wanted
// The most data sent without a transport claim: a count of 8 makes none, 9 may.
constexpr uint16_t kMaxSingleFrameData = 8;

// What the load of one descriptor form needs besides the common part.
template <typename TDesc>
struct SLoadForm;

// The plain descriptor has no bEAEnabled field, so this form answers 0, which lets CheckAndReserve
// run the same field check for both forms.
template <>
struct SLoadForm<MailBoxDesc> {
    using Record = MailboxRecord;
    static constexpr const char* pszName = "LoadMailbox";
    static constexpr const char* pszFunction = "LoadMailBox()";
    static uint8_t EAEnabled(const MailBoxDesc&) { return 0; }
};

template <>
struct SLoadForm<MailBoxDescExt> {
    using Record = MailboxRecordExt;
    static constexpr const char* pszName = "LoadMailboxExt";
    static constexpr const char* pszFunction = "LoadMailBoxExt()";
    static uint8_t EAEnabled(const MailBoxDescExt& stDesc) { return stDesc.bEAEnabled; }
};

// The fields that the load takes from the descriptor; the rest stay clear.
template <typename TDesc, typename TRecord>
void FillCommon(const TDesc& stDesc, bool bTransmit, TRecord& stRecord)
{
    // Clearing has to come first: fields that neither this function nor FillRecord sets are then 0
    // rather than leftover memory. It also means a record must stay a plain structure without
    // members that need construction.
    std::memset(&stRecord, 0, sizeof(stRecord));
    stRecord.bProtocol = stDesc.Protocol;
    stRecord.dwMailBoxIdent = stDesc.MboxId;
    stRecord.dwMailBoxIdentMask = stDesc.MboxIdMsk;
    stRecord.bTransmit = bTransmit ? 1 : 0;
    stRecord.dwBroadcastTime = stDesc.BroadcastTime;
    stRecord.iBroadcastCount = stDesc.BroadcastCount;
    stRecord.wDataCount = stDesc.DataCnt;
    // Only the pointer is stored, so the record refers to the application's own data buffer and
    // holds no copy of the bytes.
    stRecord.vpData = stDesc.vpData;
    stRecord.vpUserPointer = stDesc.vpUserPointer;
    stRecord.pfApplicationRoutine = stDesc.pfApplicationRoutine;
}

// J1708 messages are told apart by MID and PID, so the identifier and mask that FillCommon has
// just copied are cleared again; this must stay after that call. The other protocols take the
// identifier size instead.
void FillRecord(const MailBoxDesc& stDesc, bool bTransmit, MailboxRecord& stRecord)
{
    FillCommon(stDesc, bTransmit, stRecord);
    if (stDesc.Protocol == MBX_PROTOCOL_J1708) {
        stRecord.bPriority = stDesc.Priority;
        stRecord.bMID = stDesc.MID;
        stRecord.bPID = stDesc.PID;
        stRecord.dwMailBoxIdent = 0;
        stRecord.dwMailBoxIdentMask = 0;
    } else {
        stRecord.bBitIdentSize = stDesc.BitIdSz;
    }
}

void FillRecord(const MailBoxDescExt& stDesc, bool bTransmit, MailboxRecordExt& stRecord)
{
    FillCommon(stDesc, bTransmit, stRecord);
    stRecord.bIdentSize = stDesc.BitIdSz;
    // On protocols other than ISO 15765 both fields stay 0, whatever the descriptor holds.
    if (IsIso15765Protocol(stDesc.Protocol)) {
        stRecord.bEAEnabled = stDesc.bEAEnabled;
        stRecord.bDataPadInhibit = stDesc.DataPadInh;
    }
}

// The overload is chosen by the descriptor's type, so LoadReserved can make one call for both
// forms. The plain form passes on whether the link runs J1939.
int32_t LoadFilter(int16_t nClientID, const SMbxTxLink& stLink, const MailBoxDesc& stDesc, MailboxRecord& stRecord,
                   uint32_t* pulFilterID)
{
    return LoadReceiveFilter(nClientID, stDesc.Protocol, stLink.bJ1939, stDesc, stRecord, pulFilterID);
}

// The extended form needs nothing from the link beyond its client.
int32_t LoadFilter(int16_t nClientID, const SMbxTxLink&, const MailBoxDescExt& stDesc, MailboxRecordExt& stRecord,
                   uint32_t* pulFilterID)
{
    return LoadReceiveFilterExt(nClientID, stDesc.Protocol, stDesc, stRecord, pulFilterID);
}

// A J1939 transmit mailbox of more than one frame claims its transport
// address first.
int32_t ClaimForTransport(int16_t nClientID, const SMbxTxLink& stLink, const MailBoxDesc& stDesc)
{
    // All four conditions must hold: a J1939 link, ExtPtr set, more than 8 bytes and a transport
    // bit. With 20 bytes and TransType 0x02 the address in CTSSrc is claimed; with 8 bytes the
    // load goes on without a claim.
    if (!stLink.bJ1939 || stDesc.ExtPtr == 0 || stDesc.DataCnt <= kMaxSingleFrameData ||
        (stDesc.TransType & kTransTypeTransport) == 0) {
        return MBX_SUCCESS;
    }
    const int16_t nResult = ClaimTransportAddress(nClientID, stDesc.CTSSrc);
    // Any result but 0 fails the load.
    return nResult == 0 ? MBX_SUCCESS : MBX_ERR_RP1210_FAILED;
}

// Extended mailboxes claim no address; this overload exists so that LoadReserved compiles for both
// forms.
int32_t ClaimForTransport(int16_t, const SMbxTxLink&, const MailBoxDescExt&)
{
    return MBX_SUCCESS;
}

// Adds the fields that matter for the protocol: priority, MID, PID and their masks for J1708, the
// identifier fields for CAN. Other protocols get the first line only.
void LogDescriptorLines(const char* pszName, const MailBoxDesc& stDesc)
{
    MbxLog(TRACE_DATA, "LoadMailboxExt - FltrType %d,TransUpEnable %d,TSInh %d,IDInh %d,DataCntInh %d,DataInh %d\n",
           stDesc.FltrType, stDesc.TransUpEnable, stDesc.TSInh, stDesc.IDInh, stDesc.DataCntInh, stDesc.DataInh);
    if (stDesc.Protocol == MBX_PROTOCOL_J1708) {
        MbxLog(TRACE_DATA, "%s - Priority %d, MID 0x%02x, PID 0x%02x, Mmask 0x%02x, Pmask 0x%02x\n", pszName,
               stDesc.Priority, stDesc.MID, stDesc.PID, stDesc.Mmask, stDesc.Pmask);
    } else if (IsCanProtocol(stDesc.Protocol)) {
        MbxLog(TRACE_DATA, "%s - TransType %d, BitIdSz %d, MboxId 0x%02x, CTSSrc %d, MboxIdMsk 0x%02x\n", pszName,
               stDesc.TransType, stDesc.BitIdSz, stDesc.MboxId, stDesc.CTSSrc, stDesc.MboxIdMsk);
    }
}

void LogDescriptorLines(const char* pszName, const MailBoxDescExt& stDesc)
{
    MbxLog(TRACE_DATA, "%s - FltrType %d,TransUpEnable %d,TSInh %d,IDInh %d,DataCntInh %d,DataInh %d,DataPadInh %d\n",
           pszName, stDesc.FltrType, stDesc.TransUpEnable, stDesc.TSInh, stDesc.IDInh, stDesc.DataCntInh,
           stDesc.DataInh, stDesc.DataPadInh);
    if (IsIso15765Protocol(stDesc.Protocol)) {
        MbxLog(TRACE_DATA, "%s - TransType %d, BitIdSz %d, MboxId 0x%02x, MboxIdMsk 0x%02x, bEAEnabled %d\n", pszName,
               stDesc.TransType, stDesc.BitIdSz, stDesc.MboxId, stDesc.MboxIdMsk, stDesc.bEAEnabled);
    } else if (IsKLineProtocol(stDesc.Protocol)) {
        MbxLog(TRACE_DATA, "%s - TransType %d, BitIdSz %d, MboxId 0x%02x, MboxIdMsk 0x%02x\n", pszName,
               stDesc.TransType, stDesc.BitIdSz, stDesc.MboxId, stDesc.MboxIdMsk);
    }
}

template <typename TDesc>
void LogDescriptor(const TDesc& stDesc)
{
    const char* pszName = SLoadForm<TDesc>::pszName;
    MbxLog(TRACE_DATA, "%s - BroadcastCount %d, BroadcastTime %d\n", pszName, stDesc.BroadcastCount,
           static_cast<int32_t>(stDesc.BroadcastTime));
    MbxLog(TRACE_DATA, "%s - bResidentOrRelease %d\n", pszName, stDesc.bResidentOrRelease);
    MbxLog(TRACE_DATA, "%s - Remote-Data %d, ExtPtr %d, ExtOff %d, DataCnt %d\n", pszName, stDesc.RemoteData,
           stDesc.ExtPtr, stDesc.ExtOff, stDesc.DataCnt);
    MbxLog(TRACE_DATA, "%s - pfApplicationRoutine 0x%08X\n", pszName, LogRoutine(stDesc.pfApplicationRoutine));
    MbxLog(TRACE_DATA, "%s - vpUserPointer 0x%08X\n", pszName, LogAddress(stDesc.vpUserPointer));
    MbxLog(TRACE_DATA, "%s - vpData 0x%08X\n", pszName, LogAddress(stDesc.vpData));
    LogDescriptorLines(pszName, stDesc);
    // With no data pointer the count is forced to 0, so a DataCnt left in the descriptor does not
    // lead to a read through null.
    LogDataBytes(static_cast<const uint8_t*>(stDesc.vpData), stDesc.vpData != nullptr ? stDesc.DataCnt : 0u);
}

// Reserves the first free slot of the data link's table of that direction;
// false when all 16 hold a mailbox. Table lock held.
template <typename TRecord>
bool ReserveSlot(uint8_t ucProtocol, bool bTransmit, uint32_t* pulSlot)
{
    SMbxSlot<TRecord>* pSlots =
        bTransmit ? SMbxForm<TRecord>::Transmit(ucProtocol) : SMbxForm<TRecord>::Receive(ucProtocol);
    // The search runs from slot 0 up, so the lowest free slot is taken.
    for (uint32_t ulSlot = 0; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
        // A transmit slot whose broadcast has not been joined is not free yet.
        if (pSlots[ulSlot].IsFree() && !pSlots[ulSlot].pBroadcast) {
            // The mark outlives the table lock. It holds the slot for this load while LoadReserved
            // talks to the adapter without the lock, and it must be cleared on every way out.
            pSlots[ulSlot].bReserved = true;
            *pulSlot = ulSlot;
            return true;
        }
    }
    return false;
}

// The checks of the descriptor, in the order they answer; MBX_SUCCESS
// leaves a reserved slot in *pstRef.
template <typename TDesc>
int32_t CheckAndReserve(const TDesc& stDesc, const SMbxTxLink& stLink, SMbxSlotRef* pstRef)
{
    using TRecord = typename SLoadForm<TDesc>::Record;
    const uint8_t ucProtocol = stDesc.Protocol;
    // The order of the tests decides which status a descriptor with several errors gets: first the
    // link, then the protocol, the direction, a free slot, the transmit fields and last the
    // release mode.
    if (stLink.nClientID == kMbxNoClient) {
        return MBX_ERR_LINK_NOT_INITIALISED;
    }
    // Each descriptor form has its own set of protocols, so a protocol of the other form is
    // refused here even when its link is connected.
    if (stLink.eLayout == MBX_TX_LAYOUT::None ||
        (SMbxForm<TRecord>::bExtended ? !IsExtendedMailboxProtocol(ucProtocol) : !IsPlainMailboxProtocol(ucProtocol))) {
        return MBX_ERR_UNKNOWN_MAILBOX;
    }
    if (stDesc.RemoteData != kRemoteDataTransmit && stDesc.RemoteData != kRemoteDataReceive) {
        return MBX_ERR_REMOTE_DATA;
    }
    const bool bTransmit = stDesc.RemoteData == kRemoteDataTransmit;
    // ReserveSlot passes over transmit slots whose broadcast is not joined yet, so joining comes
    // first to make those slots available again. It also runs before the table lock is taken
    // below.
    if (bTransmit) {
        JoinFreedBroadcasts(ucProtocol, SMbxForm<TRecord>::bExtended);
    }
    // Held to the end of the function, so a reservation that a later check undoes is not seen by
    // another thread that takes the lock.
    std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
    pstRef->ucProtocol = ucProtocol;
    if (!ReserveSlot<TRecord>(ucProtocol, bTransmit, &pstRef->ulSlot)) {
        return MBX_ERR_LINK_NOT_INITIALISED;
    }
    int32_t lStatus = MBX_SUCCESS;
    if (bTransmit) {
        lStatus =
            CheckTransmitFields(stLink.eLayout, stDesc.BitIdSz, stDesc.DataCnt, SLoadForm<TDesc>::EAEnabled(stDesc));
    }
    // Tested for both directions, although only a transmit mailbox makes use of the release mode
    // later.
    if (lStatus == MBX_SUCCESS && stDesc.bResidentOrRelease != kResident &&
        stDesc.bResidentOrRelease != kReleaseAfterCount) {
        lStatus = MBX_ERR_NOT_SUPPORTED;
    }
    // A failed check gives the slot back; otherwise it would stay reserved with no mailbox in it.
    if (lStatus != MBX_SUCCESS) {
        SMbxSlot<TRecord>* pSlots =
            bTransmit ? SMbxForm<TRecord>::Transmit(ucProtocol) : SMbxForm<TRecord>::Receive(ucProtocol);
        pSlots[pstRef->ulSlot].bReserved = false;
    }
    return lStatus;
}

// Loads a checked descriptor into its reserved slot: the filter or the
// transport claim, the record and its copy, then the send or broadcast.
template <typename TDesc>
int32_t LoadReserved(TDesc& stDesc, const SMbxTxLink& stLink, const SMbxSlotRef& stRef,
                     typename SLoadForm<TDesc>::Record** ppCopy)
{
    using TRecord = typename SLoadForm<TDesc>::Record;
    const bool bTransmit = stDesc.RemoteData == kRemoteDataTransmit;
    // The record is built outside the table, so no other thread can meet a half-filled one; it
    // moves into the slot once the adapter has accepted the load.
    auto pRecord = std::make_unique<TRecord>();
    FillRecord(stDesc, bTransmit, *pRecord);
    uint32_t ulFilterID = 0;
    // Runs without the table lock, so a slow adapter call does not hold up other users of the
    // table. The record is passed along with the filter load, hence it must be filled before.
    const int32_t lStatus = bTransmit ? ClaimForTransport(stLink.nClientID, stLink, stDesc)
                                      : LoadFilter(stLink.nClientID, stLink, stDesc, *pRecord, &ulFilterID);
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        SMbxSlot<TRecord>& stSlot = (bTransmit ? SMbxForm<TRecord>::Transmit(stRef.ucProtocol)
                                               : SMbxForm<TRecord>::Receive(stRef.ucProtocol))[stRef.ulSlot];
        // Cleared before the status is tested, so success and failure both end the reservation. On
        // failure the slot's record is untouched and the new one is freed on return.
        stSlot.bReserved = false;
        if (lStatus != MBX_SUCCESS) {
            return lStatus;
        }
        // Must come before the next assignment, which drops the slot's hold on the previous copy,
        // a record whose address the application was given as its handle.
        RetireHandedOut(stSlot);
        // The application gets a copy of its own, so what it writes there does not change the
        // record in the table. The copy has to be made before pRecord is moved from.
        stSlot.pHandedOut = std::make_unique<TRecord>(*pRecord);
        stSlot.pRecord = std::move(pRecord);
        stSlot.ulFilterID = ulFilterID;
        stSlot.ulSentCount = 0;
        // A receive mailbox gets false here even when its descriptor asks for release after the
        // count.
        stSlot.bRelease = bTransmit && stDesc.bResidentOrRelease == kReleaseAfterCount;
        *ppCopy = stSlot.pHandedOut.get();
    }
    // The handle is the address of the handed-out copy. It is stored in the application's
    // descriptor before sending starts, so it is in place by the time the first message goes out.
    stDesc.hMailBox = *ppCopy;
    // Reached after the lock's block has closed. A count of 5 starts a broadcast, 1 sends once,
    // and 0 only loads the mailbox.
    if (bTransmit && stDesc.BroadcastCount > 1) {
        StartBroadcast<TRecord>(stRef);
    } else if (bTransmit && stDesc.BroadcastCount == 1) {
        SendTableRecord<TRecord>(stRef);
    }
    // By now the mailbox is loaded, and the outcome of a send does not enter the status.
    return MBX_SUCCESS;
}

// The common path of both exports: it copies the link's state, checks and reserves, loads, then
// logs. The descriptor type selects the record type, the tables and the names in the log.
template <typename TDesc>
int32_t LoadMailboxExport(uint16_t wHandle, TDesc* pDesc)
{
    CMbxExportFrame frame(SLoadForm<TDesc>::pszFunction);
    const bool bHandleOpen = CMbxExportFrame::IsHandleOpen(wHandle);
    // Stays at its defaults for a null descriptor, which is rejected before the link is used.
    SMbxTxLink stLink;
    if (pDesc != nullptr) {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        // The link is copied under the lock, so the checks and the load work from the same values
        // even if the table changes meanwhile.
        stLink = TxLinkOf(pDesc->Protocol);
    }
    int32_t lStatus = MBX_SUCCESS;
    typename SLoadForm<TDesc>::Record* pCopy = nullptr;
    // The handle is judged before the descriptor, so with both bad the answer is
    // MBX_ERR_INVALID_HANDLE.
    if (!bHandleOpen) {
        lStatus = MBX_ERR_INVALID_HANDLE;
    } else if (pDesc == nullptr) {
        lStatus = MBX_ERR_NULL_MAILBOX;
    } else {
        SMbxSlotRef stRef;
        lStatus = CheckAndReserve(*pDesc, stLink, &stRef);
        if (lStatus == MBX_SUCCESS) {
            lStatus = LoadReserved(*pDesc, stLink, stRef, &pCopy);
        }
        // Logged after the attempt and whatever its status, so refused descriptors can be read in
        // the log too.
        LogDescriptor(*pDesc);
    }
    // pCopy is still null unless the load succeeded, and a null descriptor is logged as protocol
    // 0.
    return CMbxExportFrame::Finish(lStatus, "%s - KVX Handle %d, Mbox 0x%02x, Protocol %d, Rtn Status %d\n",
                                   SLoadForm<TDesc>::pszName, CMbxExportFrame::Handle(), LogAddress(pCopy),
                                   pDesc != nullptr ? pDesc->Protocol : 0, lStatus);
}

}  // namespace

// The pointer's type picks the plain form of the shared path.
KVX_EXPORT int32_t KVX_API LoadMailBox(uint16_t wHandle, MailBoxDesc* pDesc)
{
    return LoadMailboxExport(wHandle, pDesc);
}

KVX_EXPORT int32_t KVX_API LoadMailBoxExt(uint16_t wHandle, MailBoxDescExt* pDesc)
{
    return LoadMailboxExport(wHandle, pDesc);
}
