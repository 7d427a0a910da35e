/*
 * Runs each filter start and stop as a device step followed by a slot step. A start that gets no
 * slot undoes its device step, and a stop frees the slot only after the device step. The table
 * lock is taken before the slot lock and outlasts it, and StartAndAdd and StopAndFree release the
 * table lock their caller took on every way out.
 */
#include "common/FilterTable.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"

namespace {

const char* const kSourceFile = "FilterMsg.cpp";
constexpr int32_t kNoDeviceFilter = -1;

}  // namespace

CFilterTable::CFilterTable(CTraceLogFile* pTraceLog)
    : CFilterSlots(pTraceLog), m_ulLockTimeoutMs(FILTER_LOCK_TIMEOUT_MS)
{
}

uint32_t CFilterTable::FailSync(const char* pszFunction)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("FilterMsg : Failed Synchronization");
    return ERR_FAILED;
}

// Passes the status through, so an exit can log and return in one statement; the exits here
// release their locks first.
uint32_t CFilterTable::Returned(const char* pszFunction, uint32_t ulStatus)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
               "returned 0x%02X", static_cast<unsigned>(ulStatus));
    return ulStatus;
}

uint32_t CFilterTable::LockBoth(const char* pszFunction)
{
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(pszFunction);
    }
    // Table before slots, as everywhere here: a reversed order could leave two threads each
    // waiting for the other's lock.
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(pszFunction);
    }
    return STATUS_NOERROR;
}

uint32_t CFilterTable::StartAndAdd(const char* pszFunction, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                   const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                   uint32_t* pulFilterID, bool bImplicit, uint8_t ucImplicitValue)
{
    // The device call runs without the slot lock: the receive thread keeps
    // answering its queries meanwhile.
    uint32_t ulDeviceFilterID = 0;
    uint32_t ulStatus = StartOnDevice(ulFilterType, pMask, pPattern, pFlowControl, &ulDeviceFilterID);
    if (ulStatus != STATUS_NOERROR) {
        m_tableLock.Unlock();
        return Returned(pszFunction, ulStatus);
    }
    // The filter already runs in the adapter but no slot records it, so a time-out here must stop
    // it again.
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        StopOnDevice(ulDeviceFilterID);
        m_tableLock.Unlock();
        return FailSync(pszFunction);
    }
    uint32_t ulSlot = 0;
    ulStatus = Add(ulFilterType, pMask, pPattern, pFlowControl, static_cast<int32_t>(ulDeviceFilterID), &ulSlot);
    if (ulStatus != STATUS_NOERROR) {
        m_slotLock.Unlock();
        StopOnDevice(ulDeviceFilterID);
        m_tableLock.Unlock();
        return Returned(pszFunction, ulStatus);
    }
    if (bImplicit) {
        AddImplicit(ulSlot, pPattern, ucImplicitValue);
    }
    *pulFilterID = ulDeviceFilterID;
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CFilterTable::StopAndFree(const char* pszFunction, uint32_t ulSlot, int32_t lDeviceFilterID)
{
    // A slot with id -1 has nothing to stop in the adapter and is just freed.
    if (lDeviceFilterID != kNoDeviceFilter) {
        const uint32_t ulStatus = StopOnDevice(static_cast<uint32_t>(lDeviceFilterID));
        if (ulStatus != STATUS_NOERROR) {
            m_tableLock.Unlock();
            return Returned(pszFunction, ulStatus);
        }
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(pszFunction);
    }
    FreeSlot(ulSlot);
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CFilterTable::StopKinds(uint32_t ulKindMask, const char* pszFunction)
{
    const uint32_t ulLocked = LockBoth(pszFunction);
    if (ulLocked != STATUS_NOERROR) {
        return ulLocked;
    }
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        SFilterSlot& slot = m_aSlots[ulSlot];
        // Type 0 is a free slot, and shifting a 32-bit mask by 32 or more is undefined. With mask
        // 0x0A, type 3 matches (0x0A >> 3 is 1) and type 2 does not (0x0A >> 2 is 2, low bit 0).
        if (slot.ulType == 0 || slot.ulType >= 32 || ((ulKindMask >> slot.ulType) & 1U) == 0) {
            continue;
        }
        if (slot.lDeviceFilterID != kNoDeviceFilter) {
            // Copied before the unlock, as slot fields are read only under the slot lock.
            const uint32_t ulDeviceFilterID = static_cast<uint32_t>(slot.lDeviceFilterID);
            m_slotLock.Unlock();
            StopOnDevice(ulDeviceFilterID);
            // A time-out ends the loop midway: earlier matches are already freed, while this slot
            // and later ones keep their entries.
            if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
                m_tableLock.Unlock();
                return FailSync(pszFunction);
            }
        }
        FreeSlot(ulSlot);
    }
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    return Returned(pszFunction, STATUS_NOERROR);
}
