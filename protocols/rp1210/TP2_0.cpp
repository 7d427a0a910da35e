/*
 * Runs a TP 2.0 channel over CAN: it checks what the application hands in, passes it to the
 * adapter through CProtocolBase and sorts what the adapter delivers. A connect registers
 * OnTP2_0Rx, and from then on ReceiveMsg works on the connection table and the receive state under
 * m_rxGate, the lock the application's calls take for the table as well. Established and lost
 * indications keep the table up to date, and vWriteMsgs looks an address up there before a long
 * message goes out. While the pin guard holds, writes, filter starts, periodic starts and ioctls
 * are refused, except the SET_CONFIG entries that set the pins.
 */
#include "protocols/rp1210/TP2_0.h"

#include <cstring>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"

namespace {

const char kFile[] = "TP2_0";
const char kProtocolWord[] = "TP2_0";

// Both values are put back by each successful connect; GET_CONFIG answers from the members they
// fill.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;
const uint32_t kDefaultRate = 500000;  // the second rate of the base when it has none

// Decides in vConnect whether the rate is checked and whether rate and code are kept: true for the
// pin-switched code, the first channel code and the one right after it.
bool IsOwnCode(uint32_t ulProtocolID)
{
    return ulProtocolID == TP2_0_PS || ulProtocolID == TP2_0_CHANNEL_1 || ulProtocolID == TP2_0_CHANNEL_1 + 1;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CTP2_0::CTP2_0(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_aulTpParams{}
{
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "Start");
    // The destructor disconnects only when this flag is set, so a channel that never connected
    // goes without a device call.
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "End");
}

CTP2_0::~CTP2_0()
{
    LogTrace(kFile, "~CTP2_0()", TRACE_COMMENT, "Start");
    // Disconnecting in the destructor's body matters: m_connections, which the receive callback
    // uses, is destroyed only after the body ends.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CTP2_0()", TRACE_COMMENT, "End");
}

const char* CTP2_0::TraceFile() const
{
    return kFile;
}

uint32_t CTP2_0::PinSwitchedID() const
{
    return TP2_0_PS;
}

// Hands the base the check for a pin word: the J1939 rule when bJ1939 is true, else the J1962
// rule.
CRxGatedChannel::PinCheck CTP2_0::PinRule(bool bJ1939) const
{
    return bJ1939 ? &CheckTP2_0J1939Pins : &CheckTP2_0J1962Pins;
}

// ---- Connect ------------------------------------------------------------------------

uint32_t CTP2_0::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
    // The width is 29 only when CAN_29BIT_ID is set; a connect that asks for both widths without
    // that flag counts as 11. These members are written before the rate check, so they hold the
    // new values even when the connect is refused.
    m_ulCANIDBits = (ulFlags & CAN_29BIT_ID) != 0 ? 29 : 11;
    // A default rate that is already there is kept; only zero is replaced.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = kDefaultRate;
    }
    // Another code connects as it is: neither its rate nor the code is kept.
    if (IsOwnCode(ulProtocolID)) {
        if (!IsTP2_0ConnectRate(ulBaudRate)) {
            return Returned(pszFunction, ERR_INVALID_BAUDRATE);
        }
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
    }
    LogTrace("ISO15765", pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The caller's callback and owner are ignored. The channel registers its own callback with
    // itself as owner, and the cast in OnTP2_0Rx relies on exactly this pair.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CTP2_0::OnTP2_0Rx, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // Once the device is connected, the callback may run at any moment. It takes the same
        // lock, so it sees the channel either before this reset or after all of it, never with
        // half of the values renewed.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
        std::memcpy(m_aulTpParams, kTP2_0ParamDefaults, sizeof(m_aulTpParams));
        // Entries of an earlier connect must go, or a long write could pass for a connection that
        // the new session never established.
        m_connections.Clear();
        ResetPinsLocked();
        // Opened last and under the lock, as the name asks; ReceiveMsg drops whatever arrives
        // while the gate is closed.
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CTP2_0::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    LogTrace(kFile, "vReadMsgs()", TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

uint32_t CTP2_0::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Every message is checked before the first is handed on, so one bad message refuses the whole
    // call: with three messages of which the last is invalid, none is sent. A count of zero skips
    // the loop and goes to the base.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_ulProtocolID) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        if (!IsMsgValid(&pMsgs[i], false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        // A message of exactly TP2_0_MAX_SHORT_MSG_SIZE bytes still counts as short and needs no
        // connection.
        if (pMsgs[i].ulDataSize > TP2_0_MAX_SHORT_MSG_SIZE) {
            // A long message goes only to an established connection.
            bool bFound = false;
            {
                // The receive path enters and frees connections under this lock. It is held for
                // the lookup alone and is released again before the base's write.
                std::lock_guard<std::mutex> gate(m_rxGate);
                bFound = m_connections.Has(TP2_0AddressOf(pMsgs[i]));
            }
            if (!bFound) {
                return Returned(pszFunction, ERR_NO_CONNECTION_ESTABLISHED);
            }
        }
    }
    // Here the pins are looked at last, so a bad message answers its own error even while the pins
    // are missing. The periodic check and the filter start look at them earlier, right after the
    // protocol id.
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CTP2_0::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg) const
{
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The refusals are returned as plain codes; both start forms pass the code to
    // StartPeriodicPrepared together with the name to log.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != m_ulProtocolID) {
        return ERR_MSG_PROTOCOL_ID;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // One frame of the adapter's own TP 2.0 frames.
    if (pMsg->ulDataSize > TP2_0_MAX_SHORT_MSG_SIZE || (pMsg->ulTxFlags & TP2_0_TX_FRAME) == 0 ||
        !IsMsgValid(pMsg, false)) {
        // Three things end here: more data than a short message holds, a missing TP2_0_TX_FRAME
        // flag, and a failed full message check. A long message is therefore refused as periodic
        // even when its connection is established.
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

uint32_t CTP2_0::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    // The check is an argument, so it has run, with its "Start" trace line, before
    // StartPeriodicPrepared begins. The null pointer at the end stands for the form without a
    // channel id.
    return StartPeriodicPrepared(CheckPeriodicMsg(pszFunction, pMsg), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 nullptr);
}

uint32_t CTP2_0::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                   uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    // The address is that of this call's own parameter, so it must not be kept beyond the call.
    return StartPeriodicPrepared(CheckPeriodicMsg(pszFunction, pMsg), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 &ulChannelID);
}

uint32_t CTP2_0::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CTP2_0::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CTP2_0::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (pMask->ulProtocolID != m_ulProtocolID || pPattern->ulProtocolID != m_ulProtocolID) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    // PinGuard gets the function name and its answer goes back as it is, without passing through
    // Returned().
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // Refused before the mask and the pattern are examined, so a flow-control filter gets this
    // answer even when they are invalid.
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(kProtocolWord);
    }
    // Masks and patterns are checked with bFlagsOnly set, unlike messages to send, which get the
    // full check.
    if (!IsMsgValid(pPattern, true) || !IsMsgValid(pMask, true)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // The filter object must exist for reception too: ReceiveMsg delivers no ordinary received
    // message while m_pFilterMsg is null.
    CreateFilterIfAbsent();
    return Returned(pszFunction,
                    CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CTP2_0::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Returned("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CTP2_0::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    (void)bInternal;
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Handled ahead of the pin guard because SET_CONFIG is the way to set the pins; behind the
    // guard they could never be chosen. SetConfigEntry applies the guard to the other parameters
    // one by one.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    // The two ranges rely on the numeric order of the ids. An id that is added here but gets no
    // case below, and is not a clear ioctl, falls to the default branch and goes to the base with
    // both pointers.
    const bool bKnown = ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS) ||
                        (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT) ||
                        ulIoctlID == TP2_0_IOCTL_REQUEST_CONNECTION || ulIoctlID == TP2_0_IOCTL_CLOSE_CONNECTION ||
                        ulIoctlID == TP2_0_IOCTL_VENDOR_10100;
    if (!bKnown) {
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the id was a clear ioctl and has been served, with its answer in ulResult;
    // the other ids go on to the switch.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // The lambda lends the channel's own full message check to the shared repeat start, so a
        // repeat message meets the same rules as a written one.
        ulResult =
            StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
        break;
    case TP2_0_IOCTL_REQUEST_CONNECTION:
        ulResult = RequestConnection(pInput);
        break;
    case TP2_0_IOCTL_CLOSE_CONNECTION:
        ulResult = TeardownConnection(pInput);
        break;
    case TP2_0_IOCTL_VENDOR_10100:
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, nullptr, true);
        break;
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
        break;
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CTP2_0::RequestConnection(void* pInput)
{
    // Only the request goes out here. The table gets its entry when ReceiveMsg handles the
    // established indication, and until then a long write to that address answers
    // ERR_NO_CONNECTION_ESTABLISHED.
    const uint32_t ulCheck = CheckRequestConnectionInput(pInput);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    return CProtocolBase::vIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, pInput, nullptr, true);
}

// The adapter keeps its side of the connection: the teardown frees the
// table's entry and tells the client that the connection is gone.
uint32_t CTP2_0::TeardownConnection(void* pInput)
{
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SBYTE_ARRAY* pAddress = static_cast<const SBYTE_ARRAY*>(pInput);
    // The length must match exactly; a longer array is refused just like a shorter one.
    if (pAddress->ulNumOfBytes != TP2_0_MIN_MSG_SIZE || pAddress->pucBytePtr == nullptr) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // Starts as zeros, so the bytes after the copied address stay zero in the indication. The
    // message built on it serves twice: as the key for the table and as the record for the client.
    uint8_t aucIndication[TP2_0_LOST_INDICATION_SIZE] = {};
    std::memcpy(aucIndication, pAddress->pucBytePtr, TP2_0_MIN_MSG_SIZE);
    PASSTHRU_MSG stLost{};
    stLost.ulProtocolID = m_ulProtocolID;
    stLost.ulRxStatus = TP2_0_RX_LOST;
    stLost.ulDataSize = TP2_0_LOST_INDICATION_SIZE;
    stLost.ulExtraDataIndex = TP2_0_LOST_INDICATION_SIZE;
    stLost.pucDataBuffer = aucIndication;
    stLost.ulDataBufferSize = TP2_0_LOST_INDICATION_SIZE;
    bool bFreed = false;
    {
        // The inner block releases the lock before OnTP2_0Rx is called below. ReceiveMsg takes the
        // same std::mutex, which is not recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> gate(m_rxGate);
        bFreed = m_connections.Free(TP2_0AddressOf(stLost));
    }
    // An address without an entry is an error, and the client then gets no lost indication.
    if (!bFreed) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    uint32_t ulTime = 0;
    // A failed time query does not fail the teardown, since the entry is already freed; the
    // indication then carries time 0.
    if (CProtocolBase::vIoctl(TP2_0_IOCTL_TIMESTAMP_MS, nullptr, &ulTime, true) != STATUS_NOERROR) {
        ulTime = 0;
    }
    // Milliseconds become microseconds: 1500 gives 1500000. The product is 32 bits wide and wraps,
    // so 4294967 gives 4294967000 but 4294968 gives 704.
    stLost.ulTimeStamp = ulTime * 1000u;
    // Takes the normal receive path, which delivers lost indications without asking the filters.
    // Its own Free finds the entry gone already and ignores that. A closed gate or disabled
    // reception drops the indication, and the answer is still STATUS_NOERROR.
    OnTP2_0Rx(&stLost, this);
    return STATUS_NOERROR;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CTP2_0::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CTP2_0::GetConfigEntry(SCONFIG& stConfig) const
{
    // The pins and the TP 2.0 parameters are written, but answered only
    // on the pin-switched code.
    const uint32_t ulIndex = TP2_0ParamIndex(stConfig.ulParameter);
    // TP2_0ParamIndex answers TP2_0_PARAM_COUNT for a parameter that is not one of these, so the
    // comparison also keeps the array access in range.
    if (ulIndex < TP2_0_PARAM_COUNT) {
        stConfig.ulValue = m_aulTpParams[ulIndex];
        return m_ulProtocolID == TP2_0_PS ? static_cast<uint32_t>(STATUS_NOERROR)
                                          : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    }
    // The channel keeps no 0x805E.
    uint32_t ulResult = STATUS_NOERROR;
    if (stConfig.ulParameter != CANFAMILY_PARAM_805E &&
        GetCanFamilyConfig(stConfig, m_fBitSamplePoint, m_fSyncJumpWidth, &ulResult)) {
        return ulResult;
    }
    return ERR_NOT_SUPPORTED;
}

uint32_t CTP2_0::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

uint32_t CTP2_0::SetConfigEntry(SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    // The pin parameters come before the guard, which would otherwise refuse the very entries that
    // lift it.
    if (ulParameter == CANFAMILY_PARAM_J1962_PINS || ulParameter == CANFAMILY_PARAM_J1939_PINS) {
        return SetPins(stConfig, ulParameter == CANFAMILY_PARAM_J1939_PINS);
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    const uint32_t ulValue = stConfig.ulValue;
    switch (ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE: {
        uint32_t ulResult = CheckTP2_0DataRate(ulValue);
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        // The new rate is kept only after both the check and the adapter accepted it, so
        // m_ulBaudRate stays at the old rate after a refusal. The TP 2.0 parameters below follow
        // the same order.
        if (ulResult == STATUS_NOERROR) {
            m_ulBaudRate = ulValue;
        }
        return ulResult;
    }
    case CANFAMILY_PARAM_LOOPBACK:
        // Kept by the channel: the echoes come from the adapter anyway.
        return SetLoopback(ulValue);
    // Answered as success with nothing sent and nothing stored, so GET_CONFIG goes on working from
    // the values set at connect.
    case TP2_0_PARAM_SAMPLE_POINT:
    case TP2_0_PARAM_SJW:
        return STATUS_NOERROR;
    default:
        break;
    }
    const uint32_t ulIndex = TP2_0ParamIndex(ulParameter);
    // Leaving here for an unknown parameter is what keeps ulIndex valid for the store at the end.
    if (ulIndex == TP2_0_PARAM_COUNT) {
        return ERR_NOT_SUPPORTED;
    }
    uint32_t ulResult = CheckTP2_0Param(ulParameter, ulValue);
    if (ulResult == STATUS_NOERROR) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        m_aulTpParams[ulIndex] = ulValue;
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CTP2_0::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // The flags of the connect take part in the verdict, so the same message can pass on one
    // channel and fail on another. A failure is traced with the check's code and the data size.
    const uint32_t ulCheck = CheckTP2_0Msg(*pMsg, bFlagsOnly, m_ulFlags);
    if (ulCheck != CANMSG_OK) {
        LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail %u ulDataSize=%d", ulCheck,
                 static_cast<int>(pMsg->ulDataSize));
    }
    return ulCheck == CANMSG_OK;
}

bool CTP2_0::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    // Uses the receive rules instead of the send rules and, unlike IsMsgValid, leaves no trace
    // line on a refusal.
    return pMsg != nullptr && CheckTP2_0MsgRx(*pMsg, m_ulFlags) == CANMSG_OK;
}

// ---- Receive ----------------------------------------------------------------------------

void CTP2_0::OnTP2_0Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnTP2_0Rx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CTP2_0*>(pChannel)->ReceiveMsg(pMsg);
}

// The messages are queued in the form the adapter delivers them.
void CTP2_0::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnTP2_0Rx()";
    // Held to the end of the function, because the table, the filters and DeliverLocked are all
    // used under it. Nothing called from here may take m_rxGate again.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    // Connection indications stay out of the data log; echoes and received messages are written to
    // it, told apart by TX_MSG_TYPE.
    if ((pMsg->ulRxStatus & (TP2_0_RX_ESTABLISHED | TP2_0_RX_LOST)) == 0) {
        STP2_0LogTexts stTexts;
        FormatTP2_0LogTexts(*pMsg, {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins}, &stTexts);
        const bool bTransmitted = (pMsg->ulRxStatus & TX_MSG_TYPE) != 0;
        WriteDataLog(stTexts.szChannel, kFile, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                     pMsg->ulTimeStamp, stTexts.szId, stTexts.szData);
    }
    // Comes after the data log and before the table: a message of the wrong identifier width is
    // still logged, but it neither changes a connection nor reaches the client.
    if (CheckTP2_0Width(pMsg->ulRxStatus, m_ulFlags) != CANMSG_OK) {
        return;
    }
    if ((pMsg->ulRxStatus & TP2_0_RX_ESTABLISHED) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Established indication");
        // A full table is only traced and the indication goes on; long writes to that address are
        // refused for want of an entry. There is no return here, so an established indication has
        // to pass the filters below like ordinary data.
        if (!m_connections.Enter(TP2_0AddressOf(*pMsg))) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "connection table full");
        }
    }
    if ((pMsg->ulRxStatus & TP2_0_RX_LOST) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Lost indication");
        // Freed before the delivery and under the same lock, so by the time the client can read
        // the indication, a long write to this address is already refused.
        m_connections.Free(TP2_0AddressOf(*pMsg));
        DeliverLocked(*pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Echoes end here either way: with loopback on they are queued without a filter, and they
        // never reach the repeat comparison.
        if (m_bLoopback) {
            DeliverLocked(*pMsg);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Stands before the filters, so a message that no filter lets through is still compared with
    // the repeat messages.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // The null test comes first and means that without a filter object nothing is delivered: the
    // client receives ordinary messages only after it has started a filter.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverLocked(*pMsg);
    }
}
