/*
 * Runs an Ethernet transport channel whose ids, size limits and log names come from a rules record
 * given to the constructor. Messages relayed by the device enter through the static receive
 * callback, which sorts transmit echoes from received data and queues them in the receive ring
 * that reads draw on. Writes are checked here and then handed to QueueWriteMsgs. Under TCP rules a
 * byte count follows the ring: Queue raises it, the three-argument vReadMsgs lowers it, vConnect
 * and CLEAR_RX_QUEUE zero it, and GET_CONFIG reports it.
 */
#include "protocols/EthernetTransport.h"

#include "common/CircBuffer.h"
#include "common/LogCall.h"
#include "common/LogicalChannelList.h"
#include "j2534/LastError.h"

// Keeps a reference to the rules, not a copy, so the record must outlive the channel.
CEthernetTransport::CEthernetTransport(const STRANSPORT_RULES& rules, CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                                       CDataLogFile* pDataLog)
    : CEthernetChannel(rules.pszSource, rules.ulMsgProtocolID, pDevice, pTraceLog, pDataLog), m_rules(rules)
{
}

// Both size limits are inclusive, and a single set bit in ulTxFlags rejects the message. The null
// test comes first because the other tests read through the pointer.
bool CEthernetTransport::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && pMsg->ulDataSize >= m_rules.ulTxMin && pMsg->ulDataSize <= m_rules.ulTxMax &&
           pMsg->ulTxFlags == 0;
}

// The caller's callback and owner are ignored: OnTransportRx is registered instead, so received
// data ends up in the ring. Whether the id is one of the two in the rules is passed on as bOwnId,
// and LogicalConnect settles the result.
uint32_t CEthernetTransport::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                      RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK, CProtocolBase*,
                                      void* pvDescriptor)
{
    const bool bOwnId = ulProtocolID == m_rules.aulConnectIds[0] || ulProtocolID == m_rules.aulConnectIds[1];
    // Cleared before connecting, so bytes that arrive once the link is up are not wiped from the
    // count.
    m_ulBytesWaiting = 0;
    return LogicalConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, &OnTransportRx, pvDescriptor, bOwnId,
                          m_rules.ulMsgProtocolID);
}

// Static because it is passed as a plain function pointer; the channel comes back as pOwner, which
// must really be a CEthernetTransport for the cast to hold.
void CEthernetTransport::OnTransportRx(PASSTHRU_MSG* pMsg, CProtocolBase* pOwner)
{
    auto* pChannel = static_cast<CEthernetTransport*>(pOwner);
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace("CEthernetTransport", "OnTransportRx()", TRACE_ERROR, "NULL pointer");
        return;
    }
    const STRANSPORT_RULES& rules = pChannel->m_rules;
    // Bit 0 marks the echo of a message this side sent. It is queued only with loopback on, and
    // the receive size limits are not applied to it.
    if ((pMsg->ulRxStatus & 1u) != 0) {
        LogTrace(rules.pszCallbackSource, rules.pszCallbackFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (pChannel->m_ucLoopback != 0) {
            // An index equal to the data size tells the reader that the message has no extra data.
            pMsg->ulExtraDataIndex = pMsg->ulDataSize;
            pChannel->Queue(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    LogTrace(rules.pszCallbackSource, rules.pszCallbackFunction, TRACE_COMMENT, "Rx CALLBACK");
    // A message outside the receive range is dropped without an error; the log line above is its
    // only trace.
    if (pMsg->ulDataSize >= rules.ulRxMin && pMsg->ulDataSize <= rules.ulRxMax) {
        pChannel->Queue(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CEthernetTransport::Queue(PASSTHRU_MSG* pMsg, uint32_t ulLength)
{
    // The count grows only after the ring has taken the message, and by the data alone: 100 data
    // bytes add 100, although the record written is longer by CIRC_BUFFER_RECORD_OVERHEAD. UDP
    // messages are written too but not counted.
    if (m_pRxBuffer != nullptr && m_pRxBuffer->Write(pMsg, ulLength) && m_rules.bTcp) {
        m_ulBytesWaiting += pMsg->ulDataSize;
    }
}

uint32_t CEthernetTransport::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    Enter(pszFunction);
    const uint32_t ulGuard = Guard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    const uint32_t ulResult = QueueReadMsgs(pMsgs, pulNumMsgs, ulTimeout);
    if (m_rules.bTcp && pMsgs != nullptr) {
        // Stamped whatever the result, so the first message carries the class's protocol id even
        // when nothing was read.
        pMsgs[0].ulProtocolID = m_rules.ulMsgProtocolID;
        if (ulResult == STATUS_NOERROR && pulNumMsgs != nullptr && *pulNumMsgs != 0) {
            const uint32_t ulRead = pMsgs[0].ulDataSize;
            // Stops at zero because the count is unsigned: 1000 waiting less 300 read leaves 700,
            // while 200 less 300 gives 0 instead of wrapping to a huge number.
            m_ulBytesWaiting = ulRead < m_ulBytesWaiting ? m_ulBytesWaiting - ulRead : 0;
        }
    }
    return Exit(pszFunction, ulResult);
}

// Reads from one logical channel through the list and takes no account of the timeout. Without a
// list no logical id can be valid, so the call fails and does not fall back to the physical ring.
uint32_t CEthernetTransport::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t, uint32_t ulLogicalChannelID)
{
    const char* pszFunction = "vReadMsgs()";
    Enter(pszFunction);
    const uint32_t ulGuard = Guard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (m_pLogicalChannelList == nullptr) {
        return Exit(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    return Exit(pszFunction, m_pLogicalChannelList->ReadFromLogicalChannel(ulLogicalChannelID, pulNumMsgs, pMsgs));
}

// The caller's protocol id is not used. Ids known to the logical channel list are stopped there;
// others go to the base class under this class's own message protocol id.
uint32_t CEthernetTransport::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t, uint32_t ulChannelID)
{
    if (m_pLogicalChannelList != nullptr && m_pLogicalChannelList->IsValidLogicalChannel(ulChannelID)) {
        return m_pLogicalChannelList->StopPeriodic(ulMsgID, ulChannelID);
    }
    return CEthernetChannel::vStopPeriodicMsg(ulMsgID, m_rules.ulMsgProtocolID, ulChannelID);
}

// For TCP the count changes meaning: whatever comes in, one message is taken, and what goes out is
// the number of data bytes sent.
uint32_t CEthernetTransport::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                        uint32_t ulChannelID)
{
    const char* pszFunction = "vWriteMsgs()";
    Enter(pszFunction);
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Exit(pszFunction, ERR_NULL_PARAMETER);
    }
    // The TCP classes send the first message alone; UDP sends the array.
    const uint32_t ulChecked = m_rules.bTcp ? 1u : *pulNumMsgs;
    // Zeroed before the checks so that a TCP call refused by one of them reports nothing sent.
    if (m_rules.bTcp) {
        *pulNumMsgs = 0;
    }
    // The whole batch is checked before anything is queued, so a bad third UDP message also keeps
    // the first two from going out.
    for (uint32_t i = 0; i < ulChecked; ++i) {
        if (pMsgs[i].ulProtocolID != m_rules.ulMsgProtocolID) {
            return Exit(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        if (!IsMsgValid(&pMsgs[i])) {
            return Exit(pszFunction, ERR_INVALID_MSG);
        }
    }
    const uint32_t ulGuard = Guard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (!m_rules.bTcp) {
        return Exit(pszFunction, QueueWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, ulChannelID));
    }
    *pulNumMsgs = 1;
    // TCP passes the fixed 5000 ms in place of the caller's timeout. The count set to 1 for this
    // call is then replaced: a sent message of 12 data bytes returns 12, a failed one 0.
    const uint32_t ulResult = QueueWriteMsgs(pMsgs, pulNumMsgs, ETHERNET_TRANSPORT_WRITE_TIMEOUT_MS, ulChannelID);
    *pulNumMsgs = ulResult == STATUS_NOERROR ? pMsgs[0].ulDataSize : 0;
    return Exit(pszFunction, ulResult);
}

uint32_t CEthernetTransport::GetConfig(SCONFIG_LIST* pList)
{
    const char* pszFunction = "vIoctl()";
    const uint32_t ulList = CheckConfigList(pList);
    if (ulList != STATUS_NOERROR) {
        return Exit(pszFunction, ulList);
    }
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& stConfig = pList->pConfigPtr[i];
        LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "GetConfig Parameter %lu",
                 static_cast<unsigned long>(stConfig.ulParameter));
        // An unknown parameter ends the call at once; entries before it already have their values.
        if (stConfig.ulParameter != ETHERNET_TRANSPORT_PARAM_BYTES_WAITING) {
            return Exit(pszFunction, ERR_NOT_SUPPORTED);
        }
        stConfig.ulValue = m_ulBytesWaiting;
        LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
    }
    return Exit(pszFunction, STATUS_NOERROR);
}

// The device writes its answer straight into pOutput, which must have room for a uint32_t, since
// the log line reads it back as one. A null pszLog leaves that line out.
uint32_t CEthernetTransport::SocketState(uint32_t ulIoctlID, void* pInput, void* pOutput, const char* pszLog)
{
    const char* pszFunction = "vIoctl()";
    if (pOutput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pInput != nullptr) {
        SetLastErrorText("pInput must be NULL");
        return ERR_NULL_REQUIRED;
    }
    const uint32_t ulResult = DeviceIoctl(ulIoctlID, nullptr, pOutput);
    if (ulResult != STATUS_NOERROR) {
        return Exit(pszFunction, ulResult);
    }
    if (pszLog != nullptr) {
        LogTrace(m_pszSource, pszLog, TRACE_COMMENT, "%d", static_cast<int>(*static_cast<const uint32_t*>(pOutput)));
    }
    return Exit(pszFunction, STATUS_NOERROR);
}

uint32_t CEthernetTransport::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    Enter(pszFunction);
    // Decided before Guard, so an ioctl this class does not take gets ERR_NOT_SUPPORTED whatever
    // the channel's state. GET_CONFIG is TCP only because UDP keeps no byte count.
    const bool bServed = (ulIoctlID == GET_CONFIG && m_rules.bTcp) || ulIoctlID == CLEAR_RX_QUEUE ||
                         ulIoctlID == ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE ||
                         (ulIoctlID == ETHERNET_TRANSPORT_IOCTL_LISTENING_STATE && m_rules.bListeningState);
    if (!bServed) {
        return Exit(pszFunction, ERR_NOT_SUPPORTED);
    }
    const uint32_t ulGuard = Guard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case CLEAR_RX_QUEUE:
        ClearRxRing();
        // Goes with the cleared ring; otherwise GET_CONFIG would go on reporting bytes that can no
        // longer be read.
        m_ulBytesWaiting = 0;
        return Exit(pszFunction, STATUS_NOERROR);
    case ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE:
        return SocketState(ulIoctlID, pInput, pOutput, m_rules.pszStateLog);
    // Only the listening-state ioctl gets here, as the bServed test has turned away the rest.
    default:
        return SocketState(ulIoctlID, pInput, pOutput, m_rules.pszListeningLog);
    }
}
