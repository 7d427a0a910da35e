/*
 * Runs a J1850 PWM client's channel on top of CJ1850Channel, adding the node address, the network
 * line and the functional-address ioctls. A setting enters through SetClassConfig, is checked,
 * sent to the adapter and stored once accepted; GetClassConfig answers from the stored copies. In
 * the other direction the device calls OnJ1850PWMRx, which passes the frame to the channel's
 * ReceiveFrame, and that hands it on as an echo or a received frame while m_rxGate is held.
 * m_iSetNODE_ADDRESScount lets one node address through until ResetClassValuesLocked clears it.
 */
#include "protocols/rp1210/J1850PWM.h"

#include <cstring>

#include "common/LogCall.h"

namespace {

const char kFile[] = "J1850PWM";
const char kRxSource[] = "CJ1850PWM";
const char kRxFunction[] = "OnJ1850PWMRx()";

const SJ1850ClassInfo kInfo = {
    J1850PWM, &J1850PwmLink, kFile, "J1850PWM", &CJ1850PWM::OnJ1850PWMRx, J1850RULES_PWM_MAX_MSG_SIZE};

}  // namespace

CJ1850PWM::CJ1850PWM(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CJ1850Channel(pDevice, pTraceLog, kInfo),
      m_ucNodeAddress(RP1210J1850PWM_DEFAULT_NODE_ADDRESS),
      m_ulNetworkLine(0),
      m_iSetNODE_ADDRESScount(0),
      m_aucFunctTable()
{
    LogTrace(kFile, "CJ1850PWM()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CJ1850PWM()", TRACE_COMMENT, "End");
}

CJ1850PWM::~CJ1850PWM()
{
    LogTrace(kFile, "~CJ1850PWM()", TRACE_COMMENT, "Start");
}

const SChannelClassRow& CJ1850PWM::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{J1850PWM, J1850PWM, 0}};
    static constexpr SChannelClassRow kRow = {"CJ1850PWM", false, kIDs, 1, &CreateChannel<CJ1850PWM>};
    return kRow;
}

bool CJ1850PWM::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ1850PwmMsgRxSize(pMsg->ulDataSize);
}

void CJ1850PWM::ResetClassValuesLocked()
{
    // Back at zero, SetNodeAddressEntry sends the next NODE_ADDRESS to the adapter again instead
    // of ignoring it.
    m_iSetNODE_ADDRESScount = 0;
}

// ---- Configuration ------------------------------------------------------------------

bool CJ1850PWM::GetClassConfig(SCONFIG& stConfig, uint32_t* pulResult)
{
    // A return of false means the parameter is not one of this class's, and *pulResult is then
    // left unwritten. With true, the outcome is in *pulResult.
    switch (stConfig.ulParameter) {
    case J1850RULES_PARAM_NODE_ADDRESS:
        stConfig.ulValue = m_ucNodeAddress;
        break;
    case J1850RULES_PARAM_NETWORK_LINE:
        stConfig.ulValue = m_ulNetworkLine;
        break;
    default:
        return false;
    }
    *pulResult = STATUS_NOERROR;
    return true;
}

bool CJ1850PWM::SetClassConfig(SCONFIG& stConfig, uint32_t* pulResult)
{
    switch (stConfig.ulParameter) {
    case J1850RULES_PARAM_NODE_ADDRESS:
        *pulResult = SetNodeAddressEntry(stConfig);
        return true;
    case J1850RULES_PARAM_NETWORK_LINE: {
        uint32_t ulResult = CheckJ1850NetworkLine(stConfig.ulValue);
        // The order is check, send, keep. A value that fails the check never reaches the adapter,
        // and one the adapter refuses leaves m_ulNetworkLine as it was.
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        if (ulResult == STATUS_NOERROR) {
            ulResult = SetNetworkLine(stConfig.ulValue);
        }
        *pulResult = ulResult;
        return true;
    }
    default:
        return false;
    }
}

uint32_t CJ1850PWM::SetNodeAddressEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "SetConfig()";
    // The range check precedes the repeat test, so an invalid address is reported as an error even
    // when a valid one would be ignored.
    const uint32_t ulCheck = CheckJ1850NodeAddress(stConfig.ulValue);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    // For example, 0x10 on a fresh connection is sent and stored and the count becomes 1. A
    // following 0x20 returns STATUS_NOERROR without being sent, and m_ucNodeAddress stays 0x10.
    if (m_iSetNODE_ADDRESScount > 0) {
        // The adapter keeps the first address of a connection: a later one
        // is ignored, and the one in force stays what GET_CONFIG tells.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, " been here before, ignore  set NODE_ADDRESS");
        return STATUS_NOERROR;
    }
    const uint32_t ulResult = SendConfig(&stConfig);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // Counted only after the adapter accepted the entry, so a failed send leaves the count at zero
    // and the client can try again.
    ++m_iSetNODE_ADDRESScount;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "m_iSetNODE_ADDRESScount = %i", m_iSetNODE_ADDRESScount);
    return SetNodeAddress(stConfig.ulValue);
}

uint32_t CJ1850PWM::SetNodeAddress(uint32_t ulValue)
{
    const uint32_t ulResult = CheckJ1850NodeAddress(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ucNodeAddress = static_cast<uint8_t>(ulValue);
    }
    return ulResult;
}

uint32_t CJ1850PWM::SetNetworkLine(uint32_t ulValue)
{
    const uint32_t ulResult = CheckJ1850NetworkLine(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulNetworkLine = ulValue;
    }
    return ulResult;
}

// ---- The functional-address table ----------------------------------------------------

bool CJ1850PWM::RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult)
{
    (void)pOutput;
    return RunJ1850FunctTableIoctl(*this, ulIoctlID, pInput, pulResult);
}

uint32_t CJ1850PWM::ClearFunctMsgLookupTable()
{
    std::memset(m_aucFunctTable, 0, sizeof(m_aucFunctTable));
    return DeviceIoctl(CLEAR_FUNCT_MSG_LOOKUP_TABLE, m_aucFunctTable, nullptr);
}

uint32_t CJ1850PWM::AddToFunctMsgLookupTable(SBYTE_ARRAY* pAddresses)
{
    if (pAddresses == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return DeviceIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, pAddresses, nullptr);
}

uint32_t CJ1850PWM::DeleteFromFunctMsgLookupTable(SBYTE_ARRAY* pAddresses)
{
    if (pAddresses == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return DeviceIoctl(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, pAddresses, nullptr);
}

// ---- Receive ------------------------------------------------------------------------

void CJ1850PWM::OnJ1850PWMRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1850PWM*>(pChannel)->ReceiveFrame(pMsg);
}

void CJ1850PWM::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    // Held until the frame is handed on, because the gate test and both Take...Locked calls have
    // to run under the same lock.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!IsReceivingLocked()) {
        return;
    }
    // Echoes of sent frames leave here, so the trace line and TakeFrameLocked below see received
    // frames only.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        TakeEchoLocked(pMsg);
        return;
    }
    LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "Rx CALLBACK");
    TakeFrameLocked(pMsg);
}
