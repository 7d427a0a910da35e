/*
 * Carries out the client calls of an ISO 15765 channel: connect, read, write, periodic messages
 * and filters. A write checks its records, converts those in the send layout to internal messages
 * and only then hands the batch to CProtocolBase; filter entries are decoded one at a time and may
 * also set transport parameters through vIoctl. The protocol id kept by connecting and
 * m_ulCANMixedFormat decide whether a record counts as ISO 15765, as a raw CAN frame or as a
 * mismatch. A flow-control filter has to stand before a message longer than a single frame can be
 * written.
 */
#include "protocols/rp1210/ISO15765.h"

#include <algorithm>
#include <vector>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ISO15765Layout.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "ISO15765.cpp";
// The raw-frame checks of a write log as the CAN channel's.
const char kCANFile[] = "CAN.cpp";
const char kProtocolWord[] = "ISO15765";

// Nothing sets them; GET_CONFIG reports the CAN channel's defaults.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

bool Is29Bit(uint32_t ulBits)
{
    return (ulBits & CAN_29BIT_ID) != 0;
}

// A null message passes, so an absent mask, pattern or flow-control message is no id mismatch.
bool Carries(const PASSTHRU_MSG* pMsg, uint32_t ulProtocolID)
{
    return pMsg == nullptr || pMsg->ulProtocolID == ulProtocolID;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CISO15765::CISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulBS(0),
      m_ulBS_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulSTmin(0),
      m_ulSTMIN_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulWftMax(0),
      m_ulCANMixedFormat(ISO15765_MIXED_OFF),
      m_ulEchoesAwaited(0)
{
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "Start");
    m_bLoopback = false;
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "End");
}

CISO15765::~CISO15765()
{
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "Start");
    // A channel destroyed while still connected is disconnected here; after a vDisconnect that
    // cleared m_bConnected nothing is left to do.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO15765::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {
        {ISO15765, ISO15765, 0}, {ISO15765_PS, ISO15765_PS, 0}, {ISO15765RP_CH1, ISO15765RP_CH4, 0}};
    // The 3 is the number of ranges in kIDs and has to change with them. Both tables are static,
    // so the reference returned stays valid for the whole run.
    static constexpr SChannelClassRow kRow = {"CISO15765", false, kIDs, 3, &CreateChannelWithDataLog<CISO15765>};
    return kRow;
}

// Both ends of the channel range belong to the family: 0x9283 is in, 0x9284 is not.
bool CISO15765::IsISO15765Family(uint32_t ulProtocolID)
{
    return ulProtocolID == ISO15765 || ulProtocolID == ISO15765_PS ||
           (ulProtocolID >= ISO15765RP_CH1 && ulProtocolID <= ISO15765RP_CH4);
}

uint32_t CISO15765::CANCounterpart(uint32_t ulProtocolID)
{
    // 0 stands for "no raw id"; CheckProtocol tests for it before comparing, as a message with
    // protocol id 0 would otherwise match.
    return IsISO15765Family(ulProtocolID) ? ISO15765CANCounterpart(ulProtocolID) : 0;
}

const char* CISO15765::TraceFile() const
{
    return kFile;
}

uint32_t CISO15765::PinSwitchedID() const
{
    return ISO15765_PS;
}

const char* CISO15765::ProtocolWord() const
{
    return kProtocolWord;
}

bool CISO15765::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // Only ids of the family are held to the RP1210 rates; another id passes at any rate and is
    // left to the base class's connect.
    return !IsISO15765Family(ulProtocolID) || IsRp1210CanConnectRate(ulBaudRate);
}

// The relation is not symmetric: channels 0x9280 to 0x9283 take records marked ISO15765_PS, but a
// pin-switched channel does not take records marked with their ids. It counts only where
// CheckProtocol is called with bTolerate.
bool CISO15765::ToleratesMsgProtocol(uint32_t ulMsgProtocol) const
{
    // Records marked with a neighbouring ISO 15765 id.
    return (m_ulProtocolID == ISO15765_PS && ulMsgProtocol == ISO15765) ||
           (m_ulProtocolID == ISO15765 && ulMsgProtocol == ISO15765_PS) ||
           (m_ulProtocolID >= ISO15765RP_CH1 && m_ulProtocolID <= ISO15765RP_CH4 && ulMsgProtocol == ISO15765_PS);
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CISO15765::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                             uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The rate is checked before the base class is asked to connect, so a refused rate never
    // reaches it.
    if (!AcceptsConnectRate(ulProtocolID, ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The caller's callback and owner are not used: the channel registers its own callback with
    // itself as the owner, so that received messages pass through its gate and come out in the
    // read layout.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &OnISO15765RxMessage, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    KeepConnectValues(ulProtocolID, ulFlags, ulBaudRate);
    // Has to follow KeepConnectValues, which sets m_ulWftMax to 0 and would wipe out a limit set
    // earlier. The lock taken there is released by now.
    return Returned(pszFunction, SetConnectWftMax(ulProtocolID));
}

void CISO15765::KeepConnectValues(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate)
{
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing. 0x805E keeps its value.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Two separate readings of the connect flags: whether both identifier lengths are wanted, and
    // which length is the channel's own, 29 with CAN_29BIT_ID set and 11 without.
    m_ulCANIDBoth = (ulFlags & CANRULES_ID_BOTH) != 0 ? 1 : 0;
    m_ulCANIDBits = Is29Bit(ulFlags) ? 29 : 11;
    // An id outside the class's own family leaves the stored id and rate as they were; the values
    // below are reset for any id.
    if (IsOwnFamily(ulProtocolID)) {
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
    }
    m_ulBS = 0;
    m_ulSTmin = 0;
    m_ulWftMax = 0;
    m_ulBS_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulSTMIN_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulCANMixedFormat = ISO15765_MIXED_OFF;
    ResetPinsLocked();
    m_ulEchoesAwaited = 0;
    // The gate opens last and under the same lock, so the receive callback cannot take a record
    // while values of the previous connection are still in place.
    OpenRxGateLocked();
}

bool CISO15765::IsEarlierForm(uint32_t ulProtocolID)
{
    return RP1210Build().bIso15765ElevenByteFlowControl && IsISO15765Family(ulProtocolID);
}

uint32_t CISO15765::SetConnectWftMax(uint32_t ulProtocolID)
{
    // A pin-switched channel takes no parameter before its pins.
    if (!IsEarlierForm(ulProtocolID) || IsPinGuarded()) {
        return STATUS_NOERROR;
    }
    // Goes through the same SET_CONFIG path as a client's setting, so the limit is checked like
    // any other value.
    const uint32_t ulResult = SetEntryConfig(ISO15765_PARAM_WFT_MAX, ISO15765LAYOUT_ENTRY_WFT_MAX);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, "vConnect()", TRACE_ERROR, "ISO15765_WFT_MAX returned 0x%02X", ulResult);
        // The base connect has already succeeded here, so it is undone; otherwise the caller would
        // get an error for a channel that stays connected.
        CRxGatedChannel::vDisconnect(false);
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CISO15765::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    return pMsg != nullptr && IsMixedFormatFrameValid(*pMsg, bFlagsOnly, m_ulFlags);
}

bool CISO15765::IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsMixedFormatFrameValidRx(*pMsg, m_ulFlags);
}

// Messages to send and received ones go through the same check against the connect flags; only the
// flag word differs, ulTxFlags here and ulRxStatus in IsISO15765MsgValidRx.
bool CISO15765::IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    return pMsg != nullptr && IsISO15765MsgAccepted(*pMsg, pMsg->ulTxFlags, m_ulFlags, bFlagsOnly);
}

bool CISO15765::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsISO15765MsgAccepted(*pMsg, pMsg->ulRxStatus, m_ulFlags, false);
}

// Tries three answers in order: the channel's own id, the raw CAN id while mixed format is on, and
// last, if the caller allows it, a tolerated neighbour id. *pbRawFrame is true only for the
// second, so a tolerated record is handled as an ISO 15765 one.
uint32_t CISO15765::CheckProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTolerate, bool bLog,
                                  bool* pbRawFrame) const
{
    *pbRawFrame = false;
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    const uint32_t ulRawID = RawCounterpart(m_ulProtocolID);
    // With mixed format off a raw id falls through to the mismatch below, even though the channel
    // has such a counterpart.
    if (m_ulCANMixedFormat != ISO15765_MIXED_OFF && ulRawID != 0 && stMsg.ulProtocolID == ulRawID) {
        *pbRawFrame = true;
        return STATUS_NOERROR;
    }
    // The trace is written before tolerance is looked at, so a mismatch line in the log does not
    // by itself mean that the call failed.
    if (bLog) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    }
    return bTolerate && ToleratesMsgProtocol(stMsg.ulProtocolID) ? static_cast<uint32_t>(STATUS_NOERROR)
                                                                 : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

bool CISO15765::HasFlowControlFilter() const
{
    // A channel without a filter table counts as one without a flow-control filter.
    return m_pFilterMsg != nullptr && m_pFilterMsg->IsFlowControlFilterSet();
}

bool CISO15765::MatchesFlowControlFilter(const PASSTHRU_MSG& stMsg) const
{
    // The filter table compares a flow-control message's identifier and
    // flags with those of a received message.
    PASSTHRU_MSG stProbe = stMsg;
    // The probe is a shallow copy that shares the data buffer. Only its status word is replaced by
    // the transmit flags, because a message to send has its identifier flags there; the caller's
    // message stays unchanged.
    stProbe.ulRxStatus = stMsg.ulTxFlags;
    return m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(&stProbe);
}

// Splits a type byte according to the build. Where the build reads the pad bit, 0x81 gives type
// 0x01 with ISO15765_FRAME_PAD, and 0x01 gives the same type with no padding. Elsewhere the byte
// comes back whole, to be held against the type limit as it is, and the class's PadFlags decide
// the padding.
uint8_t CISO15765::SendType(uint8_t ucTypeByte, uint32_t* pulPadFlags) const
{
    if (!RP1210Build().bIso15765SendTypePadBit) {
        *pulPadFlags = PadFlags();
        return ucTypeByte;
    }
    *pulPadFlags = (ucTypeByte & ISO15765LAYOUT_ENTRY_PAD_BIT) != 0 ? uint32_t{ISO15765_FRAME_PAD} : 0u;
    return static_cast<uint8_t>(ucTypeByte & ~ISO15765LAYOUT_ENTRY_PAD_BIT);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CISO15765::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const uint32_t ulResult = ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
    // With mixed format on, raw frames can arrive without a flow-control filter, so an empty read
    // is then nothing to report.
    if (ulResult == STATUS_NOERROR && pulNumMsgs != nullptr && *pulNumMsgs == 0 &&
        m_ulCANMixedFormat == ISO15765_MIXED_OFF && !HasFlowControlFilter()) {
        // Nothing can arrive: without a flow-control filter the adapter
        // passes no ISO 15765 message. Logged only; the read stays empty.
        Returned("vReadMsgs()", ERR_NO_FLOW_CONTROL);
    }
    return ulResult;
}

uint32_t CISO15765::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    // Works in two passes: the whole batch is checked and converted first, and only then sent. One
    // bad record therefore refuses the call before any record of it has gone out.
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The base class answers null arguments; the code below reads through both pointers.
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
    }
    std::vector<SISO15765OwnedMsg> vecMsgs;
    vecMsgs.reserve(*pulNumMsgs);
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        bool bRawFrame = false;
        if (CheckProtocol(stMsg, pszFunction, true, true, &bRawFrame) != STATUS_NOERROR) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        // An empty record needs no buffer. A size above 0 with a null buffer is refused by the
        // size checks below, before any data byte is read.
        const bool bHasData = stMsg.ulDataSize == 0 || stMsg.pucDataBuffer != nullptr;
        if (bRawFrame) {
            if (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || !bHasData) {
                LogTrace(kCANFile, pszFunction, TRACE_ERROR, "IsMsgValid fail 715 ulDataSize=%d",
                         static_cast<int>(stMsg.ulDataSize));
                return Returned(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
            }
            if (!IsMsgValid(&stMsg, false)) {
                LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
                return Returned(pszFunction, ERR_INVALID_MSG);
            }
            // A raw frame is copied as it stands: it has no type byte to strip and gets no pad
            // flags.
            vecMsgs.push_back(CopyISO15765Msg(stMsg));
            continue;
        }
        // Has to come before the type byte is read from the buffer.
        if (stMsg.ulDataSize < ISO15765LAYOUT_SEND_HEADER_SIZE || !bHasData) {
            return Returned(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
        }
        uint32_t ulPadFlags = 0;
        if (SendType(stMsg.pucDataBuffer[0], &ulPadFlags) > ISO15765LAYOUT_MAX_TYPE) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        SISO15765OwnedMsg converted = ConvertISO15765SendLayout(stMsg, 0);
        const PASSTHRU_MSG& stInternal = converted.stMsg;
        // Measured on the converted message, whose size includes its identifier header but no
        // longer the type byte.
        const bool bMultiFrame = stInternal.ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE;
        // Asked before the message itself is checked, so a long message on a channel without any
        // flow-control filter answers ERR_NO_FLOW_CONTROL even if it is invalid as well.
        if (bMultiFrame && !HasFlowControlFilter()) {
            return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        // The header length depends on the flags the conversion has set, so this check cannot be
        // made on the client's record.
        if (stInternal.ulDataSize < ISO15765HeaderSize(stInternal.ulTxFlags)) {
            return Returned(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
        }
        if (!IsISO15765MsgValid(&stInternal, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        // A flow-control filter for some other identifier is not enough: a long message needs one
        // that matches its own identifier and flags.
        if (bMultiFrame && !MatchesFlowControlFilter(stInternal)) {
            return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        // Added after the checks, so that the pad flag takes no part in the validity check or in
        // the comparison with the flow-control filter.
        converted.stMsg.ulTxFlags |= ulPadFlags;
        vecMsgs.push_back(std::move(converted));
    }
    // The pins come after the record checks, so a faulty record is reported as such even on a
    // channel whose pins are not set.
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    std::vector<PASSTHRU_MSG> vecRecords;
    vecRecords.reserve(vecMsgs.size());
    for (SISO15765OwnedMsg& msg : vecMsgs) {
        // Bind comes once the messages have their final place in vecMsgs, and before the header is
        // copied, because the copy takes the data pointer as it is then. vecMsgs has to stay alive
        // and unmoved until the write returns.
        msg.Bind();
        vecRecords.push_back(msg.stMsg);
    }
    // Each turn of the first loop either returned or added one message, so vecRecords holds
    // exactly the *pulNumMsgs records the count promises.
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(vecRecords.data(), pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CISO15765::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    bool bRawFrame = false;
    // Strict and silent, unlike the overload with a channel id: a neighbour id is refused and no
    // mismatch is traced.
    if (CheckProtocol(*pMsg, pszFunction, false, false, &bRawFrame) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    } else if (pMsg->ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE || !IsISO15765MsgValid(pMsg, false)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // Nothing was converted, so the caller's own message is passed on.
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CISO15765::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                      uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    bool bRawFrame = false;
    if (CheckProtocol(*pMsg, pszFunction, true, true, &bRawFrame) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    SISO15765OwnedMsg converted;
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        converted = CopyISO15765Msg(*pMsg);
    } else {
        uint32_t ulPadFlags = 0;
        // The order of the tests matters: size and buffer are settled before the type byte is
        // read. A short record answers ERR_INVALID_MSG here, where vWriteMsgs answers
        // ERR_RP1210_RECORD_TOO_SHORT.
        if (pMsg->ulDataSize < ISO15765LAYOUT_SEND_HEADER_SIZE || pMsg->pucDataBuffer == nullptr ||
            SendType(pMsg->pucDataBuffer[0], &ulPadFlags) > ISO15765LAYOUT_MAX_TYPE) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        converted = ConvertISO15765SendLayout(*pMsg, 0);
        // Only a build that reads the pad bit adds the flag; in the others the class's PadFlags
        // are not applied to periodic messages. The flag is set before the validity check, which
        // therefore sees it.
        if (RP1210Build().bIso15765SendTypePadBit) {
            converted.stMsg.ulTxFlags |= ulPadFlags;
        }
        // A periodic message has to fit a single frame, so no flow-control filter is asked for.
        // The limit applies to the converted size, not to that of the client's record.
        if (converted.stMsg.ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE ||
            !IsISO15765MsgValid(&converted.stMsg, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // The periodic table keeps a copy of its own.
    return Returned(pszFunction,
                    CProtocolBase::vStartPeriodicMsg(&converted.stMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CISO15765::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CISO15765::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ------------------------------------------------------------------------------

uint32_t CISO15765::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The entries come as raw bytes in one of the two messages; without a buffer to read there is
    // nothing to decode.
    const PASSTHRU_MSG* pBuffer = FilterEntryBuffer(pMask, pPattern);
    if (pBuffer == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulDataSize = pBuffer->ulDataSize;
    // An empty list succeeds without starting a filter and leaves *pulFilterID untouched.
    if (ulDataSize == 0) {
        return Returned(pszFunction, STATUS_NOERROR);
    }
    const uint8_t* pucData = pBuffer->pucDataBuffer;
    if (pucData == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Entries in order, as far as whole entries fit; filters started for
    // earlier entries stay when a later one fails.
    const uint32_t ulResult = ForEachISO15765FilterEntry(
        ulFilterType, pucData, ulDataSize, IsEarlierForm(m_ulProtocolID),
        [&](const uint8_t* pucEntry, uint32_t ulEntrySize) {
            // Each entry that starts a filter overwrites *pulFilterID, so after several entries
            // the caller holds the id of the last one.
            return StartFilterEntry(ulFilterType, pucEntry, ulEntrySize, pMask, pPattern, pFlowControl, pulFilterID);
        });
    return Returned(pszFunction, ulResult);
}

// Turns one entry into a filter: settles the padding, checks type and protocol ids, decodes the
// entry into mask, pattern and flow-control records, checks these and starts the filter. A full
// flow-control entry then sets its transport parameters as well.
uint32_t CISO15765::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulEntrySize,
                                     const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    const bool bFlowControl = ulFilterType == FLOW_CONTROL_FILTER;
    // An 11-byte flow-control entry asks for padded frames with bit 7 of its
    // type; the entry is read with the plain type.
    uint8_t aucEntry[ISO15765LAYOUT_FILTER_ENTRY_SIZE] = {};
    uint32_t ulPadFlags = FilterPadFlags();
    // Works on a local copy, as the caller's entry is const. For this size the entry alone decides
    // the padding, overriding FilterPadFlags: type 0x81 becomes 0x01 with padded frames, while a
    // plain 0x01 gets none.
    if (bFlowControl && ulEntrySize == ISO15765LAYOUT_FILTER_ENTRY_SIZE) {
        std::copy(pucEntry, pucEntry + ISO15765LAYOUT_FILTER_ENTRY_SIZE, aucEntry);
        ulPadFlags = (aucEntry[0] & ISO15765LAYOUT_ENTRY_PAD_BIT) != 0 ? uint32_t{ISO15765_FRAME_PAD} : 0u;
        aucEntry[0] = static_cast<uint8_t>(aucEntry[0] & ~ISO15765LAYOUT_ENTRY_PAD_BIT);
        pucEntry = aucEntry;
    }
    const uint8_t ucType = pucEntry[0];
    if (ucType > ISO15765LAYOUT_MAX_TYPE) {
        return ERR_INVALID_MSG;
    }
    if (bFlowControl) {
        // The ids have to match exactly; the neighbour ids that a write tolerates are refused for
        // filters.
        if (!Carries(pMask, m_ulProtocolID) || !Carries(pPattern, m_ulProtocolID) ||
            !Carries(pFlowControl, m_ulProtocolID)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        // Pass and block filters apply to raw CAN frames, which the channel carries only in mixed
        // format.
        return RefuseFilterType(kProtocolWord);
    } else {
        const uint32_t ulRawID = RawCounterpart(m_ulProtocolID);
        if (!Carries(pMask, ulRawID) || !Carries(pPattern, ulRawID)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    }
    const uint32_t ulProtocolID = bFlowControl ? m_ulProtocolID : RawCounterpart(m_ulProtocolID);
    SISO15765FilterRecords records = DecodeISO15765FilterEntry(ulFilterType, pucEntry, ulProtocolID, ulPadFlags);
    SISO15765OwnedMsg& mask = records.mask;
    SISO15765OwnedMsg& pattern = records.pattern;
    SISO15765OwnedMsg& flowControl = records.flowControl;
    // A flow-control filter is judged by the ISO 15765 rules, a pass or block filter by those for
    // raw frames. The true asks for the filter form of the check, not the one for a message to
    // send.
    const bool bPatternValid =
        bFlowControl ? IsISO15765MsgValid(&pattern.stMsg, true) : IsMsgValid(&pattern.stMsg, true);
    if (!bPatternValid) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "470 returned 0x%02X", ERR_INVALID_MSG);
        return ERR_INVALID_MSG;
    }
    const bool bMaskValid = bFlowControl ? IsISO15765MsgValid(&mask.stMsg, true) : IsMsgValid(&mask.stMsg, true);
    if (!bMaskValid) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "477 returned 0x%02X", ERR_INVALID_MSG);
        return ERR_INVALID_MSG;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // Comes after all checks of the entry, so a refused entry does not create the table.
    CreateFilterIfAbsent();
    // Kept in a local so that *pulFilterID changes only on success, and so that the filter can be
    // stopped below even when the caller passed no pointer.
    uint32_t ulFilterID = 0;
    const uint32_t ulResult = CProtocolBase::vStartMsgFilter(ulFilterType, &mask.stMsg, &pattern.stMsg,
                                                             bFlowControl ? &flowControl.stMsg : nullptr, &ulFilterID);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    if (pulFilterID != nullptr) {
        *pulFilterID = ulFilterID;
    }
    // Only the 15-byte entry goes on from here; the shorter flow-control entries leave the
    // transport parameters as they are.
    if (!bFlowControl || ulEntrySize != ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE) {
        return STATUS_NOERROR;
    }
    // A full flow-control entry also carries the transport values.
    SCONFIG astConfigs[ISO15765LAYOUT_ENTRY_CONFIG_COUNT];
    ISO15765FlowControlEntryConfigs(pucEntry, astConfigs);
    for (const SCONFIG& stConfig : astConfigs) {
        const uint32_t ulSet = SetEntryConfig(stConfig.ulParameter, stConfig.ulValue);
        if (ulSet != STATUS_NOERROR) {
            // Takes back the filter just started, so a failing entry leaves none behind.
            // Parameters already set by earlier turns of the loop keep their new values.
            vStopMsgFilter(ulFilterID);
            return ulSet;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CISO15765::SetEntryConfig(uint32_t ulParameter, uint32_t ulValue)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {1, &stConfig};
    // The last argument marks the call as internal; as an application's call it could set no
    // parameter but ISO15765_WFT_MAX. The list points to a local, which lives until the call
    // returns.
    return vIoctl(SET_CONFIG, &stList, nullptr, true);
}

uint32_t CISO15765::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Returned("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}
