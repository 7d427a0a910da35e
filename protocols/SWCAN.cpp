/*
 * Runs a CAN channel on the single wire and keeps it in step with the bus speed. Frames pass from
 * OnSWCANRx to ReceiveFrame, which holds m_rxGate while it logs, sorts and queues them; one that
 * equals a stored trigger asks m_speedWorker for a switch. The worker comes back through
 * SwitchSpeed and SetConfig, and a stored change of speed sends an indication down the same
 * receive path. m_configMutex is therefore taken before m_rxGate, and code that holds the gate may
 * only request a switch, not run it.
 */
#include "protocols/SWCAN.h"

#include <cstdio>
#include <cstring>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "platform/Time.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "SWCAN.cpp";

// Only 83333 passes. 33333 is within the range but not the rate of this parameter, so it gives
// ERR_NOT_SUPPORTED, while 4 gives ERR_INVALID_IOCTL_VALUE.
uint32_t SWHSDataRateCheck(uint32_t ulValue)
{
    return CheckSWCANRate(ulValue, ulValue == SWCAN_HS_RATE);
}
uint32_t SWNSDataRateCheck(uint32_t ulValue)
{
    return CheckSWCANRate(ulValue, ulValue == SWCAN_NS_RATE);
}

// Compares length and data bytes only; flags and status play no part. A trigger of length 0 is one
// that is not set, and it must match nothing, not even an empty frame. The trigger's bytes come as
// a separate argument because its header holds a null data pointer.
bool IsSameData(const PASSTHRU_MSG& stMsg, const PASSTHRU_MSG& stTrigger, const uint8_t* pucTriggerData)
{
    if (stMsg.ulDataSize != stTrigger.ulDataSize || stTrigger.ulDataSize == 0) {
        return false;
    }
    return stMsg.pucDataBuffer != nullptr && std::memcmp(stMsg.pucDataBuffer, pucTriggerData, stMsg.ulDataSize) == 0;
}

}  // namespace

PASSTHRU_MSG MakeSpeedIndication(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed)
{
    PASSTHRU_MSG stIndication{};
    stIndication.ulProtocolID = ulProtocolID;
    stIndication.ulRxStatus = bHighSpeed ? SWCAN_CAN_HS_RX : SWCAN_CAN_NS_RX;
    uint32_t ulTime = 0;
    // Straight to the device: the channel's own ioctl does not offer the
    // time stamp to the application.
    if (pChannel->CProtocolBase::vIoctl(SWCAN_IOCTL_DEVICE_TIME, nullptr, &ulTime) == STATUS_NOERROR) {
        // If the device gives no time, the stamp stays 0 and the indication is still delivered.
        stIndication.ulTimeStamp = ulTime;
    }
    return stIndication;
}

// ---- Construction ----------------------------------------------------------------

CSWCAN::CSWCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog),
      m_b29BitID(0),
      m_ulHSDataRate(SWCAN_HS_RATE),
      m_ulSpeedMode(0),
      m_ulNSDataRate(SWCAN_NS_RATE),
      m_bHighSpeed(false),
      m_stNSTriggerMsg(),
      m_stHSTriggerMsg(),
      m_speedWorker([this](bool bHighSpeed) { SwitchSpeed(bHighSpeed); })
{
    // The worker has only its function so far. Its thread starts with the first request after
    // vConnect has called Allow.
    LogTrace(kFile, "CSWCAN()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CSWCAN()", TRACE_COMMENT, "End");
}

CSWCAN::~CSWCAN()
{
    LogTrace(kFile, "~CSWCAN()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    // A channel freed without vStopWorkers: the worker may not outlive it,
    // even though it is stopped late here.
    StopSpeedWorker();
    LogTrace(kFile, "~CSWCAN()", TRACE_COMMENT, "End");
}

bool CSWCAN::IsPinGuarded() const
{
    // Both flags must be clear for the guard to hold, so one pin choice lifts it. vConnect sets
    // m_bJ1962PinsSet itself, as the resource list has already named the pin.
    return m_enProtocolID == SWCAN_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// A message to send may carry the high-voltage flag; the CAN check sees it
// without. Filter masks and patterns take the CAN check as they are.
bool CSWCAN::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr || bFilterMessage || (pMsg->ulTxFlags & SW_CAN_HV_TX) == 0) {
        return CCAN::IsMsgValid(pMsg, bFilterMessage);
    }
    // The caller's message is const and keeps its flag. The copy shares the caller's data buffer,
    // which is enough for a check that ends before this method returns.
    PASSTHRU_MSG stLowVoltage = *pMsg;
    stLowVoltage.ulTxFlags &= ~static_cast<uint32_t>(SW_CAN_HV_TX);
    return CCAN::IsMsgValid(&stLowVoltage, false);
}

const SChannelClassRow& CSWCAN::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{SWCAN_PS, SWCAN_PS, 1}};
    static constexpr SChannelClassRow kRow = {"CSWCAN", false, kIDs, 1, &CreateChannelWithDataLog<CSWCAN>};
    return kRow;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CSWCAN::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The order of the tests matters: the list pointer is known not to be null before its first
    // entry is read. A wrong pin or rate is refused before the base connect is called.
    if (stResource.ulConnector != SWCAN_J1962_CONNECTOR || stResource.ulNumOfResources != 1 ||
        stResource.pulResourceListPtr == nullptr || stResource.pulResourceListPtr[0] != SWCAN_PIN) {
        return ERR_PIN_INVALID;
    }
    if (!IsSWCANRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    // The pin and the callback are this channel's own: CAN's connect, which
    // looks for a pin pair, is passed over on purpose.
    // NOLINTBEGIN(bugprone-parent-virtual-call)
    const uint32_t ulResult =
        CProtocolBase::vConnect(SWCAN_CH1, ulFlags, ulBaudRate, stResource, &OnSWCANRx, this, nullptr);
    // NOLINTEND(bugprone-parent-virtual-call)
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // ReceiveFrame reads these fields under the same mutex and drops what arrives while the
        // gate is closed. Opening the gate last means that no frame is handled with only part of
        // them set.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_b29BitID = (ulFlags & CAN_29BIT_ID) != 0 ? 1 : 0;
        m_ulBaudRate = ulBaudRate;
        m_ulJ1962Pins = 0;
        m_bJ1962PinsSet = true;
        OpenRxGateLocked();
    }
    // Requests are ignored until this call, so a connect that failed above leaves the worker
    // unable to start.
    m_speedWorker.Allow();
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CSWCAN::vDisconnect(bool bGoOnAfterDeviceError)
{
    // The worker is stopped first because its switch uses the connection. Stop waits for a running
    // switch, which takes m_configMutex and may take m_rxGate, so a caller that holds either one
    // would wait forever. m_bConnected goes by reference because it is read after the disconnect:
    // if the channel is still connected, requests are allowed again.
    return m_speedWorker.DisconnectStopped([&] { return CRxGatedChannel::vDisconnect(bGoOnAfterDeviceError); },
                                           m_bConnected);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSWCAN::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    STriggerMsg* pTrigger = nullptr;
    switch (ulIoctlID) {
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        // Answered here so that the repeat calls do not reach CCAN's ioctl.
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    case SWCAN_SET_NS_TRIGGER:
        pTrigger = &m_stNSTriggerMsg;
        break;
    case SWCAN_SET_HS_TRIGGER:
        pTrigger = &m_stHSTriggerMsg;
        break;
    default:
        return CCAN::vIoctl(ulIoctlID, pInput, pOutput);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return Returned(pszFunction, SetTrigger(pTrigger, static_cast<const PASSTHRU_MSG*>(pInput)));
}

uint32_t CSWCAN::SetTrigger(STriggerMsg* pTrigger, const PASSTHRU_MSG* pMsg)
{
    // A null message stores this zeroed trigger. Its length of 0 matches no frame in IsSameData,
    // so a null message clears the trigger.
    STriggerMsg stNew{};
    if (pMsg != nullptr) {
        if (pMsg->ulProtocolID != SWCAN_PS) {
            return ERR_MSG_PROTOCOL_ID;
        }
        // The copy below has no size or null check of its own and depends on this one to keep
        // ulDataSize within aucData.
        if (!IsMsgValid(pMsg, false)) {
            return ERR_INVALID_MSG;
        }
        stNew.stHeader = *pMsg;
        // The caller's buffer need not outlive the ioctl, so the pointer is dropped and the bytes
        // are kept in aucData.
        stNew.stHeader.pucDataBuffer = nullptr;
        std::memcpy(stNew.aucData, pMsg->pucDataBuffer, pMsg->ulDataSize);
    }
    // The callback compares with the triggers.
    std::lock_guard<std::mutex> gate(m_rxGate);
    *pTrigger = stNew;
    return STATUS_NOERROR;
}

// ---- Configuration ----------------------------------------------------------------------

const CSWCAN::SSWParamRow* CSWCAN::FindSWParam(uint32_t ulParameter)
{
    // GetConfig and SetConfig both work from this table, so a row added here serves reading and
    // writing alike. A null member stands for the loopback flag, which is kept in m_ucLoopback and
    // not in a uint32_t member.
    static const SSWParamRow kParams[] = {
        {CANRULES_PARAM_DATA_RATE, &CheckSWCANDataRate, &CSWCAN::m_ulBaudRate},
        {CANRULES_PARAM_LOOPBACK, &CheckSWCANFlag, nullptr},
        {SWCAN_PARAM_SPEED_MODE, &CheckSWCANFlag, &CSWCAN::m_ulSpeedMode},
        {SWCAN_PARAM_HS_DATA_RATE, &SWHSDataRateCheck, &CSWCAN::m_ulHSDataRate},
        {SWCAN_PARAM_NS_DATA_RATE, &SWNSDataRateCheck, &CSWCAN::m_ulNSDataRate},
    };
    for (const SSWParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CSWCAN::LoadParam(const SSWParamRow& stRow) const
{
    if (stRow.pulMember == nullptr) {
        return m_ucLoopback != 0 ? 1 : 0;
    }
    return this->*stRow.pulMember;
}

void CSWCAN::StoreParam(const SSWParamRow& stRow, uint32_t ulValue)
{
    if (stRow.pulMember == nullptr) {
        StoreLoopback(ulValue);
    } else {
        this->*stRow.pulMember = ulValue;
    }
}

uint32_t CSWCAN::GetConfig(SCONFIG_LIST* pList)
{
    std::lock_guard<std::mutex> config(m_configMutex);
    return ForEachConfig(pList, "SWCAN", [this](SCONFIG& stConfig) {
        const SSWParamRow* pRow = FindSWParam(stConfig.ulParameter);
        if (pRow == nullptr) {
            // The casts give the lambda's returns one type, which its deduced return type
            // requires.
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        stConfig.ulValue = LoadParam(*pRow);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CSWCAN::SetConfig(SCONFIG_LIST* pList)
{
    // The worker's switch enters here too, so it waits for an application call to finish, and the
    // other way round. The mutex is not recursive: nothing called below may enter GetConfig or
    // SetConfig again.
    std::lock_guard<std::mutex> config(m_configMutex);
    return ForEachConfig(pList, "SWCAN", [this](SCONFIG& stConfig) {
        const char* pszFunction = "vIoctl()";
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        const SSWParamRow* pRow = FindSWParam(stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        // The check's status is worked out first and passed in; the lambda keeps the value. For
        // speed mode 1, CheckSWCANFlag gives STATUS_NOERROR, and the lambda then sets
        // m_ulSpeedMode to 1 and calls IndicateSpeed(1).
        return SendAndKeep(pRow->pfnCheck(stConfig.ulValue), &stConfig, kFile, [this, pRow](uint32_t ulValue) {
            StoreParam(*pRow, ulValue);
            if (pRow->ulParameter == SWCAN_PARAM_SPEED_MODE) {
                IndicateSpeed(ulValue);
            }
        });
    });
}

void CSWCAN::IndicateSpeed(uint32_t ulSpeedMode)
{
    const bool bHighSpeed = ulSpeedMode != 0;
    // Setting the same mode again queues nothing. From the initial false, the modes 0, 1, 1, 0
    // give two indications, one for high and one for normal speed.
    if (bHighSpeed == m_bHighSpeed) {
        return;
    }
    m_bHighSpeed = bHighSpeed;
    PASSTHRU_MSG stIndication = MakeSpeedIndication(this, m_enProtocolID, bHighSpeed);
    // This takes m_rxGate, so the caller must not hold it. A closed gate drops the indication,
    // although m_bHighSpeed has already changed.
    OnSWCANRx(&stIndication, this);
}

uint32_t CSWCAN::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckSWCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

// ---- Receive ----------------------------------------------------------------------------

void CSWCAN::OnSWCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnSWCANRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CSWCAN*>(pChannel)->ReceiveFrame(pMsg);
}

void CSWCAN::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnSWCANRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || IsPinGuarded()) {
        return;
    }
    const uint32_t ulSpeedBits = SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX;
    // A speed indication carries no frame, so it gets no line in the data log.
    if ((pMsg->ulRxStatus & ulSpeedBits) == 0) {
        char szChannel[CANRULES_TEXT_SIZE];
        char szProtocol[CANRULES_TEXT_SIZE];
        char szId[CANRULES_TEXT_SIZE];
        char szData[CANRULES_TEXT_SIZE];
        const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, false, 0};
        // The text must be made before the protocol id is overwritten below: SWCAN_CH1 gives
        // "Channel 1", whereas SWCAN_PS would give the pins.
        FormatSWCANChannelText(pMsg->ulProtocolID, stPins, szChannel, szProtocol, CANRULES_TEXT_SIZE);
        FormatCANFrameText(*pMsg, szId, szData, CANRULES_TEXT_SIZE);
        const bool bTransmitted = (pMsg->ulRxStatus & (TX_MSG_TYPE | CANRULES_OTHER_CLIENT_ECHO)) != 0;
        WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                     pMsg->ulTimeStamp, szId, szData);
    }
    pMsg->ulProtocolID = SWCAN_PS;
    // Indications leave here, ahead of the width test, the triggers and the filters, so the
    // application's filters cannot hide a speed change.
    if ((pMsg->ulRxStatus & ulSpeedBits) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT,
                 (pMsg->ulRxStatus & SWCAN_CAN_NS_RX) != 0 ? "SWCAN_CAN_NS_RX" : "SWCAN_CAN_HS_RX");
        if (m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    // A frame with an identifier width that the connect flags do not accept is already in the data
    // log, but it can neither fire a trigger nor reach the application.
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    if ((pMsg->ulRxStatus & CANRULES_OTHER_CLIENT_ECHO) != 0) {
        // Another client's frame: neither ours to echo nor a received one.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Multi Client Tx CALLBACK");
        return;
    }
    // The triggers are tested before the echo and filter branches. A trigger frame that this
    // channel sent itself therefore counts, and so does a received one that the filters then
    // block.
    const bool bNSTrigger = IsSameData(*pMsg, m_stNSTriggerMsg.stHeader, m_stNSTriggerMsg.aucData);
    const bool bHSTrigger = IsSameData(*pMsg, m_stHSTriggerMsg.stHeader, m_stHSTriggerMsg.aucData);
    // A frame that equals both triggers asks for both speeds at once, so it requests neither. If
    // only the normal-speed trigger matches, bHSTrigger is false and normal speed is requested.
    if (bNSTrigger != bHSTrigger) {
        m_speedWorker.Request(bHSTrigger);
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Our own echo skips the filters; loopback alone decides whether the application sees it.
        if (m_ucLoopback != 0 && m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Without a filter object nothing received is queued. The null tests come first because the
    // later terms use the pointer.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false) &&
        m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

// ---- The speed-change worker --------------------------------------------------------------

void CSWCAN::SwitchSpeed(bool bHighSpeed)
{
    // Serialised with the application's configuration calls by SetConfig
    // itself; those never fail for it, as the API mutex would make them.
    SCONFIG stConfig = {SWCAN_PARAM_SPEED_MODE, bHighSpeed ? 1u : 0u};
    // The list lives on this stack, which is enough because SetConfig finishes with it before it
    // returns. Its status is dropped: the worker clears the request either way, so a failed switch
    // is not tried again until another request comes.
    SCONFIG_LIST stList = {1, &stConfig};
    (void)SetConfig(&stList);
}
