// CRepeatMsg: a channel's table of repeat messages (at most 10). Each runs as
// a periodic message of the channel's CPeriodicMsg; CompareMsg, on the
// receive path, marks the entries whose stop condition a received message
// meets, and a worker thread stops their periodic messages.
//
// Locks: the record lock guards the records and the count and is the only
// lock CompareMsg takes; it is never held while the periodic table (and thus
// the device) is called, because the device's answer arrives on the receive
// thread, which may be waiting for that lock in CompareMsg. The operation
// lock serialises start, stop and the worker's stops across those calls.
// Order: operation lock, then record lock or periodic lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "common/MsgCopy.h"
#include "platform/Event.h"
#include "platform/Thread.h"

class CPeriodicRunner;
class CTraceLogFile;

enum : uint32_t {
    REPEAT_MAX_MSGS = 10,  // repeat ids 1..10; record 0 is never used
    REPEAT_MAX_DATA = 10,  // bytes of a mask or pattern
    REPEAT_LOCK_TIMEOUT_MS = 5000,
    REPEAT_WORKER_JOIN_MS = 30000,
    REPEAT_CONDITION_STOP_ON_MATCH = 0,
    REPEAT_CONDITION_STOP_ON_MISMATCH = 1,
    REPEAT_STATUS_STOPPED = 0,
    REPEAT_STATUS_REPEATING = 1,
};

using SRepeatMsgCopy = SMsgCopy<REPEAT_MAX_DATA>;

class CRepeatMsg {
public:
    // Starts the worker at normal priority.
    CRepeatMsg(CPeriodicRunner* pPeriodic, CTraceLogFile* pTraceLog);
    // Ends the worker (cooperative stop), stops every entry, frees the copies.
    ~CRepeatMsg();
    CRepeatMsg(const CRepeatMsg&) = delete;
    CRepeatMsg& operator=(const CRepeatMsg&) = delete;

    // STATUS_NOERROR with *pulRepeatID; ERR_NULL_PARAMETER (no out id),
    // ERR_FAILED, ERR_INVALID_MSG, ERR_EXCEEDED_LIMIT or the periodic table's
    // status.
    uint32_t StartRepeat(uint32_t ulTimeInterval, uint32_t ulCondition, const PASSTHRU_MSG* pMsg,
                         const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern, uint32_t* pulRepeatID);
    // STATUS_NOERROR with the state (1 repeating, 0 stopped);
    // ERR_NULL_PARAMETER, ERR_FAILED or ERR_INVALID_MSG_ID.
    uint32_t QueryRepeat(uint32_t ulRepeatID, uint32_t* pulStatus);
    // pulRecord points to a record whose first 32-bit field is the repeat id.
    // STATUS_NOERROR, ERR_NULL_PARAMETER, ERR_FAILED, ERR_INVALID_MSG_ID or
    // the periodic table's status (the entry then stays).
    uint32_t StopRepeat(const uint32_t* pulRecord);
    // Every entry: STATUS_NOERROR, ERR_FAILED or the first failing status of
    // the periodic table.
    uint32_t StopRepeat();
    // Receive path: marks the entries whose condition the message meets.
    void CompareMsg(const PASSTHRU_MSG* pMsg);

    // The worker's body; answers the exit code 1.
    static uint32_t StopPeriodicThread(CRepeatMsg* pThis, plat::CThread& self);

    // ---- Record table; the callers hold the record lock -----------------
    // STATUS_NOERROR with the repeat id, ERR_FAILED (out of memory) or
    // ERR_EXCEEDED_LIMIT (table full).
    uint32_t Add(uint32_t ulCondition, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern, uint32_t* pulRepeatID,
                 uint32_t ulPeriodicID);
    uint32_t FreeSlot(uint32_t ulRepeatID);
    uint32_t FindFreeSlot() const;  // lowest free 1..10, or 0
    bool IsFull() const;
    bool IsValidID(uint32_t ulRepeatID) const;  // 1..10 and in use
    static bool IsCANProtocol(uint32_t ulProtocolID);

protected:
    // Tests hold the locks to provoke time-outs, and may shorten the wait
    // (atomic: the worker already runs while a derived constructor sets it).
    plat::CEventLock& RecordLockForTest() { return m_lock; }
    plat::CEventLock& OperationLockForTest() { return m_opLock; }
    std::atomic<uint32_t> m_ulLockTimeoutMs;

private:
    struct SRepeatRecord {
        uint32_t ulCondition;
        uint32_t ulStatus;                      // 1 repeating (also when free), 0 stopped
        std::unique_ptr<SRepeatMsgCopy> pMask;  // null: free record
        std::unique_ptr<SRepeatMsgCopy> pPattern;
        uint32_t ulRepeatID;
        uint8_t ucConditionMet;
        uint32_t ulPeriodicID;
    };

    // Releases the operation lock and logs "returned 0x%02X" (error level
    // unless STATUS_NOERROR); answers the status.
    uint32_t FinishOperation(const char* pszFunction, uint32_t ulStatus);
    uint32_t FailSync(const char* pszFunction);
    // Takes the operation lock in short steps so that a stop request ends the wait.
    bool LockOperationForWorker(plat::CThread& self);
    void StopMarkedEntries(plat::CThread& self);
    void EndWorker();

    SRepeatRecord m_aRecords[REPEAT_MAX_MSGS + 1];
    plat::CEventLock m_lock;
    plat::CEventLock m_opLock;
    plat::CEvent m_stopEvent;   // manual reset: tells the worker to end
    plat::CEvent m_endedEvent;  // manual reset: set by the worker when it ends
    plat::CThread m_worker;
    CPeriodicRunner* m_pPeriodic;
    CTraceLogFile* m_pTraceLog;
    int32_t m_lCount;
};
