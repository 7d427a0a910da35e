/*
 * Carries ISO 15765 messages and, in mixed format, raw CAN frames over one channel. Writes,
 * periodic messages and filters are first sorted by protocol id into one of the two kinds and then
 * checked by that kind's rules. Parameters go through tables of check, store and load functions,
 * which the config list and the single setters share. On the receive side one callback takes the
 * gate, writes the data log and hands the record to the ISO 15765 or the raw-frame path, where
 * echoes, transmit indications and filtered messages are queued. Connect resets the parameters
 * under that gate and opens it last.
 */
#include "protocols/ISO15765.h"

#include <cstdio>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"

namespace {

const char kFile[] = "ISO15765.cpp";
// The raw-frame checks and receive path log as the CAN channel's.
const char kCANFile[] = "CAN.cpp";

// Nothing in this form sets them; GET_CONFIG reports the CAN channel's
// defaults, the values the adapter works with until told otherwise.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// Receive status bits after which no data-log line is written: the first
// frame, transmission done, and the adapter's own bit 31.
const uint32_t kNoDataLogBits = START_OF_MESSAGE | TX_INDICATION_SUCCESS | 0x80000000u;
// Receive status bit 16 of a raw frame becomes TxFlags bit 10 of its echo.
const uint32_t kRxHighVoltage = 0x10000;
// Data text of a data-log line, at most 12,500 characters: "%02X " of the
// up to 4096 bytes after the identifier fits.
const size_t kDataTextSize = 12501;

const char kProtocolText[] = "DWISO15765";
// The protocol word of the last-error texts.
const char kProtocolWord[] = "ISO15765";

bool Is29Bit(uint32_t ulBits)
{
    return (ulBits & CAN_29BIT_ID) != 0;
}

// False leaves ISO15765_FROM_FLOW_CONTROL out of the accepted values, for parameters that have to
// be a plain number.
uint32_t CheckByte(uint32_t ulValue)
{
    return CheckISO15765ByteParam(ulValue, false);
}

// True also admits ISO15765_FROM_FLOW_CONTROL, the value the transmit block size and separation
// time start with.
uint32_t CheckByteOrFromFlowControl(uint32_t ulValue)
{
    return CheckISO15765ByteParam(ulValue, true);
}

// Stores the value when its check passed; answers the check's result.
uint32_t StoreChecked(uint32_t ulCheck, uint32_t* pulMember, uint32_t ulValue)
{
    if (ulCheck == STATUS_NOERROR) {
        *pulMember = ulValue;
    }
    return ulCheck;
}

// For table rows without a store: the value passes whatever it is, and nothing is kept.
uint32_t AcceptAny(uint32_t)
{
    return STATUS_NOERROR;
}

uint32_t CheckMixedFormat(uint32_t ulValue)
{
    return ulValue <= ISO15765_MIXED_ALL ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

bool Carries(const PASSTHRU_MSG* pMsg, uint32_t ulProtocolID)
{
    // A message that is not there counts as a match, so a filter without a flow-control message is
    // not refused for its protocol id.
    return pMsg == nullptr || pMsg->ulProtocolID == ulProtocolID;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CISO15765::CISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulProtocolID(0),
      m_ulBS(0),
      m_ulBS_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulSTmin(0),
      m_ulSTMIN_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulWftMax(0),
      m_ulCANMixedFormat(ISO15765_MIXED_OFF),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_ulEchoesAwaited(0)
{
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "Start");
    m_ucLoopback = 0;
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "End");
}

CISO15765::~CISO15765()
{
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        // In a destructor this call stays at this class's level; an override in a derived class is
        // not run.
        vDisconnect();
    }
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "End");
}

const char* CISO15765::TraceSource() const
{
    return kFile;
}

bool CISO15765::IsISO15765Family(uint32_t ulProtocolID)
{
    return ulProtocolID == ISO15765 || ulProtocolID == ISO15765_PS ||
           (ulProtocolID >= ISO15765_CH1 && ulProtocolID <= ISO15765_CH12);
}

uint32_t CISO15765::CANCounterpart(uint32_t ulProtocolID)
{
    return ISO15765CANCounterpart(ulProtocolID);
}

bool CISO15765::IsPinGuarded() const
{
    // The guard concerns the pin-switched id alone, and setting either of the two connectors' pins
    // lifts it.
    return m_ulProtocolID == ISO15765_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CISO15765::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                             PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Runs before any member changes. The base rule accepts any rate; a derived channel can refuse
    // one here.
    const uint32_t ulRateCheck = CheckConnectRate(ulProtocolID, ulBaudRate);
    if (ulRateCheck != STATUS_NOERROR) {
        return ulRateCheck;
    }
    // Zero means not chosen yet, so a default set earlier survives a connect.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The caller's callback and owner are replaced by the channel's own. The cast in
    // OnISO15765RxMessage relies on this being the registered pointer.
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, &OnISO15765RxMessage, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing.
    const bool bKnownID = KeepsConnectValues(ulProtocolID);
    // The receive thread reads these members under the same lock, so it sees either the state
    // before this block or the finished one.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANIDBoth = (ulFlags & CANRULES_ID_BOTH) != 0 ? 1 : 0;
    // Without the 29-bit flag the width is 11, also when the flags ask for both identifier widths.
    m_ulCANIDBits = Is29Bit(ulFlags) ? 29 : 11;
    // For other ids the connection stands, but the rate, the 0x805E value and the protocol id keep
    // what they had.
    if (bKnownID) {
        m_ulBaudRate = ulBaudRate;
        m_ulParam805E = 0;
        m_ulProtocolID = ulProtocolID;
    }
    m_ulBS = 0;
    m_ulSTmin = 0;
    m_ulWftMax = 0;
    m_ulBS_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulSTMIN_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulCANMixedFormat = ISO15765_MIXED_OFF;
    m_ulJ1962Pins = 0;
    m_bJ1962PinsSet = false;
    m_ulJ1939Pins = 0;
    m_bJ1939PinsSet = false;
    m_ulEchoesAwaited = 0;
    // Must follow the resets above and precede the opening of the gate: the fault-tolerant logical
    // channel sets m_bJ1962PinsSet here, and an earlier call would have that cleared again.
    KeepConnectValuesLocked();
    OpenRxGateLocked();
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CISO15765::CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    (void)ulProtocolID;
    (void)ulBaudRate;
    return STATUS_NOERROR;
}

bool CISO15765::KeepsConnectValues(uint32_t ulProtocolID) const
{
    // The range ends at ISO15765_CONNECT_CH5, not at the ISO15765_CH12 of IsISO15765Family, so
    // belonging to the family is not enough to have the values kept.
    return ulProtocolID == ISO15765 || ulProtocolID == ISO15765_PS ||
           (ulProtocolID >= ISO15765_CH1 && ulProtocolID <= ISO15765_CONNECT_CH5);
}

uint32_t CISO15765::SingleFrameLimit(const PASSTHRU_MSG& stMsg) const
{
    (void)stMsg;
    // The limit is the same for all messages here; the argument lets an override make it depend on
    // the message.
    return ISO15765RULES_SINGLE_FRAME_SIZE;
}

const char* CISO15765::ProtocolText() const
{
    return kProtocolText;
}

const char* CISO15765::ProtocolWord() const
{
    return kProtocolWord;
}

void CISO15765::FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    // The set flags travel with the pin values because a value alone does not tell whether pins
    // were chosen: connect resets both values to 0.
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatCANChannelText(ulCode, stPins, pszChannel, pszProtocol, nSize);
}

// ---- Message checks ----------------------------------------------------------------------

bool CISO15765::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    // Applies the raw CAN frame rules and not those of ISO 15765; in mixed format the two kinds
    // share the channel. The connect flags take part in the decision.
    return pMsg != nullptr && IsMixedFormatFrameValid(*pMsg, bFlagsOnly, m_ulFlags);
}

bool CISO15765::IsCANMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    return pMsg != nullptr && IsMixedFormatFrameValidRx(*pMsg, m_ulFlags);
}

bool CISO15765::IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    // A message to send carries its identifier width and addressing in ulTxFlags, so that word is
    // the one examined.
    return pMsg != nullptr && IsISO15765MsgAccepted(*pMsg, pMsg->ulTxFlags, m_ulFlags, bFlagsOnly);
}

bool CISO15765::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    // A received record carries the same information in ulRxStatus; testing its ulTxFlags would
    // judge the wrong word.
    return pMsg != nullptr && IsISO15765MsgAccepted(*pMsg, pMsg->ulRxStatus, m_ulFlags, false);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CISO15765::TrafficPinGuard(const char* pszFunction) const
{
    return PinGuardReturned(pszFunction, IsTrafficGuarded());
}

uint32_t CISO15765::ReadAnswer(uint32_t ulResult)
{
    // In mixed format raw frames can still arrive without a flow-control filter, so an empty
    // buffer is then reported as just empty.
    if (ulResult == ERR_BUFFER_EMPTY && m_ulCANMixedFormat == ISO15765_MIXED_OFF &&
        (m_pFilterMsg == nullptr || !m_pFilterMsg->IsFlowControlFilterSet())) {
        // Nothing can arrive: without a flow-control filter the adapter
        // passes no ISO 15765 message.
        return ERR_NO_FLOW_CONTROL;
    }
    return ulResult;
}

uint32_t CISO15765::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, bool* pbRawFrame) const
{
    *pbRawFrame = false;
    // The protocol id is 0 until a connect stores one. The second test keeps a message with id 0
    // from matching in that state.
    if (stMsg.ulProtocolID == m_ulProtocolID && m_ulProtocolID != 0) {
        return STATUS_NOERROR;
    }
    // The CAN counterpart's id is accepted in mixed format only. A counterpart of 0 means there is
    // none and has to be excluded, or a message with id 0 would pass as a raw frame.
    if (m_ulCANMixedFormat != ISO15765_MIXED_OFF && CounterpartOf(m_ulProtocolID) != 0 &&
        stMsg.ulProtocolID == CounterpartOf(m_ulProtocolID)) {
        *pbRawFrame = true;
        return STATUS_NOERROR;
    }
    return ERR_MSG_PROTOCOL_ID;
}

uint32_t CISO15765::CheckWriteMsgs(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs)
{
    // Messages are checked in order and the first error ends the batch. The pin guard is asked
    // after the loop, so a faulty message is reported ahead of missing pins. With a null array or
    // count the loop is skipped and the guard alone decides.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        bool bRawFrame = false;
        if (CheckMsgProtocol(stMsg, &bRawFrame) != STATUS_NOERROR) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
            return ERR_MSG_PROTOCOL_ID;
        }
        if (bRawFrame) {
            if (!IsMsgValid(&stMsg, false)) {
                LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
                return ERR_INVALID_MSG;
            }
            continue;
        }
        // A message of exactly the limit still goes out as a single frame; one byte more needs the
        // receiver's flow control and so a matching filter.
        const bool bMultiFrame = stMsg.ulDataSize > SingleFrameLimit(stMsg);
        // Comes before the validity test: a long message that is also invalid gives
        // ERR_NO_FLOW_CONTROL when no flow-control filter is set.
        if (bMultiFrame && (m_pFilterMsg == nullptr || !m_pFilterMsg->IsFlowControlFilterSet())) {
            return ERR_NO_FLOW_CONTROL;
        }
        if (!IsISO15765MsgValid(&stMsg, false)) {
            return ERR_INVALID_MSG;
        }
        // m_pFilterMsg cannot be null here, since a multi-frame message without a filter object
        // has returned above. The match is tried only on a message known to be valid.
        if (bMultiFrame && !m_pFilterMsg->DoesFlowControlFilterMatch(&stMsg)) {
            return ERR_NO_FLOW_CONTROL;
        }
    }
    return IsTrafficGuarded() ? ERR_PIN_INVALID : STATUS_NOERROR;
}

uint32_t CISO15765::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                                 bool bPhysicalForm)
{
    (void)bPhysicalForm;
    // Both forms of the write are checked alike, so bPhysicalForm makes no difference.
    return CheckWriteMsgs(pszFunction, pMsgs, pulNumMsgs);
}

uint32_t CISO15765::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CISO15765::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bLogMismatch)
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    bool bRawFrame = false;
    if (CheckMsgProtocol(*pMsg, &bRawFrame) != STATUS_NOERROR) {
        if (bLogMismatch) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        }
        return ERR_MSG_PROTOCOL_ID;
    }
    // A raw frame follows the CAN rules. An ISO 15765 message must fit the fixed single-frame
    // size, which is why no flow-control filter is looked up here: a longer one gives
    // ERR_INVALID_MSG, where a write could give ERR_NO_FLOW_CONTROL.
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
            return ERR_INVALID_MSG;
        }
    } else if (pMsg->ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE || !IsISO15765MsgValid(pMsg, false)) {
        return ERR_INVALID_MSG;
    }
    return IsTrafficGuarded() ? ERR_PIN_INVALID : STATUS_NOERROR;
}

uint32_t CISO15765::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    // The check is the same for both forms; only the trace line for a foreign protocol id is left
    // out in the physical form.
    return CheckPeriodicMsg(pszFunction, pMsg, !bPhysicalForm);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CISO15765::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

uint32_t CISO15765::StartRepeat(void* pInput, void* pOutput)
{
    // The test handed over is the ISO 15765 one even in mixed format, so the raw-frame rules play
    // no part in starting a repeat message.
    return StartRepeatChecked(pInput, pOutput,
                              [this](const PASSTHRU_MSG* pMsg) { return IsISO15765MsgValid(pMsg, false); });
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CISO15765::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Only the mask and the pattern are required at this point; the flow-control message is passed
    // on to the checks and the filter table.
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The messages are judged before the pins, so an invalid filter is reported as such even while
    // the pins are not set.
    const uint32_t ulCheck = CheckFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint32_t ulGuard = TrafficPinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    return AddFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

uint32_t CISO15765::CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl)
{
    (void)pFlowControl;
    const char* pszFunction = "vStartMsgFilter()";
    const bool bFlowControl = ulFilterType == FLOW_CONTROL_FILTER;
    // Flow-control filters are held to the ISO 15765 rules, other types to the raw-frame rules.
    // True asks for the flags-only form of the check. The pattern is tested before the mask, and
    // separate trace texts tell the two refusals apart.
    if (bFlowControl ? !IsISO15765MsgValid(pPattern, true) : !IsMsgValid(pPattern, true)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "470 returned 0x%02X", ERR_INVALID_MSG);
        return ERR_INVALID_MSG;
    }
    if (bFlowControl ? !IsISO15765MsgValid(pMask, true) : !IsMsgValid(pMask, true)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "477 returned 0x%02X", ERR_INVALID_MSG);
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

uint32_t CISO15765::CheckMixedFormatFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                               const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                               const char* pszTypeText, const char* pszLogFile)
{
    uint32_t ulResult = STATUS_NOERROR;
    // Three cases: a flow-control filter must carry the channel's own id, another filter is
    // refused while mixed format is off, and in mixed format it must carry the CAN counterpart's
    // id.
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        if (!Carries(pMask, m_ulProtocolID) || !Carries(pPattern, m_ulProtocolID) ||
            !Carries(pFlowControl, m_ulProtocolID)) {
            ulResult = ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        // The text goes in as an argument and not as the format, so a percent sign in it is
        // harmless.
        SetLastErrorText("%s", pszTypeText);
        ulResult = ERR_INVALID_FILTER_ID;
    } else {
        // A filter on raw frames of the counterpart id.
        const uint32_t ulRawID = CounterpartOf(m_ulProtocolID);
        // The flow-control message is not compared here, because a filter on raw frames has no use
        // for one.
        if (ulRawID == 0 || !Carries(pMask, ulRawID) || !Carries(pPattern, ulRawID)) {
            ulResult = ERR_MSG_PROTOCOL_ID;
        }
    }
    if (ulResult != STATUS_NOERROR) {
        LogTrace(pszLogFile, "vStartMsgFilter()", TRACE_ERROR, "returned 0x%02X", ulResult);
        return ulResult;
    }
    // Named with its class to avoid virtual dispatch: an override of CheckFilterMsgs that calls
    // this function would otherwise be entered again without end.
    return CISO15765::CheckFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl);
}

void CISO15765::ClearRings()
{
    // Either ring may be absent, so each is tested separately.
    if (m_pTxBuffer != nullptr) {
        m_pTxBuffer->Clear();
    }
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Clear();
    }
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO15765::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    // Taken ahead of the common guard because SetConfig asks the pin guard itself, entry by entry,
    // after tracing the parameter and value.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    uint32_t ulResult = STATUS_NOERROR;
    if (AnswerGuardedIoctlHead(pszFunction, ulIoctlID, false, IsPinGuarded(), &ulResult)) {
        // Only a clear is answered here with STATUS_NOERROR; it ends with
        // the line of every ioctl that went through.
        if (ulResult == STATUS_NOERROR) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
        }
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult = StartRepeat(pInput, pOutput);
        break;
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    }
    const uint32_t ulReturned = Returned(pszFunction, ulResult);
    if (ulResult == STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    }
    return ulReturned;
}

// ---- Configuration ----------------------------------------------------------------------

const CISO15765::SParamRow* CISO15765::FindParam(uint32_t ulParameter) const
{
    // Each row holds the id, the check, the store and the load function. The table is static
    // because a pointer into it is returned. A new parameter needs one row here, and a null store
    // marks it as accepted without effect.
    static const SParamRow kParams[] = {
        {ISO15765_PARAM_DATA_RATE, &CheckCANDataRate, &CISO15765::StoreDataRate, &CISO15765::LoadDataRate},
        // Accepted and ignored: nothing stored, nothing sent.
        {ISO15765_PARAM_BIT_SAMPLE_POINT, &AcceptAny, nullptr, &CISO15765::LoadSamplePoint},
        {ISO15765_PARAM_SYNC_JUMP_WIDTH, &AcceptAny, nullptr, &CISO15765::LoadSyncJumpWidth},
        {ISO15765_PARAM_BS, &CheckByte, &CISO15765::StoreBlockSize, &CISO15765::LoadBlockSize},
        {ISO15765_PARAM_STMIN, &CheckByte, &CISO15765::StoreSTmin, &CISO15765::LoadSTmin},
        {ISO15765_PARAM_LOOPBACK, &CheckCANLoopback, &CISO15765::StoreLoopback, &CISO15765::LoadLoopback},
        {ISO15765_PARAM_805E, &CheckCANParam805E, &CISO15765::StoreParam805E, &CISO15765::LoadParam805E},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

const CISO15765::SParamRow* CISO15765::FindTransmitParam(uint32_t ulParameter)
{
    // The parameters of this table are kept apart from those in CISO15765::FindParam, which
    // answers null for them.
    static const SParamRow kParams[] = {
        {ISO15765_PARAM_BS_TX, &CheckByteOrFromFlowControl, &CISO15765::StoreBlockSizeTx, &CISO15765::GetBlockSizeTx},
        {ISO15765_PARAM_STMIN_TX, &CheckByteOrFromFlowControl, &CISO15765::StoreSTminTx, &CISO15765::GetSTminTx},
        {ISO15765_PARAM_WFT_MAX, &CheckByte, &CISO15765::StoreWftMax, &CISO15765::GetWftMax},
        {ISO15765_PARAM_CAN_MIXED_FORMAT, &CheckMixedFormat, &CISO15765::StoreCANMixedFormat,
         &CISO15765::GetCANMixedFormat},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CISO15765::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) {
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // The row's load function reads the current member. An unsupported id has returned above
        // and leaves its ulValue unchanged.
        stConfig.ulValue = (this->*pRow->pfnLoad)();
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CISO15765::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        // Asked for each entry, so the guard is evaluated against the pin state at that moment and
        // not once for the list.
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        uint32_t ulResult = pRow->pfnCheck(stConfig.ulValue);
        // A row without a store is accepted and ignored: nothing is sent.
        if (ulResult == STATUS_NOERROR && pRow->pfnStore != nullptr) {
            // The adapter is asked before the store: if it refuses, the old value stays and
            // GET_CONFIG goes on reporting it. A parameter that is not sent is stored right after
            // its check.
            if (IsSentToAdapter(stConfig.ulParameter)) {
                ulResult = SendConfig(&stConfig, kFile);
            }
            if (ulResult == STATUS_NOERROR) {
                (this->*pRow->pfnStore)(stConfig.ulValue);
            }
        }
        return ulResult;
    });
}

uint32_t CISO15765::SetParam(uint32_t ulParameter, uint32_t ulValue)
{
    const SParamRow* pRow = FindParam(ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulResult = pRow->pfnCheck(ulValue);
    if (ulResult == STATUS_NOERROR) {
        (this->*pRow->pfnStore)(ulValue);
    }
    return ulResult;
}

// This setter and the four below go through SetParam, so their limits stand in the parameter table
// alone. They change the kept value without telling the adapter.
uint32_t CISO15765::SetDataRate(uint32_t ulValue)
{
    return SetParam(ISO15765_PARAM_DATA_RATE, ulValue);
}
uint32_t CISO15765::SetBlockSize(uint32_t ulValue)
{
    return SetParam(ISO15765_PARAM_BS, ulValue);
}
uint32_t CISO15765::SetSTmin(uint32_t ulValue)
{
    return SetParam(ISO15765_PARAM_STMIN, ulValue);
}
uint32_t CISO15765::SetLoopback(uint32_t ulValue)
{
    return SetParam(ISO15765_PARAM_LOOPBACK, ulValue);
}
uint32_t CISO15765::SetParam805E(uint32_t ulValue)
{
    return SetParam(ISO15765_PARAM_805E, ulValue);
}

// Writes its member directly through StoreChecked; a refused value leaves the member as it was and
// returns the check's error.
uint32_t CISO15765::SetBlockSizeTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulBS_TX, ulValue);
}
uint32_t CISO15765::SetSTminTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulSTMIN_TX, ulValue);
}
uint32_t CISO15765::SetWftMax(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulWftMax, ulValue);
}

uint32_t CISO15765::SetCANMixedFormat(uint32_t ulValue)
{
    // Tested before anything is stopped, so a refused value leaves messages, filters and rings
    // untouched.
    if (ulValue > ISO15765_MIXED_ALL) {
        return ERR_NOT_SUPPORTED;
    }
    // A change of format ends the raw-frame work of the former one: periodic CAN messages, pass
    // and block filters, and all that waits in the rings. There is no comparison with the current
    // value, so setting the same format again has the same effects.
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopCANPeriodic();
    }
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopPassBlockFilters();
    }
    ClearRings();
    // Taken for the store alone, as the receive path reads the format under this lock.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANMixedFormat = ulValue;
    return STATUS_NOERROR;
}

// A pair is two bytes: a wider value is out of range before any pin test.
uint32_t CISO15765::CheckJ1962Pins(uint32_t ulPins)
{
    // 0x1060E is refused, though its low half 0x060E would read as pins 6 and 14. The flag handed
    // to MarkPinsSet is the one IsPinGuarded looks at; m_ulJ1962Pins is not written here.
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}
uint32_t CISO15765::CheckJ1939Pins(uint32_t ulPins)
{
    // The same steps for the other connector, with its own pin test and its own flag.
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckCANJ1939Pins(ulPins), &m_bJ1939PinsSet);
}

// ---- Receive ----------------------------------------------------------------------------

void CISO15765::OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO15765RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO15765*>(pChannel)->ReceiveMessage(pMsg);
}

bool CISO15765::IsOwnFlowControlId(const PASSTHRU_MSG* pMsg)
{
    // Without a filter object no identifier belongs to the channel, and the answer is false.
    return m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(pMsg);
}

void CISO15765::QueueRx(const PASSTHRU_MSG* pMsg)
{
    // The record size follows ulDataSize at the moment of the call, so a caller that queues a
    // shortened record must change that field first. Without a ring the record is dropped.
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CISO15765::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Evaluated from left to right: TakesIndicationLocked sees a record only when the gate is open
    // and records are taken. True from it ends the handling here.
    if (!m_bRxGateOpen || !TakesRecordsLocked() || TakesIndicationLocked(pMsg)) {
        return;
    }
    // Remembered now because ReceiveISO15765Msg shortens ulDataSize for the indication and needs
    // the full length again for the echo.
    const uint32_t ulArrivalSize = pMsg->ulDataSize;
    const bool bISO15765 = IsOwnFamily(pMsg->ulProtocolID);
    // The log is written before the width test, so a frame whose identifier width the connection
    // does not accept is logged though it is never queued.
    if ((pMsg->ulRxStatus & kNoDataLogBits) == 0) {
        WriteRxDataLog(*pMsg, bISO15765);
    }
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    // Placed before the two receive paths, which alter sizes and status bits, so the record is
    // inspected as it arrived.
    InspectRecordLocked(*pMsg, bISO15765);
    if (bISO15765) {
        ReceiveISO15765Msg(pMsg, ulArrivalSize);
    } else {
        ReceiveCANFrame(pMsg);
    }
}

void CISO15765::WriteRxDataLog(const PASSTHRU_MSG& stMsg, bool bISO15765)
{
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    // FormatCANFrameText bounds both texts by one size.
    char szId[kDataTextSize];
    // 4096 bytes at three characters each make 12,288, which stays below the limit of 12,500.
    char szData[kDataTextSize];
    // An ISO 15765 id names the channel of its CAN counterpart.
    FormatRawChannelText(bISO15765 ? CounterpartOf(stMsg.ulProtocolID) : stMsg.ulProtocolID, szChannel, szProtocol,
                         CANRULES_TEXT_SIZE);
    // Replaces only the protocol text; the channel text found for the CAN counterpart stays.
    if (bISO15765) {
        std::snprintf(szProtocol, sizeof(szProtocol), "%s", ProtocolText());
    }
    FormatCANFrameText(stMsg, szId, szData, kDataTextSize);
    // A raw frame with one of the channel's own flow-control identifiers is logged as transmitted
    // even without the transmit bit, because the log is written before ReceiveCANFrame adds that
    // bit.
    const bool bTransmitted = (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 || (!bISO15765 && IsOwnFlowControlId(&stMsg));
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, stMsg.ulTimeStamp,
                 szId, szData);
}

void CISO15765::ReceiveISO15765Msg(PASSTHRU_MSG* pMsg, uint32_t ulArrivalSize)
{
    const char* pszFunction = "OnISO15765RxMessage()";
    // Either bit marks a record of the channel's own transmission. Such records go by the loopback
    // setting and the echo count, not through the filters.
    if ((pMsg->ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
        const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulTxFlags);
        // An adapter may report a transmission in one record, or by a
        // transmit-done record of the address alone followed, with loopback,
        // by the echo of the whole message: that echo is indicated already,
        // and the address alone is no echo.
        const bool bAddressOnly = ulArrivalSize <= ulHeaderSize;
        // Take a 4-byte header, a 20-byte message and loopback on. One record of 20 bytes with no
        // echo awaited queues an indication of 4 bytes and an echo of 20. Two records start with 4
        // bytes: the indication is queued and the count becomes 1. The 20-byte record without the
        // success bit then finds the count at 1, lowers it to 0 and queues the echo alone.
        const bool bEchoOnly = (pMsg->ulRxStatus & TX_INDICATION_SUCCESS) == 0;
        const bool bIndicated = !bAddressOnly && bEchoOnly && m_ulEchoesAwaited > 0;
        if (bIndicated) {
            --m_ulEchoesAwaited;
        } else {
            // The indication first: identifier and extended address only.
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx Done CALLBACK");
            // QueueRx sizes the record by this field, so the indication takes only the header
            // bytes into the ring.
            pMsg->ulDataSize = ulHeaderSize;
            pMsg->ulExtraDataIndex = 0;
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulTxFlags 0x%X", pMsg->ulTxFlags);
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulDataSize 0x%X", pMsg->ulDataSize);
            QueueRx(pMsg);
        }
        if (bAddressOnly) {
            // Counted with loopback on only. With it off the count stays put, so a later full
            // record is not mistaken for an echo that was already indicated.
            m_ulEchoesAwaited += m_ucLoopback != 0 ? 1 : 0;
            return;
        }
        // Then the echo of the whole message.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Undoes the shortening made for the indication, so the echo is queued in full.
        pMsg->ulDataSize = ulArrivalSize;
        pMsg->ulExtraDataIndex = ulArrivalSize;
        if (m_ucLoopback != 0) {
            // The echo is queued without the success bit, since the indication has reported that
            // already. The status is put back afterwards, so the record leaves with the bits it
            // came with.
            const uint32_t ulRxStatus = pMsg->ulRxStatus;
            pMsg->ulRxStatus &= ~static_cast<uint32_t>(TX_INDICATION_SUCCESS);
            QueueRx(pMsg);
            pMsg->ulRxStatus = ulRxStatus;
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Runs ahead of the filter test, so a repeat message can find its response even in a message
    // the application will not receive.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    // Received messages and first-frame indications alike.
    if (m_pFilterMsg != nullptr && IsISO15765MsgValidRx(pMsg) &&
        m_pFilterMsg->IsMsgRequired(pMsg, false, false, true)) {
        // Reached only with a filter object, a valid record and a match. The filter is asked with
        // false, false, true here, the reverse of the true, true, false that admits raw frames.
        QueueRx(pMsg);
    }
}

void CISO15765::ReceiveCANFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANRx()";
    // With mixed format off the channel delivers no raw frames, whatever filters are set.
    if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        return;
    }
    if (IsOwnFlowControlId(pMsg)) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "DoesFlowControlFilterMatchRxFCID Yes");
        // With ISO15765_MIXED_ON a valid frame that carries the channel's flow-control identifier
        // but no transmit bit is dropped. With ISO15765_MIXED_ALL it goes on and is turned into an
        // echo.
        if (m_ulCANMixedFormat == ISO15765_MIXED_ON && (pMsg->ulRxStatus & TX_MSG_TYPE) == 0 && IsCANMsgValidRx(pMsg)) {
            LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Thrown out");
            return;
        }
        // One of the channel's own flow-control frames: an echo.
        pMsg->ulRxStatus |= TX_MSG_TYPE;
        // Rebuilds the two transmit flags from the receive status. The 29-bit flag has the same
        // place in both words and is copied, while bit 16 moves to bit 10: status 0x10100 with no
        // other transmit flags gives 0x500.
        pMsg->ulTxFlags = (pMsg->ulTxFlags & ~static_cast<uint32_t>(CAN_29BIT_ID | SW_CAN_HV_TX)) |
                          (pMsg->ulRxStatus & CAN_29BIT_ID) |
                          ((pMsg->ulRxStatus & kRxHighVoltage) != 0 ? static_cast<uint32_t>(SW_CAN_HV_TX) : 0u);
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Changed to Tx CALLBACK");
    }
    // Takes real echoes and the frames marked just above. Loopback alone decides whether they are
    // queued; the filters are not asked.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_ucLoopback != 0) {
            QueueRx(pMsg);
        }
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Raw frames are delivered only through a filter, so without a filter object there is nothing
    // to ask.
    if (m_pFilterMsg == nullptr) {
        return;
    }
    // Must precede the pass and block test: with ISO15765_MIXED_ON a frame that fits both a
    // flow-control filter and a pass filter is left out. With ISO15765_MIXED_ALL this step is
    // skipped and the same frame can be queued below.
    if (m_ulCANMixedFormat == ISO15765_MIXED_ON && IsCANMsgValidRx(pMsg) &&
        m_pFilterMsg->IsMsgRequired(pMsg, false, false, true)) {
        // Part of an ISO 15765 conversation.
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx Message Ignored");
        return;
    }
    // The frame must be valid and wanted by the pass and block filters; otherwise it is dropped
    // without a trace line.
    if (IsCANMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        QueueRx(pMsg);
    }
}
