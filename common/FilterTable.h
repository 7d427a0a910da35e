// CFilterTable: the locked filter table that both builds' CFilterMsg keep on
// top of the slot store: the table lock, which serialises whole start and stop
// operations, the slot lock, which guards the slots and is the only lock of
// the receive-path queries, and the device half of starting and stopping a
// filter. The slot lock is never held across a device call; the table lock
// is, so a slot cannot change hands meanwhile. The device is reached through
// the two hooks that each build's form supplies.
#pragma once

#include <cstdint>

#include "common/FilterSlots.h"
#include "common/J2534Defs.h"
#include "platform/Event.h"

class CTraceLogFile;

enum : uint32_t {
    FILTER_LOCK_TIMEOUT_MS = 5000,
};

class CFilterTable : public CFilterSlots {
public:
    explicit CFilterTable(CTraceLogFile* pTraceLog);
    virtual ~CFilterTable() = default;
    CFilterTable(const CFilterTable&) = delete;
    CFilterTable& operator=(const CFilterTable&) = delete;

protected:
    // Starts the filter in the adapter: the device's status with its filter
    // id, ERR_FAILED without a device.
    virtual uint32_t StartOnDevice(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                   const PASSTHRU_MSG* pFlowControl, uint32_t* pulDeviceFilterID) = 0;
    // Stops a device filter: the device's status, STATUS_NOERROR without a
    // device.
    virtual uint32_t StopOnDevice(uint32_t ulDeviceFilterID) = 0;

    uint32_t FailSync(const char* pszFunction);
    // Logs "returned" with the status (an error as such) and answers it.
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus);
    // Takes the table lock, then the slot lock: STATUS_NOERROR, or ERR_FAILED
    // with neither held.
    uint32_t LockBoth(const char* pszFunction);

    // The end of a start whose refusal checks passed, entered with the table
    // lock held and the slot lock free: starts the filter in the adapter and
    // keeps it in a slot (with bImplicit also in an implicit-filter record),
    // stopping it in the adapter again when no slot takes it. Releases the
    // table lock; *pulFilterID = the device's filter id on success.
    uint32_t StartAndAdd(const char* pszFunction, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                         const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID,
                         bool bImplicit, uint8_t ucImplicitValue);
    // The end of a single stop, entered with the table lock held and the slot
    // lock free: stops the device filter and frees the slot; a device refusal
    // keeps the filter. Releases the table lock.
    uint32_t StopAndFree(const char* pszFunction, uint32_t ulSlot, int32_t lDeviceFilterID);
    // Stops the filters whose kind has its bit (1 << kind) in ulKindMask,
    // without examining the device's answers, and frees their slots.
    // STATUS_NOERROR or ERR_FAILED.
    uint32_t StopKinds(uint32_t ulKindMask, const char* pszFunction);

    // Tests hold the locks to provoke time-outs, and may shorten the wait.
    plat::CEventLock& TableLockForTest() { return m_tableLock; }
    plat::CEventLock& SlotLockForTest() { return m_slotLock; }

    uint32_t m_ulLockTimeoutMs;
    plat::CEventLock m_tableLock;
    plat::CEventLock m_slotLock;
};
