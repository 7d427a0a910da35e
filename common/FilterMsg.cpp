/*
 * Starts, stops and queries a channel's filters, which exist twice: in the adapter and as copies
 * in the inherited slot table. A start request passes argument, capacity, message and uniqueness
 * checks before StartAndAdd gets it; a stop request is resolved from the adapter's filter id to a
 * slot, which goes to StopAndFree. The two device overrides are the link from the shared table
 * code to the adapter. StartFilter takes the table lock before the slot lock and keeps it through
 * all its checks, while the receive and transmit queries take the slot lock alone.
 */
#include "common/FilterMsg.h"

#include <cstring>

#include "common/CANProtocolSet.h"
#include "common/PatternMatch.h"
#include "device/DeviceBase.h"

namespace {

const char* const kSourceFile = "FilterMsg.cpp";
constexpr uint32_t kFlowControlIdSize = 4;

// An empty message may come without a buffer; one that claims a size must have one before its
// bytes are compared.
bool HasData(const PASSTHRU_MSG* pMsg)
{
    return pMsg->ulDataSize == 0 || pMsg->pucDataBuffer != nullptr;
}

}  // namespace

CFilterMsg::CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : CFilterTable(pTraceLog), m_pDevice(pDevice), m_ulConnectionIndex(ulConnectionIndex)
{
    LogThrough(m_pTraceLog, kSourceFile, "CFilterMsg()", TRACE_COMMENT, "Start");
    LogThrough(m_pTraceLog, kSourceFile, "CFilterMsg()", TRACE_COMMENT, "End");
}

CFilterMsg::~CFilterMsg()
{
    LogThrough(m_pTraceLog, kSourceFile, "~CFilterMsg()", TRACE_COMMENT, "Start");
    // The filters have to be stopped here and not in a base destructor: once this destructor has
    // finished, virtual calls no longer reach StopOnDevice of this class.
    StopFilter();
    LogThrough(m_pTraceLog, kSourceFile, "~CFilterMsg()", TRACE_COMMENT, "End");
}

uint32_t CFilterMsg::StartOnDevice(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                   const PASSTHRU_MSG* pFlowControl, uint32_t* pulDeviceFilterID)
{
    // Without a device a start has to fail, as there is no adapter filter id to return.
    return m_pDevice != nullptr ? m_pDevice->vStartFilter(m_ulConnectionIndex, ulFilterType, pMask, pPattern,
                                                          pFlowControl, pulDeviceFilterID)
                                : ERR_FAILED;
}

uint32_t CFilterMsg::StopOnDevice(uint32_t ulDeviceFilterID)
{
    // Without a device a stop counts as done, because an error status would keep the filter in the
    // table.
    return m_pDevice != nullptr ? m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0) : STATUS_NOERROR;
}

bool CFilterMsg::IsCANProtocol(uint32_t ulProtocolID)
{
    return CCANProtocolSet::Contains(ulProtocolID, true);
}

// ---- Start ----------------------------------------------------------------

uint32_t CFilterMsg::StartFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID, uint8_t ucImplicit,
                                 uint8_t ucImplicitValue)
{
    static const char* const kFunction = "StartFilter()";
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");

    // This releases the table lock only, so a path that also holds the slot lock must unlock that
    // first. The paths that end in FailSync unlock by hand instead.
    auto fail = [&](uint32_t ulStatus) {
        m_tableLock.Unlock();
        return Returned(kFunction, ulStatus);
    };

    const uint32_t ulRequest =
        CheckRequest(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID, FLOW_CONTROL_FILTER);
    if (ulRequest != STATUS_NOERROR) {
        return fail(ulRequest);
    }

    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    // Room is checked before the adapter is involved, so that a full table is refused without
    // starting a filter there that no slot could hold.
    if (IsFull()) {
        m_slotLock.Unlock();
        return fail(ERR_EXCEEDED_LIMIT);
    }
    if (ucImplicit != 0) {
        const uint32_t ulIdentifier = IdentifierOf(pPattern);
        for (const SImplicitFilter& implicit : m_aImplicit) {
            // Only an implicit filter stored with value 0 bars another with the same identifier.
            // If 00 00 07 E8 is held with value 0, a second implicit request for it gets
            // ERR_NOT_UNIQUE; held with value 1, it does not.
            if (implicit.lSlot != -1 && implicit.ucValue == 0 && implicit.ulIdentifier == ulIdentifier) {
                m_slotLock.Unlock();
                return fail(ERR_NOT_UNIQUE);
            }
        }
    }
    m_slotLock.Unlock();

    // This follows the capacity check, so a full table answers ERR_EXCEEDED_LIMIT even for a
    // malformed message. It must precede the uniqueness check, which compares buffers without
    // testing them for null.
    if (CheckMessages(ulFilterType, pMask, pPattern, pFlowControl) != STATUS_NOERROR) {
        return fail(ERR_INVALID_MSG);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
            m_tableLock.Unlock();
            return FailSync(kFunction);
        }
        const bool bUnique = IsFlowControlFilterUnique(pPattern, pFlowControl);
        m_slotLock.Unlock();
        if (!bUnique) {
            return fail(ERR_NOT_UNIQUE);
        }
    }

    // The table lock is still held at this call and the slot lock is free.
    return StartAndAdd(kFunction, ulFilterType, pMask, pPattern, pFlowControl, pulFilterID, ucImplicit != 0,
                       ucImplicitValue);
}

// ---- Stop -----------------------------------------------------------------

uint32_t CFilterMsg::StopFilter(uint32_t ulFilterID, uint8_t ucInternal)
{
    static const char* const kFunction = "StopFilter()";
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");
    const uint32_t ulLocked = LockBoth(kFunction);
    if (ulLocked != STATUS_NOERROR) {
        return ulLocked;
    }
    auto fail = [&](uint32_t ulStatus) {
        m_slotLock.Unlock();
        m_tableLock.Unlock();
        return Returned(kFunction, ulStatus);
    };

    const int32_t lSlot = FindSlotByFilterID(ulFilterID);
    if (ucInternal == 0) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Not checking TP2.0 implicit pass filter");
        // An implicit filter is reported to ordinary callers as an unknown id. A failed lookup
        // gives -1, which IsImplicit answers with false, so the test below rejects it.
        if (IsImplicit(lSlot)) {
            return fail(ERR_INVALID_FILTER_ID);
        }
    }
    if (lSlot <= 0) {
        return fail(ERR_INVALID_FILTER_ID);
    }
    // The adapter's id is copied out while the slot lock is held, since the slot is not to be read
    // after the unlock.
    const int32_t lDeviceFilterID = m_aSlots[lSlot].lDeviceFilterID;
    m_slotLock.Unlock();

    return StopAndFree(kFunction, static_cast<uint32_t>(lSlot), lDeviceFilterID);
}

uint32_t CFilterMsg::StopFilter()
{
    // StopKinds takes one bit per filter type, so all bits set selects every kind.
    return StopKinds(~0U, "StopFilter(All)");
}

uint32_t CFilterMsg::StopPassBlockFilters()
{
    // With the J2534 values 1 for pass and 2 for block the mask is 6, which leaves bit 3, flow
    // control, clear.
    return StopKinds((1U << PASS_FILTER) | (1U << BLOCK_FILTER), "StopFilter(All)");
}

// ---- Receive and transmit path queries -------------------------------------

bool CFilterMsg::IsMsgRequired(const PASSTHRU_MSG* pMsg, bool bPass, bool bBlock, bool bFlowControl)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsMsgRequired()");
        return false;
    }
    // All three lookups run under one hold of the lock, so they judge the message against the same
    // table. Block wins: a message that matches both a pass and a block filter is not wanted. With
    // neither pass nor flow control asked for, the answer is false.
    const bool bPassMatch = bPass && MatchFilters(pMsg, PASS_FILTER) == FILTER_MATCH;
    const bool bBlockMatch = bBlock && MatchFilters(pMsg, BLOCK_FILTER) == FILTER_MATCH;
    const bool bFlowControlMatch = bFlowControl && MatchFilters(pMsg, FLOW_CONTROL_FILTER) == FILTER_MATCH;
    m_slotLock.Unlock();
    return (bPassMatch || bFlowControlMatch) && !bBlockMatch;
}

uint32_t CFilterMsg::MatchFilters(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const
{
    if (pMsg == nullptr) {
        return FILTER_NO_MATCH;
    }
    return MatchingSlot(pMsg, ulFilterType, IsCANProtocol(pMsg->ulProtocolID)) != 0 ? FILTER_MATCH : FILTER_NO_MATCH;
}

bool CFilterMsg::IsFlowControlFilterSet()
{
    return IsFilterTypeSet(FLOW_CONTROL_FILTER, "IsFlowControlFilterSet()");
}

bool CFilterMsg::IsPassFilterSet()
{
    return IsFilterTypeSet(PASS_FILTER, "IsPassFilterSet()");
}

bool CFilterMsg::IsBlockFilterSet()
{
    return IsFilterTypeSet(BLOCK_FILTER, "IsBlockFilterSet()");
}

bool CFilterMsg::IsFilterTypeSet(uint32_t ulFilterType, const char* pszFunction)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        // A lock time-out gives the same answer as an empty table, so false does not prove that no
        // such filter is set.
        FailSync(pszFunction);
        return false;
    }
    const bool bSet = IsTypeSet(ulFilterType);
    m_slotLock.Unlock();
    return bSet;
}

bool CFilterMsg::DoesFlowControlFilterMatch(const PASSTHRU_MSG* pMsg)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("DoesFlowControlFilterMatch()");
        return false;
    }
    bool bMatch = false;
    if (pMsg != nullptr && HasData(pMsg)) {
        const uint32_t ulFlagBits = CAN_29BIT_ID | ISO15765_ADDR_TYPE;
        const uint32_t ulIdSize = (pMsg->ulTxFlags & ISO15765_ADDR_TYPE) ? kFlowControlIdSize + 1 : kFlowControlIdSize;
        for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS && !bMatch; ++ulSlot) {
            const SFilterSlot& slot = m_aSlots[ulSlot];
            if (slot.ulType != FLOW_CONTROL_FILTER || !slot.pFlowControl) {
                continue;
            }
            const PASSTHRU_MSG& flowControl = slot.pFlowControl->stMsg;
            // XOR leaves the bits that differ, and a difference in either identifier flag rules
            // the slot out: an 11-bit message is never compared with a 29-bit flow-control
            // message, even if the bytes agree.
            if (((flowControl.ulTxFlags ^ pMsg->ulTxFlags) & ulFlagBits) != 0) {
                continue;
            }
            // Both sides must hold the full identifier, or memcmp would read past the shorter one.
            if (pMsg->ulDataSize < ulIdSize || flowControl.ulDataSize < ulIdSize) {
                continue;
            }
            bMatch = std::memcmp(flowControl.pucDataBuffer, pMsg->pucDataBuffer, ulIdSize) == 0;
        }
    }
    m_slotLock.Unlock();
    return bMatch;
}

bool CFilterMsg::DoesFlowControlFilterMatchRxFCID(const PASSTHRU_MSG*)
{
    return false;
}

bool CFilterMsg::IsFlowControlLimitReached()
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsFlowControlLimitReached()");
        return false;
    }
    uint32_t ulCount = 0;
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == FLOW_CONTROL_FILTER)
            ++ulCount;
    }
    m_slotLock.Unlock();
    // The limit itself still passes: with 9 flow-control filters the result is false, with 10 it
    // is true.
    return ulCount > FILTER_FLOW_CONTROL_LIMIT;
}
