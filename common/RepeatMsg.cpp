/*
 * Runs periodic messages that end themselves once a received message meets a condition.
 * StartRepeat starts the message in the periodic table and records its mask and pattern;
 * CompareMsg, on the receive path, only marks entries whose condition is met; a worker thread then
 * stops the marked ones. Two locks share the work: m_opLock serialises starts, stops and the
 * worker, while m_lock guards the records for short moments. Where both are needed, m_opLock is
 * taken first, and calls into the periodic table are made without m_lock.
 */
#include "common/RepeatMsg.h"

#include "common/CANProtocolSet.h"
#include "common/LastErrorText.h"
#include "common/PatternMatch.h"
#include "common/PeriodicRunner.h"

namespace {

const char* const kSourceFile = "RepeatMsg.cpp";
// Pause between two worker passes, and so roughly the delay between a mark and the attempt to stop
// its message.
constexpr uint32_t kWorkerPollMs = 1;
// The worker waits for the operation lock in steps this short so that it notices a stop request
// between them.
constexpr uint32_t kWorkerLockStepMs = 10;

}  // namespace

CRepeatMsg::CRepeatMsg(CPeriodicRunner* pPeriodic, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(REPEAT_LOCK_TIMEOUT_MS),
      m_aRecords(),
      m_stopEvent(true, false),
      m_endedEvent(true, false),
      m_pPeriodic(pPeriodic),
      m_pTraceLog(pTraceLog),
      m_lCount(0)
{
    LogThrough(m_pTraceLog, kSourceFile, "CRepeatMsg(4)", TRACE_COMMENT, "Start");
    // Ids run from 1 to REPEAT_MAX_MSGS. Slot 0 is reset as well but never handed out, which lets
    // 0 mean that no slot was found.
    for (uint32_t ulID = 0; ulID <= REPEAT_MAX_MSGS; ++ulID) {
        SRepeatRecord& record = m_aRecords[ulID];
        record.ulCondition = 0;
        record.ulStatus = REPEAT_STATUS_REPEATING;
        record.ulRepeatID = 0;
        record.ucConditionMet = 0;
        record.ulPeriodicID = 0;
    }
    if (!m_worker.Start([this](plat::CThread& self) { StopPeriodicThread(this, self); })) {
        LogThrough(m_pTraceLog, kSourceFile, "CRepeatMsg()", TRACE_ERROR, "Could not start StopPeriodicThread");
        // No worker will ever set this event, so it is set here to report the thread as ended.
        m_endedEvent.Set();
    }
    LogThrough(m_pTraceLog, kSourceFile, "CRepeatMsg()", TRACE_COMMENT, "End");
}

CRepeatMsg::~CRepeatMsg()
{
    LogThrough(m_pTraceLog, kSourceFile, "~CRepeatMsg()", TRACE_COMMENT, "Start");
    // The worker ends first (it only ever waits with bounds), so that the
    // stop of every entry below runs alone.
    EndWorker();
    StopRepeat();
    LogThrough(m_pTraceLog, kSourceFile, "~CRepeatMsg()", TRACE_COMMENT, "End");
}

void CRepeatMsg::EndWorker()
{
    // The worker's loops look at both signals; the event also cuts short the pause between its
    // passes.
    m_stopEvent.Set();
    m_worker.RequestStop();
    if (!m_worker.Join(REPEAT_WORKER_JOIN_MS)) {
        LogThrough(m_pTraceLog, kSourceFile, "~CRepeatMsg()", TRACE_ERROR, "StopPeriodicThread did not end");
    }
}

// Common exit for operations that hold m_opLock. It releases that lock, so it may be called once
// per operation, and m_lock must already have been released because it is not touched here.
uint32_t CRepeatMsg::FinishOperation(const char* pszFunction, uint32_t ulStatus)
{
    m_opLock.Unlock();
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
               "returned 0x%02X", static_cast<unsigned>(ulStatus));
    return ulStatus;
}

// Releases nothing: a caller that already holds m_opLock has to unlock it before coming here.
uint32_t CRepeatMsg::FailSync(const char* pszFunction)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("RepeatMsg : Failed Synchronization");
    return ERR_FAILED;
}

bool CRepeatMsg::IsCANProtocol(uint32_t ulProtocolID)
{
    return CCANProtocolSet::ContainsForRepeat(ulProtocolID);
}

// ---- Start, query, stop ---------------------------------------------------

uint32_t CRepeatMsg::StartRepeat(uint32_t ulTimeInterval, uint32_t ulCondition, const PASSTHRU_MSG* pMsg,
                                 const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern, uint32_t* pulRepeatID)
{
    static const char* const kFunction = "StartRepeat()";
    if (!m_opLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync("StartRepeat");
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");

    if (m_pPeriodic == nullptr) {
        return FinishOperation(kFunction, ERR_FAILED);
    }
    if (pMask == nullptr || pPattern == nullptr) {
        return FinishOperation(kFunction, ERR_INVALID_MSG);
    }
    if (pulRepeatID == nullptr) {
        return FinishOperation(kFunction, ERR_NULL_PARAMETER);
    }
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        m_opLock.Unlock();
        return FailSync("StartRepeat");
    }
    // Asking for room first avoids starting a message on the device that could not be recorded.
    // The answer stays true after m_lock is released, because another start would need m_opLock.
    const bool bFull = IsFull();
    m_lock.Unlock();
    if (bFull) {
        return FinishOperation(kFunction, ERR_EXCEEDED_LIMIT);
    }
    // Mask and pattern must have equal lengths within the limit: 4 and 4 bytes pass, 4 and 3 do
    // not. Two lengths of 0 pass even without data buffers.
    if (pMask->ulDataSize > REPEAT_MAX_DATA || pPattern->ulDataSize > REPEAT_MAX_DATA ||
        pMask->ulDataSize != pPattern->ulDataSize ||
        (pMask->ulDataSize > 0 && (pMask->pucDataBuffer == nullptr || pPattern->pucDataBuffer == nullptr))) {
        return FinishOperation(kFunction, ERR_INVALID_MSG);
    }

    // The periodic table (and the device behind it) is called without the
    // record lock, so that the receive thread can go on comparing.
    uint32_t ulPeriodicID = 0;
    uint32_t ulStatus = m_pPeriodic->StartPeriodic(pMsg, &ulPeriodicID, ulTimeInterval);
    if (ulStatus != STATUS_NOERROR) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "StartPeriodic returned 0x%02X",
                   static_cast<unsigned>(ulStatus));
        return FinishOperation(kFunction, ulStatus);
    }
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        // The message already runs but has no record, so it is stopped again; otherwise no repeat
        // id would exist to end it. The failure of Add below is undone the same way.
        m_pPeriodic->StopPeriodic(ulPeriodicID);
        m_opLock.Unlock();
        return FailSync("StartRepeat");
    }
    uint32_t ulRepeatID = 0;
    ulStatus = Add(ulCondition, pMask, pPattern, &ulRepeatID, ulPeriodicID);
    m_lock.Unlock();
    if (ulStatus != STATUS_NOERROR) {
        m_pPeriodic->StopPeriodic(ulPeriodicID);
        return FinishOperation(kFunction, ulStatus);
    }
    *pulRepeatID = ulRepeatID;
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "PeriodicID=%lu RepeatID=%lu",
               static_cast<unsigned long>(ulPeriodicID), static_cast<unsigned long>(ulRepeatID));
    return FinishOperation(kFunction, STATUS_NOERROR);
}

// Takes only the record lock, so a query need not wait while a start or stop is busy with the
// device. An entry the worker has stopped keeps its id and reports REPEAT_STATUS_STOPPED until
// StopRepeat frees it. One that is marked but not yet stopped still reports
// REPEAT_STATUS_REPEATING.
uint32_t CRepeatMsg::QueryRepeat(uint32_t ulRepeatID, uint32_t* pulStatus)
{
    static const char* const kFunction = "QueryRepeat()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync("QueryRepeat");
    }
    uint32_t ulResult = STATUS_NOERROR;
    if (m_pPeriodic == nullptr) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "NULL Periodic");
        ulResult = ERR_FAILED;
    } else if (!IsValidID(ulRepeatID)) {
        ulResult = ERR_INVALID_MSG_ID;
    } else if (pulStatus == nullptr) {
        ulResult = ERR_NULL_PARAMETER;
    } else {
        *pulStatus = m_aRecords[ulRepeatID].ulStatus;
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "RepeatID=%lu Status=%lu",
                   static_cast<unsigned long>(ulRepeatID), static_cast<unsigned long>(*pulStatus));
    }
    m_lock.Unlock();
    if (ulResult != STATUS_NOERROR) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "returned 0x%02X",
                   static_cast<unsigned>(ulResult));
    }
    return ulResult;
}

uint32_t CRepeatMsg::StopRepeat(const uint32_t* pulRecord)
{
    static const char* const kFunction = "StopRepeat()";
    if (!m_opLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync("StopRepeat");
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");
    if (pulRecord == nullptr) {
        return FinishOperation(kFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulRepeatID = *pulRecord;
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "RepeatID=%lu",
               static_cast<unsigned long>(ulRepeatID));

    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        m_opLock.Unlock();
        return FailSync("StopRepeat");
    }
    if (!IsValidID(ulRepeatID) || m_pPeriodic == nullptr) {
        m_lock.Unlock();
        return FinishOperation(kFunction, ERR_INVALID_MSG_ID);
    }
    // Status and periodic id are copied out under the lock, since the periodic table is called
    // after its release.
    const bool bRepeating = m_aRecords[ulRepeatID].ulStatus == REPEAT_STATUS_REPEATING;
    const uint32_t ulPeriodicID = m_aRecords[ulRepeatID].ulPeriodicID;
    m_lock.Unlock();

    // The operation lock keeps the worker away from this entry meanwhile.
    if (bRepeating) {
        const uint32_t ulStatus = m_pPeriodic->StopPeriodic(ulPeriodicID);
        if (ulStatus != STATUS_NOERROR) {
            // The entry stays as it was when the periodic table refuses, so the same id can be
            // stopped again later.
            return FinishOperation(kFunction, ulStatus);
        }
    }
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        m_opLock.Unlock();
        return FailSync("StopRepeat");
    }
    // m_lCount counts running entries, not occupied slots. With two entries started it is 2; when
    // the worker stops one it becomes 1, and freeing that stopped entry here must leave it at 1.
    if (bRepeating) {
        --m_lCount;
    }
    FreeSlot(ulRepeatID);
    m_lock.Unlock();
    return FinishOperation(kFunction, STATUS_NOERROR);
}

// Works through the ids one at a time and releases m_lock around each call into the periodic
// table. The first failure ends the walk: if entry 3 cannot be stopped, 1 and 2 are already free,
// and the result is that failure's status.
uint32_t CRepeatMsg::StopRepeat()
{
    static const char* const kFunction = "StopRepeat(All)";
    if (!m_opLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    if (m_pPeriodic == nullptr) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "NULL Periodic");
        m_opLock.Unlock();
        return ERR_FAILED;
    }
    uint32_t ulResult = STATUS_NOERROR;
    for (uint32_t ulRepeatID = 1; ulRepeatID <= REPEAT_MAX_MSGS; ++ulRepeatID) {
        if (!m_lock.Lock(m_ulLockTimeoutMs)) {
            m_opLock.Unlock();
            return FailSync(kFunction);
        }
        // The validity test is needed because a free slot also carries REPEAT_STATUS_REPEATING;
        // the status alone would make it look like a running message.
        const bool bRepeating = IsValidID(ulRepeatID) && m_aRecords[ulRepeatID].ulStatus == REPEAT_STATUS_REPEATING;
        const uint32_t ulPeriodicID = m_aRecords[ulRepeatID].ulPeriodicID;
        m_lock.Unlock();
        if (bRepeating) {
            const uint32_t ulStatus = m_pPeriodic->StopPeriodic(ulPeriodicID);
            if (ulStatus != STATUS_NOERROR) {
                ulResult = ulStatus;  // this entry and the following ones stay
                break;
            }
        }
        if (!m_lock.Lock(m_ulLockTimeoutMs)) {
            m_opLock.Unlock();
            return FailSync(kFunction);
        }
        if (bRepeating) {
            --m_lCount;
        }
        FreeSlot(ulRepeatID);
        m_lock.Unlock();
    }
    return FinishOperation(kFunction, ulResult);
}

// ---- Receive path ---------------------------------------------------------

void CRepeatMsg::CompareMsg(const PASSTHRU_MSG* pMsg)
{
    static const char* const kFunction = "CompareMsg()";
    if (pMsg == nullptr) {
        return;
    }
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        FailSync("CompareMsg");
        return;
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start N=%d", static_cast<int>(m_lCount));
    // With no running entry the loop is skipped, so stopped entries that still occupy slots cost
    // nothing per message.
    if (m_pPeriodic != nullptr && m_lCount >= 1) {
        const bool bCAN = IsCANProtocol(pMsg->ulProtocolID);
        for (uint32_t ulRepeatID = 1; ulRepeatID <= REPEAT_MAX_MSGS; ++ulRepeatID) {
            SRepeatRecord& record = m_aRecords[ulRepeatID];
            if (!IsValidID(ulRepeatID) || record.ulStatus != REPEAT_STATUS_REPEATING) {
                continue;
            }
            const bool bMatch = CPatternMatch::Matches(*pMsg, record.pMask->stMsg, record.pPattern->stMsg, bCAN);
            // The mark latches: a later message that does not meet the condition leaves it set. An
            // entry whose condition is neither of these two values is never marked and runs until
            // it is stopped by request.
            if ((record.ulCondition == REPEAT_CONDITION_STOP_ON_MATCH && bMatch) ||
                (record.ulCondition == REPEAT_CONDITION_STOP_ON_MISMATCH && !bMatch)) {
                record.ucConditionMet = 1;
            }
        }
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "End");
    }
    m_lock.Unlock();
}

// ---- Worker -----------------------------------------------------------------

uint32_t CRepeatMsg::StopPeriodicThread(CRepeatMsg* pThis, plat::CThread& self)
{
    LogThrough(pThis->m_pTraceLog, kSourceFile, "StopPeriodicThread", TRACE_COMMENT, "Start");
    // Each pass handles what was marked so far and then pauses on the stop event, so a request to
    // end is seen without waiting out the pause.
    while (!self.StopRequested() && !pThis->m_stopEvent.IsSet()) {
        pThis->StopMarkedEntries(self);
        pThis->m_stopEvent.Wait(kWorkerPollMs);
    }
    LogThrough(pThis->m_pTraceLog, kSourceFile, "StopPeriodicThread", TRACE_COMMENT, "End");
    pThis->m_endedEvent.Set();
    return 1;
}

// Returns true with m_opLock held, and the caller must release it; false means it is not held. The
// wait is bounded by the sum of the steps: a time-out of 100 ms would allow ten tries of 10 ms. A
// stop request ends it early, so that destruction is not held up.
bool CRepeatMsg::LockOperationForWorker(plat::CThread& self)
{
    uint32_t ulWaited = 0;
    while (ulWaited < m_ulLockTimeoutMs) {
        if (m_opLock.Lock(kWorkerLockStepMs)) {
            return true;
        }
        if (self.StopRequested() || m_stopEvent.IsSet()) {
            return false;
        }
        ulWaited += kWorkerLockStepMs;
    }
    return false;
}

void CRepeatMsg::StopMarkedEntries(plat::CThread& self)
{
    static const char* const kFunction = "StopPeriodicThread";
    // A quick look first: most passes find nothing to do.
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return;
    }
    bool bAnyMarked = false;
    if (m_lCount >= 1) {
        for (uint32_t ulRepeatID = 1; ulRepeatID <= REPEAT_MAX_MSGS && !bAnyMarked; ++ulRepeatID) {
            bAnyMarked = IsValidID(ulRepeatID) && m_aRecords[ulRepeatID].ucConditionMet != 0;
        }
    }
    m_lock.Unlock();
    // The order of the tests matters: the operation lock is tried last, so none of the early
    // returns leaves it held.
    if (!bAnyMarked || m_pPeriodic == nullptr || !LockOperationForWorker(self)) {
        return;
    }

    // With the operation lock held no start or stop changes the entries; only
    // CompareMsg may mark more of them.
    uint32_t aulRepeatIDs[REPEAT_MAX_MSGS] = {};
    uint32_t aulPeriodicIDs[REPEAT_MAX_MSGS] = {};
    uint32_t ulMarked = 0;
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        m_opLock.Unlock();
        return;
    }
    // The marks are collected afresh, because a stop by request may have freed an entry between
    // the first look and the taking of the operation lock. Each id is entered at most once, so the
    // arrays of REPEAT_MAX_MSGS elements cannot overflow.
    if (m_lCount >= 1) {
        for (uint32_t ulRepeatID = 1; ulRepeatID <= REPEAT_MAX_MSGS; ++ulRepeatID) {
            const SRepeatRecord& record = m_aRecords[ulRepeatID];
            if (IsValidID(ulRepeatID) && record.ucConditionMet != 0) {
                aulRepeatIDs[ulMarked] = ulRepeatID;
                aulPeriodicIDs[ulMarked] = record.ulPeriodicID;
                ++ulMarked;
            }
        }
    }
    m_lock.Unlock();

    // The stop waits for the device's answer, which the receive thread
    // delivers; that thread may meanwhile be in CompareMsg, so the record
    // lock must not be held here.
    for (uint32_t i = 0; i < ulMarked; ++i) {
        const uint32_t ulStatus = m_pPeriodic->StopPeriodic(aulPeriodicIDs[i]);
        bool bLocked = false;
        // The device call is already done, so the worker keeps trying for the lock instead of
        // dropping the result; only a request to end breaks this off.
        while (!(bLocked = m_lock.Lock(m_ulLockTimeoutMs))) {
            if (self.StopRequested() || m_stopEvent.IsSet())
                break;
        }
        if (!bLocked) {
            break;
        }
        SRepeatRecord& record = m_aRecords[aulRepeatIDs[i]];
        if (ulStatus != STATUS_NOERROR) {
            LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR,
                       "Failed to stop periodic");  // the mark stays: retried next pass
        } else if (IsValidID(aulRepeatIDs[i]) && record.ulPeriodicID == aulPeriodicIDs[i]) {
            // Mask and pattern stay in place, so the slot remains occupied and the id can still be
            // queried. Clearing the mark keeps the next pass from stopping the same message twice.
            record.ucConditionMet = 0;
            record.ulStatus = REPEAT_STATUS_STOPPED;
            record.ulPeriodicID = 0;
            --m_lCount;
            LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Stoped periodic for RepeatID=%lu",
                       static_cast<unsigned long>(aulRepeatIDs[i]));
        }
        m_lock.Unlock();
    }
    m_opLock.Unlock();
}

// ---- Record table -------------------------------------------------------------

uint32_t CRepeatMsg::Add(uint32_t ulCondition, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                         uint32_t* pulRepeatID, uint32_t ulPeriodicID)
{
    const uint32_t ulRepeatID = FindFreeSlot();
    if (ulRepeatID == 0) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "returned 0x%02X",
                   static_cast<unsigned>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    std::unique_ptr<SRepeatMsgCopy> pMaskCopy = SRepeatMsgCopy::Create(pMask);
    if (!pMaskCopy) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Mask");
        SetLastErrorText("RepeatMsg : Could not create Object for Mask");
        return ERR_FAILED;
    }
    std::unique_ptr<SRepeatMsgCopy> pPatternCopy = SRepeatMsgCopy::Create(pPattern);
    if (!pPatternCopy) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Pattern");
        SetLastErrorText("RepeatMsg : Could not create Object for Pattern");
        return ERR_FAILED;
    }
    SRepeatRecord& record = m_aRecords[ulRepeatID];
    // From here on the slot counts as occupied, since a non-null pMask is what FindFreeSlot and
    // IsValidID look at.
    record.pMask = std::move(pMaskCopy);
    record.pPattern = std::move(pPatternCopy);
    record.ulCondition = ulCondition;
    record.ulPeriodicID = ulPeriodicID;
    record.ulRepeatID = ulRepeatID;
    record.ulStatus = REPEAT_STATUS_REPEATING;
    record.ucConditionMet = 0;
    ++m_lCount;
    if (pulRepeatID != nullptr) {
        *pulRepeatID = ulRepeatID;
    }
    return STATUS_NOERROR;
}

// Resets the slot but leaves m_lCount alone; the caller lowers it when the entry was still
// running. Freeing an empty slot does no harm, which the stop of the whole table relies on.
uint32_t CRepeatMsg::FreeSlot(uint32_t ulRepeatID)
{
    if (ulRepeatID > REPEAT_MAX_MSGS) {
        return STATUS_NOERROR;
    }
    SRepeatRecord& record = m_aRecords[ulRepeatID];
    record.pMask.reset();
    record.pPattern.reset();
    record.ulCondition = 0;
    record.ulStatus = REPEAT_STATUS_REPEATING;
    record.ulRepeatID = 0;
    record.ucConditionMet = 0;
    record.ulPeriodicID = 0;
    return STATUS_NOERROR;
}

// Answers the lowest free id, or 0 when the table is full. Entries the worker has stopped still
// hold their slots, so they count against the limit until StopRepeat frees them.
uint32_t CRepeatMsg::FindFreeSlot() const
{
    for (uint32_t ulRepeatID = 1; ulRepeatID <= REPEAT_MAX_MSGS; ++ulRepeatID) {
        if (!m_aRecords[ulRepeatID].pMask)
            return ulRepeatID;
    }
    return 0;
}

bool CRepeatMsg::IsFull() const
{
    return FindFreeSlot() == 0;
}

bool CRepeatMsg::IsValidID(uint32_t ulRepeatID) const
{
    // The range is tested before the array is read, so an id taken straight from a caller's
    // request cannot index outside the table.
    return ulRepeatID >= 1 && ulRepeatID <= REPEAT_MAX_MSGS && m_aRecords[ulRepeatID].pMask != nullptr;
}
