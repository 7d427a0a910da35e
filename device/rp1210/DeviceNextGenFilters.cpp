// The adapter filters, the adapter's periodic messages and the periodic
// voltage reports of the RP1210 device. The stop operations of periodic
// messages and of all filters are the shared ones of both device forms.
#include <cstring>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/AdapterTraffic.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210TxLayouts.h"

namespace {

// Turns a connection index into a traffic call and passes it to the adapter operations for filters
// and periodic messages. TrafficTarget() takes a snapshot of the connected channel under the
// channel lock, and TrafficCall() adds the driver, the slot lock and the channel state. The public
// methods then either refuse a call without a target or leave that decision to the operation they
// call. The voltage reports take another path: they belong to no channel and go straight to the
// analog server, provided the device is open.
const char* const kStartFilter = "vStartFilter()";
const char* const kStopFilter = "vStopFilter()";
const char* const kStartVoltage = "vStartPeriodicVoltage()";
const char* const kStopVoltage = "vStopPeriodicVoltage()";

}  // namespace

// Returns false, with target untouched, for index 0, for an index past the table and for a channel
// whose protocol id is 0. Slot 0 is thus never a target, which lets TrafficCall() use it as a
// fallback.
bool CDeviceNextGen::TrafficTarget(uint32_t ulConnectionIndex, STRAFFIC_TARGET& target) const
{
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        return false;
    }
    // Held until the return, so that the channel entry and its state are read as one consistent
    // pair.
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    const SPROTOCOL_CONNECTION& entry = m_stChannels[ulConnectionIndex];
    if (entry.enProtocolID == 0) {
        return false;
    }
    const SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    target.ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    // A protocol without a traffic row still gives a valid target: pRow and pOps are then both
    // null, and users of the target have to allow for that.
    target.pRow = FindRp1210TrafficRow(target.ulProtocolID);
    target.pOps = target.pRow != nullptr ? FindTrafficOps(target.pRow->eServer) : nullptr;
    // The server the channel holds; the entry's own id once it is configured.
    target.ucServerId = state.ucServerId != 0 ? state.ucServerId : entry.u1ServerId;
    target.ulJ1962Pins = entry.ulJ1962Pins;
    target.ulJ1939Pins = entry.ulJ1939Pins;
    target.bSendsJ1939Filters = true;
    return true;
}

STRAFFIC_CALL CDeviceNextGen::TrafficCall(uint32_t ulConnectionIndex)
{
    STRAFFIC_TARGET target;
    const bool bTarget = TrafficTarget(ulConnectionIndex, target);
    // Without a target the state is taken from slot 0, so the array is never indexed with a bad
    // value. An index equal to kChannels, for example, gives bTarget false and slot 0.
    return {{*this, m_pXrbDriver.get(), m_slotLock},
            ulConnectionIndex,
            bTarget,
            target,
            m_aChannelState[bTarget ? ulConnectionIndex : 0]};
}

// An index past the table does not fail here: it reads the flags of slot 0.
uint32_t CDeviceNextGen::FilterFlags(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return m_aChannelState[ulConnectionIndex < kChannels ? ulConnectionIndex : 0].ulFilterFlags;
}

// The index is not checked here. Both callers in these methods set the flags only after
// TrafficCall() has found a target, and a new caller must do the same.
void CDeviceNextGen::SetFilterFlags(uint32_t ulConnectionIndex, uint32_t ulFlags)
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    m_aChannelState[ulConnectionIndex].ulFilterFlags = ulFlags;
}

// Returns a copy made under the slot lock, the same lock that TrafficCall() hands to the adapter
// operations, and not under the channel lock.
SCONNECTION_IDS CDeviceNextGen::ChannelIds(uint32_t ulConnectionIndex)
{
    std::lock_guard<std::mutex> lock(m_slotLock);
    return m_aChannelState[ulConnectionIndex < kChannels ? ulConnectionIndex : 0].ids;
}

// ---------------------------------------------------------------------------
// Adapter filters

uint32_t CDeviceNextGen::vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                      const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                      uint32_t* pulFilterID)
{
    // pFlowControl may be null at this point and is passed on as it is.
    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const STRAFFIC_CALL call = TrafficCall(ulConnectionIndex);
    if (!call.bTarget) {
        vLog(kStartFilter, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    // The flags come from the pattern message, not from the mask. They are stored before the
    // layout is checked, so they are also set when the protocol turns out to take no filters.
    SetFilterFlags(ulConnectionIndex, pPattern->ulTxFlags);
    const EFilterLayout eLayout = call.target.Filter();
    if (eLayout == EFilterLayout::None) {
        // No server of this protocol takes filters: nothing is kept that a
        // stop could not take out again.
        vLog(kStartFilter, TRACE_ERROR, "No filters for protocol 0x%X", U(call.target.ulProtocolID));
        return ERR_NOT_SUPPORTED;
    }
    return StartAdapterFilter(call, Rp1210FilterLayout(eLayout), ulFilterType, *pMask, *pPattern, pFlowControl,
                              pulFilterID);
}

// The third argument has no name because it plays no part: the connection and the filter id alone
// select the slot.
uint32_t CDeviceNextGen::vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t)
{
    const STRAFFIC_CALL call = TrafficCall(ulConnectionIndex);
    if (!call.bTarget) {
        vLog(kStopFilter, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    if (ulFilterID >= DEVICE_FILTER_SLOTS) {
        // Held by no slot: as a free slot, nothing to stop.
        vLog(kStopFilter, TRACE_COMMENT, "StopFilterPass");
        return STATUS_NOERROR;
    }
    return StopAdapterFilterSlot(call, kStopFilter, ulFilterID);
}

uint32_t CDeviceNextGen::vStopAllFilter(uint32_t ulConnectionIndex)
{
    return StopAllAdapterFilters(TrafficCall(ulConnectionIndex));
}

uint32_t CDeviceNextGen::vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags)
{
    const STRAFFIC_CALL call = TrafficCall(ulConnectionIndex);
    // There is no early return without a target. The flags are then left alone, since
    // SetFilterFlags() needs a checked index, and the call goes on with bTarget false, so the
    // status comes from StartPassAllFilter().
    if (call.bTarget) {
        SetFilterFlags(ulConnectionIndex, ulFlags);
    }
    // Protocols without a pass-all filter keep the id they have.
    return StartPassAllFilter(call, ulFlags, false);
}

uint32_t CDeviceNextGen::vStopAllPassFilter(uint32_t ulConnectionIndex)
{
    return StopPassAllFilter(TrafficCall(ulConnectionIndex));
}

// ---------------------------------------------------------------------------
// Adapter periodic messages

uint32_t CDeviceNextGen::vStartPeriodic(uint32_t ulConnectionIndex, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                                        uint32_t* pulPeriodicID)
{
    // The lambda supplies the pin check of this device form. It works on the protocol id and the
    // two pin settings that TrafficTarget() copied, so it needs no lock of its own.
    return StartAdapterPeriodic(
        TrafficCall(ulConnectionIndex), pMsg, ulTimeInterval, pulPeriodicID, [](const STRAFFIC_TARGET& target) {
            return Rp1210MissingPinsName(target.ulProtocolID, target.ulJ1962Pins, target.ulJ1939Pins, true);
        });
}

uint32_t CDeviceNextGen::vStopPeriodic(uint32_t ulConnectionIndex, uint32_t ulPeriodicID)
{
    return StopAdapterPeriodic(TrafficCall(ulConnectionIndex), ulPeriodicID);
}

uint32_t CDeviceNextGen::vStopAllPeriodic(uint32_t ulConnectionIndex)
{
    return StopAllAdapterPeriodic(TrafficCall(ulConnectionIndex));
}

// ---------------------------------------------------------------------------
// Periodic voltage reports of the analog server

uint32_t CDeviceNextGen::vStartPeriodicVoltage(uint32_t ulPeriod, PERIODIC_VOLTAGE_CALLBACK pfnCallback,
                                               uint32_t* pulVoltageID)
{
    if (!m_bDeviceOpen) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    if (pulVoltageID == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    {
        // The receive dispatch reads it under the channel lock.
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // Set before the start request, so that a report arriving right after the start already
        // finds its callback.
        m_pfnVoltageCallback = pfnCallback;
    }
    uint8_t aucPeriod[4];
    // The period travels as four big-endian bytes: 1000 becomes 00 00 03 E8.
    XRB_PutBE32(ulPeriod, aucPeriod);
    uint8_t ucVoltageId = 0;
    const XRB_RESULT eResult =
        RequestAdapterId(m_pXrbDriver.get(), &XRB_Driver::XRB_Server_Analog_Start_Periodic,
                         m_ucServerId[kAnalogServerType][0], aucPeriod, sizeof(aucPeriod), &ucVoltageId);
    // On failure neither m_ulVoltageId nor the caller's id is written.
    if (eResult != XRB_RESULT::OK) {
        vLog(kStartVoltage, TRACE_ERROR, "returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    m_ulVoltageId = ucVoltageId;
    *pulVoltageID = ucVoltageId;
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::vStopPeriodicVoltage(uint32_t ulVoltageID)
{
    if (!m_bDeviceOpen) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    // The ids given out by vStartPeriodicVoltage() come from a single byte, so narrowing them here
    // loses nothing.
    const uint8_t ucVoltageId = static_cast<uint8_t>(ulVoltageID);
    uint8_t aucReply[ADAPTER_REPLY_SIZE];
    // Goes in as the capacity of the reply buffer. The reply itself is not evaluated; only the
    // result code decides the status.
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult =
        CallServerRequest(m_pXrbDriver.get(), &XRB_Driver::XRB_Server_Analog_Stop_Periodic,
                          m_ucServerId[kAnalogServerType][0], &ucVoltageId, 1, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        vLog(kStopVoltage, TRACE_ERROR, "returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    return STATUS_NOERROR;
}
