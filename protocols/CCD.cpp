/*
 * Runs a channel of the CCD serial bus: it checks the rate, registers its own receive callback,
 * and answers ioctls and configuration entries. A received message goes from OnCCDRx to
 * ReceiveMsg, which queues it only while the receive gate is open; vConnect opens that gate after
 * a successful connect. The gate's state is guarded by m_rxGate. Rate and size limits come from
 * the CCD rule functions.
 */
#include "protocols/CCD.h"

#include "common/LogCall.h"
#include "protocols/CCDRules.h"

namespace {

const char kFile[] = "CCD";

}  // namespace

// The protocol id starts as CCD, so MsgProtocolID already answers with it before a connect.
CCCD::CCCD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialBusChannel(pDevice, pTraceLog, nullptr, kFile, "CCCD()", "~CCCD()"), m_ulProtocolID(CCD)
{
}

const SChannelClassRow& CCCD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{CCD, CCD, 1}};
    static constexpr SChannelClassRow kRow = {"CCCD", false, kIDs, 1, &CreateChannel<CCCD>};
    return kRow;
}

bool CCCD::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    // The null test must stay first, since the size is read through the pointer. Only the size is
    // judged, not the protocol id or the content.
    return pMsg != nullptr && IsCCDMsgSizeValid(pMsg->ulDataSize);
}

// ---- Connect ----------------------------------------------------------------------------

uint32_t CCCD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                        PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)pfnRxCallback;
    (void)pOwner;
    // Any other protocol id skips the rate check, leaves the stored rate and id alone and is still
    // passed to the base.
    if (ulProtocolID == CCD && !IsCCDRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (ulProtocolID == CCD) {
        // Stored before the device has answered, so both values remain even when the connect
        // fails.
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
    }
    // The device answers ERR_NOT_SUPPORTED: the adapter has no CCD server.
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, &OnCCDRx, this, pvDescriptor);
    // The base was given this object as owner in place of the caller's pOwner, which is what the
    // cast in OnCCDRx relies on. The gate opens only on success; until then ReceiveMsg drops what
    // arrives.
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        OpenRxGateLocked();
    }
    return Returned(pszFunction, ulResult);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CCCD::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    (void)pOutput;
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the id was handled there and ulResult holds its outcome, so the switch is
    // not reached.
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
    case CCD_IOCTL_VENDOR_10000:
        // The qualified name calls the base's version directly; a plain call would come back to
        // this override and recurse.
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, nullptr);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
        break;
    // Succeeds without any action, because ulResult still holds STATUS_NOERROR.
    case CCD_IOCTL_VENDOR_10001:
        break;
    default:  // the repeat-message ioctls among them
        ulResult = ERR_NOT_SUPPORTED;
        break;
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CCCD::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return GetRateOrLoopback(stConfig); });
}

uint32_t CCCD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CCCD::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "SetConfig()";
    LogSetConfigEntry(pszFunction, stConfig);
    // Remains the answer for a parameter that matches no case.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (stConfig.ulParameter) {
    case CCD_PARAM_DATA_RATE:
        // The verdict of the rate check goes in with the entry. The callback stores the rate, so
        // m_ulBaudRate is not touched by the check itself.
        ulResult = SendAndKeep(CheckCCDDataRate(stConfig.ulValue), &stConfig, pszFunction,
                               [this](uint32_t ulValue) { m_ulBaudRate = ulValue; });
        break;
    case CCD_PARAM_LOOPBACK:
        // Kept in the channel; the adapter echoes every transmission.
        ulResult = stConfig.ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
        if (ulResult == STATUS_NOERROR) {
            StoreLoopback(stConfig.ulValue);
        }
        break;
    default:
        break;
    }
    return ulResult;
}

// ---- Receive ----------------------------------------------------------------------------

void CCCD::OnCCDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pOwner)
{
    if (pOwner == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnCCDRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CCCD*>(pOwner)->ReceiveMsg(pMsg);
}

void CCCD::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCCDRx()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "CALLBACK");
    // Held to the end of the method, as the gate flag and the Locked queue methods need it.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    // Echoes of transmissions leave here, before the size check that received messages get.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        QueueEchoLocked(kFile, pszFunction, pMsg);
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // An invalid message is not dropped at this point; the verdict is passed on with it.
    QueueFilteredLocked(pMsg, IsMsgValid(pMsg));
}
