/*
 * Runs a J1850 VPW channel on top of CJ1850Channel. A two-row table ties a parameter to its check,
 * store and load, and both the configuration lists and the direct setters go through it, so a
 * value meets the same check either way. Received messages enter through the static callback,
 * which casts to the channel and hands over to ReceiveMsg. There, under m_rxGate, breaks, echoes
 * and ordinary messages part ways in that order.
 */
#include "protocols/J1850VPW.h"

#include "common/LogCall.h"
#include "common/TraceLogFile.h"

namespace {

const char kSource[] = "J1850VPW";
// The receive callback's trace lines.
const char kRxSource[] = "J1850";
const char kRxFunction[] = "OnJ1850VPWRxMessage()";

// The table's check column takes a bare value, so the VPW link is bound here. 9600 lies within the
// range but is not one of the link's rates, which gives ERR_NOT_SUPPORTED.
uint32_t CheckVpwDataRate(uint32_t ulValue)
{
    return CheckJ1850DataRate(J1850VpwLink(), ulValue);
}

}  // namespace

const SJ1850ParamRow<CJ1850VPW> CJ1850VPW::s_aParams[2] = {
    {J1850RULES_PARAM_DATA_RATE, &CheckVpwDataRate, &CJ1850VPW::StoreDataRateLocked, &CJ1850VPW::LoadDataRateLocked},
    {J1850RULES_PARAM_LOOPBACK, &CheckJ1850Loopback, &CJ1850VPW::StoreLoopbackLocked, &CJ1850VPW::LoadLoopbackLocked},
};

CJ1850VPW::CJ1850VPW(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CJ1850Channel(pDevice, pTraceLog, kSource, J1850VPW, J1850VpwLink(), &OnJ1850VPWRxMessage)
{
    LogTrace(kSource, "CJ1850VPW()", TRACE_COMMENT, "Start");
    LogTrace(kSource, "CJ1850VPW()", TRACE_COMMENT, "End");
}

CJ1850VPW::~CJ1850VPW()
{
    LogTrace(kSource, "~CJ1850VPW()", TRACE_COMMENT, "Start");
    // Disconnects while the CJ1850VPW part of the object still exists, because the receive
    // callback casts the channel to this class.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kSource, "~CJ1850VPW()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CJ1850VPW::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{J1850VPW, J1850VPW, 1}};
    static constexpr SChannelClassRow kRow = {"CJ1850VPW", false, kIDs, 1, &CreateChannel<CJ1850VPW>};
    return kRow;
}

bool CJ1850VPW::IsMsgValid(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    if (!IsJ1850VpwMsgSize(pMsg->ulDataSize)) {
        LogTrace(kSource, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail ulDataSize=%u", pMsg->ulDataSize);
        return false;
    }
    return true;
}

// ---- Configuration and ioctls ----------------------------------------------------------

uint32_t CJ1850VPW::GetConfig(SCONFIG_LIST* pList)
{
    return GetConfigRows(this, s_aParams, pList);
}

uint32_t CJ1850VPW::SetConfig(SCONFIG_LIST* pList)
{
    return SetConfigRows(this, s_aParams, pList);
}

uint32_t CJ1850VPW::SetDataRate(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_DATA_RATE, ulValue);
}

uint32_t CJ1850VPW::SetLoopback(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_LOOPBACK, ulValue);
}

bool CJ1850VPW::RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult)
{
    (void)pOutput;
    // True tells the caller that *pulResult holds the answer; false leaves it untouched.
    // J1850RULES_IOCTL_VENDOR_10001 succeeds without a call to the device.
    switch (ulIoctlID) {
    case J1850RULES_IOCTL_VENDOR_10000:
        *pulResult = DeviceIoctl(ulIoctlID, pInput, nullptr);
        return true;
    case J1850RULES_IOCTL_VENDOR_10001:
        *pulResult = STATUS_NOERROR;
        return true;
    default:
        return false;
    }
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1850VPW::OnJ1850VPWRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1850VPW*>(pChannel)->ReceiveMsg(pMsg);
}

void CJ1850VPW::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    // Tested first, so a break is queued without the echo, size and filter steps. A channel
    // running at 41600 holds 10416 afterwards.
    if ((pMsg->ulRxStatus & RX_BREAK) != 0) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "Rx Break CALLBACK");
        QueueLocked(pMsg);
        // After a break the bus is back at normal speed.
        m_ulBaudRate = J1850RULES_VPW_BREAK_RATE;
        return;
    }
    if (TakeEchoLocked(pMsg, kRxSource, kRxFunction)) {
        return;
    }
    if (m_pTraceLog != nullptr && m_pTraceLog->IsOpen()) {
        TraceJ1850VpwRx(kRxSource, kRxFunction, *pMsg);
    }
    // The outcome of the size check travels with the message: 0 or 4129 bytes give false here.
    QueueFilteredLocked(pMsg, IsMsgValid(pMsg));
}
