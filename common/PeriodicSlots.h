// CPeriodicSlots: the table of periodic messages that both builds' CPeriodicMsg
// are: a range of message ids, each slot keeping a copy of its message, its
// interval, the adapter's periodic id and the owner's channel id, and the
// start and stop operations under one lock (held across the device call).
// What differs between the builds is given to the constructor (the id range,
// whether a slot keeps the message bytes) or done by the derived class (the
// device calls and which protocols StopCANPeriodic stops).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/J2534Defs.h"
#include "common/PeriodicRunner.h"
#include "platform/Event.h"

class CTraceLogFile;

enum : uint32_t {
    PERIODIC_MAX_DATA = 12,  // data bytes of a periodic message
    PERIODIC_LOCK_TIMEOUT_MS = 5000,
};

// The ids of a table: ulFirstID .. ulFirstID + ulCount - 1; ulNoSlot is what
// FindFreeSlot answers when none is free.
struct SPERIODIC_ID_RANGE {
    uint32_t ulFirstID;
    uint32_t ulCount;
    uint32_t ulNoSlot;
};

class CPeriodicSlots : public CPeriodicRunner {
public:
    // STATUS_NOERROR with *pulMsgID; ERR_INVALID_MSG (no message, or more
    // than 12 data bytes), ERR_NULL_PARAMETER (no out id), ERR_EXCEEDED_LIMIT
    // (table full), ERR_FAILED or the device's status.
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
    // The same for the messages whose protocol IsCANPeriodic names.
    uint32_t StopCANPeriodic();

    // ---- Slot table; the callers hold the lock ---------------------------
    uint32_t Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID, uint32_t* pulMsgID,
                 uint32_t ulChannelID);
    uint32_t FreeSlot(uint32_t ulMsgID);
    uint32_t FindFreeSlot() const;  // lowest free id, or the range's ulNoSlot
    bool IsFull() const;
    bool IsValidID(uint32_t ulMsgID) const;  // in the range and in use

protected:
    CPeriodicSlots(const SPERIODIC_ID_RANGE& stRange, bool bKeepData, CTraceLogFile* pTraceLog);

    // The device calls of the build.
    virtual uint32_t DeviceStart(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t* pulDevicePeriodicID) = 0;
    virtual uint32_t DeviceStop(uint32_t ulDevicePeriodicID) = 0;
    virtual bool HasDevice() const = 0;
    virtual bool IsCANPeriodic(uint32_t ulProtocolID) const = 0;

    // The message kept in a slot, or null.
    const PASSTHRU_MSG* SlotMsg(uint32_t ulMsgID) const;
    // The interval of a slot's message in milliseconds; 0 for a free slot.
    uint32_t SlotInterval(uint32_t ulMsgID) const;
    // How many slots hold a message.
    uint32_t UsedSlotCount() const;

    // Tests hold the lock to provoke time-outs, and may shorten the wait.
    plat::CEventLock& LockForTest() { return m_lock; }
    uint32_t m_ulLockTimeoutMs;
    CTraceLogFile* m_pTraceLog;

private:
    struct SPeriodicSlot {
        std::unique_ptr<PASSTHRU_MSG> pMsg;  // null: free
        uint8_t aucData[PERIODIC_MAX_DATA];  // the message bytes, when the table keeps them
        uint32_t ulTimeInterval;
        uint32_t ulDevicePeriodicID;
        uint32_t ulChannelID;
    };

    uint32_t Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID);
    uint32_t Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulChannelID);
    uint32_t StopMany(bool bCANOnly, const char* pszFunction);
    uint32_t FailSync(const char* pszFunction);
    // Releases the lock and logs "returned 0x%02X" (error level unless 0);
    // answers the status.
    uint32_t Finish(const char* pszFunction, uint32_t ulStatus);
    SPeriodicSlot* Slot(uint32_t ulMsgID);

    SPERIODIC_ID_RANGE m_stRange;
    bool m_bKeepData;
    std::vector<SPeriodicSlot> m_vecSlots;
    plat::CEventLock m_lock;
};
