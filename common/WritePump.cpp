#include "common/WritePump.h"

#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

// The pump's lines belong to the channel base that it serves.
const char kFile[] = "ProtocolBase.cpp";

// Milliseconds since ulStart, lowering *pulRemaining by them (not below 0).
void LowerRemaining(uint32_t ulStart, uint32_t* pulRemaining)
{
    const uint32_t ulSpent = plat::GetTickCount() - ulStart;
    *pulRemaining = ulSpent >= *pulRemaining ? 0 : *pulRemaining - ulSpent;
}

uint32_t Returned(const char* pszFunction, uint32_t ulStatus)
{
    LogTrace(kFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

uint32_t Fail(const char* pszFunction, uint32_t ulStatus, const char* pszLastError)
{
    SetLastErrorText("%s", pszLastError);
    return Returned(pszFunction, ulStatus);
}

bool IsAborted(const std::atomic<bool>* pbAbort)
{
    return pbAbort != nullptr && pbAbort->load();
}

}  // namespace

plat::CEvent* CWritePump::s_hWriteEvent = nullptr;
plat::CEvent* CWritePump::s_hStarted = nullptr;
plat::CEvent* CWritePump::s_hDatabaseLock = nullptr;
plat::CEvent* CWritePump::s_hSync = nullptr;
plat::CEvent* CWritePump::s_hExited = nullptr;
plat::CThread* CWritePump::s_pThread = nullptr;
bool CWritePump::s_bAbandoned = false;
CWritePump::EntryMap* CWritePump::s_pDatabase = nullptr;

CWritePump::EntryMap& CWritePump::Database()
{
    if (s_pDatabase == nullptr) {
        s_pDatabase = new EntryMap();
    }
    return *s_pDatabase;
}

void CWritePump::CreateEvents()
{
    if (s_hWriteEvent != nullptr) {
        return;  // kept from an earlier pump that never ended
    }
    s_hWriteEvent = new plat::CEvent(false, false);
    s_hStarted = new plat::CEvent(false, false);
    s_hDatabaseLock = new plat::CEvent(false, true);
    s_hSync = new plat::CEvent(true, true);
    s_hExited = new plat::CEvent(true, true);
}

void CWritePump::CloseEvents()
{
    if (s_bAbandoned || s_pThread != nullptr) {
        return;  // a pump thread may still use them
    }
    delete s_hWriteEvent;
    delete s_hStarted;
    delete s_hDatabaseLock;
    delete s_hSync;
    delete s_hExited;
    s_hWriteEvent = s_hStarted = s_hDatabaseLock = s_hSync = s_hExited = nullptr;
    // With the lock gone nobody reaches the database: a library unloaded
    // after its last channel leaves nothing behind.
    delete s_pDatabase;
    s_pDatabase = nullptr;
}

bool CWritePump::Lock(const char* pszFunction)
{
    if (s_hDatabaseLock != nullptr && s_hDatabaseLock->Wait(WRITEPUMP_LOCK_TIMEOUT_MS) == plat::WaitResult::Signaled) {
        return true;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Sync. Event not signalled");
    return false;
}

void CWritePump::Unlock()
{
    s_hDatabaseLock->Set();
}

void CWritePump::Signal()
{
    if (s_hWriteEvent != nullptr) {
        s_hWriteEvent->Set();
    }
}

bool CWritePump::FindEntry(uint32_t ulKey, WRITEPUMP_ENTRY* pData)
{
    if (!Lock("FindPumpEntry()")) {
        return false;
    }
    auto it = Database().find(ulKey);
    const bool bFound = it != Database().end();
    if (bFound) {
        *pData = it->second->stData;
    }
    Unlock();
    return bFound;
}

bool CWritePump::AddEntry(const WRITEPUMP_ENTRY* pData, uint32_t* pulKey)
{
    const char* pszFunction = "AddToPumpDatabase()";
    if (pData == nullptr || pulKey == nullptr) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "NULL Pointer passed");
        return false;
    }
    if (!Lock(pszFunction)) {
        return false;
    }
    EntryMap& database = Database();
    uint32_t ulKey = plat::GetTickCount();
    // A key that is taken is taken again later, and checked again each time;
    // when the clock does not move on, the next free key is used.
    for (uint32_t ulTry = 0; database.count(ulKey) != 0 && ulTry < 2; ++ulTry) {
        plat::SleepMs(WRITEPUMP_KEY_RETRY_MS);
        ulKey = plat::GetTickCount();
    }
    while (database.count(ulKey) != 0) {
        ++ulKey;
    }
    bool bResult = false;
    std::unique_ptr<SEntry> pEntry(new (std::nothrow) SEntry{*pData, STATUS_NOERROR});
    if (pEntry == nullptr) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "new(PROTOCOLBASE_PUMP_DATA) failed ");
    } else {
        database.emplace(ulKey, std::move(pEntry));
        *pulKey = ulKey;
        bResult = true;
    }
    Unlock();
    return bResult;
}

bool CWritePump::ReleaseChannel(uint32_t ulKey, bool bConnected, bool bLastObject)
{
    bool bEntryLeft = bConnected && !DeleteEntry(ulKey, false);
    if (bLastObject) {
        if (DeleteEntry(0, true)) {
            bEntryLeft = false;
        }
        Stop();
        CloseEvents();
    }
    return !bEntryLeft;
}

bool CWritePump::DeleteEntry(uint32_t ulKey, bool bAll)
{
    if (!Lock("DeleteFromPumpDatabase()")) {
        return false;
    }
    if (bAll) {
        Database().clear();
    } else {
        Database().erase(ulKey);
    }
    Unlock();
    return true;
}

bool CWritePump::IsEmpty()
{
    // A database that cannot be looked at is not taken for empty: stopping the
    // pump under live channels would strand their queued messages.
    if (!Lock("IsEmptyPumpDatabase()")) {
        return false;
    }
    const bool bEmpty = Database().empty();
    Unlock();
    return bEmpty;
}

bool CWritePump::IsRunning()
{
    return s_hExited != nullptr && !s_hExited->IsSet();
}

bool CWritePump::Start()
{
    const char* pszFunction = "StartWritePump()";
    if (s_hExited == nullptr) {
        return false;
    }
    if (!s_hExited->IsSet()) {
        return true;
    }
    if (s_pThread != nullptr) {
        // A pump that exited by itself: collect its thread first.
        s_pThread->Join(WRITEPUMP_STOP_WAIT_MS);
        delete s_pThread;
        s_pThread = nullptr;
    }
    s_hSync->Reset();
    s_hStarted->Reset();
    plat::CThread* pThread = new (std::nothrow) plat::CThread();
    if (pThread == nullptr || !pThread->Start([](plat::CThread&) { Thread(); }, plat::ThreadPriority::Highest)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "WriteThread pointer returned NULL!");
        delete pThread;
        s_hSync->Set();
        return false;
    }
    s_pThread = pThread;
    if (s_hStarted->Wait(WRITEPUMP_START_WAIT_MS) != plat::WaitResult::Signaled || s_hExited->IsSet()) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Could not create WriteThread !");
        return false;
    }
    return true;
}

bool CWritePump::Stop()
{
    const char* pszFunction = "StopWritePump()";
    if (s_hSync == nullptr) {
        return true;
    }
    s_hSync->Set();
    s_hWriteEvent->Set();
    if (s_hExited->Wait(WRITEPUMP_STOP_WAIT_MS) == plat::WaitResult::Signaled) {
        if (s_pThread != nullptr) {
            s_pThread->Join(WRITEPUMP_STOP_WAIT_MS);
            delete s_pThread;
            s_pThread = nullptr;
        }
        s_hSync->Set();
        s_hExited->Set();
        return true;
    }
    // The pump is stuck (in a device write): it cannot be ended from outside.
    // It is left to finish on its own; its thread object and the pump's events
    // stay allocated, since it still uses them.
    s_bAbandoned = true;
    s_pThread = nullptr;
    s_hExited->Set();
    LogTrace(kFile, pszFunction, TRACE_ERROR, "WriteThread failed graceful exit !");
    return false;
}

uint32_t CWritePump::Thread()
{
    const char* pszFunction = "WritePumpThread()";
    s_hExited->Reset();
    s_hSync->Reset();
    s_hStarted->Set();

    // One scratch message for the pump's life: the largest record a channel
    // of this build queues.
    std::unique_ptr<uint8_t[]> pucScratch(new (std::nothrow) uint8_t[BUILD_PUMP_SCRATCH_SIZE]);
    bool bLastLockFailed = false;
    uint32_t ulPasses = 0;
    while (pucScratch != nullptr && !s_hSync->IsSet()) {
        s_hWriteEvent->Wait(plat::kInfinite);
        // A pass: walks over the database in key order, one message of each
        // channel per walk, until a walk finds every transmit ring empty. The
        // walk's position is a key: entries that come or go meanwhile do not
        // disturb it.
        bool bSent = true;
        while (bSent && !s_hSync->IsSet()) {
            bSent = false;
            bool bStarted = false;
            uint32_t ulKey = 0;
            while (!s_hSync->IsSet() && NextEntry(&bStarted, &ulKey, pucScratch.get(), &bSent, &bLastLockFailed)) {
            }
        }
        if (++ulPasses % 5 == 0) {
            plat::SleepMs(0);
        }
    }
    if (bLastLockFailed) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Sync. Event not signalled");
    }
    s_hSync->Set();
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetEvent(CProtocolBase::m_hWritePumpSync)");
    s_hExited->Set();
    return 1;
}

bool CWritePump::NextEntry(bool* pbStarted, uint32_t* pulKey, uint8_t* pucScratch, bool* pbSent, bool* pbLockFailed)
{
    if (s_hDatabaseLock->Wait(WRITEPUMP_LOCK_TIMEOUT_MS) != plat::WaitResult::Signaled) {
        *pbLockFailed = true;
        return true;  // the same step again
    }
    *pbLockFailed = false;
    EntryMap& database = Database();
    auto it = *pbStarted ? database.upper_bound(*pulKey) : database.begin();
    if (it == database.end()) {
        Unlock();
        return false;
    }
    *pbStarted = true;
    *pulKey = it->first;
    const WRITEPUMP_ENTRY stEntry = it->second->stData;

    PASSTHRU_MSG stMsg = {};
    stMsg.pucDataBuffer = pucScratch;
    stMsg.ulDataBufferSize = BUILD_PUMP_SCRATCH_SIZE;
    uint32_t ulCount = 1;
    const bool bRead = stEntry.pfnTake(stEntry.pvTxBuffer, &stMsg, &ulCount);
    if (bRead && ulCount == 0 && !stEntry.hBuffEmptyEvent->IsSet()) {
        stEntry.hBuffEmptyEvent->Set();
    }
    // The lock is held only to pick the message: the device write can wait
    // for the adapter's answer while API calls need the database.
    Unlock();
    if (!bRead || ulCount == 0) {
        return true;
    }
    *pbSent = true;
    const uint32_t ulResult = stEntry.pfnSend(stEntry.pvDevice, stEntry.ulDeviceChannel, &stMsg);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, "WritePumpThread()", TRACE_ERROR, "Device::vWriteMsgs() failed");
    }
    // Hand the result to the channel, when it is still in the database.
    while (s_hDatabaseLock->Wait(WRITEPUMP_LOCK_TIMEOUT_MS) != plat::WaitResult::Signaled) {
        LogTrace(kFile, "WritePumpThread()", TRACE_ERROR, "Sync. Event not signalled");
    }
    auto itSent = database.find(*pulKey);
    if (itSent != database.end()) {
        itSent->second->ulLastWriteResult = ulResult;
        if (!itSent->second->stData.hPendingEvent->IsSet()) {
            itSent->second->stData.hPendingEvent->Set();
        }
    }
    Unlock();
    return true;
}

uint32_t CWritePump::WaitForEvent(const char* pszFunction, uint32_t ulKey, uint32_t* pulTimeout, bool bPendingEvent,
                                  const char* pszWaitFailed, WRITEPUMP_ENTRY* pEntry)
{
    const uint32_t ulStart = plat::GetTickCount();
    if (pulTimeout == nullptr || !FindEntry(ulKey, pEntry)) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Referenced Data not found");
    }
    plat::CEvent* pEvent = bPendingEvent ? pEntry->hPendingEvent : pEntry->hBuffEmptyEvent;
    const plat::WaitResult eWait = pEvent->Wait(*pulTimeout);
    if (eWait == plat::WaitResult::Timeout) {
        return Returned(pszFunction, ERR_TIMEOUT);
    }
    if (eWait != plat::WaitResult::Signaled) {
        return Fail(pszFunction, ERR_FAILED, pszWaitFailed);
    }
    LowerRemaining(ulStart, pulTimeout);
    return STATUS_NOERROR;
}

uint32_t CWritePump::SetMsgPending(uint32_t ulKey, uint32_t* pulTimeout, const std::atomic<bool>* pbAbort)
{
    WRITEPUMP_ENTRY stEntry = {};
    const uint32_t ulResult =
        WaitForEvent("SetMsgPending()", ulKey, pulTimeout, false, "ProtocolBase : Waiting for buffer empty", &stEntry);
    if (ulResult == STATUS_NOERROR && stEntry.hPendingEvent->IsSet()) {
        if (IsAborted(pbAbort)) {
            return ERR_WAIT_ABORTED;
        }
        stEntry.hPendingEvent->Reset();
    }
    return ulResult;
}

uint32_t CWritePump::IsMsgSent(uint32_t ulKey, uint32_t* pulTimeout, const std::atomic<bool>* pbAbort)
{
    const char* pszFunction = "IsMsgSent()";
    WRITEPUMP_ENTRY stEntry = {};
    const uint32_t ulResult =
        WaitForEvent(pszFunction, ulKey, pulTimeout, true, "ProtocolBase : Wait for msg. pending failed", &stEntry);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // The result of this channel's own message.
    if (!Lock(pszFunction)) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Referenced Data not found");
    }
    auto it = Database().find(ulKey);
    uint32_t ulSent = ERR_FAILED;
    if (it != Database().end()) {
        if (IsAborted(pbAbort)) {
            it->second->ulLastWriteResult = ERR_WAIT_ABORTED;
        }
        ulSent = it->second->ulLastWriteResult;
    } else if (IsAborted(pbAbort)) {
        ulSent = ERR_WAIT_ABORTED;
    }
    Unlock();
    return ulSent;
}
