/*
 * Keeps a table of periodic messages in step with those running on the adapter. A start checks its
 * arguments, starts the message through the derived class's DeviceStart and then records it with
 * Add; a single stop asks DeviceStop first and frees the slot only on success. Start, Stop and
 * StopMany take m_lock, hold it across the device call and leave through Finish, which releases
 * it. Add, FreeSlot and the lookups take no lock themselves. A slot is in use exactly while its
 * pMsg is set.
 */
#include "common/PeriodicSlots.h"

#include <cstring>
#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"

namespace {

const char* const kSourceFile = "PeriodicMsg.cpp";

}  // namespace

CPeriodicSlots::CPeriodicSlots(const SPERIODIC_ID_RANGE& stRange, bool bKeepData, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(PERIODIC_LOCK_TIMEOUT_MS),
      m_pTraceLog(pTraceLog),
      m_stRange(stRange),
      m_bKeepData(bKeepData),
      m_vecSlots(stRange.ulCount)
{
    for (SPeriodicSlot& slot : m_vecSlots) {
        slot.ulTimeInterval = 0;
        slot.ulDevicePeriodicID = 0;
        slot.ulChannelID = 0;
    }
}

// Call this once on each path that holds m_lock, as the last step, because the slots are
// unprotected afterwards. The status passes through unchanged, so callers can return the result
// directly.
uint32_t CPeriodicSlots::Finish(const char* pszFunction, uint32_t ulStatus)
{
    m_lock.Unlock();
    LogMainTrace(kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X",
                 static_cast<unsigned>(ulStatus));
    return ulStatus;
}

// For the path where the lock was not obtained: it must not go through Finish, which would release
// a lock this call does not hold.
uint32_t CPeriodicSlots::FailSync(const char* pszFunction)
{
    LogMainTrace(kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("PeriodicMsg : Failed Synchronization");
    return ERR_FAILED;
}

CPeriodicSlots::SPeriodicSlot* CPeriodicSlots::Slot(uint32_t ulMsgID)
{
    // An id below ulFirstID wraps to a huge index, which is why the id itself is also compared.
    // With first id 1 and count 30, id 30 gives index 29, while id 31 gives index 30 and null.
    const uint32_t ulIndex = ulMsgID - m_stRange.ulFirstID;
    return ulMsgID >= m_stRange.ulFirstID && ulIndex < m_stRange.ulCount ? &m_vecSlots[ulIndex] : nullptr;
}

// ---- Start ----------------------------------------------------------------

uint32_t CPeriodicSlots::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, 0);
}

uint32_t CPeriodicSlots::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                       uint32_t ulChannelID)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
}

uint32_t CPeriodicSlots::Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID)
{
    static const char* const kFunction = "StartPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogMainTrace(kSourceFile, kFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (pulMsgID == nullptr) {
        return Finish(kFunction, ERR_NULL_PARAMETER);
    }
    // Tested before the device call so that a full table never starts a message it could not
    // record.
    if (IsFull()) {
        return Finish(kFunction, ERR_EXCEEDED_LIMIT);
    }
    if (pMsg->ulDataSize > PERIODIC_MAX_DATA || (pMsg->ulDataSize > 0 && pMsg->pucDataBuffer == nullptr)) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (!HasDevice()) {
        return Finish(kFunction, ERR_FAILED);
    }
    uint32_t ulDevicePeriodicID = 0;
    uint32_t ulStatus = DeviceStart(pMsg, ulTimeInterval, &ulDevicePeriodicID);
    if (ulStatus != STATUS_NOERROR) {
        return Finish(kFunction, ulStatus);
    }
    uint32_t ulMsgID = 0;
    ulStatus = Add(pMsg, ulTimeInterval, ulDevicePeriodicID, &ulMsgID, ulChannelID);
    if (ulStatus != STATUS_NOERROR) {
        // The adapter is already sending at this point. Without this stop the message would run on
        // with no id by which the caller could end it. The caller gets the status from Add,
        // whatever the stop answers.
        DeviceStop(ulDevicePeriodicID);
        return Finish(kFunction, ulStatus);
    }
    *pulMsgID = ulMsgID;
    return Finish(kFunction, STATUS_NOERROR);
}

// ---- Stop -----------------------------------------------------------------

uint32_t CPeriodicSlots::StopPeriodic(uint32_t ulMsgID)
{
    return Stop(ulMsgID, false, 0, 0);
}

uint32_t CPeriodicSlots::StopPeriodic(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    return Stop(ulMsgID, true, ulProtocolID, ulChannelID);
}

uint32_t CPeriodicSlots::Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    static const char* const kFunction = "StopPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogMainTrace(kSourceFile, kFunction, TRACE_COMMENT, "Start");
    if (!IsValidID(ulMsgID)) {
        return Finish(kFunction, ERR_INVALID_MSG_ID);
    }
    // IsValidID has just confirmed the range and a set pMsg, so neither the slot pointer nor the
    // message read below can be null.
    const SPeriodicSlot& slot = *Slot(ulMsgID);
    if (bOwnerCheck && (slot.ulChannelID != ulChannelID || slot.pMsg->ulProtocolID != ulProtocolID)) {
        return Finish(kFunction, ERR_INVALID_CHANNEL_ID);
    }
    if (!HasDevice()) {
        return Finish(kFunction, ERR_FAILED);
    }
    const uint32_t ulStatus = DeviceStop(slot.ulDevicePeriodicID);
    // The slot stays in use when the device refuses, so the same id can be used to try again.
    if (ulStatus != STATUS_NOERROR) {
        return Finish(kFunction, ulStatus);
    }
    FreeSlot(ulMsgID);
    return Finish(kFunction, STATUS_NOERROR);
}

uint32_t CPeriodicSlots::StopPeriodic()
{
    return StopMany(false, "StopPeriodic(All)");
}

uint32_t CPeriodicSlots::StopCANPeriodic()
{
    return StopMany(true, "StopCANPeriodic(All)");
}

// Unlike Stop, this frees a slot even if the device refuses or is absent. When the lock times out,
// nothing is stopped and all slots stay as they were.
uint32_t CPeriodicSlots::StopMany(bool bCANOnly, const char* pszFunction)
{
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(pszFunction);
    }
    for (uint32_t i = 0; i < m_stRange.ulCount; ++i) {
        const SPeriodicSlot& slot = m_vecSlots[i];
        // The empty-slot test comes first because the protocol check reads through pMsg.
        if (!slot.pMsg || (bCANOnly && !IsCANPeriodic(slot.pMsg->ulProtocolID))) {
            continue;
        }
        if (HasDevice()) {
            DeviceStop(slot.ulDevicePeriodicID);  // answer not examined
        }
        FreeSlot(m_stRange.ulFirstID + i);
    }
    return Finish(pszFunction, STATUS_NOERROR);
}

// ---- Slot table -------------------------------------------------------------

const PASSTHRU_MSG* CPeriodicSlots::SlotMsg(uint32_t ulMsgID) const
{
    return IsValidID(ulMsgID) ? m_vecSlots[ulMsgID - m_stRange.ulFirstID].pMsg.get() : nullptr;
}

uint32_t CPeriodicSlots::SlotInterval(uint32_t ulMsgID) const
{
    return IsValidID(ulMsgID) ? m_vecSlots[ulMsgID - m_stRange.ulFirstID].ulTimeInterval : 0;
}

uint32_t CPeriodicSlots::UsedSlotCount() const
{
    uint32_t ulCount = 0;
    for (const SPeriodicSlot& slot : m_vecSlots) {
        ulCount += slot.pMsg != nullptr ? 1U : 0U;
    }
    return ulCount;
}

uint32_t CPeriodicSlots::Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID,
                             uint32_t* pulMsgID, uint32_t ulChannelID)
{
    const uint32_t ulMsgID = FindFreeSlot();
    // With no free slot the id is ulNoSlot, which must lie outside the id range for Slot to answer
    // null here.
    SPeriodicSlot* pSlot = Slot(ulMsgID);
    if (pSlot == nullptr) {
        LogMainTrace(kSourceFile, "Add()", TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    // This copies the fields only; the buffer pointer is still the caller's until one of the
    // branches below replaces it.
    std::unique_ptr<PASSTHRU_MSG> pCopy(new (std::nothrow) PASSTHRU_MSG(*pMsg));
    if (!pCopy) {
        LogMainTrace(kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Periodic Mask");
        SetLastErrorText("PeriodicMsg : Could not create Object for Periodic Msg.");
        return ERR_FAILED;
    }
    if (m_bKeepData) {
        // The slot's own bytes: the broadcast view reads the message back.
        const uint32_t ulSize = pMsg->ulDataSize < PERIODIC_MAX_DATA ? pMsg->ulDataSize : PERIODIC_MAX_DATA;
        // Clears what an earlier message left, so a shorter one is followed by zeros: 3 bytes of
        // data leave 9 zero bytes.
        std::memset(pSlot->aucData, 0, sizeof(pSlot->aucData));
        if (ulSize > 0) {
            std::memcpy(pSlot->aucData, pMsg->pucDataBuffer, ulSize);
        }
        pCopy->ulDataSize = ulSize;
        // The pointer stays valid because m_vecSlots gets its size in the constructor and is not
        // resized later.
        pCopy->pucDataBuffer = pSlot->aucData;
        pCopy->ulDataBufferSize = PERIODIC_MAX_DATA;
    } else {
        // The caller's buffer may be gone after the call, so its address is not kept. ulDataSize
        // still holds the original length and must not be used to read from this copy.
        pCopy->pucDataBuffer = nullptr;  // the adapter keeps the data
        pCopy->ulDataBufferSize = 0;
    }
    // Setting pMsg marks the slot as used, so it waits until nothing further can fail.
    pSlot->pMsg = std::move(pCopy);
    pSlot->ulTimeInterval = ulTimeInterval;
    pSlot->ulDevicePeriodicID = ulDevicePeriodicID;
    pSlot->ulChannelID = ulChannelID;
    if (pulMsgID != nullptr) {
        *pulMsgID = ulMsgID;
    }
    return STATUS_NOERROR;
}

uint32_t CPeriodicSlots::FreeSlot(uint32_t ulMsgID)
{
    SPeriodicSlot* pSlot = Slot(ulMsgID);
    if (pSlot != nullptr) {
        // Destroys the copied message and so makes the slot free for the next FindFreeSlot. An id
        // outside the range changes nothing and still yields STATUS_NOERROR.
        pSlot->pMsg.reset();
        pSlot->ulTimeInterval = 0;
        pSlot->ulDevicePeriodicID = 0;
        pSlot->ulChannelID = 0;
    }
    return STATUS_NOERROR;
}

uint32_t CPeriodicSlots::FindFreeSlot() const
{
    for (uint32_t i = 0; i < m_stRange.ulCount; ++i) {
        if (!m_vecSlots[i].pMsg) {
            return m_stRange.ulFirstID + i;
        }
    }
    return m_stRange.ulNoSlot;
}

bool CPeriodicSlots::IsFull() const
{
    // Relies on ulNoSlot not being a usable id, as with 0 for the range 1 to 30; otherwise a free
    // slot with that id would read as a full table.
    return FindFreeSlot() == m_stRange.ulNoSlot;
}

bool CPeriodicSlots::IsValidID(uint32_t ulMsgID) const
{
    const uint32_t ulIndex = ulMsgID - m_stRange.ulFirstID;
    return ulMsgID >= m_stRange.ulFirstID && ulIndex < m_stRange.ulCount && m_vecSlots[ulIndex].pMsg != nullptr;
}
