// The exports that do no work in this library: each logs "Start" under its
// own name and answers a fixed status (the handle check where it has a
// handle, 9 for a null mailbox where it takes one). InitPCCard, InitTCP_IP
// and InitTCP_IPListen close an open handle first. Also SetINIFile, which
// keeps a name that nothing reads.
#include <cstring>
#include <mutex>

#include "mailbox/ExportFrame.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/WrapperState.h"

namespace {

// Builds the frame before the check, so a call with a closed handle is logged as well. The status
// is returned directly, not through Finish as in the exports that do work.
int32_t HandleOnly(const char* pszFunction, uint16_t wHandle)
{
    CMbxExportFrame frame(pszFunction);
    return CMbxExportFrame::IsHandleOpen(wHandle) ? MBX_SUCCESS : MBX_ERR_INVALID_HANDLE;
}

// Takes the mailbox as a plain address so that both record forms fit. It is compared with null and
// not read, so any other address passes. The handle is tested first: a closed handle with a null
// mailbox gives MBX_ERR_INVALID_HANDLE.
int32_t HandleAndMailbox(const char* pszFunction, uint16_t wHandle, const void* pMailBox)
{
    CMbxExportFrame frame(pszFunction);
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return MBX_ERR_INVALID_HANDLE;
    }
    return pMailBox == nullptr ? MBX_ERR_NULL_MAILBOX : MBX_SUCCESS;
}

// Has no handle to test, so its callers get MBX_SUCCESS even when no handle is open.
int32_t Nothing(const char* pszFunction)
{
    CMbxExportFrame frame(pszFunction);
    return MBX_SUCCESS;
}

int32_t CloseOpenHandle(const char* pszFunction)
{
    CMbxExportFrame frame(pszFunction);
    // A handle of 0 means that none is open. RestoreKVX runs while this call's frame still exists,
    // so it must keep working when called from inside another export. Its result does not reach
    // the caller, who gets MBX_SUCCESS either way.
    if (CMbxExportFrame::Handle() != 0) {
        RestoreKVX();
    }
    return MBX_SUCCESS;
}

}  // namespace

// ---- The handle check, else 0 ----------------------------------------------
KVX_EXPORT int32_t KVX_API ClearArea(uint16_t wHandle, uintptr_t)
{
    // The unnamed arguments here and below are ignored, but they belong to the exported signature
    // that callers are built against, so they have to stay.
    return HandleOnly("ClearArea()", wHandle);
}
KVX_EXPORT int32_t KVX_API EnableTimerInterrupt(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("EnableTimerInterrupt()", wHandle);
}
KVX_EXPORT int32_t KVX_API GetCANBusLoad(uint16_t wHandle, uintptr_t)
{
    // MBX_SUCCESS only says that the handle is open. The second argument is not written, so a
    // caller finds in its variable what it held before.
    return HandleOnly("GetCANBusLoad()", wHandle);
}
KVX_EXPORT int32_t KVX_API GetCANErrorCounters(uint16_t wHandle, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    // None of the four further arguments is touched, so no counters come back with the status.
    return HandleOnly("GetCANErrorCounters()", wHandle);
}
KVX_EXPORT int32_t KVX_API GetConnectStatus(uint16_t wHandle, uintptr_t)
{
    // The answer depends on the handle alone and says nothing about a connection.
    return HandleOnly("GetConnectStatus()", wHandle);
}
KVX_EXPORT int32_t KVX_API GetSerialNumber(uint16_t wHandle, uintptr_t)
{
    // No serial number is delivered; the argument is left as it was.
    return HandleOnly("GetSerialNumber()", wHandle);
}
KVX_EXPORT int32_t KVX_API InitDisplay(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("InitDisplay()", wHandle);
}
KVX_EXPORT int32_t KVX_API LoadTimer(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("LoadTimer()", wHandle);
}
KVX_EXPORT int32_t KVX_API ReadCRP(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("ReadCRP()", wHandle);
}
KVX_EXPORT int32_t KVX_API ReadKVXChecksum(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("ReadKVXChecksum()", wHandle);
}
KVX_EXPORT int32_t KVX_API ReadDataLink(uint16_t wHandle, uintptr_t, uintptr_t)
{
    return HandleOnly("ReadDataLink()", wHandle);
}
KVX_EXPORT int32_t KVX_API ReadVoltage(uint16_t wHandle, uintptr_t, uintptr_t, uintptr_t)
{
    // As with the other reading calls, the three arguments are left unwritten.
    return HandleOnly("ReadVoltage()", wHandle);
}
KVX_EXPORT int32_t KVX_API RequestTimerValue(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("RequestTimerValue()", wHandle);
}
KVX_EXPORT int32_t KVX_API RestoreDataLink(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("RestoreDataLink()", wHandle);
}
KVX_EXPORT int32_t KVX_API SendBuffer(uint16_t wHandle, uintptr_t)
{
    // Nothing is sent, although an open handle gets MBX_SUCCESS.
    return HandleOnly("SendBuffer()", wHandle);
}
KVX_EXPORT int32_t KVX_API SetBaudRate(uint16_t wHandle, uintptr_t)
{
    // The value is dropped, so the rate in use stays as it is.
    return HandleOnly("SetBaudRate()", wHandle);
}
KVX_EXPORT int32_t KVX_API SetDecodeCallback(uint16_t wHandle, uintptr_t)
{
    // The callback is not kept, so it will not be called on account of this registration.
    return HandleOnly("SetDecodeCallback()", wHandle);
}
KVX_EXPORT int32_t KVX_API StoreDataLink(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("StoreDataLink()", wHandle);
}
KVX_EXPORT int32_t KVX_API WriteArea(uint16_t wHandle, uintptr_t, uintptr_t)
{
    return HandleOnly("WriteArea()", wHandle);
}
KVX_EXPORT int32_t KVX_API WriteDisplay(uint16_t wHandle, uintptr_t)
{
    return HandleOnly("WriteDisplay()", wHandle);
}

// ---- The handle check, 9 for a null mailbox, else 0 -------------------------
KVX_EXPORT int32_t KVX_API ReceiveMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox)
{
    // Unlike ReceiveMailBox, this reads no message and does not look the mailbox up, so the record
    // stays unchanged and an address that names no mailbox also gets MBX_SUCCESS.
    return HandleAndMailbox("ReceiveMailBoxExt()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API TransmitMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox)
{
    // No message is sent or queued here; MBX_SUCCESS means only that both arguments passed their
    // checks.
    return HandleAndMailbox("TransmitMailBoxAsync()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API TransmitMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox)
{
    return HandleAndMailbox("TransmitMailBoxAsyncExt()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox, uintptr_t)
{
    // The third argument is ignored, so no field changes and the filter stays;
    // UpdateReceiveMailBox is the call that does this work.
    return HandleAndMailbox("UpdateReceiveMailBoxAsync()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox, uintptr_t)
{
    return HandleAndMailbox("UpdateReceiveMailBoxAsyncExt()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateTransMailBoxData(uint16_t wHandle, MailboxRecord* pMailBox)
{
    // The table record keeps its data. UpdateTransmitMailBox with flag 0x01 is the call that
    // replaces it.
    return HandleAndMailbox("UpdateTransMailBoxData()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateTransMailBoxDataAsync(uint16_t wHandle, MailboxRecord* pMailBox)
{
    return HandleAndMailbox("UpdateTransMailBoxDataAsync()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox, uintptr_t)
{
    // Neither the table record nor a running broadcast is affected.
    return HandleAndMailbox("UpdateTransmitMailBoxAsync()", wHandle, pMailBox);
}
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox, uintptr_t)
{
    return HandleAndMailbox("UpdateTransmitMailBoxAsyncExt()", wHandle, pMailBox);
}

// ---- 0, no handle check --------------------------------------------------------
KVX_EXPORT int32_t KVX_API LoadKVXBuffer(uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    // The first argument is an ignored value like the rest, not a checked handle.
    return Nothing("LoadKVXBuffer()");
}
KVX_EXPORT int32_t KVX_API ReadKVXBuffer(uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return Nothing("ReadKVXBuffer()");
}
KVX_EXPORT int32_t KVX_API ReadArea(uintptr_t, uintptr_t, uintptr_t)
{
    // WriteArea tests its handle, but this one does not, so the two answer differently when none
    // is open.
    return Nothing("ReadArea()");
}
KVX_EXPORT int32_t KVX_API GoToLoader(void)
{
    return Nothing("GoToLoader()");
}
KVX_EXPORT int32_t KVX_API PauseTimer(void)
{
    return Nothing("PauseTimer()");
}
KVX_EXPORT int32_t KVX_API ResumeTimer(void)
{
    return Nothing("ResumeTimer()");
}
KVX_EXPORT int32_t KVX_API SuspendTimerInterrupt(void)
{
    return Nothing("SuspendTimerInterrupt()");
}
KVX_EXPORT int32_t KVX_API RestorePCCard(void)
{
    // Does not close the handle, although InitPCCard does; the same goes for the TCP/IP pair.
    return Nothing("RestorePCCard()");
}
KVX_EXPORT int32_t KVX_API RestoreTCP_IP(void)
{
    return Nothing("RestoreTCP_IP()");
}
KVX_EXPORT int32_t KVX_API RestoreUSBLink(void)
{
    return Nothing("RestoreUSBLink()");
}

// ---- Close an open handle, 0 -------------------------------------------------
KVX_EXPORT int32_t KVX_API InitPCCard(uintptr_t, uintptr_t)
{
    // The old handle is closed and no new one is opened in its place, so MBX_SUCCESS does not mean
    // that a device is ready.
    return CloseOpenHandle("InitPCCard()");
}
KVX_EXPORT int32_t KVX_API InitTCP_IP(uintptr_t, uintptr_t)
{
    return CloseOpenHandle("InitTCP_IP()");
}
KVX_EXPORT int32_t KVX_API InitTCP_IPListen(uintptr_t, uintptr_t)
{
    return CloseOpenHandle("InitTCP_IPListen()");
}

// ---- SetINIFile --------------------------------------------------------------
KVX_EXPORT int32_t KVX_API SetINIFile(const char* pszFileName)
{
    CMbxExportFrame frame("SetINIFile()", false);
    // A null name shares the status of a null mailbox, and the name stored earlier is kept.
    if (pszFileName == nullptr) {
        return MBX_ERR_NULL_MAILBOX;
    }
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    // At most 19 characters and the terminator; a longer name is cut.
    std::memset(state.m_szIniFile, 0, sizeof(state.m_szIniFile));
    // strncpy adds no terminator when it cuts a name, so the cleared last byte has to supply it.
    // Of a name of 25 characters the first 19 are kept.
    std::strncpy(state.m_szIniFile, pszFileName, sizeof(state.m_szIniFile) - 1);
    return MBX_SUCCESS;
}
