/*
 * Runs the connect, write, periodic, filter, ioctl and receive steps common to the J1850 channels
 * and leaves message rules and parameter tables to virtual methods of the derived class. A connect
 * checks pins and rate against the link, connects through the base, then stores its values and
 * opens the receive gate under one lock. Outgoing messages pass a check hook before the gated base
 * class sends them. On the receive side the derived callback already holds m_rxGate when it calls
 * the Locked methods, which sort echoes from bus traffic and write to the ring.
 */
#include "protocols/J1850Channel.h"

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "j2534/LastError.h"

// The source text is kept as a pointer and the link as a reference, so both must outlive the
// channel. Loopback starts at 0, so echoes are dropped until a parameter store turns it on.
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
    // Pins are tested before the rate, so a request with both wrong gets ERR_PIN_INVALID.
    if (!IsJ1850ConnectPins(m_stLink, stResource.ulConnector, stResource.ulNumOfResources,
                            stResource.pulResourceListPtr)) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (!IsJ1850Rate(m_stLink, ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // The caller's protocol id, callback and owner are replaced by the class's own. Passing this
    // as the owner is what lets the class's static callback cast the channel pointer back to its
    // own type.
    const uint32_t ulResult =
        CProtocolBase::vConnect(m_ulClassProtocolID, ulFlags, ulBaudRate, stResource, m_pfnRxCallback, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // Kept only once the connection stands, so that a refused connect
    // changes nothing.
    {
        // The rate and the class's values are set before the gate opens, all under one lock, so
        // the receive thread cannot find the gate open with old values behind it.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        KeepConnectValuesLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// Takes the lock itself, so it must not be called by code that already holds m_rxGate; such code
// uses LoadDataRateLocked.
uint32_t CJ1850Channel::GetDataRate()
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    return m_ulBaudRate;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CJ1850Channel::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                                     bool bPhysicalForm)
{
    (void)pszFunction;
    // The first bad message decides the result: if the second of three has a foreign id, the third
    // is not looked at. A null array or count skips the loop and gives STATUS_NOERROR, so this
    // check does not report null arguments.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_enProtocolID) {
            return ERR_MSG_PROTOCOL_ID;
        }
        // The id was tested first, so a message with both a foreign id and bad content reports the
        // id. Nonzero TxFlags are refused only in the interface's form.
        if (!IsMsgValid(&pMsgs[i]) || (!bPhysicalForm && pMsgs[i].ulTxFlags != 0)) {
            return ERR_INVALID_MSG;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CJ1850Channel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CJ1850Channel::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    (void)pszFunction;
    (void)bPhysicalForm;
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != m_enProtocolID) {
        return ERR_MSG_PROTOCOL_ID;
    }
    // TxFlags must be 0 in both forms here, because bPhysicalForm is ignored. A flagged message
    // that the physical write accepts is therefore still refused as a periodic one.
    return IsMsgValid(pMsg) && pMsg->ulTxFlags == 0 ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CJ1850Channel::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- Filters ----------------------------------------------------------------------------

bool CJ1850Channel::IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const
{
    // Mask and pattern must each pass on their own; whether their sizes agree with each other is
    // not compared here.
    return stMask.ulTxFlags == 0 && stPattern.ulTxFlags == 0 && IsFilterMsgSize(stMask.ulDataSize) &&
           IsFilterMsgSize(stPattern.ulDataSize);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1850Channel::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    uint32_t ulResult = STATUS_NOERROR;
    // The order matters: configuration first, then the clear ioctls, then the class's own.
    // RunClassIoctl is asked only when RunClearIoctl did not take the id, and ERR_NOT_SUPPORTED is
    // the answer when neither did.
    if (ulIoctlID == SET_CONFIG) {
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (ulIoctlID == GET_CONFIG) {
        // The list comes in through pInput for a read too; the values are written back into its
        // entries and pOutput stays unused.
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
    // The casts make the arguments match %lu on platforms where uint32_t is not unsigned long.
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
    // Without a receive ring the message is dropped silently. Otherwise the record length is the
    // data bytes plus the fixed overhead, so 10 data bytes take 10 + CIRC_BUFFER_RECORD_OVERHEAD.
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

// The result tells whether the message was an echo, not whether it was queued. With loopback off
// it is still true, so the caller stops and the echo never reaches the filters.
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
    // A channel without a filter table queues no bus traffic at all. bValid is tested before the
    // filter call, so the filters see only messages of a valid size.
    if (m_pFilterMsg != nullptr && bValid && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        QueueLocked(pMsg);
    }
}
