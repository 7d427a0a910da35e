// The filter and periodic-message bookkeeping that both device forms share.
#include "device/AdapterTraffic.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/DeviceLog.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"

namespace {

// The first seven are the names that head the log lines. They differ from the names of the
// functions that use them, so a log has to be searched for these spellings.
const char* const kStopPeriodic = "StopPeriodic()";
const char* const kStopAllPeriodic = "StopAllPeriodic()";
const char* const kStopAllFilter = "vStopAllFilter()";
const char* const kStartFilter = "vStartFilter()";
const char* const kStartPeriodic = "vStartPeriodic()";
const char* const kStartPassAll = "vStartAllPassFilter()";
const char* const kStopPassAll = "vStopAllPassFilter()";
const char* const kStopFilterFailText = "Device error in stopping a message filter.";
const char* const kStartFilterFailText = "Device error in starting a message filter.";
const char* const kStartPeriodicFailText = "Device error in start periodic message.";

// Limits of a periodic message's interval, in milliseconds as in J2534. Both ends are accepted: 5
// and 65535 pass, 4 and 65536 are refused.
constexpr uint32_t kMinInterval = 5;
constexpr uint32_t kMaxInterval = 65535;

// False (logged under pszFunction) when the call names no connection.
bool HasTarget(const STRAFFIC_CALL& call, const char* pszFunction)
{
    // The callers return ERR_INVALID_CHANNEL_ID on false, before they read anything from
    // call.target.
    if (!call.bTarget) {
        call.device.log.vLog(pszFunction, TRACE_ERROR, "Invalid connection %u", U(call.ulConnectionIndex));
    }
    return call.bTarget;
}

}  // namespace

// Finds the first free slot and marks it as taken under one lock, so two threads starting at the
// same time cannot get the same slot. The lock is not held during the adapter request that
// follows; the mark alone keeps the place until the caller writes an adapter id or
// ADAPTER_SLOT_FREE. With slots 0 and 1 in use, *pulSlot becomes 2; with no slot free the result
// is false and *pulSlot stays unset.
bool ReserveAdapterSlot(std::mutex& slotLock, int32_t* plSlots, uint32_t ulCount, uint32_t* pulSlot)
{
    std::lock_guard<std::mutex> lock(slotLock);
    for (uint32_t i = 0; i < ulCount; ++i) {
        if (plSlots[i] == ADAPTER_SLOT_FREE) {
            plSlots[i] = ADAPTER_SLOT_TAKEN;
            *pulSlot = i;
            return true;
        }
    }
    return false;
}

// Locks slotLock itself. A std::mutex must not be locked twice by one thread, so code that already
// holds it, such as the loops that clear all slots, writes the slots directly.
void SetAdapterSlot(std::mutex& slotLock, int32_t* plSlot, int32_t lValue)
{
    std::lock_guard<std::mutex> lock(slotLock);
    *plSlot = lValue;
}

// Returns a copy made under the lock; the slot itself may change as soon as the lock is released.
int32_t GetAdapterSlot(std::mutex& slotLock, const int32_t* plSlot)
{
    std::lock_guard<std::mutex> lock(slotLock);
    return *plSlot;
}

// Sends a start request and takes the first reply byte as the id the adapter gave. *pucAdapterId
// is written on success only, so a caller's initial value survives a failure.
XRB_RESULT RequestAdapterId(XRB_Driver* pDriver, FnDataRequest pfnRequest, uint8_t ucServerId, const uint8_t* pData,
                            uint16_t usLength, uint8_t* pucAdapterId)
{
    uint8_t aucReply[ADAPTER_REPLY_SIZE];
    // Goes in as the room in aucReply and comes back as the length of the reply.
    uint16_t usReply = sizeof(aucReply);
    XRB_RESULT eResult = CallServerRequest(pDriver, pfnRequest, ucServerId, pData, usLength, aucReply, &usReply);
    // An OK result with an empty reply is turned into a failure, so the callers give up the slot
    // they reserved.
    if (eResult == XRB_RESULT::OK && usReply < 1) {
        eResult = XRB_RESULT::ERR_NO_FRAME;  // no id to stop it by
    }
    if (eResult == XRB_RESULT::OK) {
        *pucAdapterId = aucReply[0];
    }
    return eResult;
}

// Stops the filter whose adapter id is stored in *plId; both the numbered filters and the pass-all
// filter come through here. The slot is freed only at the end, after the adapter has agreed where
// it had to be asked, so a failed stop keeps the id and can be tried again.
uint32_t StopAdapterFilter(const STRAFFIC_DEVICE& device, const char* pszFunction, const STRAFFIC_TARGET& target,
                           int32_t* plId)
{
    const int32_t lAdapterId = GetAdapterSlot(device.slotLock, plId);
    // A negative slot value stands for no adapter id, and stopping such a slot counts as success.
    // 0 is a valid id, so the test must not become <= 0.
    if (lAdapterId < 0) {
        device.log.vLog(pszFunction, TRACE_COMMENT, "StopFilterPass");
        return STATUS_NOERROR;
    }
    const EFilterLayout eLayout = target.Filter();
    if (eLayout == EFilterLayout::None) {
        return ERR_NOT_SUPPORTED;
    }
    // For the J layout on a target that does not send its filters, the adapter is not asked;
    // freeing the slot is all there is to do.
    if (eLayout != EFilterLayout::J || target.bSendsJ1939Filters) {
        // Ids come from a single reply byte, so the cast back from int32_t loses nothing.
        const uint8_t ucAdapterId = static_cast<uint8_t>(lAdapterId);
        uint8_t aucReply[ADAPTER_REPLY_SIZE];
        uint16_t usReply = sizeof(aucReply);
        const XRB_RESULT eResult = CallServerRequest(device.pDriver, target.Ops().pfnStopFilter, target.ucServerId,
                                                     &ucAdapterId, 1, aucReply, &usReply);
        if (eResult != XRB_RESULT::OK) {
            device.log.vLog(pszFunction, TRACE_ERROR, "StopFilterFail returned 0x%02X", U(eResult));
            SetLastErrorText("%s", kStopFilterFailText);
            return XrbResultToStatus(eResult);
        }
    }
    device.log.vLog(pszFunction, TRACE_COMMENT, "StopFilterPass");
    SetAdapterSlot(device.slotLock, plId, ADAPTER_SLOT_FREE);
    return STATUS_NOERROR;
}

// ulFilterID is the slot number that StartAdapterFilter handed out, not the adapter's id, and it
// indexes alFilterIds directly.
uint32_t StopAdapterFilterSlot(const STRAFFIC_CALL& call, const char* pszFunction, uint32_t ulFilterID)
{
    const uint32_t ulResult =
        StopAdapterFilter(call.device, pszFunction, call.target, &call.state.ids.alFilterIds[ulFilterID]);
    // A failed stop leaves the filter in place, so its flow-control note must stay as well.
    if (ulResult == STATUS_NOERROR) {
        // The flow-control values are never sent for a stopped filter, nor
        // for one that later takes its slot.
        std::lock_guard<std::mutex> lock(call.device.slotLock);
        call.state.NoteFilterStopped(ulFilterID);
    }
    return ulResult;
}

// Starts the pass-all filter, whose adapter id has a slot of its own apart from the numbered
// filters. A length of 0 means there is nothing to send, and the call still succeeds.
uint32_t StartPassAllFilter(const STRAFFIC_CALL& call, uint32_t ulFlags, bool bNoneSetsId)
{
    if (!HasTarget(call, kStartPassAll)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const STRAFFIC_DEVICE& device = call.device;
    const STRAFFIC_TARGET& target = call.target;
    uint8_t aucData[8];
    const uint16_t usLength =
        target.Filter() != EFilterLayout::None ? BuildPassAllFilterData(target.ulProtocolID, ulFlags, aucData) : 0;
    uint8_t ucAdapterId = 0;
    if (usLength != 0) {
        const XRB_RESULT eResult = RequestAdapterId(device.pDriver, target.Ops().pfnStartFilter, target.ucServerId,
                                                    aucData, usLength, &ucAdapterId);
        if (eResult != XRB_RESULT::OK) {
            device.log.vLog(kStartPassAll, TRACE_ERROR, "StartFilterFail");
            SetLastErrorText("%s", kStartFilterFailText);
            return XrbResultToStatus(eResult);
        }
    }
    // When nothing was sent, bNoneSetsId decides whether the slot gets the initial id 0.
    // StopAdapterFilter takes that 0 for a real id, and on a target without a filter layout it
    // then answers ERR_NOT_SUPPORTED instead of success.
    if (usLength != 0 || bNoneSetsId) {
        SetAdapterSlot(device.slotLock, &call.state.ids.lPassAllFilterId, ucAdapterId);
    }
    device.log.vLog(kStartPassAll, TRACE_COMMENT, "StartFilterPass");
    return STATUS_NOERROR;
}

uint32_t StopPassAllFilter(const STRAFFIC_CALL& call)
{
    if (!HasTarget(call, kStopPassAll)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    return StopAdapterFilter(call.device, kStopPassAll, call.target, &call.state.ids.lPassAllFilterId);
}

// ulPeriodicID is the slot number from StartAdapterPeriodic; the adapter's own id is looked up in
// that slot and sent. The slot is released only after the adapter confirms, so a failed stop can
// be repeated.
uint32_t StopAdapterPeriodic(const STRAFFIC_CALL& call, uint32_t ulPeriodicID)
{
    if (!HasTarget(call, kStopPeriodic)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const STRAFFIC_DEVICE& device = call.device;
    const STRAFFIC_TARGET& target = call.target;
    // Must come before the slot's address is formed below, since the number indexes the array.
    if (ulPeriodicID >= DEVICE_PERIODIC_SLOTS) {
        device.log.vLog(kStopPeriodic, TRACE_ERROR, "Invalid periodic slot %u", U(ulPeriodicID));
        return ERR_INVALID_MSG_ID;
    }
    int32_t* plSlot = &call.state.ids.alPeriodicIds[ulPeriodicID];
    const int32_t lAdapterId = GetAdapterSlot(device.slotLock, plSlot);
    // Stopping a slot that holds no id succeeds without a request, even on a target that has no
    // stop operation, because the support check comes later.
    if (lAdapterId < 0) {
        device.log.vLog(kStopPeriodic, TRACE_COMMENT, "StopPeriodicSuccessful");
        return STATUS_NOERROR;
    }
    // pOps is tested first because the second half of the condition goes through Ops().
    if (target.pOps == nullptr || target.Ops().pfnStopPeriodic == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    const uint8_t ucAdapterId = static_cast<uint8_t>(lAdapterId);
    uint8_t aucReply[ADAPTER_REPLY_SIZE];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = CallServerRequest(device.pDriver, target.Ops().pfnStopPeriodic, target.ucServerId,
                                                 &ucAdapterId, 1, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        device.log.vLog(kStopPeriodic, TRACE_ERROR, "StopPeriodicFail");
        SetLastErrorText("Device error in stopping a periodic message.");
        return XrbResultToStatus(eResult);
    }
    SetAdapterSlot(device.slotLock, plSlot, ADAPTER_SLOT_FREE);
    device.log.vLog(kStopPeriodic, TRACE_COMMENT, "StopPeriodicSuccessful");
    return STATUS_NOERROR;
}

// Sends one request for all periodic messages of the target and then clears the slots here. If the
// request fails, the slots keep their ids and the messages can still be stopped one by one.
uint32_t StopAllAdapterPeriodic(const STRAFFIC_CALL& call)
{
    if (!HasTarget(call, kStopAllPeriodic)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const STRAFFIC_DEVICE& device = call.device;
    const STRAFFIC_TARGET& target = call.target;
    if (target.pOps == nullptr || target.Ops().pfnStopAllPeriodic == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    uint8_t aucReply[ADAPTER_REPLY_SIZE];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult =
        CallServerRequest(device.pDriver, target.Ops().pfnStopAllPeriodic, target.ucServerId, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        device.log.vLog(kStopAllPeriodic, TRACE_ERROR, "StopAllPeriodicFail");
        SetLastErrorText("Device error in stopping all periodic message.");
        return XrbResultToStatus(eResult);
    }
    {
        std::lock_guard<std::mutex> lock(device.slotLock);
        // A slot marked as taken belongs to a start that is still waiting for its reply. If it
        // were freed here, another start could reserve it, and both would then write their ids
        // into the same slot.
        for (int32_t& lSlot : call.state.ids.alPeriodicIds) {
            lSlot = lSlot == ADAPTER_SLOT_TAKEN ? ADAPTER_SLOT_TAKEN : ADAPTER_SLOT_FREE;
        }
    }
    device.log.vLog(kStopAllPeriodic, TRACE_COMMENT, "StopAllPeriodicSuccessful");
    return STATUS_NOERROR;
}

// Unlike the stop of a single filter, this sends its request without looking at the slots, so the
// adapter is asked even when none is in use.
uint32_t StopAllAdapterFilters(const STRAFFIC_CALL& call)
{
    if (!HasTarget(call, kStopAllFilter)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const STRAFFIC_DEVICE& device = call.device;
    const STRAFFIC_TARGET& target = call.target;
    if (target.Filter() == EFilterLayout::None) {
        return ERR_NOT_SUPPORTED;
    }
    uint8_t aucReply[ADAPTER_REPLY_SIZE];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult =
        CallServerRequest(device.pDriver, target.Ops().pfnStopAllFilter, target.ucServerId, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        device.log.vLog(kStopAllFilter, TRACE_ERROR, "StopAllFilterFail returned 0x%02X", U(eResult));
        SetLastErrorText("Device error in stopping all message filter.");
        return XrbResultToStatus(eResult);
    }
    device.log.vLog(kStopAllFilter, TRACE_COMMENT, "StopAllFilterPass");
    // One lock covers the notes and the slots, so no other thread can reserve a slot between the
    // two steps and have its new filter's notes wiped.
    std::lock_guard<std::mutex> lock(device.slotLock);
    call.state.NoteAllFiltersStopped();
    for (int32_t& lSlot : call.state.ids.alFilterIds) {
        // A start request still under way keeps the slot it took.
        lSlot = lSlot == ADAPTER_SLOT_TAKEN ? ADAPTER_SLOT_TAKEN : ADAPTER_SLOT_FREE;
    }
    return STATUS_NOERROR;
}

// Builds the data, reserves a slot, sends the request and stores the adapter's id. The caller gets
// the slot number: if slots 0 and 1 are in use and the adapter answers 7, slot 2 holds 7 and
// *pulFilterID is 2. With eSendLayout None nothing is sent, and the slot holds id 0 to mark the
// filter as present.
uint32_t StartAdapterFilter(const STRAFFIC_CALL& call, EFilterLayout eSendLayout, uint32_t ulFilterType,
                            const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern, const PASSTHRU_MSG* pFlowControl,
                            uint32_t* pulFilterID)
{
    const STRAFFIC_DEVICE& device = call.device;
    const bool bSend = eSendLayout != EFilterLayout::None;
    uint8_t aucData[kFilterAreaSize];
    uint16_t usLength = 0;
    // The data is built before a slot is reserved, so messages that do not fit cost no slot and
    // need no undoing.
    if (bSend) {
        usLength = BuildFilterData(eSendLayout, ulFilterType, stMask, stPattern, pFlowControl, aucData);
        if (usLength == 0) {
            device.log.vLog(kStartFilter, TRACE_ERROR, "Filter messages do not fit: %u %u", U(stMask.ulDataSize),
                            U(stPattern.ulDataSize));
            return ERR_INVALID_MSG;
        }
    }
    int32_t* plSlots = call.state.ids.alFilterIds;
    uint32_t ulSlot = 0;
    if (!ReserveAdapterSlot(device.slotLock, plSlots, DEVICE_FILTER_SLOTS, &ulSlot)) {
        device.log.vLog(kStartFilter, TRACE_ERROR, "No free filter slot");
        SetLastErrorText("%s", kStartFilterFailText);
        return ERR_EXCEEDED_LIMIT;
    }
    uint8_t ucAdapterId = 0;
    if (bSend) {
        const XRB_RESULT eResult = RequestAdapterId(device.pDriver, call.target.Ops().pfnStartFilter,
                                                    call.target.ucServerId, aucData, usLength, &ucAdapterId);
        if (eResult != XRB_RESULT::OK) {
            // Gives the reserved slot back; otherwise it would stay marked as taken, and each
            // failed start would leave one slot fewer.
            SetAdapterSlot(device.slotLock, &plSlots[ulSlot], ADAPTER_SLOT_FREE);
            device.log.vLog("LoadReceivemailbox()", TRACE_ERROR, "LoadReceivemailbox returned error 0x%02X",
                            U(eResult));
            device.log.vLog(kStartFilter, TRACE_ERROR, "StartFilterFail");
            SetLastErrorText("%s", kStartFilterFailText);
            return XrbResultToStatus(eResult);
        }
    }
    SetAdapterSlot(device.slotLock, &plSlots[ulSlot], ucAdapterId);
    *pulFilterID = ulSlot;
    // Other filter types leave no note. The lock is taken anew because SetAdapterSlot has already
    // released it.
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        std::lock_guard<std::mutex> lock(device.slotLock);
        call.state.NoteFlowControlStarted(ulSlot);
    }
    device.log.vLog(kStartFilter, TRACE_COMMENT, "StartFilterPass");
    return STATUS_NOERROR;
}

// Checks the arguments, the target, the pins and the support for the message form before it
// reserves a slot. From there it works like StartAdapterFilter: the adapter's id goes into the
// slot and the caller gets the slot number, which StopAdapterPeriodic expects back.
uint32_t StartAdapterPeriodic(const STRAFFIC_CALL& call, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                              uint32_t* pulPeriodicID, FnMissingPins pfnMissingPins)
{
    if (ulTimeInterval < kMinInterval || ulTimeInterval > kMaxInterval) {
        return ERR_INVALID_TIME_INTERVAL;
    }
    if (pMsg == nullptr || pulPeriodicID == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (!HasTarget(call, kStartPeriodic)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const STRAFFIC_DEVICE& device = call.device;
    const STRAFFIC_TARGET& target = call.target;
    // The callback returns null when nothing is missing, otherwise the name to put into the error
    // text. It runs before the support check, so missing pins are reported first.
    const char* pszMissingPins = pfnMissingPins(target);
    if (pszMissingPins != nullptr) {
        SetLastErrorText("Pins not assigned for %s", pszMissingPins);
        device.log.vLog(kStartPeriodic, TRACE_ERROR, "Pins not assigned for %s", pszMissingPins);
        return ERR_PIN_INVALID;
    }
    // A target without a row counts as having no periodic form. The check below thereby also
    // ensures that pRow is not null when BuildPeriodicData reads it.
    const ETxForm eForm = target.pRow != nullptr ? PeriodicForm(target.pRow->eTx) : ETxForm::None;
    if (eForm == ETxForm::None || target.pOps == nullptr || target.Ops().pfnStartPeriodic == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    uint8_t aucData[kPeriodicAreaSize];
    const uint16_t usLength = BuildPeriodicData(target.pRow->eTx, *pMsg, ulTimeInterval, aucData);
    // Returned before a slot is reserved, so there is nothing to give back.
    if (usLength == 0) {
        device.log.vLog(kStartPeriodic, TRACE_ERROR, "Message does not fit: %u bytes", U(pMsg->ulDataSize));
        return ERR_INVALID_MSG;
    }
    int32_t* plSlots = call.state.ids.alPeriodicIds;
    uint32_t ulSlot = 0;
    if (!ReserveAdapterSlot(device.slotLock, plSlots, DEVICE_PERIODIC_SLOTS, &ulSlot)) {
        device.log.vLog(kStartPeriodic, TRACE_ERROR, "No free periodic slot");
        SetLastErrorText("%s", kStartPeriodicFailText);
        return ERR_EXCEEDED_LIMIT;
    }
    uint8_t ucAdapterId = 0;
    const XRB_RESULT eResult = RequestAdapterId(device.pDriver, target.Ops().pfnStartPeriodic, target.ucServerId,
                                                aucData, usLength, &ucAdapterId);
    if (eResult != XRB_RESULT::OK) {
        // The slot is freed on failure so that later starts can use it; *pulPeriodicID is left
        // unwritten.
        SetAdapterSlot(device.slotLock, &plSlots[ulSlot], ADAPTER_SLOT_FREE);
        device.log.vLog(kStartPeriodic, TRACE_ERROR, "StartPeriodicFail returned error 0x%02X", U(eResult));
        SetLastErrorText("%s", kStartPeriodicFailText);
        return XrbResultToStatus(eResult);
    }
    // Replaces the taken mark with the real id; from here on StopAdapterPeriodic can find the
    // message.
    SetAdapterSlot(device.slotLock, &plSlots[ulSlot], ucAdapterId);
    *pulPeriodicID = ulSlot;
    device.log.vLog(kStartPeriodic, TRACE_COMMENT, "StartPeriodicPass");
    return STATUS_NOERROR;
}
