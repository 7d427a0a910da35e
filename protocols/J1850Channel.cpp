#include "protocols/J1850Channel.h"

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "j2534/LastError.h"

CJ1850Channel::CJ1850Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const char* pszSource,
                             uint32_t ulProtocolID, const SJ1850Link& stLink, PROTOCOL_RX_CALLBACK pfnRxCallback)
    : CRxGatedChannel(pDevice, pTraceLog, nullptr),
      m_pszSource(pszSource),
      m_ulClassProtocolID(ulProtocolID),
      m_stLink(stLink),
      m_pfnRxCallback(pfnRxCallback)
{
    m_bConnected = false;
    m_ucLoopback = 0;
}

uint32_t CJ1850Channel::Returned(const char* pszFunction, uint32_t ulStatus) const
{
    LogTrace(m_pszSource, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X",
             ulStatus);
    return ulStatus;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CJ1850Channel::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                 RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner,
                                 void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    if (!IsJ1850ConnectPins(m_stLink, stResource.ulConnector, stResource.ulNumOfResources,
                            stResource.pulResourceListPtr)) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (!IsJ1850Rate(m_stLink, ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    const uint32_t ulResult =
        CProtocolBase::vConnect(m_ulClassProtocolID, ulFlags, ulBaudRate, stResource, m_pfnRxCallback, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // Kept only once the connection stands, so that a refused connect
    // changes nothing.
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        KeepConnectValuesLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1850Channel::vDisconnect()
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, vDisconnect(false));
}

uint32_t CJ1850Channel::GetDataRate()
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    return m_ulBaudRate;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CJ1850Channel::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

uint32_t CJ1850Channel::CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs, bool bTxFlagsTest)
{
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_enProtocolID) {
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!IsMsgValid(&pMsgs[i]) || (bTxFlagsTest && pMsgs[i].ulTxFlags != 0)) {
            return ERR_INVALID_MSG;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CJ1850Channel::WriteChecked(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, bool bTxFlagsTest)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckWriteMsgs(pMsgs, pulNumMsgs, bTxFlagsTest);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, 0);
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CJ1850Channel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID)
{
    (void)ulChannelID;
    return WriteChecked(pMsgs, pulNumMsgs, ulTimeout, true);
}

uint32_t CJ1850Channel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteChecked(pMsgs, pulNumMsgs, ulTimeout, false);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CJ1850Channel::CheckPeriodicMsg(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != m_enProtocolID) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return IsMsgValid(pMsg) && pMsg->ulTxFlags == 0 ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CJ1850Channel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                          uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    }
    return Returned(pszFunction, ulResult);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CJ1850Channel::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CJ1850Channel::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CJ1850Channel::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CJ1850Channel::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulPatternResult = CheckFilterPattern(*pPattern);
    if (ulPatternResult != STATUS_NOERROR) {
        return ulPatternResult;
    }
    if (pMask->ulProtocolID != m_enProtocolID || pPattern->ulProtocolID != m_enProtocolID) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        SetLastErrorText("%s : Invalid FilterType value", m_pszSource);
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    if (pMask->ulTxFlags != 0 || pPattern->ulTxFlags != 0 || !IsFilterMsgSize(pMask->ulDataSize) ||
        !IsFilterMsgSize(pPattern->ulDataSize)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    CreateFilterIfAbsent();
    return Returned(pszFunction,
                    CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CJ1850Channel::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1850Channel::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    uint32_t ulResult = STATUS_NOERROR;
    if (ulIoctlID == SET_CONFIG) {
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (ulIoctlID == GET_CONFIG) {
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (!RunClearIoctl(ulIoctlID, &ulResult) && !RunClassIoctl(ulIoctlID, pInput, pOutput, &ulResult)) {
        ulResult = ERR_NOT_SUPPORTED;
    }
    Returned(pszFunction, ulResult);
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

// ---- Configuration ----------------------------------------------------------------------

void CJ1850Channel::LogSetConfigEntry(const SCONFIG& stConfig) const
{
    LogTrace(m_pszSource, "vIoctl()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(m_pszSource, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
}

void CJ1850Channel::LogGetConfigEntry(const SCONFIG& stConfig) const
{
    LogTrace(m_pszSource, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
}

// ---- Receiving ----------------------------------------------------------------------------

void CJ1850Channel::QueueLocked(PASSTHRU_MSG* pMsg)
{
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

bool CJ1850Channel::TakeEchoLocked(PASSTHRU_MSG* pMsg, const char* pszSource, const char* pszFunction)
{
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) == 0) {
        return false;
    }
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
    if (m_ucLoopback != 0) {
        QueueLocked(pMsg);
    }
    return true;
}

void CJ1850Channel::QueueFilteredLocked(PASSTHRU_MSG* pMsg, bool bValid)
{
    if (m_pFilterMsg != nullptr && bValid && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        QueueLocked(pMsg);
    }
}
