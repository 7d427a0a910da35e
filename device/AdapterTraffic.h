// The adapter-side bookkeeping of filters and periodic messages that both
// device forms share: what a traffic operation needs of one connection, the
// id tables of a connection (taken, set and read under the device's slot
// lock), the start request whose reply names what the adapter started, and
// the stop operations, which both forms use unchanged.
#pragma once

#include <cstdint>
#include <mutex>

#include "device/ConnectionRecords.h"
#include "device/TrafficRows.h"

class IDeviceLog;
class XRB_Driver;
enum class XRB_RESULT : uint32_t;

// What the traffic operations need of one connection, read at once.
struct STRAFFIC_TARGET {
    uint32_t ulProtocolID = 0;
    const STRAFFIC_ROW* pRow = nullptr;
    const STRAFFIC_OPS* pOps = nullptr;  // null: the server has no traffic requests
    uint8_t ucServerId = 0;
    uint32_t ulJ1962Pins = 0;
    uint32_t ulJ1939Pins = 0;
    // J1939 filters reach the adapter (J2534 device: with connect flag bit
    // 16 only; RP1210 device: always).
    bool bSendsJ1939Filters = false;

    EFilterLayout Filter() const { return pOps != nullptr ? pRow->eFilter : EFilterLayout::None; }
    const STRAFFIC_OPS& Ops() const { return *pOps; }
};

// The device that a shared traffic operation serves: its log, its driver
// (null while closed) and the lock of its id tables.
struct STRAFFIC_DEVICE {
    IDeviceLog& log;
    XRB_Driver* pDriver;
    std::mutex& slotLock;
};

// One traffic operation on a connection: the device, the connection's
// target (bTarget false: the index names no connection) and its state
// (entry 0's when bTarget is false).
struct STRAFFIC_CALL {
    STRAFFIC_DEVICE device;
    uint32_t ulConnectionIndex;
    bool bTarget;
    STRAFFIC_TARGET target;
    SCONNECTION_STATE& state;
};

// The protocol name of "Pins not assigned for <name>" when a periodic
// message of the target may not start for want of pins; null otherwise.
using FnMissingPins = const char* (*)(const STRAFFIC_TARGET& target);

constexpr int32_t ADAPTER_SLOT_FREE = -1;
constexpr int32_t ADAPTER_SLOT_TAKEN = -2;  // taken for a start request still under way
constexpr uint16_t ADAPTER_REPLY_SIZE = 1024;

// Takes the lowest free slot of a table (marked as taken) or answers false.
bool ReserveAdapterSlot(std::mutex& slotLock, int32_t* plSlots, uint32_t ulCount, uint32_t* pulSlot);
void SetAdapterSlot(std::mutex& slotLock, int32_t* plSlot, int32_t lValue);
int32_t GetAdapterSlot(std::mutex& slotLock, const int32_t* plSlot);

// A start request whose reply's first byte is the adapter's id of what it
// started; a reply without data fails (there is no id to stop it by).
XRB_RESULT RequestAdapterId(XRB_Driver* pDriver, FnDataRequest pfnRequest, uint8_t ucServerId, const uint8_t* pData,
                            uint16_t usLength, uint8_t* pucAdapterId);

// Stop_Filter of the adapter filter whose id *plId holds; frees it on success.
// Nothing is sent for a free id (STATUS_NOERROR); ERR_NOT_SUPPORTED when the
// server has no filters.
uint32_t StopAdapterFilter(const STRAFFIC_DEVICE& device, const char* pszFunction, const STRAFFIC_TARGET& target,
                           int32_t* plId);

// Stop_Filter of the filter in slot ulFilterID (below DEVICE_FILTER_SLOTS)
// of a connection; a stopped flow-control filter is no longer the
// connection's flow-control filter.
uint32_t StopAdapterFilterSlot(const STRAFFIC_CALL& call, const char* pszFunction, uint32_t ulFilterID);
// Start_Filter of the pass-all filter of the connection's protocol
// (BuildPassAllFilterData), kept as its pass-all filter. A protocol without
// one sends nothing: its pass-all id becomes 0 with bNoneSetsId, else stays.
uint32_t StartPassAllFilter(const STRAFFIC_CALL& call, uint32_t ulFlags, bool bNoneSetsId);
// Stop_Filter of the connection's pass-all filter.
uint32_t StopPassAllFilter(const STRAFFIC_CALL& call);

// The stop operations of a connection: ERR_INVALID_CHANNEL_ID when the call
// has no target.
uint32_t StopAdapterPeriodic(const STRAFFIC_CALL& call, uint32_t ulPeriodicID);
uint32_t StopAllAdapterPeriodic(const STRAFFIC_CALL& call);
uint32_t StopAllAdapterFilters(const STRAFFIC_CALL& call);

// A filter into the connection's server, after the device's own checks:
// builds the data of eSendLayout, takes the lowest free slot of the filter
// table (ERR_EXCEEDED_LIMIT before any request when none is free), sends
// Start_Filter and keeps the adapter's id there; a type-3 filter becomes the
// connection's flow-control filter. eSendLayout None keeps the filter in a
// slot with id 0 without a request.
uint32_t StartAdapterFilter(const STRAFFIC_CALL& call, EFilterLayout eSendLayout, uint32_t ulFilterType,
                            const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern, const PASSTHRU_MSG* pFlowControl,
                            uint32_t* pulFilterID);
// A periodic message into the connection's server: ERR_INVALID_TIME_INTERVAL
// outside 5..65535 ms before anything else, ERR_NULL_PARAMETER,
// ERR_INVALID_CHANNEL_ID, ERR_PIN_INVALID with "Pins not assigned for
// <name>" when pfnMissingPins names one, ERR_NOT_SUPPORTED for a server
// without periodic messages, then the slot (ERR_EXCEEDED_LIMIT when none is
// free) and Start_Periodic.
uint32_t StartAdapterPeriodic(const STRAFFIC_CALL& call, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                              uint32_t* pulPeriodicID, FnMissingPins pfnMissingPins);
