// CFilterMsg: a channel's filter table (pass, block and flow-control filters).
// Filters are started and stopped in the adapter through the device; the
// receive and transmit paths ask whether a message is wanted. The locks and the
// device half of starting and stopping are CFilterTable's.
#pragma once

#include <cstdint>
#include <memory>

#include "common/FilterTable.h"
#include "common/J2534Defs.h"
#include "common/LogCall.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    FILTER_FLOW_CONTROL_LIMIT = 9,  // IsFlowControlLimitReached: more than this many
    FILTER_MATCH = 1,               // MatchFilters results
    FILTER_NO_MATCH = 2,
};

class CFilterMsg : public CFilterTable {
public:
    CFilterMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    ~CFilterMsg() override;
    CFilterMsg(const CFilterMsg&) = delete;
    CFilterMsg& operator=(const CFilterMsg&) = delete;

    // STATUS_NOERROR with *pulFilterID = the device's filter id;
    // ERR_NULL_PARAMETER, ERR_FAILED, ERR_INVALID_MSG, ERR_EXCEEDED_LIMIT,
    // ERR_NOT_UNIQUE, ERR_FILTER_TYPE_NOT_SUPPORTED or the device's status.
    uint32_t StartFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                         const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID, uint8_t ucImplicit = 0,
                         uint8_t ucImplicitValue = 0);
    // Stops the filter with the device filter id. STATUS_NOERROR, ERR_FAILED,
    // ERR_INVALID_FILTER_ID or the device's status (the filter then stays). An
    // implicit filter is stopped only with the internal flag set.
    uint32_t StopFilter(uint32_t ulFilterID, uint8_t ucInternal = 0);
    // Stops every filter (the device's answers are not examined).
    // STATUS_NOERROR or ERR_FAILED.
    uint32_t StopFilter();
    // Stops pass and block filters only. STATUS_NOERROR or ERR_FAILED.
    uint32_t StopPassBlockFilters();

    // Under the slot lock: wanted when a pass or flow-control filter of the
    // kinds asked matches and no block filter (when asked) matches. False when
    // the lock was not had.
    bool IsMsgRequired(const PASSTHRU_MSG* pMsg, bool bPass, bool bBlock, bool bFlowControl);
    bool IsFlowControlFilterSet();
    // True when a flow-control filter's flow-control message carries the
    // message's identifier (4 bytes, 5 with extended addressing).
    bool DoesFlowControlFilterMatch(const PASSTHRU_MSG* pMsg);
    bool DoesFlowControlFilterMatchRxFCID(const PASSTHRU_MSG* pMsg);  // always false
    bool IsPassFilterSet();
    bool IsBlockFilterSet();
    bool IsFlowControlLimitReached();

    // ---- Slot table (CFilterSlots); the callers hold the slot lock ------
    // FILTER_MATCH when a filter of the type matches, else FILTER_NO_MATCH.
    uint32_t MatchFilters(const PASSTHRU_MSG* pMsg, uint32_t ulFilterType) const;

    // True for the protocol ids whose filters also compare the 29-bit flag.
    static bool IsCANProtocol(uint32_t ulProtocolID);

protected:
    uint32_t StartOnDevice(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                           const PASSTHRU_MSG* pFlowControl, uint32_t* pulDeviceFilterID) override;
    uint32_t StopOnDevice(uint32_t ulDeviceFilterID) override;

private:
    // Under the slot lock: true when a slot 1..65 holds a filter of the type.
    bool IsFilterTypeSet(uint32_t ulFilterType, const char* pszFunction);

    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
