/*
 * Binds the shared J1850 channel steps to the PWM link by supplying its parameter table, message
 * checks, functional-address ioctls and receive callback. Configuration requests and the direct
 * setters look up the same table rows, so both apply the same checks and store methods. Received
 * messages enter through a static callback, which hands them to the channel object; there they
 * pass the gate, the echo test, the size check and the filters in that order. The node address,
 * network line and other stored parameters are changed under m_rxGate.
 */
#include "protocols/J1850PWM.h"

#include "common/LogCall.h"

namespace {

const char kSource[] = "J1850PWM";
// The receive callback's trace lines.
const char kRxSource[] = "CJ1850PWM";
const char kRxFunction[] = "OnJ1850PWMRx()";

// A table row's check takes only the value, so this wrapper supplies the PWM link that the shared
// check also needs.
uint32_t CheckPwmDataRate(uint32_t ulValue)
{
    return CheckJ1850DataRate(J1850PwmLink(), ulValue);
}

}  // namespace

// Each row ties a parameter to its check, store and load. A parameter without a row is answered
// with ERR_NOT_SUPPORTED on reading and on writing.
const SJ1850ParamRow<CJ1850PWM> CJ1850PWM::s_aParams[4] = {
    {J1850RULES_PARAM_DATA_RATE, &CheckPwmDataRate, &CJ1850PWM::StoreDataRateLocked, &CJ1850PWM::LoadDataRateLocked},
    {J1850RULES_PARAM_NODE_ADDRESS, &CheckJ1850NodeAddress, &CJ1850PWM::StoreNodeAddressLocked,
     &CJ1850PWM::LoadNodeAddressLocked},
    {J1850RULES_PARAM_NETWORK_LINE, &CheckJ1850NetworkLine, &CJ1850PWM::StoreNetworkLineLocked,
     &CJ1850PWM::LoadNetworkLineLocked},
    {J1850RULES_PARAM_LOOPBACK, &CheckJ1850Loopback, &CJ1850PWM::StoreLoopbackLocked, &CJ1850PWM::LoadLoopbackLocked},
};

CJ1850PWM::CJ1850PWM(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CJ1850Channel(pDevice, pTraceLog, kSource, J1850PWM, J1850PwmLink(), &OnJ1850PWMRx),
      m_ucNodeAddress(J1850RULES_PWM_DEFAULT_NODE_ADDRESS),
      m_ulNetworkLine(0),
      m_iSetNODE_ADDRESScount(0)
{
    LogTrace(kSource, "CJ1850PWM()", TRACE_COMMENT, "Start");
    LogTrace(kSource, "CJ1850PWM()", TRACE_COMMENT, "End");
}

// The disconnect happens here, while the PWM members still exist; in a base destructor this part
// of the object would already be gone.
CJ1850PWM::~CJ1850PWM()
{
    LogTrace(kSource, "~CJ1850PWM()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kSource, "~CJ1850PWM()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CJ1850PWM::ClassRow()
{
    // Both tables are static because the row holds a pointer to kIDs and callers keep a reference
    // to the row. The range starts and ends at the same id, so it covers J1850PWM alone.
    static constexpr SChannelProtocolRange kIDs[] = {{J1850PWM, J1850PWM, 1}};
    static constexpr SChannelClassRow kRow = {"CJ1850PWM", false, kIDs, 1, &CreateChannel<CJ1850PWM>};
    return kRow;
}

// Called by vConnect under m_rxGate before the gate opens. Only the counter restarts; the node
// address and network line keep their values.
void CJ1850PWM::KeepConnectValuesLocked()
{
    m_iSetNODE_ADDRESScount = 0;
}

// ---- Message checks ----------------------------------------------------------------------

bool CJ1850PWM::IsMsgValid(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    // Size and source byte are judged together, which is why the trace shows both. With node
    // address 0x10, a message whose source byte is 0x20 is refused even if its size is right.
    if (!IsJ1850PwmMsg(*pMsg, m_ucNodeAddress)) {
        LogTrace(kSource, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail ulDataSize=%u node address 0x%02X",
                 pMsg->ulDataSize, m_ucNodeAddress);
        return false;
    }
    return true;
}

// Only the size is checked, since received messages come from other nodes and carry their source
// addresses.
bool CJ1850PWM::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    return pMsg != nullptr && IsJ1850PwmMsgRxSize(pMsg->ulDataSize);
}

// Stricter than IsFilterMsgSize: a pattern also has a smallest size, and a failure is reported as
// a message error.
uint32_t CJ1850PWM::CheckFilterPattern(const PASSTHRU_MSG& stPattern) const
{
    return IsJ1850PwmFilterSize(stPattern.ulDataSize) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// Only the upper limit applies, so an empty or short mask passes this check.
bool CJ1850PWM::IsFilterMsgSize(uint32_t ulDataSize) const
{
    return ulDataSize <= J1850RULES_PWM_MAX_MSG_SIZE;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1850PWM::GetConfig(SCONFIG_LIST* pList)
{
    return GetConfigRows(this, s_aParams, pList);
}

uint32_t CJ1850PWM::SetConfig(SCONFIG_LIST* pList)
{
    // Entries sent this way go to the adapter before they are stored, unlike those of the setters
    // below.
    return SetConfigRows(this, s_aParams, pList);
}

void CJ1850PWM::StoreNodeAddressLocked(uint32_t ulValue)
{
    // The check lets only one byte through.
    m_ucNodeAddress = static_cast<uint8_t>(ulValue);
    // The counter rises on both ways in, SET_CONFIG and SetNodeAddress, because both store through
    // this method. Both already hold m_rxGate, so it must not be locked again here.
    ++m_iSetNODE_ADDRESScount;
    LogTrace(kSource, "vIoctl()", TRACE_COMMENT, "m_iSetNODE_ADDRESScount = %i", m_iSetNODE_ADDRESScount);
}

uint32_t CJ1850PWM::SetDataRate(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_DATA_RATE, ulValue);
}

// Takes m_rxGate inside SetParamRow, so a caller must not hold it. A refused value leaves the old
// address and the counter as they were.
uint32_t CJ1850PWM::SetNodeAddress(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_NODE_ADDRESS, ulValue);
}

uint32_t CJ1850PWM::SetNetworkLine(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_NETWORK_LINE, ulValue);
}

uint32_t CJ1850PWM::SetLoopback(uint32_t ulValue)
{
    return SetParamRow(this, s_aParams, J1850RULES_PARAM_LOOPBACK, ulValue);
}

// ---- The functional-address table ---------------------------------------------------------

uint32_t CJ1850PWM::ClearFunctMsgLookupTable()
{
    return DeviceIoctl(CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr);
}

uint32_t CJ1850PWM::SendAddresses(uint32_t ulIoctlID, SBYTE_ARRAY* pAddresses)
{
    // An empty list may have a null byte pointer; a null pointer with a nonzero count is refused
    // before the device sees it.
    if (pAddresses == nullptr || (pAddresses->ulNumOfBytes != 0 && pAddresses->pucBytePtr == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    // DeviceIoctl goes straight to the base class. Calling this channel's own vIoctl would lead
    // back into RunClassIoctl instead of to the device.
    return DeviceIoctl(ulIoctlID, pAddresses, nullptr);
}

uint32_t CJ1850PWM::AddToFunctMsgLookupTable(SBYTE_ARRAY* pAddresses)
{
    return SendAddresses(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, pAddresses);
}

uint32_t CJ1850PWM::DeleteFromFunctMsgLookupTable(SBYTE_ARRAY* pAddresses)
{
    return SendAddresses(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, pAddresses);
}

bool CJ1850PWM::RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult)
{
    (void)pOutput;
    // The helper does not get pOutput, so the table ioctls return only a result code.
    return RunJ1850FunctTableIoctl(*this, ulIoctlID, pInput, pulResult);
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1850PWM::OnJ1850PWMRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // A plain static function fits the callback type; the channel pointer supplies the object.
    // Both pointers are tested before the cast and the call.
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1850PWM*>(pChannel)->ReceiveMsg(pMsg);
}

void CJ1850PWM::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    // The gate is tested first, so while it is closed even an echo is dropped without being
    // queued. An echo ends here whether or not loopback stored it.
    if (!m_bRxGateOpen || TakeEchoLocked(pMsg, kRxSource, kRxFunction)) {
        return;
    }
    LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "Rx CALLBACK");
    // A message of the wrong size is traced like the others but is not queued, as the validity
    // flag stops it before the filters.
    QueueFilteredLocked(pMsg, IsMsgValidRx(pMsg));
}
