/*
 * Decides which received messages a channel wants, and starts and stops the filters behind that
 * decision in the adapter. StartFilter and StopFilter by id check the request under the table lock
 * and look at the slots under the slot lock; the device step is left to the base class, which
 * reaches the adapter through StartOnDevice and StopOnDevice. The receive-path queries take the
 * slot lock alone and work on the stored slots without asking the device. Where StartFilter needs
 * both locks, it takes the table lock first.
 */
#include "common/rp1210/FilterMsg.h"

#include <cstring>

#include "common/CANProtocolSet.h"
#include "common/LogCall.h"
#include "common/PatternMatch.h"
#include "device/rp1210/DeviceBase.h"

namespace {

const char* const kSourceFile = "FilterMsg.cpp";
constexpr uint32_t kIdSize = 4;
constexpr uint32_t kExtendedIdSize = 5;

// A message that claims data but has no buffer cannot be compared; an empty one can. The caller
// has to rule out a null pMsg first.
bool HasData(const PASSTHRU_MSG* pMsg)
{
    return pMsg->ulDataSize == 0 || pMsg->pucDataBuffer != nullptr;
}

// Only for these ids does IsMsgRequired mark a match on an extended address. The range includes
// both ends, 0x9000 and 0x9003.
bool IsPlainCAN(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x05 || ulProtocolID == 0x8004 || (ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003);
}

}  // namespace

CFilterMsg::CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : CFilterTable(pTraceLog), m_pDevice(pDevice), m_ulConnectionIndex(ulConnectionIndex)
{
}

CFilterMsg::~CFilterMsg()
{
    // Has to run in this destructor: StopOnDevice is virtual, and the base destructor could no
    // longer reach this class's version. The device object must therefore outlive a table that
    // still holds filters.
    StopFilter();
}

uint32_t CFilterMsg::StartOnDevice(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                   const PASSTHRU_MSG* pFlowControl, uint32_t* pulDeviceFilterID)
{
    return m_pDevice != nullptr ? m_pDevice->vStartFilter(m_ulConnectionIndex, ulFilterType, pMask, pPattern,
                                                          pFlowControl, pulDeviceFilterID)
                                : ERR_FAILED;
}

// Without a device a stop counts as done, as there is nothing left to stop, whereas StartOnDevice
// answers ERR_FAILED.
uint32_t CFilterMsg::StopOnDevice(uint32_t ulDeviceFilterID)
{
    return m_pDevice != nullptr ? m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0) : STATUS_NOERROR;
}

bool CFilterMsg::IsIdWidthProtocol(uint32_t ulProtocolID)
{
    return CCANProtocolSet::ContainsRp1210(ulProtocolID, true);
}

// ---- Start ----------------------------------------------------------------

uint32_t CFilterMsg::StartFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID, uint8_t ucFlowControlID)
{
    static const char* const kFunction = "StartFilter()";
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    // Way out for a refused request. It releases the table lock only, so the slot lock must not be
    // held when it is called.
    auto fail = [&](uint32_t ulStatus) {
        m_tableLock.Unlock();
        return Returned(kFunction, ulStatus);
    };
    uint32_t ulCheck = CheckRequest(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID, EXCLUSIVE_FILTER);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = CheckMessages(ulFilterType, pMask, pPattern, pFlowControl);
    }
    if (ulCheck != STATUS_NOERROR) {
        return fail(ulCheck);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    uint32_t ulRefusal = STATUS_NOERROR;
    // A full table is reported ahead of a duplicate, so a flow control filter that is both gets
    // ERR_EXCEEDED_LIMIT.
    if (IsFull()) {
        ulRefusal = ERR_EXCEEDED_LIMIT;
    } else if (ulFilterType == FLOW_CONTROL_FILTER && !IsFlowControlFilterUnique(pPattern, pFlowControl)) {
        ulRefusal = ERR_NOT_UNIQUE;
    }
    m_slotLock.Unlock();
    if (ulRefusal != STATUS_NOERROR) {
        return fail(ulRefusal);
    }

    // Entered with the table lock held and the slot lock free, so receive-path queries are not
    // held up by the slot lock taken above.
    return StartAndAdd(kFunction, ulFilterType, pMask, pPattern, pFlowControl, pulFilterID, ucFlowControlID != 0,
                       ucFlowControlID);
}

// ---- Stop -----------------------------------------------------------------

uint32_t CFilterMsg::StopFilter(uint32_t ulFilterID, bool bFlowControlID)
{
    static const char* const kFunction = "StopFilter()";
    const uint32_t ulLocked = LockBoth(kFunction);
    if (ulLocked != STATUS_NOERROR) {
        return ulLocked;
    }
    const int32_t lSlot = FindSlotByFilterID(ulFilterID);
    if (!bFlowControlID) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Not checking TP2.0 implicit pass filter");
        if (IsImplicit(lSlot)) {
            m_slotLock.Unlock();
            m_tableLock.Unlock();
            // ERR_INVALID_FILTER_ID reaches the log only; the filter stays in its slot and on the
            // device.
            Returned(kFunction, ERR_INVALID_FILTER_ID);
            return STATUS_NOERROR;
        }
    }
    // The table lock stays held, so no StartFilter or other StopFilter by id can change the slot
    // between this lookup and the stop.
    m_slotLock.Unlock();
    if (lSlot <= 0) {
        // Not ours: the device is still asked to stop it, and the caller
        // hears of no error.
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "(Filter overflow) returned 0x%02X",
                   static_cast<unsigned>(ERR_INVALID_FILTER_ID));
        StopOnDevice(ulFilterID);
        m_tableLock.Unlock();
        return STATUS_NOERROR;
    }
    return StopAndFree(kFunction, static_cast<uint32_t>(lSlot), static_cast<int32_t>(ulFilterID));
}

uint32_t CFilterMsg::StopFilter()
{
    // The argument is a mask in which bit n stands for filter kind n; all bits set selects every
    // kind.
    return StopKinds(~0U, "StopFilter(All)");
}

uint32_t CFilterMsg::StopFlowControlFilters()
{
    return StopKinds(1U << FLOW_CONTROL_FILTER, "StopFilter(All)");
}

uint32_t CFilterMsg::StopPassBlockFilters()
{
    // Flow control is kind 3, so the mask is the complement of 8: kinds 1, 2 and 4 are stopped and
    // kind 3 is left.
    return StopKinds(~(1U << FLOW_CONTROL_FILTER), "StopFilter(All)");
}

// ---- Receive-path queries ------------------------------------------------------

uint32_t CFilterMsg::MatchKind(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const
{
    // Reads the protocol id before matching, so pMsg must not be null.
    return MatchingSlot(pMsg, ulFilterType, IsIdWidthProtocol(pMsg->ulProtocolID));
}

bool CFilterMsg::IsMsgRequired(PASSTHRU_MSG* pMsg, const SFILTER_SELECTOR& stSelector)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsMsgRequired()");
        return false;
    }
    bool bWanted = false;
    uint32_t ulMatchedSlot = 0;
    if (pMsg != nullptr && HasData(pMsg)) {
        if (stSelector.ucFlowControl != 0) {
            ulMatchedSlot = MatchKind(pMsg, FLOW_CONTROL_FILTER);
            bWanted = ulMatchedSlot != 0;
        } else {
            ulMatchedSlot = MatchKind(pMsg, PASS_FILTER);
            bWanted = ulMatchedSlot != 0;
            // Exclusive filters turn the decision round: they keep what they do not match. With
            // one exclusive filter and no pass filter, a message that it matches is dropped and
            // the others are wanted; with no filter at all, nothing is wanted.
            if (!bWanted && IsTypeSet(EXCLUSIVE_FILTER)) {
                bWanted = MatchKind(pMsg, EXCLUSIVE_FILTER) == 0;
            }
        }
        // A match on an exclusive filter never gets into ulMatchedSlot, so only a pass or flow
        // control match can set the flag. The pattern belongs to the slot, hence the slot lock is
        // still held here.
        if (ulMatchedSlot != 0 && IsPlainCAN(pMsg->ulProtocolID) &&
            m_aSlots[ulMatchedSlot].pPattern->stMsg.ulDataSize == kExtendedIdSize) {
            pMsg->ulRxStatus |= FILTER_EXT_ADDR_RX_STATUS;
        }
    }
    m_slotLock.Unlock();
    return bWanted;
}

bool CFilterMsg::DoesFlowControlFilterMatchRxFCID(const PASSTHRU_MSG* pMsg)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        LogThrough(m_pTraceLog, kSourceFile, "DoesFlowControlFilterMatchRxFCID()", TRACE_ERROR,
                   "Failed Synchronization");
        return false;
    }
    bool bMatch = false;
    const uint8_t* pucData = pMsg != nullptr ? pMsg->pucDataBuffer : nullptr;
    // Slots count from 1, as 0 means no match elsewhere. A null message or buffer skips the loop
    // and answers false.
    for (uint32_t ulSlot = 1; pucData != nullptr && ulSlot <= FILTER_MAX_SLOTS && !bMatch; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != FLOW_CONTROL_FILTER || !slot.pFlowControl) {
            continue;
        }
        const PASSTHRU_MSG& flowControl = slot.pFlowControl->stMsg;
        // The exclusive-or leaves the bit set when just one side is 29-bit, and such a pair cannot
        // match.
        if (((flowControl.ulTxFlags ^ pMsg->ulRxStatus) & CAN_29BIT_ID) != 0) {
            continue;
        }
        // Both lengths are tested before the bytes are compared, so memcmp stays inside the
        // buffers. A received message of 4 bytes cannot match a filter with extended addressing,
        // which needs 5.
        const uint32_t ulIdSize = (flowControl.ulTxFlags & ISO15765_ADDR_TYPE) != 0 ? kExtendedIdSize : kIdSize;
        bMatch = pMsg->ulDataSize >= ulIdSize && flowControl.ulDataSize >= ulIdSize &&
                 std::memcmp(flowControl.pucDataBuffer, pucData, ulIdSize) == 0;
    }
    m_slotLock.Unlock();
    return bMatch;
}

bool CFilterMsg::IsKindSetLocked(uint32_t ulFilterType, const char* pszFunction)
{
    // A lock that was not had gives the same answer as a kind that is not set; only the log tells
    // them apart.
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync(pszFunction);
        return false;
    }
    const bool bSet = IsTypeSet(ulFilterType);
    m_slotLock.Unlock();
    return bSet;
}

bool CFilterMsg::IsExclusiveFilterSet()
{
    return IsKindSetLocked(EXCLUSIVE_FILTER, "IsExclusiveFilterSet()");
}

bool CFilterMsg::IsPassFilterSet()
{
    return IsKindSetLocked(PASS_FILTER, "IsPassFilterSet()");
}

bool CFilterMsg::IsFlowControlFilterSet()
{
    return IsKindSetLocked(FLOW_CONTROL_FILTER, "IsFlowControlFilterSet()");
}
