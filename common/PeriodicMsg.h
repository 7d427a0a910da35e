// CPeriodicMsg: a channel's table of periodic messages. The adapter sends and
// times them; the table starts each one through the device, keeps it under a
// message id 1..30 and stops it again. One lock serialises every operation,
// including the device call made while it is held.
#pragma once

#include <cstdint>
#include <memory>

#include "common/J2534Defs.h"
#include "common/PeriodicRunner.h"
#include "platform/Event.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    PERIODIC_MAX_MSGS = 30,  // message ids 1..30; record 0 is never used
    PERIODIC_MAX_DATA = 12,  // data bytes of a periodic message
    PERIODIC_LOCK_TIMEOUT_MS = 5000,
};

class CPeriodicMsg : public CPeriodicRunner {
public:
    CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    ~CPeriodicMsg() override;
    CPeriodicMsg(const CPeriodicMsg&) = delete;
    CPeriodicMsg& operator=(const CPeriodicMsg&) = delete;

    // STATUS_NOERROR with *pulMsgID; ERR_NULL_PARAMETER (no out id),
    // ERR_FAILED, ERR_INVALID_MSG, ERR_EXCEEDED_LIMIT or the device's status.
    uint32_t StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    // Logical form: the record also keeps the logical channel id.
    uint32_t StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                           uint32_t ulLogicalChannelID);
    // STATUS_NOERROR, ERR_FAILED, ERR_INVALID_MSG_ID or the device's status
    // (the record then stays).
    uint32_t StopPeriodic(uint32_t ulMsgID) override;
    // Owner form: ERR_INVALID_CHANNEL_ID when the record belongs to another
    // protocol id or logical channel id.
    uint32_t StopPeriodic(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulLogicalChannelID);
    // Stops every message and frees every record whatever the device answers.
    // STATUS_NOERROR or ERR_FAILED.
    uint32_t StopPeriodic();
    // The same for the messages of the CAN-family protocol ids only.
    // STATUS_NOERROR or ERR_FAILED.
    uint32_t StopCANPeriodic();

    // ---- Record table; the callers hold the lock -------------------------
    uint32_t Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID, uint32_t* pulMsgID);
    uint32_t Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID, uint32_t* pulMsgID,
                 uint32_t ulLogicalChannelID);
    uint32_t FreeSlot(uint32_t ulMsgID);
    uint32_t FindFreeSlot() const;  // lowest free 1..30, or 0
    bool IsFull() const;
    bool IsValidID(uint32_t ulMsgID) const;  // 1..30 and in use

    // The protocol ids whose messages StopCANPeriodic stops.
    static bool IsCANPeriodicProtocol(uint32_t ulProtocolID);

protected:
    // Tests hold the lock to provoke time-outs, and may shorten the wait.
    plat::CEventLock& LockForTest() { return m_lock; }
    uint32_t m_ulLockTimeoutMs;

private:
    struct SPeriodicRecord {
        std::unique_ptr<PASSTHRU_MSG> pMsg;  // nine fields; the data is not kept
        uint32_t ulTimeInterval;
        uint32_t ulDevicePeriodicID;
        uint32_t ulLogicalChannelID;
    };

    uint32_t Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulLogicalChannelID);
    uint32_t Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulLogicalChannelID);
    uint32_t StopMany(bool bCANOnly, const char* pszFunction);
    uint32_t FailSync(const char* pszFunction);
    // Releases the lock and logs "returned 0x%02X" (error level unless 0);
    // answers the status.
    uint32_t Finish(const char* pszFunction, uint32_t ulStatus);

    SPeriodicRecord m_aRecords[PERIODIC_MAX_MSGS + 1];
    plat::CEventLock m_lock;
    CTraceLogFile* m_pTraceLog;
    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
