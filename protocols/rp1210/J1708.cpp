/*
 * Carries J1708 messages between RP1210 client records and the device. A record to send loses its
 * leading priority byte, which moves into the transmit flags, before the base class writes it; a
 * received message passes the gate, the size rule and the filters before it is delivered as a read
 * record. vConnect has to succeed first, because it resets the pins and opens the gate without
 * which the callback drops everything. The callback and the client's calls share the pins and the
 * extra length under m_rxGate. Rate, loopback and extra length are stored only after the device
 * has accepted them.
 */
#include "protocols/rp1210/J1708.h"

#include <cstring>

#include "common/LogCall.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "J1708";
const char kCallbackName[] = "CJ1708";
const char kProtocolWord[] = "J1708";

enum : uint32_t {
    // Connect flags and the device flags they become.
    J1708FLAG_NO_CHECKSUM = 0x200,
    J1708FLAG_DEVICE_12 = 0x1000,
    J1708DEVICE_NO_CHECKSUM = 0x01,
    J1708DEVICE_12 = 0x02,
    // The priority's place in the transmit flags.
    J1708PRIORITY_SHIFT = 16,
};

bool IsJ1708Code(uint32_t ulProtocolID)
{
    return ulProtocolID == J1708RULES_PROTOCOL_ID || ulProtocolID == J1708RULES_CODE;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CJ1708::CJ1708(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog), m_bNoChecksum(false)
{
    LogTrace(kFile, "CJ1708()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CJ1708()", TRACE_COMMENT, "End");
}

CJ1708::~CJ1708()
{
    LogTrace(kFile, "~CJ1708()", TRACE_COMMENT, "Start");
    // Disconnecting has to happen before the CJ1708 part is gone: the registered callback casts
    // the channel to CJ1708 and runs ReceiveMsg on it.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CJ1708()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CJ1708::ClassRow()
{
    // Static, since the row is returned by reference and refers to this table. The 2 in the row
    // counts these entries and must follow them.
    static constexpr SChannelProtocolRange kIDs[] = {{J1708RULES_PROTOCOL_ID, J1708RULES_PROTOCOL_ID, 0},
                                                     {J1708RULES_CODE, J1708RULES_CODE, 0}};
    static constexpr SChannelClassRow kRow = {"CJ1708", false, kIDs, 2, &CreateChannelWithDataLog<CJ1708>};
    return kRow;
}

const char* CJ1708::TraceFile() const
{
    return kFile;
}

uint32_t CJ1708::PinSwitchedID() const
{
    return J1708RULES_PROTOCOL_ID;
}

// ---- Connect ------------------------------------------------------------------------

uint32_t CJ1708::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    m_bNoChecksum = (ulFlags & J1708FLAG_NO_CHECKSUM) != 0;
    // The rate is checked only for the two J1708 codes, and the value that asks for detection
    // passes unchecked. With another id the rate goes to the base connect as given.
    if (IsJ1708Code(ulProtocolID) && ulBaudRate != CANRULES_DETECT_BAUD_RATE &&
        CheckJ1708ConnectRate(ulBaudRate) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    // The client's flags are translated bit by bit and others are not passed on: ulFlags 0x1200
    // becomes 0x03, 0x200 alone becomes 0x01.
    const uint32_t ulDeviceFlags = (m_bNoChecksum ? static_cast<uint32_t>(J1708DEVICE_NO_CHECKSUM) : 0u) |
                                   ((ulFlags & J1708FLAG_DEVICE_12) != 0 ? static_cast<uint32_t>(J1708DEVICE_12) : 0u);
    // The caller's callback and owner are ignored. The channel registers its own callback with
    // itself as the target, on which the cast in OnJ1708RxMessage depends.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulDeviceFlags, ulBaudRate, ulTxQueueSize,
                                                      ulRxQueueSize, &CJ1708::OnJ1708RxMessage, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // Reached only after a successful connect. Pins and gate change under one lock, so the
        // callback can't see an open gate together with pins left from an earlier connection.
        std::lock_guard<std::mutex> gate(m_rxGate);
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

CRxGatedChannel::PinCheck CJ1708::PinRule(bool bJ1939) const
{
    // The two pin parameters have word formats of their own, so each gets its own check; bJ1939
    // matches the flag that SetConfigEntry hands to SetPins.
    return bJ1939 ? &CheckJ1708J1939PinWord : &CheckJ1708PinWord;
}

uint32_t CJ1708::CheckDataRate(uint32_t ulValue) const
{
    return CheckJ1708DataRate(ulValue);
}

// ---- Reading and writing ------------------------------------------------------------

uint32_t CJ1708::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

uint32_t CJ1708::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction) const
{
    // An exact comparison: the two J1708 codes do not stand in for each other, and a message must
    // carry the one the channel was connected with.
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    return ERR_MSG_PROTOCOL_ID;
}

// Moves the priority from the front of the record into the transmit flags, in the caller's own
// buffer. With priority 5, the record 05 80 01 02 becomes the data 80 01 02 with size 3 and
// ulTxFlags 0x00050000; flags set before are replaced. It may run only once for each message,
// because a second pass would take the first message byte for a priority.
uint32_t CJ1708::TakeOffPriority(PASSTHRU_MSG* pMsg)
{
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    // Size and pointer are tested before the first byte is read.
    if (ulSize < RP1210J1708_MIN_SEND_SIZE || pucData == nullptr) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    if (pucData[0] > RP1210J1708_MAX_PRIORITY) {
        return ERR_INVALID_MSG;
    }
    pMsg->ulTxFlags = static_cast<uint32_t>(pucData[0]) << J1708PRIORITY_SHIFT;
    // Source and target overlap by all but one byte, so memcpy would be undefined here.
    std::memmove(pucData, pucData + 1, ulSize - 1);
    pMsg->ulDataSize = ulSize - 1;
    return STATUS_NOERROR;
}

bool CJ1708::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // m is any 32-bit value: the bounds are reckoned without wrapping.
    const uint64_t ullExtra = m_ulExtraLength;
    const uint64_t ullSize = pMsg->ulDataSize;
    // For messages to send, this counts the size after the priority byte is off; ReceiveMsg
    // applies the same bounds to received messages. In 32 bits an extra length of 0xFFFFFFFF plus
    // 2 would come out as 1 and let short messages pass; in 64 bits it is 0x100000001, above any
    // ulDataSize.
    return ullSize >= ullExtra + RP1210J1708_MIN_EXTRA && ullSize <= ullExtra + RP1210J1708_MAX_EXTRA;
}

uint32_t CJ1708::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The whole array is checked and converted before anything is sent, so one bad message refuses
    // the call with none written. A count of 0 skips the loop and still goes through the pin
    // guard.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        PASSTHRU_MSG* pMsg = &pMsgs[i];
        uint32_t ulResult = CheckMsgProtocol(*pMsg, pszFunction);
        if (ulResult == STATUS_NOERROR) {
            ulResult = TakeOffPriority(pMsg);
        }
        if (ulResult == STATUS_NOERROR && !IsMsgValid(pMsg)) {
            // Repeats the lower bound of IsMsgValid to choose the answer: a size that failed there
            // and is not below this bound must be above the upper one, which gives
            // ERR_INVALID_MSG.
            const bool bShort = static_cast<uint64_t>(pMsg->ulDataSize) <
                                static_cast<uint64_t>(m_ulExtraLength) + RP1210J1708_MIN_EXTRA;
            if (bShort) {
                LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail 715 ulDataSize=%d",
                         static_cast<int>(pMsg->ulDataSize));
            }
            ulResult = bShort ? static_cast<uint32_t>(ERR_RP1210_RECORD_TOO_SHORT) : ERR_INVALID_MSG;
        }
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    // The guard comes after the message checks, so a malformed message is reported as such even
    // while the pins are not set.
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages --------------------------------------------------------------

uint32_t CJ1708::PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction)
{
    // Common first half of both periodic starts. It leaves the message in the form that the device
    // gets, with the priority in the flags.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    uint32_t ulResult = CheckMsgProtocol(*pMsg, pszFunction);
    // Unlike in vWriteMsgs, the pins are tested before the priority is taken off, so a refusal for
    // the pins leaves the message as the client passed it.
    if (ulResult == STATUS_NOERROR && IsPinGuarded()) {
        ulResult = ERR_PIN_INVALID;
    }
    // The order matters: IsMsgValid must see the size without the priority byte. Both failures
    // give ERR_INVALID_MSG, so a short record, which vWriteMsgs answers with
    // ERR_RP1210_RECORD_TOO_SHORT, is answered differently here.
    if (ulResult == STATUS_NOERROR && (TakeOffPriority(pMsg) != STATUS_NOERROR || !IsMsgValid(pMsg))) {
        ulResult = ERR_INVALID_MSG;
    }
    return ulResult;
}

uint32_t CJ1708::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The result of PreparePeriodic goes in as the first argument, so the check is finished before
    // StartPeriodicPrepared begins. The null pointer marks the form without a channel id.
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 nullptr);
}

uint32_t CJ1708::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                   uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The address of a parameter, valid only until this call returns.
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 &ulChannelID);
}

uint32_t CJ1708::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CJ1708::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CJ1708::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The pattern's size alone sets the number of filters; surplus mask bytes are ignored. An
    // empty pattern starts no filter and is answered with STATUS_NOERROR.
    const uint32_t ulCount = pPattern->ulDataSize;
    // Every pattern byte needs its mask byte.
    if (ulCount != 0 &&
        (pMask->ulDataSize < ulCount || pMask->pucDataBuffer == nullptr || pPattern->pucDataBuffer == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // Each byte position becomes a filter of its own: mask FF F0 with pattern 80 A0 starts the
    // pairs FF/80 and F0/A0. The first refusal ends the loop, and pairs started before it are not
    // stopped here. Every start is handed the same pulFilterID.
    for (uint32_t i = 0; i < ulCount; ++i) {
        if (pMask->ulProtocolID != m_ulProtocolID || pPattern->ulProtocolID != m_ulProtocolID) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        const uint32_t ulResult = StartFilterPair(ulFilterType, pMask->pucDataBuffer[i], pPattern->pucDataBuffer[i],
                                                  pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1708::StartFilterPair(uint32_t ulFilterType, uint8_t ucMask, uint8_t ucPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    // Tested before the filter type, so a flow-control filter on a channel without its pins is
    // answered with ERR_PIN_INVALID and not with the refusal of the type.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(kProtocolWord, ERR_FAILED);
    }
    // StartByteFilter takes buffers and a length, so the single bytes are wrapped in arrays of
    // one.
    uint8_t aucMask[1] = {ucMask};
    uint8_t aucPattern[1] = {ucPattern};
    return StartByteFilter(ulFilterType, aucMask, aucPattern, 1, pFlowControl, pulFilterID);
}

uint32_t CJ1708::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl --------------------------------------------------------------------------

uint32_t CJ1708::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    (void)pOutput;
    const char* pszFunction = "vIoctl()";
    // This answer stands for application calls and for ids that no branch below takes.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    if (!bInternal) {
        // An application's RP1210_Ioctl reaches nothing here.
    } else if (ulIoctlID == SET_CONFIG) {
        // SET_CONFIG is not held back by the pin guard here, because the pins themselves are set
        // through it; SetConfigEntry applies the guard for each parameter.
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS)) {
        // The range test above relies on the clear codes being consecutive numbers from
        // CLEAR_TX_QUEUE to CLEAR_MSG_FILTERS. An id that RunClearIoctl does not take is handled
        // as GET_CONFIG.
        if (IsPinGuarded()) {
            ulResult = ERR_PIN_INVALID;
        } else if (!RunClearIoctl(ulIoctlID, &ulResult)) {
            ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        }
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CJ1708::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

// Answers from the values kept in the channel, without asking the device. The extra length has no
// case here, so reading it gives ERR_NOT_SUPPORTED.
uint32_t CJ1708::GetConfigEntry(SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case RP1210J1708_PARAM_DATA_RATE:
        stConfig.ulValue = m_ulBaudRate;
        return STATUS_NOERROR;
    case RP1210J1708_PARAM_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1 : 0;
        return STATUS_NOERROR;
    case RP1210J1708_PARAM_J1939_PINS:
        stConfig.ulValue = m_ulJ1939Pins;
        return STATUS_NOERROR;
    case RP1210J1708_PARAM_J1708_PINS:
        stConfig.ulValue = m_ulJ1962Pins;
        return STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CJ1708::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) {
        // Traced before any check, so refused parameters and values show up in the log too.
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

// Parameters take one of two ways. Pins and extra length are finished inside the switch and bypass
// the pin guard; rate and loopback only pick their check and setter there and share the steps
// after it.
uint32_t CJ1708::SetConfigEntry(SCONFIG& stConfig)
{
    uint32_t ulCheck = STATUS_NOERROR;
    uint32_t (CJ1708::*pfnSetter)(uint32_t) = nullptr;
    switch (stConfig.ulParameter) {
    case RP1210J1708_PARAM_J1939_PINS:
        // Returns ahead of the guard: a channel still waiting for its pins could otherwise never
        // be given them.
        return SetPins(stConfig, true);
    case RP1210J1708_PARAM_J1708_PINS:
        return SetPins(stConfig, false);
    case RP1210J1708_PARAM_EXTRA_LENGTH: {
        // The device is asked first and without the gate, so the receive thread is not held up
        // during that call. Only the store is locked, and a refusal leaves the old length in
        // force.
        const uint32_t ulResult = SendConfig(&stConfig);
        if (ulResult == STATUS_NOERROR) {
            // The callback's length rule reads it.
            std::lock_guard<std::mutex> gate(m_rxGate);
            m_ulExtraLength = stConfig.ulValue;
        }
        return ulResult;
    }
    case RP1210J1708_PARAM_DATA_RATE:
        // The check is only noted here. The pin guard below comes first, so a bad rate on a
        // channel without its pins is answered with ERR_PIN_INVALID.
        ulCheck = CheckJ1708DataRate(stConfig.ulValue);
        pfnSetter = &CJ1708::SetDataRate;
        break;
    case RP1210J1708_PARAM_LOOPBACK:
        ulCheck = CheckJ1708Loopback(stConfig.ulValue);
        pfnSetter = &CJ1708::SetLoopback;
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    if (IsPinGuarded()) {
        return Returned("vIoctl()", ERR_PIN_INVALID);
    }
    uint32_t ulResult = ulCheck;
    // Check, device, store, each only if the step before succeeded, so a value that the device
    // refused never reaches the channel's copy. pfnSetter is set at this point, as the cases that
    // leave it null have returned.
    if (ulResult == STATUS_NOERROR) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = (this->*pfnSetter)(stConfig.ulValue);
    }
    return ulResult;
}

// ---- Receive ------------------------------------------------------------------------

void CJ1708::OnJ1708RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kCallbackName, "OnJ1708RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1708*>(pChannel)->ReceiveMsg(pMsg);
}

void CJ1708::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnJ1708RxMessage()";
    // Held until the message is delivered, so pins and extra length stay the same from the log
    // line to the record. Whoever changes them under the gate waits for the callback.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    // Logging comes before the sorting below, so the data log also holds start indications, echoes
    // that are not delivered and messages that the filters reject.
    WriteJ1708DataLogLine(*pMsg, {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins});
    LogTrace(kCallbackName, pszFunction, TRACE_COMMENT, "Rx Message CallBack");
    // A start indication yields no record. It is tested ahead of the transmit bit, so a message
    // with both bits set ends here.
    if ((pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(kCallbackName, pszFunction, TRACE_COMMENT, "Rx First Byte CALLBACK");
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCallbackName, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // An echo goes to the client without the size rule and the filters; with loopback off it
        // is dropped.
        if (m_bLoopback) {
            DeliverMsgLocked(*pMsg, true);
        }
        return;
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // Without a filter object nothing is delivered. The size is checked first, so the filters are
    // asked only about messages within the length bounds.
    if (m_pFilterMsg != nullptr && IsMsgValid(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverMsgLocked(*pMsg, false);
    }
}

// The caller must already hold m_rxGate; this method does not take it, and locking the mutex again
// on the same thread would be undefined.
void CJ1708::DeliverMsgLocked(const PASSTHRU_MSG& stMsg, bool bEcho)
{
    // A size without a buffer is dropped before Append could be given the null pointer. An empty
    // message passes and yields a record with no message bytes.
    if (stMsg.ulDataSize != 0 && stMsg.pucDataBuffer == nullptr) {
        return;
    }
    // The capacity is the largest head plus the message: 10 data bytes ask for READRECORD_HEAD_MAX
    // + 10. The two flags differ: m_bLoopback says that echo is on, bEcho that this message is
    // one.
    CReadRecord record(stMsg, m_bLoopback, bEcho, READRECORD_HEAD_MAX + stMsg.ulDataSize);
    record.Append(stMsg.pucDataBuffer, stMsg.ulDataSize);
    DeliverRecordLocked(record);
}
