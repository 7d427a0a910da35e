#include "common/FilterMsg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "j2534/LastError.h"

namespace {

const char* const kSourceFile = "FilterMsg.cpp";
constexpr uint32_t kLogBufferSize = 1024;
constexpr int32_t kNoDeviceFilter = -1;
constexpr uint32_t kFlowControlIdSize = 4;

bool HasData(const PASSTHRU_MSG* pMsg) { return pMsg->ulDataSize == 0 || pMsg->pucDataBuffer != nullptr; }

// The first four pattern bytes as the identifier of an implicit filter.
uint32_t IdentifierOf(const PASSTHRU_MSG* pMsg) {
    uint32_t ulId = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t ucByte = (pMsg->pucDataBuffer != nullptr && i < pMsg->ulDataSize) ? pMsg->pucDataBuffer[i] : 0;
        ulId = (ulId << 8) | ucByte;
    }
    return ulId;
}

std::unique_ptr<SFilterMsgCopy> CopyOf(const PASSTHRU_MSG* pMsg) {
    std::unique_ptr<SFilterMsgCopy> pCopy(new (std::nothrow) SFilterMsgCopy());
    if (!pCopy) {
        return pCopy;
    }
    pCopy->stMsg = *pMsg;
    const uint32_t ulSize = std::min<uint32_t>(pMsg->ulDataSize, FILTER_MAX_DATA);
    if (ulSize > 0 && pMsg->pucDataBuffer != nullptr) {
        std::memcpy(pCopy->aucData, pMsg->pucDataBuffer, ulSize);
    }
    pCopy->stMsg.ulDataSize = ulSize;
    pCopy->stMsg.pucDataBuffer = pCopy->aucData;
    pCopy->stMsg.ulDataBufferSize = FILTER_MAX_DATA;
    return pCopy;
}

// Equal over the length that both messages have (an empty one equals nothing).
bool EqualOverCommonLength(const PASSTHRU_MSG& a, const PASSTHRU_MSG& b) {
    const uint32_t ulLength = std::min(a.ulDataSize, b.ulDataSize);
    return ulLength > 0 && std::memcmp(a.pucDataBuffer, b.pucDataBuffer, ulLength) == 0;
}

}  // namespace

CFilterMsg::CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(FILTER_LOCK_TIMEOUT_MS),
      m_aImplicit(),
      m_aSlots(),
      m_pTraceLog(pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex) {
    LogTrace("CFilterMsg()", TRACE_COMMENT, "Start");
    for (SImplicitFilter& implicit : m_aImplicit) {
        implicit.ulIdentifier = 0;
        implicit.lSlot = -1;
        implicit.ucValue = 0;
    }
    for (SFilterSlot& slot : m_aSlots) {
        slot.ulType = 0;
        slot.lDeviceFilterID = kNoDeviceFilter;
    }
    LogTrace("CFilterMsg()", TRACE_COMMENT, "End");
}

CFilterMsg::~CFilterMsg() {
    LogTrace("~CFilterMsg()", TRACE_COMMENT, "Start");
    StopFilter();
    LogTrace("~CFilterMsg()", TRACE_COMMENT, "End");
}

void CFilterMsg::LogTrace(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) {
    if (m_pTraceLog == nullptr || !m_pTraceLog->IsOpen()) {
        return;
    }
    char szText[kLogBufferSize] = {};
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    m_pTraceLog->Write(kSourceFile, pszFunction, ulLevel, szText);
}

uint32_t CFilterMsg::FailSync(const char* pszFunction) {
    LogTrace(pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("FilterMsg : Failed Synchronization");
    return ERR_FAILED;
}

bool CFilterMsg::IsCANProtocol(uint32_t ulProtocolID) {
    switch (ulProtocolID) {
        case 0x05: case 0x06: case 0x8004: case 0x8005: case 0x8007: case 0x8008: case 0x800C:
        case 0x800E: case 0x800F: case 0x8010: case 0x8011: case 0x8012:
            return true;
        default:
            break;
    }
    struct SRange {
        uint32_t ulFirst;
        uint32_t ulLast;
    };
    static const SRange kRanges[] = {
        {0x9000, 0x900B}, {0x9280, 0x928B}, {0x9300, 0x930B}, {0x9380, 0x938B}, {0x9480, 0x948B},
        {0x9500, 0x950B}, {0x9700, 0x970B}, {0x9800, 0x9803}, {0x9880, 0x988B}, {0x9900, 0x990B},
        {0x10001, 0x1000C},
    };
    for (const SRange& range : kRanges) {
        if (ulProtocolID >= range.ulFirst && ulProtocolID <= range.ulLast) return true;
    }
    return false;
}

// ---- Start ----------------------------------------------------------------

uint32_t CFilterMsg::StartFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID, uint8_t ucImplicit,
                                 uint8_t ucImplicitValue) {
    static const char* const kFunction = "StartFilter()";
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogTrace(kFunction, TRACE_COMMENT, "Start");

    auto fail = [&](uint32_t ulStatus) {
        m_tableLock.Unlock();
        LogTrace(kFunction, TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ulStatus));
        return ulStatus;
    };

    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr ||
        (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl == nullptr)) {
        return fail(ERR_NULL_PARAMETER);
    }
    if (ulFilterType != PASS_FILTER && ulFilterType != BLOCK_FILTER && ulFilterType != FLOW_CONTROL_FILTER) {
        // A type outside 1..3 would be stored as a free (0) or dead slot.
        return fail(ERR_FILTER_TYPE_NOT_SUPPORTED);
    }

    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    if (IsFull()) {
        m_slotLock.Unlock();
        return fail(ERR_EXCEEDED_LIMIT);
    }
    if (ucImplicit != 0) {
        const uint32_t ulIdentifier = IdentifierOf(pPattern);
        for (const SImplicitFilter& implicit : m_aImplicit) {
            if (implicit.lSlot != -1 && implicit.ucValue == 0 && implicit.ulIdentifier == ulIdentifier) {
                m_slotLock.Unlock();
                return fail(ERR_NOT_UNIQUE);
            }
        }
    }
    m_slotLock.Unlock();

    if (!HasData(pMask) || !HasData(pPattern) || (pFlowControl != nullptr && !HasData(pFlowControl))) {
        return fail(ERR_INVALID_MSG);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        const uint32_t ulExpected = (pPattern->ulTxFlags & ISO15765_ADDR_TYPE) ? 5 : 4;
        if (pPattern->ulDataSize != ulExpected || pMask->ulDataSize != ulExpected ||
            pFlowControl->ulDataSize != ulExpected || pMask->ulTxFlags != pPattern->ulTxFlags ||
            pFlowControl->ulTxFlags != pPattern->ulTxFlags) {
            return fail(ERR_INVALID_MSG);
        }
        if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
            m_tableLock.Unlock();
            return FailSync(kFunction);
        }
        const bool bUnique = IsFlowControlFilterUnique(pPattern, pFlowControl);
        m_slotLock.Unlock();
        if (!bUnique) {
            return fail(ERR_NOT_UNIQUE);
        }
    } else {
        if (pPattern->ulDataSize < 1 || pPattern->ulDataSize > FILTER_MAX_DATA ||
            pPattern->ulDataSize != pMask->ulDataSize || pPattern->ulTxFlags != pMask->ulTxFlags ||
            pFlowControl != nullptr) {
            return fail(ERR_INVALID_MSG);
        }
    }

    // The device call runs without the slot lock: the receive thread keeps
    // answering its queries meanwhile.
    uint32_t ulDeviceFilterID = 0;
    uint32_t ulStatus = m_pDevice != nullptr
                            ? m_pDevice->vStartFilter(m_ulConnectionIndex, ulFilterType, pMask, pPattern,
                                                      pFlowControl, &ulDeviceFilterID)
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
    if (ucImplicit != 0) {
        for (SImplicitFilter& implicit : m_aImplicit) {
            if (implicit.lSlot == -1) {
                implicit.lSlot = static_cast<int32_t>(ulSlot);
                implicit.ulIdentifier = IdentifierOf(pPattern);
                implicit.ucValue = ucImplicitValue;
                break;
            }
        }
    }
    *pulFilterID = ulDeviceFilterID;
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    LogTrace(kFunction, TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(STATUS_NOERROR));
    return STATUS_NOERROR;
}

// ---- Stop -----------------------------------------------------------------

uint32_t CFilterMsg::StopFilter(uint32_t ulFilterID, uint8_t ucInternal) {
    static const char* const kFunction = "StopFilter()";
    LogTrace(kFunction, TRACE_COMMENT, "Start");
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    auto fail = [&](uint32_t ulStatus, bool bSlotLockHeld) {
        if (bSlotLockHeld) m_slotLock.Unlock();
        m_tableLock.Unlock();
        LogTrace(kFunction, TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ulStatus));
        return ulStatus;
    };

    const int32_t lSlot = FindSlotByFilterID(ulFilterID);
    if (ucInternal == 0) {
        LogTrace(kFunction, TRACE_COMMENT, "Not checking TP2.0 implicit pass filter");
        if (lSlot > 0) {
            for (const SImplicitFilter& implicit : m_aImplicit) {
                if (implicit.lSlot == lSlot) {
                    return fail(ERR_INVALID_FILTER_ID, true);
                }
            }
        }
    }
    if (lSlot <= 0) {
        return fail(ERR_INVALID_FILTER_ID, true);
    }
    const int32_t lDeviceFilterID = m_aSlots[lSlot].lDeviceFilterID;
    m_slotLock.Unlock();

    // The table lock stays held, so the slot cannot change hands meanwhile.
    if (lDeviceFilterID != kNoDeviceFilter && m_pDevice != nullptr) {
        const uint32_t ulStatus =
            m_pDevice->vStopFilter(m_ulConnectionIndex, static_cast<uint32_t>(lDeviceFilterID), 0);
        if (ulStatus != STATUS_NOERROR) {
            return fail(ulStatus, false);
        }
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    FreeSlot(static_cast<uint32_t>(lSlot));
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    LogTrace(kFunction, TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(STATUS_NOERROR));
    return STATUS_NOERROR;
}

uint32_t CFilterMsg::StopFilter() { return StopAll(false); }

uint32_t CFilterMsg::StopPassBlockFilters() { return StopAll(true); }

uint32_t CFilterMsg::StopAll(bool bPassBlockOnly) {
    static const char* const kFunction = "StopFilter(All)";
    if (!m_tableLock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        m_tableLock.Unlock();
        return FailSync(kFunction);
    }
    for (uint32_t ulSlot = 0; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        SFilterSlot& slot = m_aSlots[ulSlot];
        if (bPassBlockOnly && slot.ulType != PASS_FILTER && slot.ulType != BLOCK_FILTER) {
            continue;
        }
        if (slot.lDeviceFilterID != kNoDeviceFilter && m_pDevice != nullptr) {
            const uint32_t ulDeviceFilterID = static_cast<uint32_t>(slot.lDeviceFilterID);
            m_slotLock.Unlock();
            m_pDevice->vStopFilter(m_ulConnectionIndex, ulDeviceFilterID, 0);
            if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
                m_tableLock.Unlock();
                return FailSync(kFunction);
            }
        }
        FreeSlot(ulSlot);
    }
    m_slotLock.Unlock();
    m_tableLock.Unlock();
    LogTrace(kFunction, TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(STATUS_NOERROR));
    return STATUS_NOERROR;
}

// ---- Receive and transmit path queries -------------------------------------

bool CFilterMsg::IsMsgRequired(const PASSTHRU_MSG* pMsg, bool bPass, bool bBlock, bool bFlowControl) {
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsMsgRequired()");
        return false;
    }
    const bool bPassMatch = bPass && MatchFilters(pMsg, PASS_FILTER) == FILTER_MATCH;
    const bool bBlockMatch = bBlock && MatchFilters(pMsg, BLOCK_FILTER) == FILTER_MATCH;
    const bool bFlowControlMatch = bFlowControl && MatchFilters(pMsg, FLOW_CONTROL_FILTER) == FILTER_MATCH;
    m_slotLock.Unlock();
    return (bPassMatch || bFlowControlMatch) && !bBlockMatch;
}

uint32_t CFilterMsg::MatchFilters(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const {
    if (pMsg == nullptr || !HasData(pMsg)) {
        return FILTER_NO_MATCH;
    }
    const bool bCAN = IsCANProtocol(pMsg->ulProtocolID);
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != ulFilterType || !slot.pMask || !slot.pPattern) {
            continue;
        }
        const PASSTHRU_MSG& mask = slot.pMask->stMsg;
        const PASSTHRU_MSG& pattern = slot.pPattern->stMsg;
        if (bCAN && ((pattern.ulTxFlags ^ pMsg->ulRxStatus) & CAN_29BIT_ID) != 0) {
            continue;
        }
        if (pattern.ulDataSize == 0 || pattern.ulDataSize > pMsg->ulDataSize) {
            continue;
        }
        const uint32_t ulMaskSize = mask.ulDataSize;
        bool bMatch = true;
        for (uint32_t j = 0; j < pattern.ulDataSize; ++j) {
            const uint8_t ucMask = j < ulMaskSize ? mask.pucDataBuffer[j] : 0;
            if ((pMsg->pucDataBuffer[j] & ucMask) != (pattern.pucDataBuffer[j] & ucMask)) {
                bMatch = false;
                break;
            }
        }
        if (bMatch) {
            return FILTER_MATCH;
        }
    }
    return FILTER_NO_MATCH;
}

bool CFilterMsg::IsFlowControlFilterSet() {
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsFlowControlFilterSet()");
        return false;
    }
    bool bSet = false;
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS && !bSet; ++ulSlot) {
        bSet = m_aSlots[ulSlot].ulType == FLOW_CONTROL_FILTER;
    }
    m_slotLock.Unlock();
    return bSet;
}

bool CFilterMsg::DoesFlowControlFilterMatch(const PASSTHRU_MSG* pMsg) {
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
            if (((flowControl.ulTxFlags ^ pMsg->ulTxFlags) & ulFlagBits) != 0) {
                continue;
            }
            if (pMsg->ulDataSize < ulIdSize || flowControl.ulDataSize < ulIdSize) {
                continue;
            }
            bMatch = std::memcmp(flowControl.pucDataBuffer, pMsg->pucDataBuffer, ulIdSize) == 0;
        }
    }
    m_slotLock.Unlock();
    return bMatch;
}

bool CFilterMsg::DoesFlowControlFilterMatchRxFCID(const PASSTHRU_MSG*) { return false; }

bool CFilterMsg::IsPassFilterSet() {
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsPassFilterSet()");
        return false;
    }
    bool bSet = false;
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS && !bSet; ++ulSlot) {
        bSet = m_aSlots[ulSlot].ulType == PASS_FILTER;
    }
    m_slotLock.Unlock();
    return bSet;
}

bool CFilterMsg::IsBlockFilterSet() {
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsBlockFilterSet()");
        return false;
    }
    bool bSet = false;
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS && !bSet; ++ulSlot) {
        bSet = m_aSlots[ulSlot].ulType == BLOCK_FILTER;
    }
    m_slotLock.Unlock();
    return bSet;
}

bool CFilterMsg::IsFlowControlLimitReached() {
    if (!m_slotLock.Lock(m_ulLockTimeoutMs)) {
        FailSync("IsFlowControlLimitReached()");
        return false;
    }
    uint32_t ulCount = 0;
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == FLOW_CONTROL_FILTER) ++ulCount;
    }
    m_slotLock.Unlock();
    return ulCount > FILTER_FLOW_CONTROL_LIMIT;
}

// ---- Slot table -------------------------------------------------------------

uint32_t CFilterMsg::Add(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                         const PASSTHRU_MSG* pFlowControl, int32_t lDeviceFilterID, uint32_t* pulSlot) {
    const uint32_t ulSlot = FindFreeSlot();
    if (ulSlot == 0) {
        LogTrace("Add()", TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    std::unique_ptr<SFilterMsgCopy> pMaskCopy = CopyOf(pMask);
    if (!pMaskCopy) {
        LogTrace("Add()", TRACE_ERROR, "Could not create Object for Filter Mask");
        SetLastErrorText("FilterMsg : Could not create Object for Filter Mask");
        return ERR_FAILED;
    }
    std::unique_ptr<SFilterMsgCopy> pPatternCopy = CopyOf(pPattern);
    if (!pPatternCopy) {
        LogTrace("Add()", TRACE_ERROR, "Could not create Object for Filter Pattern");
        SetLastErrorText("FilterMsg : Could not create Object for Filter Pattern");
        return ERR_FAILED;
    }
    std::unique_ptr<SFilterMsgCopy> pFlowControlCopy;
    if (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl != nullptr) {
        pFlowControlCopy = CopyOf(pFlowControl);
        if (!pFlowControlCopy) {
            LogTrace("Add()", TRACE_ERROR, "Could not create Object for Filter FlowControl");
            SetLastErrorText("FilterMsg : Could not create Object for Filter FlowControl");
            return ERR_FAILED;
        }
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

uint32_t CFilterMsg::FreeSlot(uint32_t ulSlot) {
    if (ulSlot > FILTER_MAX_SLOTS) {
        return STATUS_NOERROR;
    }
    SFilterSlot& slot = m_aSlots[ulSlot];
    slot.pMask.reset();
    slot.pPattern.reset();
    slot.pFlowControl.reset();
    slot.ulType = 0;
    slot.lDeviceFilterID = kNoDeviceFilter;
    for (SImplicitFilter& implicit : m_aImplicit) {
        if (implicit.lSlot == static_cast<int32_t>(ulSlot)) {
            implicit.lSlot = -1;
            implicit.ulIdentifier = 0;
            implicit.ucValue = 0;
            break;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CFilterMsg::FindFreeSlot() const {
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == 0) return ulSlot;
    }
    return 0;
}

bool CFilterMsg::IsValidID(uint32_t ulSlot) const {
    return ulSlot >= 1 && ulSlot <= FILTER_MAX_SLOTS && m_aSlots[ulSlot].ulType != 0;
}

bool CFilterMsg::IsFull() const { return FindFreeSlot() == 0; }

int32_t CFilterMsg::FindSlotByFilterID(uint32_t ulFilterID) const {
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != 0 && slot.lDeviceFilterID != kNoDeviceFilter &&
            static_cast<uint32_t>(slot.lDeviceFilterID) == ulFilterID) {
            return static_cast<int32_t>(ulSlot);
        }
    }
    return -1;
}

bool CFilterMsg::IsFlowControlFilterUnique(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const {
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
