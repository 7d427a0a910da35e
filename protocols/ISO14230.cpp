/*
 * Runs a K-line channel between the application and the adapter: it checks connects, messages and
 * settings here and leaves the accepted ones to the base and the device. A connect stores its
 * values under the receive gate and opens the gate last, so the receive callback meets a complete
 * state. Settings follow one path of check, send, keep, and the kept copy answers GET_CONFIG.
 * Received records come in on the device's thread and are sorted into first-byte indications,
 * echoes and messages before they are queued. The virtual rules are called throughout, so a
 * derived channel changes behaviour without repeating these sequences.
 */
#include "protocols/ISO14230.h"

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "device/DeviceBase.h"  // ValidateBaudRate
#include "j2534/LastError.h"

// ---- Construction ----------------------------------------------------------------

CISO14230::CISO14230(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CRxGatedChannel(pDevice, pTraceLog, nullptr),
      m_stConfig(KLineConnectConfig(0)),
      m_ulNoChecksum(0),
      m_ulProtocolID(ISO14230)
{
    LogTrace("ISO14230", "CISO14230()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_ucLoopback = 0;
    LogTrace("ISO14230", "CISO14230()", TRACE_COMMENT, "End");
}

CISO14230::~CISO14230()
{
    LogTrace("ISO14230", "~CISO14230()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        // The class name makes the call non-virtual, which is also what a destructor can reach: a
        // derived part is already gone here.
        CISO14230::vDisconnect();
    }
    LogTrace("ISO14230", "~CISO14230()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO14230::ClassRow()
{
    // Both tables are static because the returned row points to the id range and must outlive the
    // call.
    static constexpr SChannelProtocolRange kIDs[] = {{ISO14230, ISO14230, 1}};
    static constexpr SChannelClassRow kRow = {"CISO14230", false, kIDs, 1, &CreateChannel<CISO14230>};
    return kRow;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CISO14230::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                             PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(ProtocolWord(), pszFunction, TRACE_COMMENT, "Start");
    // The first failed test decides the answer: wrong pins together with a wrong rate give
    // ERR_PIN_INVALID, and neither reaches the device.
    if (!IsKLineConnectPins(stResource, ulFlags)) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (ValidateBaudRate(ulBaudRate) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // The channel registers under ChannelProtocolID() and not under the caller's id, so a derived
    // channel connects as its own protocol. Passing this as the owner is what makes the cast in
    // OnISO14230RxMessage valid.
    const uint32_t ulResult = CProtocolBase::vConnect(ChannelProtocolID(), KLineDeviceFlags(ulFlags), ulBaudRate,
                                                      stResource, RxCallback(), this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing. The adapter's own values come from
    // the device's connect; none of these is sent.
    {
        // ReceiveMessage reads these values under the same lock on the device's thread. The gate
        // opens after the last of them is stored, so no record is judged by a mixture of old and
        // new values.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_stConfig = KLineConnectConfig(ulBaudRate);
        m_ulBaudRate = ulBaudRate;
        m_ulNoChecksum = (ulFlags & KLINE_NO_CHECKSUM) != 0 ? 1 : 0;
        m_ulProtocolID = ChannelProtocolID();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CISO14230::CheckMsgToSend(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bTxFlags) const
{
    // The order fixes the answer when several things are wrong: null first, then the protocol id,
    // then content and flags. A message with a foreign id and a bad length therefore gives
    // ERR_MSG_PROTOCOL_ID.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != m_ulProtocolID) {
        LogTrace(ProtocolWord(), pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        return ERR_MSG_PROTOCOL_ID;
    }
    if (!IsMsgValid(pMsg) || (bTxFlags && !IsKLineTxFlags(pMsg->ulTxFlags))) {
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

uint32_t CISO14230::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                                 bool bPhysicalForm)
{
    // The first bad message answers for the whole batch: if the third of five fails, its error is
    // returned and the last two are not looked at. A null array or count runs no pass and gives
    // STATUS_NOERROR, so this check does not report null arguments. The transmit flags are tested
    // only when bPhysicalForm is false.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        const uint32_t ulResult = CheckMsgToSend(pszFunction, &pMsgs[i], !bPhysicalForm);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CISO14230::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CISO14230::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    (void)bPhysicalForm;
    // Both forms of a periodic start get the transmit-flag test, unlike a write, where the
    // physical form goes without it.
    return CheckMsgToSend(pszFunction, pMsg, true);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CISO14230::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- Filters ----------------------------------------------------------------------------

bool CISO14230::IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const
{
    // One transmit flag set in either the mask or the pattern is enough to refuse the filter.
    return stMask.ulTxFlags == 0 && stPattern.ulTxFlags == 0;
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO14230::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    uint32_t ulResult = STATUS_NOERROR;
    // True means the request was a clear and is finished, with its outcome in ulResult; other
    // requests go on to the switch.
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
    case FIVE_BAUD_INIT:
        ulResult = FiveBaudInit(pInput, pOutput);
        break;
    case FAST_INIT:
        ulResult = FastInit(pInput, pOutput);
        break;
    // Starting needs a check of the request first, while query and stop go straight to the base.
    // An id not listed here is refused without asking the device.
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult = StartRepeat(pInput, pOutput);
        break;
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    default:
        ulResult = ERR_NOT_SUPPORTED;
        break;
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CISO14230::CheckFiveBaudInitParams(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput)
{
    return CheckKLineFiveBaudInitParams(pInput, pOutput);
}

uint32_t CISO14230::FiveBaudInit(void* pInput, void* pOutput)
{
    // The arguments are checked before the base is called, so a wrong address count never starts
    // an initialisation on the bus.
    const uint32_t ulResult =
        CheckFiveBaudInitParams(static_cast<const SBYTE_ARRAY*>(pInput), static_cast<const SBYTE_ARRAY*>(pOutput));
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return CProtocolBase::vIoctl(FIVE_BAUD_INIT, pInput, pOutput);
}

uint32_t CISO14230::CheckFastInitMsg(const PASSTHRU_MSG& stMsg) const
{
    if (stMsg.ulProtocolID != m_ulProtocolID) {
        return ERR_MSG_PROTOCOL_ID;
    }
    // Besides the header rules, the buffer must be as large as the data it claims: 5 data bytes
    // with a buffer size of 4 give ERR_INVALID_MSG.
    return IsMsgValid(&stMsg) && stMsg.ulDataBufferSize >= stMsg.ulDataSize ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CISO14230::FastInit(void* pInput, void* pOutput)
{
    // A null request is not refused here; it skips the check and goes to the base as it is.
    if (pInput != nullptr) {
        const uint32_t ulResult = CheckFastInitMsg(*static_cast<const PASSTHRU_MSG*>(pInput));
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return CProtocolBase::vIoctl(FAST_INIT, pInput, pOutput);
}

bool CISO14230::IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const
{
    // The response mask and pattern need not be messages of the protocol.
    return IsMsgValid(&stRequest.stMessage);
}

uint32_t CISO14230::StartRepeat(void* pInput, void* pOutput)
{
    // A null request passes this test and is left to StartRepeatChecked.
    if (pInput != nullptr && !IsRepeatRequestValid(*static_cast<const SREPEAT_MSG_REQUEST*>(pInput))) {
        return ERR_INVALID_MSG;
    }
    // Checked above: the base only makes the repeat table.
    return StartRepeatChecked(pInput, pOutput, [](const PASSTHRU_MSG*) { return true; });
}

// ---- Configuration ----------------------------------------------------------------------

const SKLineParamRow* CISO14230::FindParam(uint32_t ulParameter, bool bGet) const
{
    (void)bGet;
    // One table serves both directions here; bGet is there for a derived channel whose readable
    // and writable parameters differ.
    return FindKLineParam(ulParameter);
}

uint32_t CISO14230::GetConfig(SCONFIG_LIST* pList)
{
    // Data rate and loopback are handled by name because they have no row in the 16-bit table. For
    // the others the row's member pointer selects the field of m_stConfig. An unsupported id
    // returns before the assignment, so its ulValue stays as the caller set it.
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) {
        uint32_t ulValue = 0;
        if (stConfig.ulParameter == KLINE_PARAM_DATA_RATE) {
            ulValue = m_stConfig.ulDataRate;
        } else if (stConfig.ulParameter == KLINE_PARAM_LOOPBACK) {
            ulValue = GetLoopback();
        } else if (const SKLineParamRow* pRow = FindParam(stConfig.ulParameter, true)) {
            ulValue = m_stConfig.*pRow->pusMember;
        } else {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        stConfig.ulValue = ulValue;
        LogTrace(ProtocolWord(), "GetConfig()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CISO14230::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CISO14230::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "SetConfig()";
    LogTrace(ProtocolWord(), pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(ProtocolWord(), pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
    const SKLineParamRow* pRow = nullptr;
    uint32_t ulResult = STATUS_NOERROR;
    // Stays true for data rate and loopback, which are sent to the adapter whenever their check
    // passes. A table row can turn it off, and its value is then kept without an adapter call.
    bool bSent = true;
    if (stConfig.ulParameter == KLINE_PARAM_DATA_RATE) {
        ulResult = CheckKLineDataRate(stConfig.ulValue);
    } else if (stConfig.ulParameter == KLINE_PARAM_LOOPBACK) {
        ulResult = CheckKLineLoopback(stConfig.ulValue);
    } else if ((pRow = FindParam(stConfig.ulParameter, false)) != nullptr) {
        ulResult = CheckKLineParamValue(*pRow, stConfig.ulValue);
        bSent = pRow->bSent;
    } else {
        return ERR_NOT_SUPPORTED;
    }
    if (ulResult == STATUS_NOERROR && bSent) {
        ulResult = SendConfig(&stConfig, ProtocolWord());
    }
    // Kept only when the adapter took it, so that GET_CONFIG tells what the
    // adapter uses.
    if (ulResult == STATUS_NOERROR) {
        // SetParam repeats the check that already passed, since it can also be called alone. It
        // does the storing for both ways in.
        ulResult = SetParam(stConfig.ulParameter, stConfig.ulValue);
    }
    return ulResult;
}

uint32_t CISO14230::SetParam(uint32_t ulParameter, uint32_t ulValue)
{
    if (ulParameter == KLINE_PARAM_DATA_RATE) {
        const uint32_t ulResult = CheckKLineDataRate(ulValue);
        if (ulResult == STATUS_NOERROR) {
            // The rate lives in two members, and both change together so that GET_CONFIG and the
            // base's baud rate agree.
            m_stConfig.ulDataRate = ulValue;
            m_ulBaudRate = ulValue;
        }
        return ulResult;
    }
    if (ulParameter == KLINE_PARAM_LOOPBACK) {
        const uint32_t ulResult = CheckKLineLoopback(ulValue);
        if (ulResult == STATUS_NOERROR) {
            StoreLoopback(ulValue);
        }
        return ulResult;
    }
    const SKLineParamRow* pRow = FindParam(ulParameter, false);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulResult = CheckKLineParamValue(*pRow, ulValue);
    if (ulResult == STATUS_NOERROR) {
        // The cast keeps the low 16 bits, so a row's limits must stay within 65535; 65536 would be
        // stored as 0.
        m_stConfig.*pRow->pusMember = static_cast<uint16_t>(ulValue);
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CISO14230::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    // The checksum choice of the connect takes part in the test, so the same bytes can be valid on
    // one connection and not on another.
    return pMsg != nullptr && IsKWPMsgValid(*pMsg, m_ulNoChecksum);
}

// ---- Receive ----------------------------------------------------------------------------

void CISO14230::OnISO14230RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace("ISO14230", "OnISO14230RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO14230*>(pChannel)->ReceiveMessage(pMsg);
}

void CISO14230::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    // Held for the whole record, so code that closes the gate under this lock waits until the
    // record is dealt with.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_pRxBuffer == nullptr) {
        return;
    }
    LogRxMessage();
    // The ring needs room for the record's fixed part as well: 5 data bytes take 5 +
    // CIRC_BUFFER_RECORD_OVERHEAD.
    const uint32_t ulRecordSize = pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD;
    // Tested first, so a first-byte indication is queued without a filter or validity test and
    // whatever the loopback setting is, even if the transmit bit is set too.
    if ((pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(ProtocolWord(), "OnRxMessage()", TRACE_COMMENT, "Rx First Byte CALLBACK");
        m_pRxBuffer->Write(pMsg, ulRecordSize);
        return;
    }
    // An echo depends on loopback alone: filters do not apply to it, and it is not compared with a
    // repeat message's response.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogRxEcho();
        if (m_ucLoopback != 0) {
            m_pRxBuffer->Write(pMsg, ulRecordSize);
        }
        return;
    }
    // Compared before filtering, so a response can be recognised even if no filter lets the
    // application read it.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    // Without a filter object nothing is queued: a received message needs a filter that asks for
    // it.
    if (m_pFilterMsg != nullptr && IsMsgValid(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        m_pRxBuffer->Write(pMsg, ulRecordSize);
    }
}
