// CFilterMsg, RP1210 build: a channel's filter table. Kinds: 1 pass
// (inclusive clients), 2 block (stored, takes no part in the decision), 3 flow
// control, 4 exclusive. Filters are started and stopped in the adapter through
// the device and known by the device's filter id. The locks and the device
// half of starting and stopping are CFilterTable's.
#pragma once

#include <cstdint>
#include <memory>

#include "common/FilterTable.h"
#include "common/J2534Defs.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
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

// The slot store (CFilterSlots) is the J2534 build's; its implicit-filter
// records are this build's flow-control id records.
class CFilterMsg : public CFilterTable {
public:
    CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    // Stops every filter on the device and frees the slots.
    ~CFilterMsg() override;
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
    // Pass, block and exclusive filters; the flow-control filters stay.
    uint32_t StopPassBlockFilters();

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

    // The protocol ids whose filters compare the 29-bit flag (no CAN FD).
    static bool IsIdWidthProtocol(uint32_t ulProtocolID);

protected:
    uint32_t StartOnDevice(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                           const PASSTHRU_MSG* pFlowControl, uint32_t* pulDeviceFilterID) override;
    uint32_t StopOnDevice(uint32_t ulDeviceFilterID) override;

private:
    // The first slot of the kind that matches, or 0.
    uint32_t MatchKind(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const;
    bool IsKindSetLocked(uint32_t ulFilterType, const char* pszFunction);

    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
