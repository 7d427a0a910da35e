/*
 * Carries one echo-byte serial channel through connect, ioctls, reception and disconnect, while
 * the limits on pins, rates, values and sizes come from the J2818Rules functions. A connect that
 * passes its checks gives the base class a lambda that loads the parameter defaults and marks the
 * pins as set. Configuration entries, the other ioctls and reception test that mark, so they need
 * a connect first, and a disconnect that takes effect clears it. Received messages enter through a
 * static callback and reach the queue under the receive mutex.
 */
#include "protocols/J2818.h"

#include "common/LogCall.h"
#include "common/RepeatMsg.h"

namespace {

const char kFile[] = "J2818";

}  // namespace

// The parameter array starts as zeros, not as the defaults; those arrive with the lambda in
// vConnect.
CJ2818::CJ2818(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialBusChannel(pDevice, pTraceLog, nullptr, kFile, "CJ2818()", "~CJ2818()"),
      m_bJ1962PinsSet(false),
      m_ausParams{}
{
}

const SChannelClassRow& CJ2818::ClassRow()
{
    // Both tables are static because kRow points to kIDs and the caller keeps a reference to kRow
    // after the return.
    static constexpr SChannelProtocolRange kIDs[] = {{J2818RULES_PROTOCOL_ID, J2818RULES_PROTOCOL_ID, 1}};
    static constexpr SChannelClassRow kRow = {"CJ2818", false, kIDs, 1, &CreateChannel<CJ2818>};
    return kRow;
}

uint32_t CJ2818::MsgProtocolID() const
{
    return J2818RULES_PROTOCOL_ID;
}

bool CJ2818::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ2818TxSizeValid(pMsg->ulDataSize);
}

bool CJ2818::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ2818RxSizeValid(pMsg->ulDataSize);
}

// ---- Connect ----------------------------------------------------------------------------

uint32_t CJ2818::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Pins are judged before the rate, so a request with both wrong gets ERR_PIN_INVALID.
    uint32_t ulCheck =
        CheckJ2818ConnectPins(stResource.ulConnector, stResource.ulNumOfResources, stResource.pulResourceListPtr);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = CheckJ2818ConnectRate(ulBaudRate);
    }
    // A failed check is handed on instead of being returned here. The connection is made with
    // J2818RULES_CODE, not the application's id, which is why ReceiveMsg sets the id of incoming
    // messages. The lambda stores the defaults before it raises the flag, since the flag is what
    // opens the configuration ioctls.
    return ConnectChecked(ulCheck, J2818RULES_CODE, ulFlags, ulBaudRate, stResource, &OnJ2818RxMessage, [this]() {
        SetJ2818ParamDefaults(m_ausParams);
        m_bJ1962PinsSet = true;
    });
}

uint32_t CJ2818::vDisconnect(bool bGoOnAfterDeviceError)
{
    const uint32_t ulResult = CSerialBusChannel::vDisconnect(bGoOnAfterDeviceError);
    // m_bConnected decides, not the return code: if the base call fails and leaves the channel
    // connected, the pins stay set. The mutex is needed because ReceiveMsg reads the flag under
    // it, and it is taken only after the base call has returned.
    if (!m_bConnected) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bJ1962PinsSet = false;
    }
    return ulResult;
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CJ2818::NotSupported(const char* pszFunction) const
{
    // The caller's name goes into the trace, so the shared refusal still shows which entry point
    // was used. No argument is looked at first.
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, ERR_NOT_SUPPORTED);
}

uint32_t CJ2818::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    (void)pMsg;
    (void)pulMsgID;
    (void)ulTimeInterval;
    return NotSupported("vStartPeriodicMsg()");
}

uint32_t CJ2818::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                   uint32_t ulChannelID)
{
    (void)pMsg;
    (void)pulMsgID;
    (void)ulTimeInterval;
    (void)ulChannelID;
    return NotSupported("vStartPeriodicMsg()");
}

uint32_t CJ2818::vStopPeriodicMsg(uint32_t ulMsgID)
{
    (void)ulMsgID;
    return NotSupported("vStopPeriodicMsg()");
}

uint32_t CJ2818::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    (void)ulMsgID;
    (void)ulProtocolID;
    (void)ulChannelID;
    return NotSupported("vStopPeriodicMsg()");
}

// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CJ2818::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    (void)pMsg;
    (void)pulMsgID;
    (void)ulTimeInterval;
    return NotSupported("vStartPeriodicMsgs()");
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ2818::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    // Handled ahead of the pin test because SetConfigEntry makes that test for each entry. What a
    // null or empty list yields is therefore up to ForEachConfig, even without pins.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    if (IsPinGuarded()) {
        // Both arms give ERR_PIN_INVALID; FIVE_BAUD_INIT only skips the call of Returned.
        return ulIoctlID == FIVE_BAUD_INIT ? ERR_PIN_INVALID : Returned(pszFunction, ERR_PIN_INVALID);
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the id has been dealt with and ulResult is final; otherwise the switch below
    // sets ulResult.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case FIVE_BAUD_INIT:
        ulResult = CheckJ2818FiveBaudInitArgs(static_cast<const SBYTE_ARRAY*>(pInput),
                                              static_cast<const SBYTE_ARRAY*>(pOutput));
        if (ulResult == STATUS_NOERROR) {
            // The class name in the call matters: a plain vIoctl would dispatch back to this
            // override and recurse. It is reached only with exactly one input byte.
            ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        }
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // Passes the transmit rule along, so a message of 3 bytes, long enough for reception,
        // fails this check.
        ulResult = StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg); });
        break;
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    default:  // FAST_INIT among them
        ulResult = ERR_NOT_SUPPORTED;
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ2818::GetConfig(SCONFIG_LIST* pList)
{
    // The value is written back into the caller's entry. The casts give both returns the one type
    // that the lambda's deduced return type requires.
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) {
        if (!LoadJ2818Param(stConfig.ulParameter, m_ulBaudRate, m_ausParams, &stConfig.ulValue)) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CJ2818::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CJ2818::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "vIoctl()";
    // Logged before the pin test, so that refused entries show up as well.
    LogSetConfigEntry(pszFunction, stConfig);
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // PARITY with value 3, for instance, yields ERR_INVALID_IOCTL_VALUE because its row ends at 2.
    // The error is traced here and still passed to SendAndKeep together with the entry.
    const uint32_t ulCheck = CheckJ2818Param(stConfig.ulParameter, stConfig.ulValue);
    if (ulCheck != STATUS_NOERROR) {
        LogTrace(kFile, "SetConfig()", TRACE_ERROR, "returned 0x%02X", ulCheck);
    }
    return SendAndKeep(ulCheck, &stConfig, "SetConfig()",
                       [this, &stConfig](uint32_t ulValue) { StoreParam(stConfig.ulParameter, ulValue); });
}

void CJ2818::StoreParam(uint32_t ulParameter, uint32_t ulValue)
{
    // Makes no check of its own: values must have passed CheckJ2818Param, because the array slots
    // hold 16 bits. The rate goes to m_ulBaudRate, from which GetConfig reads it.
    StoreJ2818Param(ulParameter, ulValue, &m_ulBaudRate, m_ausParams);
}

uint32_t CJ2818::SetParam(uint32_t ulParameter, uint32_t ulValue)
{
    // Works on the channel's copy alone; unlike SetConfigEntry it sends nothing and does not ask
    // whether the pins are set.
    const uint32_t ulResult = CheckJ2818Param(ulParameter, ulValue);
    if (ulResult == STATUS_NOERROR) {
        StoreParam(ulParameter, ulValue);
    }
    return ulResult;
}

// ---- Receive ----------------------------------------------------------------------------

void CJ2818::OnJ2818RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // ReceiveMsg dereferences the message without a test, so null has to be stopped here.
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnJ2818RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ2818*>(pChannel)->ReceiveMsg(pMsg);
}

void CJ2818::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    LogTrace(kFile, "OnJ2818RxMessage()", TRACE_COMMENT, "Rx Message CallBack");
    // Held until the message is queued, so vDisconnect cannot clear the pin flag halfway through a
    // delivery.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Messages marked TX_MSG_TYPE are dropped before the comparison below, so an echo never counts
    // as an answer to the repeat message.
    if (!m_bRxGateOpen || IsPinGuarded() || (pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        return;
    }
    pMsg->ulProtocolID = J2818RULES_PROTOCOL_ID;
    // The comparison precedes the size test: a message of 2 bytes is still compared, and only then
    // is its failed size check passed to the queueing step.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    QueueFilteredLocked(pMsg, IsMsgValidRx(pMsg));
}
