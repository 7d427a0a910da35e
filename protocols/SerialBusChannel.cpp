/*
 * Implements the traffic handling shared by the serial-bus channels: checks of messages to send,
 * reading of the rate and loopback values, and queueing of received messages. Writes and periodic
 * messages go to the gated base's logged operations, with CheckTxBatch and CheckPeriodicTx as the
 * hooks that can refuse them. A derived class supplies the protocol id and the validity rule, and
 * its receive callback uses the queue helpers while it holds m_rxGate.
 */
#include "protocols/SerialBusChannel.h"

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/SerialLineRules.h"

namespace {

const uint32_t kParamDataRate = 0x01;
const uint32_t kParamLoopback = 0x31;

}  // namespace

// The file and destructor names are kept as pointers and read again in the destructor, so they
// must outlive the channel; string literals do.
CSerialBusChannel::CSerialBusChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                                     const char* pszFile, const char* pszConstructor, const char* pszDestructor)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog), m_pszFile(pszFile), m_pszDestructor(pszDestructor)
{
    LogTrace(m_pszFile, pszConstructor, TRACE_COMMENT, "Start");
    // The destructor tests this flag, so a channel that was never connected goes without a
    // disconnect.
    m_bConnected = false;
    m_ucLoopback = 0;
    LogTrace(m_pszFile, pszConstructor, TRACE_COMMENT, "End");
}

CSerialBusChannel::~CSerialBusChannel()
{
    LogTrace(m_pszFile, m_pszDestructor, TRACE_COMMENT, "Start");
    if (m_bConnected) {
        // The physical disconnect; the class's own parts are gone already.
        LogTrace(m_pszFile, "vDisconnect()", TRACE_COMMENT, "Start");
        Returned("vDisconnect()", CRxGatedChannel::vDisconnect(false));
    }
    LogTrace(m_pszFile, m_pszDestructor, TRACE_COMMENT, "End");
}

uint32_t CSerialBusChannel::ReduceConnectFlags(uint32_t ulFlags)
{
    return ReduceSerialConnectFlags(ulFlags);
}

uint32_t CSerialBusChannel::GetRateOrLoopback(SCONFIG& stConfig) const
{
    // With m_ulBaudRate at 9600, an entry for 0x01 comes back with the value 9600. An unknown
    // parameter leaves ulValue untouched and writes no trace line.
    if (stConfig.ulParameter == kParamDataRate) {
        stConfig.ulValue = m_ulBaudRate;
    } else if (stConfig.ulParameter == kParamLoopback) {
        stConfig.ulValue = GetLoopback();
    } else {
        return ERR_NOT_SUPPORTED;
    }
    LogTrace(m_pszFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    return STATUS_NOERROR;
}

void CSerialBusChannel::LogSetConfigEntry(const char* pszFunction, const SCONFIG& stConfig) const
{
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
}

// ---- Traffic ----------------------------------------------------------------------------

uint32_t CSerialBusChannel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CSerialBusChannel::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- The checks of the traffic ----------------------------------------------------------

uint32_t CSerialBusChannel::TrafficPinGuard(const char* pszFunction) const
{
    (void)pszFunction;
    // IsPinGuarded is false unless a class overrides it, so by default traffic passes.
    return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CSerialBusChannel::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                                         bool bPhysicalForm)
{
    (void)bPhysicalForm;
    // The count is settled before the array is looked at: a null array with a wrong count answers
    // ERR_EXCEEDED_LIMIT, not ERR_NULL_PARAMETER.
    if (pulNumMsgs == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // A limit of 0 turns this test off. With a limit of 1, both a count of 0 and a count of 2 are
    // refused.
    if (MsgsPerWrite() != 0 && *pulNumMsgs != MsgsPerWrite()) {
        LogTrace(m_pszFile, pszFunction, TRACE_ERROR, "Number of msg not 1, returned 0x%02X", ERR_EXCEEDED_LIMIT);
        return ERR_EXCEEDED_LIMIT;
    }
    if (pMsgs == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The whole batch is checked before success is reported, so a bad third message also refuses
    // the two before it. A count of 0, where no limit applies, passes without entering the loop.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != MsgProtocolID()) {
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!IsMsgValid(&pMsgs[i])) {
            return ERR_INVALID_MSG;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CSerialBusChannel::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    (void)pszFunction;
    (void)bPhysicalForm;
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The id is compared first, so a message wrong in both ways answers ERR_MSG_PROTOCOL_ID.
    if (pMsg->ulProtocolID != MsgProtocolID()) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return IsMsgValid(pMsg) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// ---- Receive ----------------------------------------------------------------------------

void CSerialBusChannel::QueueLocked(const PASSTHRU_MSG* pMsg)
{
    if (m_pRxBuffer != nullptr) {
        // The length covers the used data and the record overhead, not the full data array of the
        // message.
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CSerialBusChannel::QueueEchoLocked(const char* pszSource, const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
    // The trace line above is written even with loopback off. An echo that is queued skips the
    // filters.
    if (m_ucLoopback != 0) {
        QueueLocked(pMsg);
    }
}

void CSerialBusChannel::QueueFilteredLocked(const PASSTHRU_MSG* pMsg, bool bValid)
{
    // The tests run left to right, so an invalid message never reaches the filter table. Without a
    // table nothing is queued: a channel receives no bus messages until it has filters.
    if (bValid && m_pFilterMsg != nullptr && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        QueueLocked(pMsg);
    }
}
