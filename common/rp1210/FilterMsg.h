// CFilterMsg, RP1210 build: a channel's filter table. Kinds: 1 pass
// (inclusive clients), 2 block (stored, takes no part in the decision), 3 flow
// control, 4 exclusive. Filters are started and stopped in the adapter through
// the device and known by the device's filter id. Two locks: the table lock
// serialises starts and stops, the slot lock guards the slots and is the only
// lock of the receive-path queries; neither is held across a device call
// except the table lock, which keeps a slot from changing hands meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include "common/J2534Defs.h"
#include "common/MsgCopy.h"
#include "platform/Event.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    FILTER_MAX_SLOTS = 65,  // slots 1..65; slot 0 is never used
    FILTER_MAX_DATA = 12,   // bytes kept of a mask, pattern or flow-control message
    FILTER_FLOW_CONTROL_ID_RECORDS = 4,
    FILTER_LOCK_TIMEOUT_MS = 5000,
    EXCLUSIVE_FILTER = 4,
    // The flag that a CAN message matched by a 5-byte pattern gets: its
    // identifier carries an extended-address byte.
    FILTER_EXT_ADDR_RX_STATUS = 0x80,
};

// Which kinds IsMsgRequired considers; only the flow-control byte is read.
struct SFILTER_SELECTOR {
    uint8_t ucPass;
    uint8_t ucBlock;
    uint8_t ucFlowControl;
};

using SFilterMsgCopy = SMsgCopy<FILTER_MAX_DATA>;

class CFilterMsg {
public:
    CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    // Stops every filter on the device and frees the slots.
    ~CFilterMsg();
    CFilterMsg(const CFilterMsg&) = delete;
    CFilterMsg& operator=(const CFilterMsg&) = delete;

    // STATUS_NOERROR with *pulFilterID = the device's filter id;
    // ERR_NULL_PARAMETER, ERR_FAILED, ERR_INVALID_MSG, ERR_EXCEEDED_LIMIT,
    // ERR_NOT_UNIQUE, ERR_FILTER_TYPE_NOT_SUPPORTED or the device's status.
    // With ucFlowControlID the pattern's identifier is also kept in a
    // flow-control id record, which a plain StopFilter leaves alone.
    uint32_t StartFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                         const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID, uint8_t ucFlowControlID = 0);
    // Stops the filter with the device filter id. An id that no slot holds is
    // still handed to the device to stop and answers STATUS_NOERROR; so does a
    // filter of a flow-control id record without bFlowControlID (which stays).
    // ERR_FAILED when a lock was not had, or the device's status.
    uint32_t StopFilter(uint32_t ulFilterID, bool bFlowControlID);
    // Every filter (the device's answers are not examined).
    uint32_t StopFilter();
    // Kind-3 filters only; the others stay.
    uint32_t StopFlowControlFilters();

    // The pass decision, under the slot lock: with the selector's flow-control
    // byte set, wanted when a kind-3 filter matches; otherwise wanted when a
    // kind-1 filter matches, or when there are kind-4 filters and none
    // matches. A CAN message matched by a 5-byte pattern gets
    // FILTER_EXT_ADDR_RX_STATUS in ulRxStatus. False when the lock was not had.
    bool IsMsgRequired(PASSTHRU_MSG* pMsg, const SFILTER_SELECTOR& stSelector);
    // True when a kind-3 filter's flow-control message carries the received
    // message's identifier (4 bytes, 5 with extended addressing) and 29-bit flag.
    bool DoesFlowControlFilterMatchRxFCID(const PASSTHRU_MSG* pMsg);
    bool IsExclusiveFilterSet();
    bool IsPassFilterSet();
    bool IsFlowControlFilterSet();

    // ---- Slot table; the callers hold the slot lock --------------------
    uint32_t Add(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                 const PASSTHRU_MSG* pFlowControl, int32_t lDeviceFilterID, uint32_t* pulSlot);
    uint32_t FreeSlot(uint32_t ulSlot);
    uint32_t FindFreeSlot() const;          // lowest free 1..65, or 0
    bool IsValidID(uint32_t ulSlot) const;  // 1..65 and in use
    bool IsFull() const;
    bool IsFlowControlFilterUnique(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const;

    // The protocol ids whose filters compare the 29-bit flag (no CAN FD).
    static bool IsIdWidthProtocol(uint32_t ulProtocolID);

protected:
    // Tests hold the locks to provoke time-outs, and may shorten the wait.
    plat::CEventLock& TableLockForTest() { return m_tableLock; }
    plat::CEventLock& SlotLockForTest() { return m_slotLock; }
    uint32_t m_ulLockTimeoutMs;

private:
    struct SFlowControlID {
        uint32_t ulIdentifier;
        int32_t lSlot;  // -1: free
        uint8_t ucFlag;
    };
    struct SFilterSlot {
        uint32_t ulType;  // 0: free
        std::unique_ptr<SFilterMsgCopy> pMask;
        std::unique_ptr<SFilterMsgCopy> pPattern;
        std::unique_ptr<SFilterMsgCopy> pFlowControl;
        int32_t lDeviceFilterID;  // -1: none
    };

    // The first slot of the kind that matches, or 0.
    uint32_t MatchKind(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const;
    bool IsKindSet(uint32_t ulFilterType) const;
    bool IsKindSetLocked(uint32_t ulFilterType, const char* pszFunction);
    uint32_t FailSync(const char* pszFunction);
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus);
    uint32_t StopKinds(bool bFlowControlOnly, const char* pszFunction);
    int32_t FindSlotByFilterID(uint32_t ulFilterID) const;

    SFlowControlID m_aFlowControlIDs[FILTER_FLOW_CONTROL_ID_RECORDS];
    SFilterSlot m_aSlots[FILTER_MAX_SLOTS + 1];
    plat::CEventLock m_tableLock;
    plat::CEventLock m_slotLock;
    CTraceLogFile* m_pTraceLog;
    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
