/*
 * Holds the in-memory table of filters: it validates requests, copies the mask, pattern and
 * flow-control messages into a slot, finds slots by adapter id or by matching a message, and frees
 * them again. A slot is in use when its type is not 0, and searches begin at slot 1, which lets 0
 * stand for no slot. A separate list marks the slots of implicit filters, and FreeSlot clears the
 * slot and its mark together. No lock is taken here, so the caller must hold the slot lock around
 * table access. CheckRequest and CheckMessages belong before the uniqueness check and Add, because
 * the comparisons rely on valid sizes and buffers.
 */
#include "common/FilterSlots.h"

#include <algorithm>
#include <cstring>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/PatternMatch.h"

namespace {

// Trace lines from this code carry this name, so look for them under FilterMsg.cpp in the log.
const char* const kSourceFile = "FilterMsg.cpp";
constexpr int32_t kNoDeviceFilter = -1;

bool HasData(const PASSTHRU_MSG* pMsg)
{
    return pMsg->ulDataSize == 0 || pMsg->pucDataBuffer != nullptr;
}

// Equal over the length that both messages have (an empty one equals nothing).
bool EqualOverCommonLength(const PASSTHRU_MSG& a, const PASSTHRU_MSG& b)
{
    const uint32_t ulLength = std::min(a.ulDataSize, b.ulDataSize);
    return ulLength > 0 && std::memcmp(a.pucDataBuffer, b.pucDataBuffer, ulLength) == 0;
}

}  // namespace

CFilterSlots::CFilterSlots(CTraceLogFile* pTraceLog) : m_aImplicit(), m_aSlots(), m_pTraceLog(pTraceLog)
{
    // Value initialization leaves zeros, but a free entry is recognized by -1, and 0 could pass
    // for a real adapter filter id. Both markers are therefore set explicitly.
    for (SImplicitFilter& implicit : m_aImplicit) {
        implicit.lSlot = -1;
    }
    for (SFilterSlot& slot : m_aSlots) {
        slot.lDeviceFilterID = kNoDeviceFilter;
    }
}

uint32_t CFilterSlots::CheckRequest(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, const uint32_t* pulFilterID, uint32_t ulLastType)
{
    // The flow-control message is required for flow-control filters only; for the other kinds
    // CheckMessages refuses one that is present.
    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr ||
        (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    // A kind outside the range would be stored as a free (0) or dead slot.
    return ulFilterType >= PASS_FILTER && ulFilterType <= ulLastType ? STATUS_NOERROR : ERR_FILTER_TYPE_NOT_SUPPORTED;
}

uint32_t CFilterSlots::CheckMessages(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl)
{
    if (!HasData(pMask) || !HasData(pPattern) || (pFlowControl != nullptr && !HasData(pFlowControl))) {
        return ERR_INVALID_MSG;
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        // The length must be exact: four identifier bytes, plus one address byte when extended
        // addressing is flagged. A 4-byte pattern with that flag set is refused, as is a 5-byte
        // one without it.
        const uint32_t ulExpected = (pPattern->ulTxFlags & ISO15765_ADDR_TYPE) != 0 ? 5 : 4;
        const bool bFits = pFlowControl != nullptr && pPattern->ulDataSize == ulExpected &&
                           pMask->ulDataSize == ulExpected && pFlowControl->ulDataSize == ulExpected &&
                           pMask->ulTxFlags == pPattern->ulTxFlags && pFlowControl->ulTxFlags == pPattern->ulTxFlags;
        return bFits ? STATUS_NOERROR : ERR_INVALID_MSG;
    }
    // Pass and block filters take 1 to FILTER_MAX_DATA bytes, with mask and pattern equal in
    // length and flags, so each pattern byte has its mask byte.
    const bool bFits = pPattern->ulDataSize >= 1 && pPattern->ulDataSize <= FILTER_MAX_DATA &&
                       pPattern->ulDataSize == pMask->ulDataSize && pPattern->ulTxFlags == pMask->ulTxFlags &&
                       pFlowControl == nullptr;
    return bFits ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// Builds the identifier from the first four bytes, most significant first: 00 00 07 E8 gives
// 0x7E8. StartFilter calls this before CheckMessages, so missing bytes must be tolerated and count
// as 0; the two bytes 12 34 give 0x12340000.
uint32_t CFilterSlots::IdentifierOf(const PASSTHRU_MSG* pMsg)
{
    const uint8_t* pucData = pMsg->pucDataBuffer;
    uint32_t ulId = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t ucByte = (pucData != nullptr && i < pMsg->ulDataSize) ? pucData[i] : 0;
        ulId = (ulId << 8) | ucByte;
    }
    return ulId;
}

void CFilterSlots::AddImplicit(uint32_t ulSlot, const PASSTHRU_MSG* pPattern, uint8_t ucValue)
{
    for (SImplicitFilter& implicit : m_aImplicit) {
        if (implicit.lSlot == -1) {
            implicit.lSlot = static_cast<int32_t>(ulSlot);
            implicit.ulIdentifier = IdentifierOf(pPattern);
            implicit.ucValue = ucValue;
            return;
        }
    }
}

bool CFilterSlots::IsImplicit(int32_t lSlot) const
{
    for (const SImplicitFilter& implicit : m_aImplicit) {
        // The test for a positive slot matters because free entries hold -1, the same value a
        // failed lookup returns. Without it an unknown filter id would look implicit.
        if (lSlot > 0 && implicit.lSlot == lSlot) {
            return true;
        }
    }
    return false;
}

uint32_t CFilterSlots::MatchingSlot(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType, bool bCompare29Bit) const
{
    // A message that claims data but has no buffer matches nothing, which keeps a null buffer away
    // from the comparison.
    if (pMsg == nullptr || !HasData(pMsg)) {
        return 0;
    }
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType == ulFilterType && slot.pMask && slot.pPattern &&
            CPatternMatch::Matches(*pMsg, slot.pMask->stMsg, slot.pPattern->stMsg, bCompare29Bit)) {
            // The search goes upwards, so among several matching filters the lowest slot is
            // reported.
            return ulSlot;
        }
    }
    return 0;
}

bool CFilterSlots::IsTypeSet(uint32_t ulFilterType) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == ulFilterType) {
            return true;
        }
    }
    return false;
}

uint32_t CFilterSlots::Add(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                           const PASSTHRU_MSG* pFlowControl, int32_t lDeviceFilterID, uint32_t* pulSlot)
{
    const uint32_t ulSlot = FindFreeSlot();
    if (ulSlot == 0) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "returned 0x%02X",
                   static_cast<unsigned>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    // All copies are made before the slot is touched. If one fails, the slot is still free and the
    // copies already made are released on return.
    std::unique_ptr<SFilterMsgCopy> pMaskCopy = SFilterMsgCopy::Create(pMask);
    if (!pMaskCopy) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Filter Mask");
        SetLastErrorText("FilterMsg : Could not create Object for Filter Mask");
        return ERR_FAILED;
    }
    std::unique_ptr<SFilterMsgCopy> pPatternCopy = SFilterMsgCopy::Create(pPattern);
    if (!pPatternCopy) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Filter Pattern");
        SetLastErrorText("FilterMsg : Could not create Object for Filter Pattern");
        return ERR_FAILED;
    }
    std::unique_ptr<SFilterMsgCopy> pFlowControlCopy;
    if (ulFilterType == FLOW_CONTROL_FILTER && pFlowControl != nullptr) {
        pFlowControlCopy = SFilterMsgCopy::Create(pFlowControl);
        if (!pFlowControlCopy) {
            LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR,
                       "Could not create Object for Filter FlowControl");
            SetLastErrorText("FilterMsg : Could not create Object for Filter FlowControl");
            return ERR_FAILED;
        }
    }
    SFilterSlot& slot = m_aSlots[ulSlot];
    slot.pMask = std::move(pMaskCopy);
    slot.pPattern = std::move(pPatternCopy);
    slot.pFlowControl = std::move(pFlowControlCopy);
    // A nonzero type is what marks the slot as taken for FindFreeSlot, IsValidID and the searches.
    slot.ulType = ulFilterType;
    slot.lDeviceFilterID = lDeviceFilterID;
    if (pulSlot != nullptr) {
        *pulSlot = ulSlot;
    }
    return STATUS_NOERROR;
}

uint32_t CFilterSlots::FreeSlot(uint32_t ulSlot)
{
    // A number beyond the table is ignored and still reported as success.
    if (ulSlot > FILTER_MAX_SLOTS) {
        return STATUS_NOERROR;
    }
    SFilterSlot& slot = m_aSlots[ulSlot];
    slot.pMask.reset();
    slot.pPattern.reset();
    slot.pFlowControl.reset();
    slot.ulType = 0;
    slot.lDeviceFilterID = kNoDeviceFilter;
    // The implicit mark must go with the slot. Left behind, it would make the next filter stored
    // in this slot look implicit, and StopFilter would refuse an ordinary request to stop it.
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

uint32_t CFilterSlots::FindFreeSlot() const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        if (m_aSlots[ulSlot].ulType == 0) {
            return ulSlot;
        }
    }
    return 0;
}

bool CFilterSlots::IsValidID(uint32_t ulSlot) const
{
    return ulSlot >= 1 && ulSlot <= FILTER_MAX_SLOTS && m_aSlots[ulSlot].ulType != 0;
}

bool CFilterSlots::IsFull() const
{
    return FindFreeSlot() == 0;
}

int32_t CFilterSlots::FindSlotByFilterID(uint32_t ulFilterID) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        // Adapter ids are stored signed but compared unsigned, so 0x80000001, held as a negative
        // number, is still found. The id 0xFFFFFFFF cannot be found, because its signed form is
        // the no-filter marker.
        if (slot.ulType != 0 && slot.lDeviceFilterID != kNoDeviceFilter &&
            static_cast<uint32_t>(slot.lDeviceFilterID) == ulFilterID) {
            return static_cast<int32_t>(ulSlot);
        }
    }
    // Not found is -1 here, while FindFreeSlot and MatchingSlot use 0; StopFilter covers both by
    // testing for 0 or less.
    return -1;
}

bool CFilterSlots::IsFlowControlFilterUnique(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const
{
    for (uint32_t ulSlot = 1; ulSlot <= FILTER_MAX_SLOTS; ++ulSlot) {
        const SFilterSlot& slot = m_aSlots[ulSlot];
        if (slot.ulType != FLOW_CONTROL_FILTER || !slot.pFlowControl || !slot.pPattern) {
            continue;
        }
        const PASSTHRU_MSG& existingFlowControl = slot.pFlowControl->stMsg;
        const PASSTHRU_MSG& existingPattern = slot.pPattern->stMsg;
        // Only a differing 29-bit flag keeps two filters apart. A difference in extended
        // addressing does not, so a 5-byte entry is compared with a 4-byte one over their first
        // four bytes.
        if (((existingFlowControl.ulTxFlags ^ pFlowControl->ulTxFlags) & CAN_29BIT_ID) != 0) {
            continue;
        }
        // The new pattern and flow-control message are each compared with both stored ones, so an
        // identifier cannot return in the opposite role. If a filter holds pattern 00 00 07 E8 and
        // flow control 00 00 07 E0, a new one with pattern 00 00 07 E0 and the same 29-bit flag is
        // refused.
        if (EqualOverCommonLength(existingFlowControl, *pFlowControl) ||
            EqualOverCommonLength(existingFlowControl, *pPattern) ||
            EqualOverCommonLength(existingPattern, *pPattern) ||
            EqualOverCommonLength(existingPattern, *pFlowControl)) {
            return false;
        }
    }
    return true;
}
