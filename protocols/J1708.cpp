/*
 * Runs a J1708 channel on top of the serial bus base class, which does the connecting, sending to
 * the adapter and queuing. Connect and configuration values first go through the check functions
 * of the J1708 rules, and the resulting status decides whether the base goes on and the value is
 * kept. Records from the device come in through the static callback and are logged, given the
 * application's protocol id and queued, all under the receive gate. Two codes are in play: the one
 * applications use and the one the adapter uses.
 */
#include "protocols/J1708.h"

#include "common/LogCall.h"
#include "protocols/J1708Rules.h"

namespace {

const char kFile[] = "J1708";
const char kCallbackName[] = "CJ1708";

}  // namespace

CJ1708::CJ1708(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CSerialBusChannel(pDevice, pTraceLog, pDataLog, kFile, "CJ1708()", "~CJ1708()"),
      m_ulProtocolID(0),
      m_ulJ1708Pins(0),
      m_bJ1708PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false)
{
}

const SChannelClassRow& CJ1708::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{J1708RULES_PROTOCOL_ID, J1708RULES_PROTOCOL_ID, 1}};
    static constexpr SChannelClassRow kRow = {"CJ1708", false, kIDs, 1, &CreateChannelWithDataLog<CJ1708>};
    return kRow;
}

// Gives the code that applications put in their messages; m_ulProtocolID holds the adapter's code
// instead, so the two must not be swapped.
uint32_t CJ1708::MsgProtocolID() const
{
    return J1708RULES_PROTOCOL_ID;
}

// Judges by size alone, and a null message is invalid. ReceiveMsg applies the same test to what
// arrives.
bool CJ1708::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ1708MsgSizeValid(pMsg->ulDataSize);
}

// ---- Connect ----------------------------------------------------------------------------

uint32_t CJ1708::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Pins are checked before the rate, so a request with both wrong reports the pin error.
    uint32_t ulCheck =
        CheckJ1708ConnectPins(stResource.ulConnector, stResource.ulNumOfResources, stResource.pulResourceListPtr);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = CheckJ1708ConnectRate(ulBaudRate);
    }
    // The failed check is handed on rather than returned here, so the base handles both outcomes.
    // The adapter is given its own code and the fixed rate, which the check has already matched
    // with the requested one. The lambda holds the fields that belong to this class and not to the
    // base.
    return ConnectChecked(ulCheck, J1708RULES_CODE, ulFlags, J1708RULES_BAUD_RATE, stResource, &OnJ1708RxMessage,
                          [this]() {
                              m_ulProtocolID = J1708RULES_CODE;
                              m_ulJ1708Pins = 0;
                              m_bJ1708PinsSet = false;
                              m_ulJ1939Pins = 0;
                              m_bJ1939PinsSet = true;
                          });
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1708::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    (void)pOutput;
    const char* pszFunction = "vIoctl()";
    uint32_t ulResult = STATUS_NOERROR;
    // The clear requests are common to the serial bus channels and are tried first; true means
    // that the request was dealt with and ulResult holds its outcome.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case SET_CONFIG:
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    default:
        ulResult = ERR_NOT_SUPPORTED;
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1708::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return GetRateOrLoopback(stConfig); });
}

uint32_t CJ1708::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

// Handles one entry of a SET_CONFIG list. The check runs as an argument of SendAndKeep, and the
// lambda stores the value only once the adapter has taken it, so the fields keep matching the
// adapter. A parameter without a case here leaves the result at ERR_NOT_SUPPORTED.
uint32_t CJ1708::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "vIoctl()";
    LogSetConfigEntry(pszFunction, stConfig);
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (stConfig.ulParameter) {
    case J1708RULES_PARAM_DATA_RATE:
        ulResult = SendAndKeep(CheckJ1708DataRate(stConfig.ulValue), &stConfig, "SetConfig()",
                               [this](uint32_t ulValue) { m_ulBaudRate = ulValue; });
        break;
    case J1708RULES_PARAM_LOOPBACK:
        ulResult = SendAndKeep(CheckJ1708Loopback(stConfig.ulValue), &stConfig, pszFunction,
                               [this](uint32_t ulValue) { StoreLoopback(ulValue); });
        break;
    default:
        break;
    }
    return ulResult;
}

// Changes only the stored rate and sends nothing to the adapter. A refused value leaves the old
// one in place.
uint32_t CJ1708::SetDATA_RATE(uint32_t ulValue)
{
    const uint32_t ulResult = CheckJ1708DataRate(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulBaudRate = ulValue;
    }
    return ulResult;
}

uint32_t CJ1708::SetLoopback(uint32_t ulValue)
{
    const uint32_t ulResult = CheckJ1708Loopback(ulValue);
    if (ulResult == STATUS_NOERROR) {
        StoreLoopback(ulValue);
    }
    return ulResult;
}

// Only the flag is changed here; m_ulJ1708Pins stays as it was, and that field is what the
// data-log line prints.
uint32_t CJ1708::SetJ1708_PINS(uint32_t ulPins)
{
    return MarkPinsSet(CheckJ1708PinWord(ulPins), &m_bJ1708PinsSet);
}

uint32_t CJ1708::SetJ1939_PINS(uint32_t ulPins)
{
    return MarkPinsSet(CheckJ1708J1939PinWord(ulPins), &m_bJ1939PinsSet);
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1708::OnJ1708RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kCallbackName, "OnJ1708RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1708*>(pChannel)->ReceiveMsg(pMsg);
}

void CJ1708::WriteDataLogLineLocked(const PASSTHRU_MSG& stMsg) const
{
    WriteJ1708DataLogLine(stMsg, {m_bJ1708PinsSet, m_ulJ1708Pins, m_bJ1939PinsSet, m_ulJ1939Pins});
}

void CJ1708::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnJ1708RxMessage()";
    // Held until the return, so the test of the gate, the log line and the queuing form one step.
    // The functions ending in Locked rely on it and must not take the gate again.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    // Must come before the protocol id is overwritten: the log picks its channel text by the code
    // in the record, and the adapter's code gives "Channel 1".
    WriteDataLogLineLocked(*pMsg);
    pMsg->ulProtocolID = J1708RULES_PROTOCOL_ID;
    LogTrace(kCallbackName, pszFunction, TRACE_COMMENT, "Rx Message CallBack");
    // Tested before the transmit bit, so a record with both bits set is queued as a start
    // indication. It skips the size check and the filters.
    if ((pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(kCallbackName, pszFunction, TRACE_COMMENT, "Rx First Byte CALLBACK");
        QueueLocked(pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        QueueEchoLocked(kCallbackName, pszFunction, pMsg);
        return;
    }
    QueueFilteredLocked(pMsg, IsMsgValid(pMsg));
}
