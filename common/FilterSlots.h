// CFilterSlots: the slot store of a channel's filter table, which both builds'
// CFilterMsg keep: 65 slots (1..65) with their own copies of mask, pattern and
// flow-control message and the device's filter id, four implicit-filter
// records, and the checks on them. The callers hold the table's slot lock.
#pragma once

#include <cstdint>
#include <memory>

#include "common/J2534Defs.h"
#include "common/MsgCopy.h"

class CTraceLogFile;

enum : uint32_t {
    FILTER_MAX_SLOTS = 65,  // slots 1..65; slot 0 is never used
    FILTER_MAX_DATA = 12,   // bytes kept of a mask, pattern or flow-control message
    FILTER_IMPLICIT_RECORDS = 4,
};

using SFilterMsgCopy = SMsgCopy<FILTER_MAX_DATA>;

class CFilterSlots {
public:
    explicit CFilterSlots(CTraceLogFile* pTraceLog);

    // 0 with the slot number, ERR_FAILED (out of memory) or
    // ERR_EXCEEDED_LIMIT (table full).
    uint32_t Add(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                 const PASSTHRU_MSG* pFlowControl, int32_t lDeviceFilterID, uint32_t* pulSlot);
    uint32_t FreeSlot(uint32_t ulSlot);
    uint32_t FindFreeSlot() const;          // lowest free 1..65, or 0
    bool IsValidID(uint32_t ulSlot) const;  // 1..65 and in use
    bool IsFull() const;
    // False when the new flow-control filter clashes with an existing one.
    bool IsFlowControlFilterUnique(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const;

    // The checks of a filter request that need no slot: ERR_NULL_PARAMETER
    // for a missing mask, pattern, id out or (kind 3) flow-control message;
    // ERR_FILTER_TYPE_NOT_SUPPORTED for a kind outside 1..ulLastType.
    static uint32_t CheckRequest(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, const uint32_t* pulFilterID, uint32_t ulLastType);
    // ERR_INVALID_MSG when the messages do not fit the kind: a flow-control
    // filter has 4 bytes each (5 with extended addressing) and one set of
    // flags; the others a pattern of 1..12 bytes as long as the mask, the
    // mask's flags and no flow-control message.
    static uint32_t CheckMessages(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                  const PASSTHRU_MSG* pFlowControl);

protected:
    struct SImplicitFilter {
        uint32_t ulIdentifier;
        int32_t lSlot;  // -1: free
        uint8_t ucValue;
    };
    struct SFilterSlot {
        uint32_t ulType;  // 0: free
        std::unique_ptr<SFilterMsgCopy> pMask;
        std::unique_ptr<SFilterMsgCopy> pPattern;
        std::unique_ptr<SFilterMsgCopy> pFlowControl;
        int32_t lDeviceFilterID;  // -1: none
    };

    // The first slot of the type whose filter matches the message (with
    // bCompare29Bit also the CAN_29BIT_ID flag), or 0.
    uint32_t MatchingSlot(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType, bool bCompare29Bit) const;
    bool IsTypeSet(uint32_t ulFilterType) const;
    // The slot that holds the device filter id, or -1.
    int32_t FindSlotByFilterID(uint32_t ulFilterID) const;
    // Keeps the pattern's identifier of a filter in slot ulSlot in a free
    // implicit-filter record.
    void AddImplicit(uint32_t ulSlot, const PASSTHRU_MSG* pPattern, uint8_t ucValue);
    // True when a valid slot is one of the implicit filters.
    bool IsImplicit(int32_t lSlot) const;
    // The first four pattern bytes as the identifier of an implicit filter.
    static uint32_t IdentifierOf(const PASSTHRU_MSG* pMsg);

    SImplicitFilter m_aImplicit[FILTER_IMPLICIT_RECORDS];
    SFilterSlot m_aSlots[FILTER_MAX_SLOTS + 1];
    CTraceLogFile* m_pTraceLog;
};
