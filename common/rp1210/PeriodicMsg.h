// CPeriodicMsg, RP1210 build: a channel's table of periodic messages, which
// the adapter sends and times. Ids are the slot indexes 0..15; 255 means that
// no slot is free and is never handed out. Each slot keeps its own copy of the
// message bytes, which the broadcast-list view reads back. One lock
// serialises every operation, including the device call made while it is held.
#pragma once

#include <cstdint>
#include <memory>

#include "common/J2534Defs.h"
#include "common/PeriodicRunner.h"
#include "platform/Event.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    PERIODIC_MAX_MSGS = 16,  // ids 0..15
    PERIODIC_NO_SLOT = 255,
    PERIODIC_MAX_DATA = 12,  // data bytes of a periodic message
    PERIODIC_LOCK_TIMEOUT_MS = 5000,
};

class CPeriodicMsg : public CPeriodicRunner {
public:
    CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    // Stops every message on the device and frees the slots.
    ~CPeriodicMsg() override;

    // STATUS_NOERROR with *pulMsgID (0..15); ERR_INVALID_MSG (no record, or
    // more than 12 data bytes), ERR_NULL_PARAMETER (no out id),
    // ERR_EXCEEDED_LIMIT (table full), ERR_FAILED or the device's status.
    uint32_t StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    // Long form: the slot also keeps the channel id.
    uint32_t StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID);
    // STATUS_NOERROR, ERR_FAILED, ERR_INVALID_MSG_ID or the device's status
    // (the message then stays).
    uint32_t StopPeriodic(uint32_t ulMsgID) override;
    // Owner form: ERR_INVALID_CHANNEL_ID when the slot belongs to another
    // protocol id or channel id.
    uint32_t StopPeriodic(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID);
    // Every message, whatever the device answers. STATUS_NOERROR or ERR_FAILED.
    uint32_t StopPeriodic();
    // The same for the CAN ids of this build (5, 0x8004, 0x8008, 0x800F,
    // 0x9000..0x9003, 0x9300, 0x9480, 0x9481).
    uint32_t StopCANPeriodic();

    // The message kept in a slot (its data points at the slot's own copy),
    // or null for a free slot or an id outside 0..15.
    const PASSTHRU_MSG* GetMsg(uint32_t ulMsgID) const;

    // ---- Slot table; the callers hold the lock ---------------------------
    uint32_t Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID, uint32_t* pulMsgID,
                 uint32_t ulChannelID);
    uint32_t FreeSlot(uint32_t ulMsgID);
    uint32_t FindFreeSlot() const;  // lowest free 0..15, or PERIODIC_NO_SLOT
    bool IsFull() const;
    bool IsValidID(uint32_t ulMsgID) const;  // below 16 and in use

    static bool IsCANPeriodicProtocol(uint32_t ulProtocolID);

protected:
    // Tests hold the lock to provoke time-outs, and may shorten the wait.
    plat::CEventLock& LockForTest() { return m_lock; }
    uint32_t m_ulLockTimeoutMs;

private:
    struct SPeriodicSlot {
        std::unique_ptr<PASSTHRU_MSG> pMsg;  // null: free
        uint8_t aucData[PERIODIC_MAX_DATA];  // the copy's own message bytes
        uint32_t ulTimeInterval;
        uint32_t ulDevicePeriodicID;
        uint32_t ulChannelID;
    };

    uint32_t Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID);
    uint32_t Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulChannelID);
    uint32_t StopMany(bool bCANOnly, const char* pszFunction);
    uint32_t FailSync(const char* pszFunction);
    // Releases the lock and logs "returned 0x%02X"; answers the status.
    uint32_t Finish(const char* pszFunction, uint32_t ulStatus);

    SPeriodicSlot m_aSlots[PERIODIC_MAX_MSGS];
    plat::CEventLock m_lock;
    CTraceLogFile* m_pTraceLog;
    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
