// The traffic of the protocol connections: the receive dispatch of the
// adapter's events to the channels, the adapter filters, the adapter's
// periodic messages and the writes.
#include "device/DeviceNextGen.h"

#include <algorithm>
#include <cstring>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/AdapterTraffic.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/TrafficRows.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "platform/Time.h"

namespace {

const char* const kRx = "RxMsgCallBkRoutine()";
const char* const kStartFilter = "vStartFilter()";
const char* const kStopFilter = "vStopFilter()";
const char* const kWrite = "vWriteMsgs()";
// The last-error text shared by the failures of vWriteMsgs that concern the message or the
// adapter; missing pins get a text of their own.
const char* const kWriteFailText = "Device error in transmit message.";

constexpr int32_t kFreeSlot = ADAPTER_SLOT_FREE;
// A receive event holds at most this many message bytes.
constexpr size_t kRxDataSize = 0x10000;
// The five protocol numbers 0x9700 to 0x9704 carry their channel in the number: less the base
// 0x96FF they give channels 1 to 5.
constexpr uint32_t kJ1939First = 0x9700;
constexpr uint32_t kJ1939Last = 0x9704;
constexpr uint32_t kJ1939ChannelBase = 0x96FF;
constexpr uint16_t kJ1939FilterSize = 13;

// 0x800C is J1939 too, but its number holds no channel; FollowJ1939Address then uses the pin
// channel of the connection.
bool IsJ1939(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x800C || (ulProtocolID >= kJ1939First && ulProtocolID <= kJ1939Last);
}

}  // namespace

// The connections that a receive event reaches, in ascending order.
struct SRX_TARGETS {
    // Number of valid entries in the three arrays below, which share one index: entry n of each
    // belongs to the same connection.
    uint32_t ulCount = 0;
    uint32_t aulIndex[CDeviceNextGen::kConnections] = {};
    PROTOCOL_RX_CALLBACK apfnCallback[CDeviceNextGen::kConnections] = {};
    CProtocolBase* apChannel[CDeviceNextGen::kConnections] = {};
    // The first of them, whose protocol decodes the event.
    uint32_t ulProtocolID = 0;
    // Taken from the first connection as well; it gives the J1939 channel when the protocol number
    // does not.
    uint32_t ulPinChannel = 0;
};

// Copies what a request needs to know about a connection while holding the lock, so the caller can
// talk to the adapter without it. Returns false for index 0, an index beyond the table or an entry
// without a protocol, and target is then not filled in.
bool CDeviceNextGen::TrafficTarget(uint32_t ulConnectionIndex, STRAFFIC_TARGET& target) const
{
    // Entry 0 is never a connection here; TrafficCall relies on that when it needs a stand-by
    // entry.
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    const SPROTOCOL_CONNECTION& entry = m_stConnections[ulConnectionIndex];
    if (entry.enProtocolID == 0) {
        return false;
    }
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    target.ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    target.pRow = FindTrafficRow(target.ulProtocolID);
    // Stays null when the protocol has no traffic row or its server no operations, so a non-null
    // pOps also means that pRow is set.
    target.pOps = target.pRow != nullptr ? FindTrafficOps(target.pRow->eServer) : nullptr;
    target.ucServerId = state.ucServerId;
    target.ulJ1962Pins = entry.ulJ1962Pins;
    target.ulJ1939Pins = entry.ulJ1939Pins;
    target.bSendsJ1939Filters = state.bConnectFlag16 != 0;
    if (target.pRow != nullptr && target.pRow->eTx == ETxForm::Udp) {
        // The UDP channels write through the one UDP server.
        target.ucServerId = m_aucServerIds[SERVER_TYPE_UDP][0];
    }
    return true;
}

void CDeviceNextGen::SetSlot(int32_t* plSlot, int32_t lValue)
{
    SetAdapterSlot(m_slotLock, plSlot, lValue);
}

int32_t CDeviceNextGen::GetSlot(const int32_t* plSlot)
{
    return GetAdapterSlot(m_slotLock, plSlot);
}

// Bundles the driver, the slot lock, the target and the connection's state for the adapter traffic
// functions. It does not fail on a bad index: bTarget is then false and the state reference points
// at entry 0, because a reference must refer to something. Whoever receives the call must look at
// bTarget before using the state.
STRAFFIC_CALL CDeviceNextGen::TrafficCall(uint32_t ulConnectionIndex)
{
    STRAFFIC_TARGET target;
    const bool bTarget = TrafficTarget(ulConnectionIndex, target);
    return {{*this, m_pXrbDriver.get(), m_slotLock},
            ulConnectionIndex,
            bTarget,
            target,
            m_aConnState[bTarget ? ulConnectionIndex : 0]};
}

// ---------------------------------------------------------------------------
// Receive dispatch

void CDeviceNextGen::WaitForDispatch()
{
    // Taking the lock and dropping it at once is the whole purpose: it returns when a dispatch
    // running on another thread has ended. The callback has to be cleared first, or the next
    // dispatch could still pick it up. The mutex is recursive, so a call from inside a channel
    // callback does not block itself.
    std::lock_guard<std::recursive_mutex> wait(m_dispatchLock);
}

// Takes a copy of the connections that belong to the source server, decodes the event once with
// the protocol of the first, and delivers the messages to the whole copy. The connection lock is
// held for the copy alone, not during the callbacks; the dispatch lock covers both. Locks are
// taken in the order dispatch, then connection.
void CDeviceNextGen::DispatchTraffic(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength)
{
    // Held while the channels run: a disconnect that cleared a callback
    // waits for it, so a channel is never reached once it has left.
    std::lock_guard<std::recursive_mutex> dispatch(m_dispatchLock);
    vLog(kRx, TRACE_COMMENT, "Rx CallBack");
    SRX_TARGETS targets;  // about 3 KB, on the receive thread's stack
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        // Source id 0 skips the loop, so it cannot match entries whose u1ServerId is 0.
        for (uint32_t i = 0; ucSourceId != 0 && i < kConnections; ++i) {
            if (m_stConnections[i].u1ServerId != ucSourceId) {
                continue;
            }
            // The event is decoded once, so connections sharing a server are all served by the
            // first one's protocol.
            if (targets.ulCount == 0) {
                targets.ulProtocolID = static_cast<uint32_t>(m_stConnections[i].enProtocolID);
                targets.ulPinChannel = m_aConnState[i].ulPinChannel;
            }
            targets.aulIndex[targets.ulCount] = i;
            targets.apfnCallback[targets.ulCount] = m_pfnRxCallback[i];
            targets.apChannel[targets.ulCount] = m_pRxChannel[i];
            ++targets.ulCount;
        }
    }
    if (targets.ulCount == 0) {
        vLog(kRx, TRACE_COMMENT, "No connection of server 0x%02X", U(ucSourceId));
        return;
    }
    // Allocated on the first event that has a target and reused afterwards; DeliverMessage relies
    // on its full size. The dispatch lock keeps two events from using it at once.
    if (m_vecRxData.size() < kRxDataSize) {
        m_vecRxData.resize(kRxDataSize);
    }
    // For a J1939 address indication the order matters: the state is noted first and may suppress
    // the message, then the channels get it, and last the adapter's address filter follows. A
    // suppressed indication skips the filter step too.
    const bool bDecoded = DecodeRxEvent(targets.ulProtocolID, pData, usLength, [&](const SRX_MESSAGE& message) {
        if (message.ucIndication != J1939_INDICATION_NONE && !NoteJ1939Indication(targets.aulIndex[0], message)) {
            return;
        }
        DeliverMessage(message, targets);
        if (message.ucIndication != J1939_INDICATION_NONE) {
            FollowJ1939Address(targets, ucSourceId, message);
        }
    });
    if (!bDecoded) {
        vLog(kRx, TRACE_ERROR, "Malformed event of server 0x%02X dropped: %u bytes for protocol 0x%X", U(ucSourceId),
             U(usLength), U(targets.ulProtocolID));
    }
}

// Hands one decoded message to the collected connections in ascending order. The caller must hold
// the dispatch lock and have sized m_vecRxData, since the buffer is shared by the deliveries.
void CDeviceNextGen::DeliverMessage(const SRX_MESSAGE& message, const SRX_TARGETS& targets)
{
    // A confirmation that the adapter does not mark as a transmitted message
    // goes to nobody.
    if (message.bConfirmation && (message.stMsg.ulRxStatus & TX_MSG_TYPE) == 0) {
        return;
    }
    // Cut to the size of m_vecRxData, so the copy below cannot run past it.
    const uint32_t ulDataSize = std::min<uint32_t>(message.stMsg.ulDataSize, static_cast<uint32_t>(kRxDataSize));
    for (uint32_t n = 0; n < targets.ulCount; ++n) {
        // Each channel gets the message as decoded: a callback may rewrite it.
        PASSTHRU_MSG msg = message.stMsg;
        msg.ulMsgHandle = 0;
        msg.ulDataSize = ulDataSize;
        // Points into the shared buffer, which is overwritten for the next connection: a callback
        // that wants to keep the data has to copy it.
        msg.pucDataBuffer = m_vecRxData.data();
        msg.ulDataBufferSize = 0;
        if (ulDataSize != 0) {
            std::memcpy(m_vecRxData.data(), message.pData, ulDataSize);
        }
        // A connection without a callback gets no message and no new receive time, yet its
        // transmit event below is still set.
        if (targets.apfnCallback[n] != nullptr) {
            m_aulLastReceiveTime[targets.aulIndex[n]] = plat::GetTickCount();
            targets.apfnCallback[n](&msg, targets.apChannel[n]);
        }
        // Set after the callback, so a writer woken by evTxDone finds the confirmation already
        // delivered to the channel.
        if (message.bConfirmation) {
            m_aConnEvents[targets.aulIndex[n]].evTxDone.Set();
        }
    }
}

// Clears the outcome and the event left by an earlier address request. It has to run before the
// new request is sent: the indication may arrive before the reply, and a reset made later would
// wipe it out.
void CDeviceNextGen::PrepareJ1939AddressRequest(uint32_t ulConnectionIndex)
{
    if (ulConnectionIndex >= kConnections) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    m_aConnState[ulConnectionIndex].ucJ1939Outcome = J1939_OUTCOME_NONE;
    m_aConnEvents[ulConnectionIndex].evIoctlDone.Reset();
}

// Notes a claim or release as pending and returns the values it replaces, for
// RestoreJ1939AddressPending to put back. The index is not checked here and must be below
// kConnections.
SJ1939_PENDING CDeviceNextGen::MarkJ1939AddressPending(uint32_t ulConnectionIndex, uint8_t ucAddress,
                                                       const uint8_t (&aucName)[DEVICE_J1939_NAME_SIZE], bool bRelease)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    SJ1939_PENDING previous;
    previous.ucClaimState = state.ucJ1939ClaimState;
    previous.ucAddress = ucAddress;
    previous.ulPendingAddress = state.ulJ1939PendingAddress;
    // Saved before the new name is written over it.
    std::memcpy(previous.aucRequestedName, state.aucJ1939RequestedNames[ucAddress], DEVICE_J1939_NAME_SIZE);
    // A release carries on with the name requested earlier, so aucName is not used.
    if (!bRelease) {
        std::memcpy(state.aucJ1939RequestedNames[ucAddress], aucName, DEVICE_J1939_NAME_SIZE);
    }
    // 1 marks a release, 0 a claim, as in RecordJ1939AddressRequest.
    state.ucJ1939ClaimState = bRelease ? 1 : 0;
    state.ulJ1939PendingAddress = ucAddress;
    return previous;
}

// Undoes MarkJ1939AddressPending. After a release the name written back is the one that was saved
// unchanged. The state must be the one of the same connection, as previous does not hold the
// index.
void CDeviceNextGen::RestoreJ1939AddressPending(uint32_t ulConnectionIndex, const SJ1939_PENDING& previous)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ucJ1939ClaimState = previous.ucClaimState;
    state.ulJ1939PendingAddress = previous.ulPendingAddress;
    std::memcpy(state.aucJ1939RequestedNames[previous.ucAddress], previous.aucRequestedName, DEVICE_J1939_NAME_SIZE);
}

// Enters a request into the connection's state: a release wipes the name held for the address, a
// claim stores it as held and as requested. Held and requested names are separate, so a claim that
// was lost early still leaves its requested name on record.
void CDeviceNextGen::RecordJ1939AddressRequest(uint32_t ulConnectionIndex, uint8_t ucAddress,
                                               const uint8_t (&aucName)[DEVICE_J1939_NAME_SIZE], bool bRelease)
{
    if (ulConnectionIndex >= kConnections) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    if (bRelease) {
        std::memset(state.aucJ1939Names[ucAddress], 0, DEVICE_J1939_NAME_SIZE);
    } else {
        // A loss reported before the request's reply leaves nothing held.
        if (state.ucJ1939Outcome != J1939_OUTCOME_LOST) {
            std::memcpy(state.aucJ1939Names[ucAddress], aucName, DEVICE_J1939_NAME_SIZE);
        }
        std::memcpy(state.aucJ1939RequestedNames[ucAddress], aucName, DEVICE_J1939_NAME_SIZE);
    }
    state.ucJ1939ClaimState = bRelease ? 1 : 0;
    state.ulJ1939PendingAddress = ucAddress;
}

// Lets the shared function of the same name update the state under the lock, then acts on its
// verdict: bSignal wakes the thread waiting on evIoctlDone, and the result tells DispatchTraffic
// whether the channels see the message. The leading :: is needed, as the plain name would find
// this method.
bool CDeviceNextGen::NoteJ1939Indication(uint32_t ulConnectionIndex, const SRX_MESSAGE& message)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    // A loss also ends a claim that the adapter lost.
    const SJ1939_VERDICT verdict =
        ::NoteJ1939Indication(*this, kRx, m_aConnState[ulConnectionIndex],
                              message.ucIndication == J1939_ADDRESS_CLAIMED, message.ucAddress, message.pName, true);
    if (verdict.bSignal) {
        m_aConnEvents[ulConnectionIndex].evIoctlDone.Set();
    }
    return verdict.bDeliver;
}

// Keeps one adapter filter for each claimed address: a claimed indication starts it, another
// indication stops it. State and filter id belong to the first connection of the event.
void CDeviceNextGen::FollowJ1939Address(const SRX_TARGETS& targets, uint8_t ucSourceId, const SRX_MESSAGE& message)
{
    const uint32_t ulIndex = targets.aulIndex[0];
    const uint32_t ulProtocolID = targets.ulProtocolID;
    // 0x9702 gives channel 3; 0x800C, which lies outside the range, takes the pin channel. The
    // bound is checked next, before the channel indexes the server ids.
    const uint32_t ulChannel = ulProtocolID >= kJ1939First && ulProtocolID <= kJ1939Last
                                   ? ulProtocolID - kJ1939ChannelBase
                                   : targets.ulPinChannel;
    if (!IsJ1939(ulProtocolID) || ulChannel >= kServerInstances || !m_pXrbDriver) {
        return;
    }
    const uint8_t ucServerId = m_aucServerIds[SERVER_TYPE_J1939][ulChannel];
    const uint8_t ucAddress = message.ucAddress;
    // Points into a member array, so it is still valid when the reply callback uses it after this
    // method has returned.
    int32_t* plFilterId = &m_aConnState[ulIndex].ids.alJ1939AddressFilterIds[ucAddress];
    // Sent from the receive thread, whose reply only it can read: the reply
    // is handled when it comes.
    if (message.ucIndication == J1939_ADDRESS_CLAIMED) {
        // The claimed address in byte 7 is the one byte that varies; the others are fixed.
        const uint8_t aucData[kJ1939FilterSize] = {0x01, 0x01, 0x05, 0, 0, 0, 0, ucAddress, 0, 0, 0, 0, 0xFF};
        const XRB_RESULT eResult = m_pXrbDriver->XRB_Server_Request_Notify(
            XRB_REQ_J1939_Start_Filter, ucServerId, aucData, kJ1939FilterSize,
            [this, ulIndex, ucSourceId, plFilterId](XRB_RESULT eDone, const uint8_t* pReply, uint16_t usLength) {
                // Without a reply byte there is no filter id to keep, and the slot stays as it
                // was.
                if (eDone != XRB_RESULT::OK || usLength < 1) {
                    return;
                }
                // Kept only while the connection it was started for stands.
                std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
                // The connection may have been closed, or its entry reused, before the reply came.
                // Without this test the id would land in the slots of another connection.
                if (m_stConnections[ulIndex].u1ServerId == ucSourceId) {
                    SetSlot(plFilterId, pReply[0]);
                }
            });
        vLog(kRx, eResult == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR,
             "XRB_Server_J1939_Start_Filter returned 0x%02X", U(eResult));
        return;
    }
    int32_t lFilterId = kFreeSlot;
    {
        // Reading and freeing happen under one hold of the lock, so two threads cannot both take
        // the same id and stop the filter twice. GetSlot followed by SetSlot would leave a gap
        // between the two steps.
        std::lock_guard<std::mutex> lock(m_slotLock);
        lFilterId = *plFilterId;
        *plFilterId = kFreeSlot;
    }
    if (lFilterId < 0) {
        return;  // no filter of that address is known
    }
    // Fits one byte, since the id was stored from a single reply byte.
    const uint8_t ucFilterId = static_cast<uint8_t>(lFilterId);
    // The reply is ignored: the slot is already free, whatever the adapter answers.
    const XRB_RESULT eResult = m_pXrbDriver->XRB_Server_Request_Notify(
        XRB_REQ_J1939_Stop_Filter, ucServerId, &ucFilterId, 1, [](XRB_RESULT, const uint8_t*, uint16_t) {});
    vLog(kRx, eResult == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR, "XRB_Server_J1939_Stop_Filter returned 0x%02X",
         U(eResult));
}

// ---------------------------------------------------------------------------
// Adapter filters

uint32_t CDeviceNextGen::vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                      const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                      uint32_t* pulFilterID)
{
    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const STRAFFIC_CALL call = TrafficCall(ulConnectionIndex);
    if (!call.bTarget) {
        vLog(kStartFilter, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    // The J layout is used when the connection's state says that it sends J1939 filters; otherwise
    // it is turned into None, as for a protocol without a filter layout. StartAdapterFilter is
    // called in both cases and gives the caller its filter id.
    const EFilterLayout eLayout = call.target.Filter();
    const bool bSend =
        eLayout != EFilterLayout::None && !(eLayout == EFilterLayout::J && !call.target.bSendsJ1939Filters);
    return StartAdapterFilter(call, bSend ? eLayout : EFilterLayout::None, ulFilterType, *pMask, *pPattern,
                              pFlowControl, pulFilterID);
}

uint32_t CDeviceNextGen::vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t)
{
    const STRAFFIC_CALL call = TrafficCall(ulConnectionIndex);
    if (!call.bTarget) {
        vLog(kStopFilter, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    // The id is an index into the connection's slots, from 0 to DEVICE_FILTER_SLOTS - 1, and not
    // the adapter's own filter id. It is checked before it is used as an index.
    if (ulFilterID >= DEVICE_FILTER_SLOTS) {
        vLog(kStopFilter, TRACE_ERROR, "Invalid filter slot %u", U(ulFilterID));
        return ERR_INVALID_FILTER_ID;
    }
    return StopAdapterFilterSlot(call, kStopFilter, ulFilterID);
}

uint32_t CDeviceNextGen::vStopAllFilter(uint32_t ulConnectionIndex)
{
    // No check here: an invalid connection travels on as bTarget false in the call. The pass-all
    // and periodic methods below work the same way.
    return StopAllAdapterFilters(TrafficCall(ulConnectionIndex));
}

uint32_t CDeviceNextGen::vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags)
{
    return StartPassAllFilter(TrafficCall(ulConnectionIndex), ulFlags, true);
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
    // The lambda is the pin check for the shared function: it returns the name to report when pins
    // are missing and nullptr when the message may be started.
    return StartAdapterPeriodic(TrafficCall(ulConnectionIndex), pMsg, ulTimeInterval, pulPeriodicID,
                                [](const STRAFFIC_TARGET& target) -> const char* {
                                    return PinsMissing(target.ulProtocolID, target.ulJ1962Pins, target.ulJ1939Pins,
                                                       true)
                                               ? target.pRow->pszPinName
                                               : nullptr;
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
// Writes

uint32_t CDeviceNextGen::vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t*)
{
    vLog(kWrite, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    STRAFFIC_TARGET target;
    if (!TrafficTarget(ulConnectionIndex, target)) {
        vLog(kWrite, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    bool bNetwork = false;
    // Tried first: if it sets bNetwork, the write has been dealt with there, and its result is
    // returned without the pin check or a server request.
    const uint32_t ulNetwork = NetworkWrite(ulConnectionIndex, target.ulProtocolID, *pMsg, &bNetwork);
    if (bNetwork) {
        return ulNetwork;
    }
    if (PinsMissing(target.ulProtocolID, target.ulJ1962Pins, target.ulJ1939Pins, false)) {
        SetLastErrorText("Pins not assigned for %s", target.pRow->pszPinName);
        vLog(kWrite, TRACE_ERROR, "Pins not assigned for %s", target.pRow->pszPinName);
        return ERR_PIN_INVALID;
    }
    // Also guards the use of target.pRow below, because pOps is set only when a row was found.
    if (target.pOps == nullptr || target.Ops().pfnWrite == nullptr) {
        // Nothing would reach the bus: the caller must not take it as sent.
        vLog(kWrite, TRACE_ERROR, "Protocol 0x%X has no write", U(target.ulProtocolID));
        SetLastErrorText("%s", kWriteFailText);
        return ERR_NOT_SUPPORTED;
    }
    uint8_t aucData[kWriteAreaSize];
    uint16_t usLength = 0;
    // Lays the message out in the form that the protocol's row gives. It fails when the result
    // does not fit, which is found out before the event is touched.
    if (!BuildWriteData(target.pRow->eTx, *pMsg, (pMsg->ulRxStatus & 1u) != 0, aucData, &usLength)) {
        vLog(kWrite, TRACE_ERROR, "Message does not fit: %u bytes", U(pMsg->ulDataSize));
        SetLastErrorText("%s", kWriteFailText);
        return ERR_INVALID_MSG;
    }
    // Reset before the request: a confirmation may come before it returns.
    SCONNECTION_EVENTS& events = m_aConnEvents[ulConnectionIndex];
    events.evTxDone.Reset();
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), target.Ops().pfnWrite, target.ucServerId, aucData,
                                                 usLength, aucReply, &usReply);
    vLog(kWrite, TRACE_COMMENT, "returned msg size 0x%02X", U(pMsg->ulDataSize));
    if (eResult != XRB_RESULT::OK) {
        vLog(kWrite, TRACE_ERROR, "WriteMsgsFail returned error 0x%02X", U(eResult));
        SetLastErrorText("%s", kWriteFailText);
        // No confirmation will follow a refused request, so the event reset above is set again;
        // otherwise a thread waiting for it would be held up. On success it stays reset until the
        // confirmation comes.
        events.evTxDone.Set();
        return XrbResultToStatus(eResult);
    }
    vLog(kWrite, TRACE_COMMENT, "WriteMsgsPass");
    return STATUS_NOERROR;
}
