#include "common/rp1210/FilterMsg.h"

#include <algorithm>
#include <cstring>

#include "common/CANProtocolSet.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/PatternMatch.h"
#include "device/rp1210/DeviceBase.h"

namespace {

const char* const kSourceFile = "FilterMsg.cpp";
constexpr int32_t kNoDeviceFilter = -1;
constexpr uint32_t kIdSize = 4;
constexpr uint32_t kExtendedIdSize = 5;

bool HasData(const PASSTHRU_MSG* pMsg)
{
    return pMsg->ulDataSize == 0 || pMsg->pucDataBuffer != nullptr;
}

// The first four pattern bytes as the identifier of a flow-control id record.
uint32_t IdentifierOf(const PASSTHRU_MSG* pMsg)
{
    const uint8_t* pucData = pMsg->pucDataBuffer;
    uint32_t ulId = 0;
    for (uint32_t i = 0; i < kIdSize; ++i) {
        const uint8_t ucByte = (pucData != nullptr && i < pMsg->ulDataSize) ? pucData[i] : 0;
        ulId = (ulId << 8) | ucByte;
    }
    return ulId;
}

// Equal over the length that both messages have (an empty one equals nothing).
bool EqualOverCommonLength(const PASSTHRU_MSG& a, const PASSTHRU_MSG& b)
{
    const uint32_t ulLength = std::min(a.ulDataSize, b.ulDataSize);
    return ulLength > 0 && std::memcmp(a.pucDataBuffer, b.pucDataBuffer, ulLength) == 0;
}

bool IsPlainCAN(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x05 || ulProtocolID == 0x8004 || (ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003);
}

}  // namespace

CFilterMsg::CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(FILTER_LOCK_TIMEOUT_MS),
      m_aFlowControlIDs(),
      m_aSlots(),
      m_pTraceLog(pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex)
{
    for (SFlowControlID& record : m_aFlowControlIDs) {
        record.lSlot = -1;
    }
    for (SFilterSlot& slot : m_aSlots) {
        slot.lDeviceFilterID = kNoDeviceFilter;
    }
}

CFilterMsg::~CFilterMsg()
{
    StopFilter();
}

uint32_t CFilterMsg::FailSync(const char* pszFunction)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("FilterMsg : Failed Synchronization");
    return ERR_FAILED;
}

uint32_t CFilterMsg::Returned(const char* pszFunction, uint32_t ulStatus)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
               "returned 0x%02X", static_cast<unsigned>(ulStatus));
    return ulStatus;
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
    auto fail = [&](uint32_t ulStatus) {
        m_tableLock.Unlock();
        return Returned(kFunction, ulStatus);
    };
    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr ||
        (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl == nullptr)) {
        return fail(ERR_NULL_PARAMETER);
    }
    if (ulFilterType < PASS_FILTER || ulFilterType > EXCLUSIVE_FILTER) {
        return fail(ERR_FILTER_TYPE_NOT_SUPPORTED);
    }
    if (!HasData(pMask) || !HasData(pPattern) || (pFlowControl != nullptr && !HasData(pFlowControl))) {
        return fail(ERR_INVALID_MSG);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        const uint32_t ulExpected = (pPattern->ulTxFlags & ISO15765_ADDR_TYPE) != 0 ? kExtendedIdSize : kIdSize;
        if (pPattern->ulDataSize != ulExpected || pMask->ulDataSize != ulExpected ||
            pFlowControl->ulDataSize != ulExpected || pMask->ulTxFlags != pPattern->ulTxFlags ||
            pFlowControl->ulTxFlags != pPattern->ulTxFlags) {
            return fail(ERR_INVALID_MSG);
        }
    } else if (pPattern->ulDataSize < 1 || pPattern->ulDataSize > FILTER_MAX_DATA ||
               pPattern->ulDataSize != pMask->ulDataSize || pPattern->ulTxFlags != pMask->ulTxFlags ||
               pFlowControl != nullptr) {
        return fail(ERR_INVALID_MSG);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    uint32_t ulRefusal = STATUS_NOERROR;
    if (IsFull()) {
        ulRefusal = ERR_EXCEEDED_LIMIT;
    } else if (ulFilterType == FLOW_CONTROL_FILTER && !IsFlowControlFilterUnique(pPattern, pFlowControl)) {
        ulRefusal = ERR_NOT_UNIQUE;
    }
    m_slotLock.Unlock();
    if (ulRefusal != STATUS_NOERROR) {
        return fail(ulRefusal);
    }

    uint32_t ulDeviceFilterID = 0;
    uint32_t ulStatus = m_pDevice != nullptr ? m_pDevice->vStartFilter(m_ulConnectionIndex, ulFilterType, pMask,
                                                                       pPattern, pFlowControl, &ulDeviceFilterID)
                                             : ERR_FAILED;
    if (ulStatus != STATUS_NOERROR) {
        return fail(ulStatus);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0);
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    uint32_t ulSlot = 0;
    ulStatus = Add(ulFilterType, pMask, pPattern, pFlowControl, static_cast<int32_t>(ulDeviceFilterID), &ulSlot);
    if (ulStatus != STATUS_NOERROR) {
        m_slotLock.Unlock();
        m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0);
        return fail(ulStatus);
    }
    if (ucFlowControlID != 0) {
        for (SFlowControlID& record : m_aFlowControlIDs) {
            if (record.lSlot == -1) {
                record.lSlot = static_cast<int32_t>(ulSlot);
                record.ulIdentifier = IdentifierOf(pPattern);
                record.ucFlag = ucFlowControlID;
                break;
            }
        }
    }
    *pulFilterID = ulDeviceFilterID;
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    return Returned(kFunction, STATUS_NOERROR);
}

// ---- Stop -----------------------------------------------------------------

uint32_t CFilterMsg::StopFilter(uint32_t ulFilterID, bool bFlowControlID)
{
    static const char* const kFunction = "StopFilter()";
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    const int32_t lSlot = FindSlotByFilterID(ulFilterID);
    if (!bFlowControlID) {
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Not checking TP2.0 implicit pass filter");
        for (const SFlowControlID& record : m_aFlowControlIDs) {
            if (lSlot > 0 && record.lSlot == lSlot) {
                m_slotLock.Unlock();
                m_tableLock.Unlock();
                Returned(kFunction, ERR_INVALID_FILTER_ID);
                return STATUS_NOERROR;
            }
        }
    }
    m_slotLock.Unlock();
    if (lSlot <= 0) {
        // Not ours: the device is still asked to stop it, and the caller
        // hears of no error.
        LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_ERROR, "(Filter overflow) returned 0x%02X",
                   static_cast<unsigned>(ERR_INVALID_FILTER_ID));
        if (m_pDevice != nullptr) {
            m_pDevice->vStopFilter(m_ulConnectionIndex, ulFilterID, 0);
        }
        m_tableLock.Unlock();
        return STATUS_NOERROR;
    }
    if (m_pDevice != nullptr) {
        const uint32_t ulStatus = m_pDevice->vStopFilter(m_ulConnectionIndex, ulFilterID, 0);
        if (ulStatus != STATUS_NOERROR) {
            m_tableLock.Unlock();
            return Returned(kFunction, ulStatus);
        }
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    FreeSlot(static_cast<uint32_t>(lSlot));
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    return Returned(kFunction, STATUS_NOERROR);
}

uint32_t CFilterMsg::StopFilter()
{
    return StopKinds(false, "StopFilter(All)");
}

uint32_t CFilterMsg::StopFlowControlFilters()
{
    return StopKinds(true, "StopFilter(All)");
}

uint32_t CFilterMsg::StopKinds(bool bFlowControlOnly, const char* pszFunction)
{
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(pszFunction);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(pszFunction);
    }
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType == 0 || (bFlowControlOnly && slot.ulType != FLOW_CONTROL_FILTER)) {
            continue;
        }
        if (slot.lDeviceFilterID != kNoDeviceFilter && m_pDevice != nullptr) {
            const uint32_t ulDeviceFilterID = static_cast<uint32_t>(slot.lDeviceFilterID);
            m_slotLock.Unlock();
            m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0);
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

// ---- Receive-path queries ------------------------------------------------------

uint32_t CFilterMsg::MatchKind(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const
{
    const bool bIdWidth = IsIdWidthProtocol(pMsg->ulProtocolID);
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType == ulFilterType && slot.pMask && slot.pPattern &&
            CPatternMatch::Matches(*pMsg, slot.pMask->stMsg, slot.pPattern->stMsg, bIdWidth)) {
            return ulSlot;
        }
    }
    return 0;
}

bool CFilterMsg::IsKindSet(uint32_t ulFilterType) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == ulFilterType) {
            return true;
        }
    }
    return false;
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
            if (!bWanted && IsKindSet(EXCLUSIVE_FILTER)) {
                bWanted = MatchKind(pMsg, EXCLUSIVE_FILTER) == 0;
            }
        }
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
    for (uint32_t ulSlot = 1; pucData != nullptr && ulSlot <= FILTER_MAX_SLOTS && !bMatch; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != FLOW_CONTROL_FILTER || !slot.pFlowControl) {
            continue;
        }
        const PASSTHRU_MSG& flowControl = slot.pFlowControl->stMsg;
        if (((flowControl.ulTxFlags ^ pMsg->ulRxStatus) & CAN_29BIT_ID) != 0) {
            continue;
        }
        const uint32_t ulIdSize = (flowControl.ulTxFlags & ISO15765_ADDR_TYPE) != 0 ? kExtendedIdSize : kIdSize;
        bMatch = pMsg->ulDataSize >= ulIdSize && flowControl.ulDataSize >= ulIdSize &&
                 std::memcmp(flowControl.pucDataBuffer, pucData, ulIdSize) == 0;
    }
    m_slotLock.Unlock();
    return bMatch;
}

bool CFilterMsg::IsKindSetLocked(uint32_t ulFilterType, const char* pszFunction)
{
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync(pszFunction);
        return false;
    }
    const bool bSet = IsKindSet(ulFilterType);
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

// ---- Slot table -------------------------------------------------------------

uint32_t CFilterMsg::Add(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                         const PASSTHRU_MSG* pFlowControl, int32_t lDeviceFilterID, uint32_t* pulSlot)
{
    const uint32_t ulSlot = FindFreeSlot();
    if (ulSlot == 0) {
        return ERR_EXCEEDED_LIMIT;
    }
    std::unique_ptr<SFilterMsgCopy> pMaskCopy = SFilterMsgCopy::Create(pMask);
    std::unique_ptr<SFilterMsgCopy> pPatternCopy = SFilterMsgCopy::Create(pPattern);
    std::unique_ptr<SFilterMsgCopy> pFlowControlCopy;
    if (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl != nullptr) {
        pFlowControlCopy = SFilterMsgCopy::Create(pFlowControl);
    }
    if (!pMaskCopy || !pPatternCopy || (ulFilterType == FLOW_CONTROL_FILTER && !pFlowControlCopy)) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Filter");
        SetLastErrorText("FilterMsg : Could not create Object for Filter");
        return ERR_FAILED;
    }
    SFilterSlot& slot = m_aSlots[ulSlot];
    slot.pMask = std::move(pMaskCopy);
    slot.pPattern = std::move(pPatternCopy);
    slot.pFlowControl = std::move(pFlowControlCopy);
    slot.ulType = ulFilterType;
    slot.lDeviceFilterID = lDeviceFilterID;
    if (pulSlot != nullptr) {
        *pulSlot = ulSlot;
    }
    return STATUS_NOERROR;
}

uint32_t CFilterMsg::FreeSlot(uint32_t ulSlot)
{
    if (ulSlot > FILTER_MAX_SLOTS) {
        return STATUS_NOERROR;
    }
    SFilterSlot& slot = m_aSlots[ulSlot];
    slot.pMask.reset();
    slot.pPattern.reset();
    slot.pFlowControl.reset();
    slot.ulType = 0;
    slot.lDeviceFilterID = kNoDeviceFilter;
    for (SFlowControlID& record : m_aFlowControlIDs) {
        if (record.lSlot == static_cast<int32_t>(ulSlot)) {
            record = SFlowControlID{0, -1, 0};
        }
    }
    return STATUS_NOERROR;
}

uint32_t CFilterMsg::FindFreeSlot() const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == 0) {
            return ulSlot;
        }
    }
    return 0;
}

bool CFilterMsg::IsValidID(uint32_t ulSlot) const
{
    return ulSlot >= 1 && ulSlot <= FILTER_MAX_SLOTS && m_aSlots[ulSlot].ulType != 0;
}

bool CFilterMsg::IsFull() const
{
    return FindFreeSlot() == 0;
}

int32_t CFilterMsg::FindSlotByFilterID(uint32_t ulFilterID) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != 0 && slot.lDeviceFilterID != kNoDeviceFilter &&
            static_cast<uint32_t>(slot.lDeviceFilterID) == ulFilterID) {
            return static_cast<int32_t>(ulSlot);
        }
    }
    return -1;
}

bool CFilterMsg::IsFlowControlFilterUnique(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != FLOW_CONTROL_FILTER || !slot.pFlowControl || !slot.pPattern) {
            continue;
        }
        const PASSTHRU_MSG& existingFlowControl = slot.pFlowControl->stMsg;
        const PASSTHRU_MSG& existingPattern = slot.pPattern->stMsg;
        if (((existingFlowControl.ulTxFlags ^ pFlowControl->ulTxFlags) & CAN_29BIT_ID) != 0) {
            continue;
        }
        if (EqualOverCommonLength(existingFlowControl, *pFlowControl) ||
            EqualOverCommonLength(existingFlowControl, *pPattern) ||
            EqualOverCommonLength(existingPattern, *pPattern) ||
            EqualOverCommonLength(existingPattern, *pFlowControl)) {
            return false;
        }
    }
    return true;
}
