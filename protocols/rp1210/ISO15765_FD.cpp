/*
 * Runs an ISO 15765 channel over CAN FD behind the RP1210 record layouts, with raw CAN FD frames
 * admitted beside it while the mixed format is on. Outgoing records and filter entries are
 * checked, converted to the internal message form and handed to CProtocolBase. Incoming messages
 * reach a static callback, which passes them through the receive gate, the data log and the
 * filters into read records for the client. The gate's mutex guards what the receive path shares
 * with connecting and configuring. After connecting, the data phase rate must be set before
 * writing, periodic messages, pin selection or reception can work.
 */
#include "protocols/rp1210/ISO15765_FD.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CAN_FD.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

// Tag handed to the trace calls that concern the ISO 15765 side of the channel.
const char kFile[] = "ISO15765_FD.cpp";
// The raw-frame checks log as the CAN FD channel's.
const char kCANFile[] = "CAN_FD.cpp";
// Handed to the configuration walk and to the refusal of a filter type.
const char kProtocolWord[] = "ISO15765_FD";
// Shared by the guard, the GET_CONFIG path and the receive trace, so the same condition reads
// alike in each.
const char kRateNotSetText[] = "ISO15765_FD : Data phase baud rate not set";
// Data-log protocol text for ISO 15765 messages; raw frames get "DWCAN_FD" in ReceiveMessage
// instead.
const char kProtocolText[] = "DWISO15765_FD";

// Nothing sets them; GET_CONFIG reports the CAN channel's defaults.
const float kDefaultSamplePoint = 80.0f;
// Both defaults are floats, while GET_CONFIG answers with integers, so GetConfigEntry truncates
// them: 80.0 becomes 80 and 15.0 becomes 15.
const float kDefaultSyncJumpWidth = 15.0f;

// The bit-rate-switch byte in front of the ISO 15765 send layout.
const uint32_t kSendPrefixSize = 1;
// Accepted switch bytes are 0 (no bit rate switch) and 1 (switch); a 2 is answered with
// ERR_INVALID_MSG.
const uint8_t kMaxSwitchByte = 1;
// Receive status bit 21, reported as the second FD byte of a read record.
const uint32_t kRxStatusBit21 = 0x200000;
// Receive status bits after which no data-log line is written: the first
// frame, transmission done, and the adapter's own bit 31.
const uint32_t kNoDataLogBits = START_OF_MESSAGE | TX_INDICATION_SUCCESS | 0x80000000u;
// Room for each of the two text buffers of a data-log line, identifier and data.
const size_t kDataTextSize = 12501;
// A read record: head with the two FD bytes, then the longest message's
// payload (the confirmation's one byte is shorter).
const uint32_t kFdByteCount = 2;
// The longest message size counts the identifier, which is not part of the payload, so it is
// subtracted once. Raising the maximum size raises this room with it.
const uint32_t kRecordRoom = READRECORD_HEAD_MAX + ISO15765LAYOUT_RECORD_HEAD_SIZE + kFdByteCount +
                             ISO15765_FD_MAX_MSG_SIZE - ISO15765RULES_ID_SIZE;
// Indications of the read layout.
const uint8_t kComplete = 0;
// Marks the record that tells the client a transmission is done; QueueRecord also treats it apart
// when it sets the extra-data index.
const uint8_t kConfirmation = 1;
// Marks the record that announces a multi-frame reception before its data is complete; it carries
// no payload.
const uint8_t kFirstFrame = 2;

// Both ends of the range count. The pin-switched code is tested separately by the callers, because
// tolerance in CheckProtocol holds for numbered channels alone.
bool IsChannelID(uint32_t ulProtocolID)
{
    return ulProtocolID >= ISO15765_FD_CH1 && ulProtocolID <= RP1210ISOFD_CH4;
}

// Passes the check's result through unchanged, so a refused value leaves the member as it was and
// the caller still gets the reason.
uint32_t StoreChecked(uint32_t ulCheck, uint32_t* pulMember, uint32_t ulValue)
{
    if (ulCheck == STATUS_NOERROR) {
        *pulMember = ulValue;
    }
    return ulCheck;
}

// A null message counts as a match, so an absent mask, pattern or flow-control message is not
// mistaken for one with the wrong protocol ID.
bool Carries(const PASSTHRU_MSG* pMsg, uint32_t ulProtocolID)
{
    return pMsg == nullptr || pMsg->ulProtocolID == ulProtocolID;
}

}  // namespace

// ---- Construction -----------------------------------------------------------------

CISO15765_FD::CISO15765_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_ulDataPhaseRate(CANFD_NO_DATA_PHASE_RATE),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulBS(0),
      m_ulBS_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulSTmin(0),
      m_ulSTMIN_TX(ISO15765_FROM_FLOW_CONTROL),
      m_ulWftMax(0),
      m_ulCANMixedFormat(ISO15765_MIXED_OFF),
      m_ulFDTxDataLength(ISO15765_FD_DEFAULT_TX_DL),
      m_ulParam8060(0),
      m_ulEchoesAwaited(0)
{
    LogTrace(kFile, "CISO15765_FD()", TRACE_COMMENT, "Start");
    // While loopback is off, the receive path still queues confirmations for sent ISO 15765
    // messages but no echo records.
    m_bLoopback = false;
    LogTrace(kFile, "CISO15765_FD()", TRACE_COMMENT, "End");
}

// The receive callback registered in vConnect works on this object's members, so a standing
// connection is taken down before they are destroyed.
CISO15765_FD::~CISO15765_FD()
{
    LogTrace(kFile, "~CISO15765_FD()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CISO15765_FD()", TRACE_COMMENT, "End");
}

// Describes the class to the channel factory. The row and its ranges are static because the caller
// gets a reference that must outlive the call, and the 2 has to stay equal to the number of
// entries in kIDs.
const SChannelClassRow& CISO15765_FD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{ISO15765_FD_PS_CODE, ISO15765_FD_PS_CODE, 0},
                                                     {ISO15765_FD_CH1, ISO15765_FD_CH1 + 2, 0}};
    static constexpr SChannelClassRow kRow = {"CISO15765_FD", false, kIDs, 2, &CreateChannelWithDataLog<CISO15765_FD>};
    return kRow;
}

// Decides in vConnect whether the CAN FD rate check applies, and in ReceiveMessage whether a
// message is ISO 15765 or a raw frame.
bool CISO15765_FD::IsOwnFamily(uint32_t ulProtocolID)
{
    return ulProtocolID == ISO15765_FD_PS_CODE || IsChannelID(ulProtocolID);
}

const char* CISO15765_FD::TraceFile() const
{
    return kFile;
}

uint32_t CISO15765_FD::PinSwitchedID() const
{
    return ISO15765_FD_PS_CODE;
}

CRxGatedChannel::PinCheck CISO15765_FD::PinRule(bool bJ1939) const
{
    // J1939_PINS is not a parameter of the class.
    (void)bJ1939;
    return &CheckRp1210CanFdJ1962Pins;
}

// Judges the new nominal rate against the data phase rate now in force. SetConfigEntry does the
// reverse for a new data phase rate, so the pair is checked whichever of the two changes.
uint32_t CISO15765_FD::CheckDataRate(uint32_t ulValue) const
{
    return CheckCANFDDataRate(ulValue, m_ulDataPhaseRate);
}

// Answers STATUS_NOERROR once a data phase rate is set. The function name goes along for the
// trace, and callers return a failure from here as it is.
uint32_t CISO15765_FD::DataPhaseGuard(const char* pszFunction) const
{
    return CheckCANFDDataPhaseRateSet(m_ulDataPhaseRate, kFile, pszFunction, kRateNotSetText);
}

// ---- Connect ------------------------------------------------------------------------

uint32_t CISO15765_FD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                                uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // An ID outside the family skips this check and goes on to the base connect.
    if (IsOwnFamily(ulProtocolID) && !IsCANFDConnectRate(ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // Filled in only while it is still 0, so a default set earlier survives a new connection.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    m_ulParam805E = 0;
    {
        // The inner block ends the lock before the base connect. The same mutex is locked again
        // further down, and std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // Every connection starts without a data phase rate, so the client has to set it again
        // even when it reconnects with the same baud rate.
        m_ulDataPhaseRate = CANFD_NO_DATA_PHASE_RATE;
    }
    // The caller's callback and owner are ignored: the channel registers its own static callback
    // with itself as owner, which is what makes the cast in that callback valid.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &OnISO15765_FDRxMessage, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // The two ID flags are kept apart. With CAN_29BIT_ID the width is 29, without it 11, whether
    // or not both widths are accepted.
    m_ulCANIDBoth = (ulFlags & CANRULES_ID_BOTH) != 0 ? 1 : 0;
    m_ulCANIDBits = (ulFlags & CAN_29BIT_ID) != 0 ? 29 : 11;
    m_fBitSamplePoint = kDefaultSamplePoint;
    m_fSyncJumpWidth = kDefaultSyncJumpWidth;
    m_ulBS = 0;
    m_ulSTmin = 0;
    m_ulWftMax = 0;
    // The transmit values start at a marker rather than at 0, unlike m_ulBS and m_ulSTmin, because
    // 0 would be an ordinary value here.
    m_ulBS_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulSTMIN_TX = ISO15765_FROM_FLOW_CONTROL;
    m_ulCANMixedFormat = ISO15765_MIXED_OFF;
    m_ulFDTxDataLength = ISO15765_FD_DEFAULT_TX_DL;
    m_ulParam8060 = 0;
    m_ulEchoesAwaited = 0;
    ResetPinsLocked();
    // ReceiveMessage drops what arrives while the gate is closed, so it opens after the values
    // above are reset. Opening it earlier would tie the first messages to the order of these
    // lines.
    OpenRxGateLocked();
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Message checks -----------------------------------------------------------------

bool CISO15765_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // The check works on the channel's connect flags, so the same frame can pass on one channel
    // and fail on another. With bFlagsOnly set, the caller asks about the flags alone, as for
    // filter masks and patterns.
    const uint32_t ulCheck = CheckCANFDMsg(*pMsg, bFlagsOnly, m_ulFlags);
    LogCANFDMsgCheck(kCANFile, "IsMsgValid()", "IsMsgValid", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

bool CISO15765_FD::IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // A CAN FD frame is taken up to the longest message, a classic one up to 8 data bytes.
    const uint32_t ulMax = (pMsg->ulRxStatus & CANFD_FORMAT) != 0 ? ISO15765_FD_MAX_MSG_SIZE
                                                                  : static_cast<uint32_t>(CANRULES_MAX_MSG_SIZE);
    uint32_t ulCheck = CANMSG_OK;
    // Both limits are inclusive, and size is tested before width, so a frame that fails both is
    // logged as a bad size.
    if (pMsg->ulDataSize < CANRULES_MIN_MSG_SIZE || pMsg->ulDataSize > ulMax) {
        ulCheck = CANMSG_BAD_SIZE;
    } else if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        // The reason names the width the channel was opened for, not the width of the frame: on a
        // 29-bit channel a refused 11-bit frame gives CANMSG_NOT_29BIT.
        ulCheck = (m_ulFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    LogCANFDMsgCheck(kCANFile, "IsCANMsgValidRx()", "IsCANMsgValidRx", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

bool CISO15765_FD::IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // Messages without the FD flag follow the shared classic ISO 15765 rules; the FD flag leads to
    // the longer FD size limits below.
    if ((pMsg->ulTxFlags & CANFD_FORMAT) == 0) {
        return IsISO15765MsgAccepted(*pMsg, pMsg->ulTxFlags, m_ulFlags, bFlagsOnly);
    }
    // A mask or pattern is checked with bFlagsOnly, which skips the size test but still requires
    // an accepted identifier width.
    return (bFlagsOnly || IsISO15765FDMsgSize(pMsg->ulDataSize, pMsg->ulTxFlags)) &&
           IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

// Receive twin of IsISO15765MsgValid. It reads the format and width from ulRxStatus instead of
// ulTxFlags and always checks the size.
bool CISO15765_FD::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    if ((pMsg->ulRxStatus & CANFD_FORMAT) == 0) {
        return IsISO15765MsgAccepted(*pMsg, pMsg->ulRxStatus, m_ulFlags, false);
    }
    return IsISO15765FDMsgSize(pMsg->ulDataSize, pMsg->ulRxStatus) && IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

// Compares a message's protocol ID with the channel's and reports through pbRawFrame whether it is
// to be handled as a raw frame. With bTolerate, a message marked ISO15765_FD_PS_CODE is accepted
// on ISO15765_FD_CH1; without it, the same message gives ERR_MSG_PROTOCOL_ID.
uint32_t CISO15765_FD::CheckProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTolerate,
                                     bool* pbRawFrame) const
{
    *pbRawFrame = false;
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    // The counterpart ID counts only while the mixed format is on; otherwise it is a mismatch like
    // any other.
    if (m_ulCANMixedFormat != ISO15765_MIXED_OFF && stMsg.ulProtocolID == ISO15765FDCounterpart(m_ulProtocolID)) {
        *pbRawFrame = true;
        return STATUS_NOERROR;
    }
    // Written before the tolerance is decided, so this line in the trace does not mean that the
    // message was refused.
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    // A record marked ISO15765_FD_PS goes on a numbered channel all the same.
    const bool bTolerated = IsChannelID(m_ulProtocolID) && stMsg.ulProtocolID == ISO15765_FD_PS_CODE;
    return bTolerate && bTolerated ? static_cast<uint32_t>(STATUS_NOERROR) : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

// Also false while no filter table exists. A true answer therefore means that m_pFilterMsg may be
// dereferenced, which vWriteMsgs relies on.
bool CISO15765_FD::HasFlowControlFilter() const
{
    return m_pFilterMsg != nullptr && m_pFilterMsg->IsFlowControlFilterSet();
}

// Turns an RP1210 send record into an internal message. The caller chooses the error for a short
// record, since vWriteMsgs reports it as such while StartPeriodic reports ERR_INVALID_MSG. On
// failure pConverted is left untouched.
uint32_t CISO15765_FD::ConvertSendRecord(const PASSTHRU_MSG& stMsg, uint32_t ulShortAnswer,
                                         SISO15765OwnedMsg* pConverted) const
{
    // Guarantees that the switch byte and the type byte behind it can be read below.
    if (stMsg.ulDataSize < kSendPrefixSize + ISO15765LAYOUT_SEND_HEADER_SIZE || stMsg.pucDataBuffer == nullptr) {
        return ulShortAnswer;
    }
    const uint8_t ucSwitch = stMsg.pucDataBuffer[0];
    // Byte 0 is the switch byte and byte 1 the layout type. A record starting 1, 0 goes out with
    // CANFD_FORMAT and CANFD_BRS, one starting 0, 0 with CANFD_FORMAT alone.
    if (ucSwitch > kMaxSwitchByte || stMsg.pucDataBuffer[kSendPrefixSize] > ISO15765LAYOUT_MAX_TYPE) {
        return ERR_INVALID_MSG;
    }
    *pConverted = ConvertISO15765SendLayout(stMsg, kSendPrefixSize);
    // Every message goes in CAN FD frames, none padded.
    pConverted->stMsg.ulTxFlags |= CANFD_FORMAT | (ucSwitch == 1 ? CANFD_BRS : 0u);
    return STATUS_NOERROR;
}

// Checks a raw frame before it is copied into the send list. A short or missing buffer has an
// error code of its own and is caught first, so the frame rules run on a frame that has its
// identifier bytes.
uint32_t CISO15765_FD::CheckRawFrame(const PASSTHRU_MSG& stMsg, const char* pszFunction) const
{
    if (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || stMsg.pucDataBuffer == nullptr) {
        LogTrace(kCANFile, pszFunction, TRACE_ERROR, "IsMsgValid fail 715 ulDataSize=%d",
                 static_cast<int>(stMsg.ulDataSize));
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    if (!IsMsgValid(&stMsg, false)) {
        LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", static_cast<uint32_t>(ERR_INVALID_MSG));
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

// ---- Reading and writing ------------------------------------------------------------

uint32_t CISO15765_FD::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const uint32_t ulResult = ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
    // In the mixed format raw frames can arrive without a flow-control filter, so an empty read
    // says nothing there. The caller gets the result of the read itself in either case.
    if (ulResult == STATUS_NOERROR && pulNumMsgs != nullptr && *pulNumMsgs == 0 &&
        m_ulCANMixedFormat == ISO15765_MIXED_OFF && !HasFlowControlFilter()) {
        // Nothing can arrive without a flow-control filter. Logged only.
        Returned("vReadMsgs()", ERR_NO_FLOW_CONTROL);
    }
    return ulResult;
}

// Works in two passes: every message is checked and converted first, and the batch is handed to
// the base class afterwards. One bad message anywhere in the batch means that none of it is sent.
uint32_t CISO15765_FD::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Owning copies are needed because conversion builds new bytes and the caller's records are
    // not changed.
    std::vector<SISO15765OwnedMsg> vecMsgs;
    vecMsgs.reserve(*pulNumMsgs);
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        bool bRawFrame = false;
        if (CheckProtocol(stMsg, pszFunction, true, &bRawFrame) != STATUS_NOERROR) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        // A raw frame has no send layout to undo, so it is copied as it is and keeps its
        // counterpart protocol ID.
        if (bRawFrame) {
            const uint32_t ulRaw = CheckRawFrame(stMsg, pszFunction);
            if (ulRaw != STATUS_NOERROR) {
                return Returned(pszFunction, ulRaw);
            }
            vecMsgs.push_back(CopyISO15765Msg(stMsg));
            continue;
        }
        SISO15765OwnedMsg converted;
        // A failure keeps its own code here, so a record that is too short can be told from one
        // with bad leading bytes.
        const uint32_t ulConverted = ConvertSendRecord(stMsg, ERR_RP1210_RECORD_TOO_SHORT, &converted);
        if (ulConverted != STATUS_NOERROR) {
            return Returned(pszFunction, ulConverted);
        }
        const PASSTHRU_MSG& stInternal = converted.stMsg;
        // The single-frame limit follows from the configured transmit data length, so changing
        // that parameter can turn the same message from multi-frame into single-frame.
        const bool bMultiFrame = stInternal.ulDataSize > ISO15765FDSingleFrameLimit(m_ulFDTxDataLength);
        // Multi-frame sending waits for the receiver's flow control, which needs a filter to be
        // recognised. Single frames go out without one.
        if (bMultiFrame && !HasFlowControlFilter()) {
            return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        if (!IsISO15765MsgValid(&stInternal, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        // The filter match is given a message in received form, so the send flags are placed in
        // the receive status of a copy. The message to be sent stays as it is.
        PASSTHRU_MSG stProbe = stInternal;
        stProbe.ulRxStatus = stInternal.ulTxFlags;
        // Having some flow-control filter is not enough: one must match this message's identifier.
        // The earlier test already made sure that m_pFilterMsg is not null.
        if (bMultiFrame && !m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(&stProbe)) {
            return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        vecMsgs.push_back(std::move(converted));
    }
    // Runs after the message checks, so a faulty message is reported as such even when the rate is
    // missing too. An empty batch is also refused while no rate is set.
    const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
    if (ulDataPhase != STATUS_NOERROR) {
        return ulDataPhase;
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    std::vector<PASSTHRU_MSG> vecRecords;
    vecRecords.reserve(vecMsgs.size());
    for (SISO15765OwnedMsg& msg : vecMsgs) {
        // Bind comes after the last move into the vector and before the struct is copied, so each
        // record points at bytes in their final place. vecMsgs must outlive the write, because
        // vecRecords holds plain structs.
        msg.Bind();
        vecRecords.push_back(msg.stMsg);
    }
    // The base class gets the caller's count pointer, so what it reports there goes straight to
    // the caller.
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(vecRecords.data(), pulNumMsgs, ulTimeout));
}

// ---- Periodic messages --------------------------------------------------------------

uint32_t CISO15765_FD::StartPeriodic(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                     uint32_t ulChannelID, bool bConvert)
{
    // Serves both overloads. With bConvert the message is an RP1210 send record and the protocol
    // check is tolerant; without it the message is already in internal form and its ID must match.
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    bool bRawFrame = false;
    if (CheckProtocol(*pMsg, pszFunction, bConvert, &bRawFrame) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    // This copy is what is started for raw frames and unconverted messages; a conversion below
    // replaces it.
    SISO15765OwnedMsg message = CopyISO15765Msg(*pMsg);
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", static_cast<uint32_t>(ERR_INVALID_MSG));
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    } else {
        // Unlike in vWriteMsgs, each conversion failure becomes ERR_INVALID_MSG.
        if (bConvert && ConvertSendRecord(*pMsg, ERR_INVALID_MSG, &message) != STATUS_NOERROR) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        // A periodic ISO 15765 message is one classic single frame.
        if (message.stMsg.ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE || !IsISO15765MsgValid(&message.stMsg, false)) {
            // The size is measured after conversion, so the switch byte and the layout header do
            // not count towards the limit.
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    }
    const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
    if (ulDataPhase != STATUS_NOERROR) {
        return ulDataPhase;
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // Points the message at its own bytes before the base class reads it.
    message.Bind();
    // The periodic table keeps a copy of its own.
    return Returned(pszFunction,
                    bConvert ? CProtocolBase::vStartPeriodicMsg(&message.stMsg, pulMsgID, ulTimeInterval, ulChannelID)
                             : CProtocolBase::vStartPeriodicMsg(&message.stMsg, pulMsgID, ulTimeInterval));
}

// Takes a message in internal form. The 0 stands in for the channel ID, which is not used on this
// path.
uint32_t CISO15765_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodic(pMsg, pulMsgID, ulTimeInterval, 0, false);
}

// Takes an RP1210 send record and passes the channel ID on to the base class.
uint32_t CISO15765_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                         uint32_t ulChannelID)
{
    return StartPeriodic(pMsg, pulMsgID, ulTimeInterval, ulChannelID, true);
}

uint32_t CISO15765_FD::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CISO15765_FD::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CISO15765_FD::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                       const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The filter entries lie packed in the data of one message, picked from the mask and the
    // pattern.
    const PASSTHRU_MSG* pBuffer = FilterEntryBuffer(pMask, pPattern);
    // A missing data pointer is accepted when the size is 0, because then there are no bytes to
    // read.
    if (pBuffer == nullptr || (pBuffer->ulDataSize != 0 && pBuffer->pucDataBuffer == nullptr)) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Entries in order, as far as whole entries fit.
    return Returned(pszFunction, ForEachISO15765FilterEntry(ulFilterType, pBuffer->pucDataBuffer, pBuffer->ulDataSize,
                                                            [&](const uint8_t* pucEntry, uint32_t ulEntrySize) {
                                                                return StartFilterEntry(ulFilterType, pucEntry,
                                                                                        ulEntrySize, pMask, pPattern,
                                                                                        pFlowControl, pulFilterID);
                                                            }));
}

// Starts one filter from one packed entry. Flow-control filters work on the channel's own protocol
// ID, pass and block filters on its raw CAN FD counterpart, and those need the mixed format.
// Checks come first, then the filter is created, then the transport values are set.
uint32_t CISO15765_FD::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulEntrySize,
                                        const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    // The first byte of an entry is its layout type and is checked before the decoder uses the
    // entry.
    if (pucEntry[0] > ISO15765LAYOUT_MAX_TYPE) {
        return ERR_INVALID_MSG;
    }
    const bool bFlowControl = ulFilterType == FLOW_CONTROL_FILTER;
    const uint32_t ulRawID = ISO15765FDCounterpart(m_ulProtocolID);
    if (bFlowControl) {
        if (!Carries(pMask, m_ulProtocolID) || !Carries(pPattern, m_ulProtocolID) ||
            !Carries(pFlowControl, m_ulProtocolID)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        return RefuseFilterType(kProtocolWord);
    } else if (!Carries(pMask, ulRawID) || !Carries(pPattern, ulRawID)) {
        return ERR_MSG_PROTOCOL_ID;
    }
    SISO15765FilterRecords records =
        DecodeISO15765FilterEntry(ulFilterType, pucEntry, bFlowControl ? m_ulProtocolID : ulRawID, 0);
    // Only flags are checked, since masks and patterns are not whole messages and would fail the
    // size rules. Each kind of filter is judged by the rules of the messages it will match.
    const bool bValid =
        bFlowControl ? IsISO15765MsgValid(&records.pattern.stMsg, true) && IsISO15765MsgValid(&records.mask.stMsg, true)
                     : IsMsgValid(&records.pattern.stMsg, true) && IsMsgValid(&records.mask.stMsg, true);
    if (!bValid) {
        return Returned("vStartMsgFilter()", ERR_INVALID_MSG);
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // Created on demand, after the checks, so a refused entry does not bring a filter table into
    // being. The receive path treats a missing table as nothing to deliver.
    CreateFilterIfAbsent();
    uint32_t ulFilterID = 0;
    const uint32_t ulResult =
        CProtocolBase::vStartMsgFilter(ulFilterType, &records.mask.stMsg, &records.pattern.stMsg,
                                       bFlowControl ? &records.flowControl.stMsg : nullptr, &ulFilterID);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // The pointer is optional. Each entry overwrites it, so after several entries it holds the ID
    // of the last one started.
    if (pulFilterID != nullptr) {
        *pulFilterID = ulFilterID;
    }
    // Shorter flow-control entries leave the transport values as they are.
    if (!bFlowControl || ulEntrySize != ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE) {
        return STATUS_NOERROR;
    }
    // A full flow-control entry also carries the transport values.
    SCONFIG astConfigs[ISO15765LAYOUT_ENTRY_CONFIG_COUNT];
    ISO15765FlowControlEntryConfigs(pucEntry, astConfigs);
    // Set one by one through the internal path, because application calls may change the
    // wait-frame limit alone.
    for (SCONFIG& stConfig : astConfigs) {
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulSet = vIoctl(SET_CONFIG, &stList, nullptr, true);
        if (ulSet != STATUS_NOERROR) {
            // A refused value takes the new filter away again, so the caller does not get an error
            // with the filter still running.
            vStopMsgFilter(ulFilterID);
            return ulSet;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CISO15765_FD::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Returned("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl --------------------------------------------------------------------------

uint32_t CISO15765_FD::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case GET_CONFIG:
        // Reading is refused as a whole while the pins are guarded. SET_CONFIG decides per
        // parameter instead, because the data phase rate and the pins have to be settable in that
        // state.
        ulResult = IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID)
                                  : GetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case SET_CONFIG:
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        // These commands are for calls from within the library; an application gets
        // ERR_NOT_SUPPORTED whatever the state of the pins.
        if (!bInternal) {
            ulResult = ERR_NOT_SUPPORTED;
        } else if (IsPinGuarded()) {
            ulResult = ERR_PIN_INVALID;
        } else if (!RunClearIoctl(ulIoctlID, &ulResult)) {
            // Reached when RunClearIoctl did not handle the command. Starting a repeat message is
            // checked by the ISO 15765 rules first, while query and stop go straight to the base
            // class.
            ulResult =
                ulIoctlID == PROTOCOLBASE_IOCTL_START_REPEAT
                    ? StartRepeatChecked(pInput, pOutput,
                                         [this](const PASSTHRU_MSG* pMsg) { return IsISO15765MsgValid(pMsg, false); })
                    : CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
        }
        break;
    default:
        // No bus statistics and no stop of the flow-control filters here.
        ulResult = ERR_NOT_SUPPORTED;
        break;
    }
    // Called for its logging; the result is returned at the end, so both outcomes share one exit.
    Returned(pszFunction, ulResult);
    if (ulResult == STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    }
    return ulResult;
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CISO15765_FD::GetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, kProtocolWord, [&](SCONFIG& stConfig) {
        // An application reaches the wait-frame limit only.
        if (!bInternal && stConfig.ulParameter != ISO15765_PARAM_WFT_MAX) {
            // The same limit applies in SetConfig, so an application can read exactly the
            // parameter it can write.
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return GetConfigEntry(stConfig);
    });
}

// Fills in one entry from the members without asking the adapter. Cases that break out share the
// success exit at the end, and an unknown parameter leaves the entry's value alone.
uint32_t CISO15765_FD::GetConfigEntry(SCONFIG& stConfig) const
{
    uint32_t ulValue = 0;
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        ulValue = m_ulBaudRate;
        break;
    case CANFAMILY_PARAM_LOOPBACK:
        ulValue = m_bLoopback ? 1 : 0;
        break;
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
        ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
        break;
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
        break;
    case RP1210ISOFD_PARAM_19:
        ulValue = 1;
        break;
    case ISO15765_PARAM_BS:
        ulValue = m_ulBS;
        break;
    case ISO15765_PARAM_STMIN:
        ulValue = m_ulSTmin;
        break;
    case ISO15765_PARAM_BS_TX:
        ulValue = m_ulBS_TX;
        break;
    case ISO15765_PARAM_STMIN_TX:
        ulValue = m_ulSTMIN_TX;
        break;
    case ISO15765_PARAM_WFT_MAX:
        ulValue = m_ulWftMax;
        break;
    case ISO15765_PARAM_CAN_MIXED_FORMAT:
        ulValue = m_ulCANMixedFormat;
        break;
    case CANFD_PARAM_DATA_PHASE_RATE:
        // Returns directly because a rate that is not set is an error here, not a value to report.
        return LoadCANFDDataPhaseRate(m_ulDataPhaseRate, kFile, kRateNotSetText, &stConfig.ulValue);
    case CANFD_PARAM_TX_DATA_LENGTH:
        ulValue = m_ulFDTxDataLength;
        break;
    case CANFAMILY_PARAM_805E:
        ulValue = m_ulParam805E;
        break;
    case RP1210ISOFD_PARAM_8060:
        ulValue = m_ulParam8060;
        break;
    case CANFAMILY_PARAM_J1962_PINS:
    case CANFAMILY_PARAM_J1939_PINS:
        // Filled on every channel; known only on the pin-switched one.
        stConfig.ulValue = stConfig.ulParameter == CANFAMILY_PARAM_J1962_PINS ? m_ulJ1962Pins : m_ulJ1939Pins;
        return m_ulProtocolID == ISO15765_FD_PS_CODE ? static_cast<uint32_t>(STATUS_NOERROR)
                                                     : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    default:
        return ERR_NOT_SUPPORTED;
    }
    stConfig.ulValue = ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765_FD::SetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, kProtocolWord, [&](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        if (!bInternal && stConfig.ulParameter != ISO15765_PARAM_WFT_MAX) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // Runs entry by entry, so parameters that depend on each other must stand in the right
        // order in the list: the data phase rate before the pins.
        return SetConfigEntry(stConfig);
    });
}

// Sorts parameters by their preconditions. Pins and data phase rate have paths of their own, the
// listed ones need valid pins, and the rest are refused.
uint32_t CISO15765_FD::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "vIoctl()";
    const uint32_t ulParameter = stConfig.ulParameter;
    const uint32_t ulValue = stConfig.ulValue;
    switch (ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS: {
        // On a numbered channel the pins cannot be chosen, so the parameter is not supported
        // there.
        if (m_ulProtocolID != ISO15765_FD_PS_CODE) {
            return ERR_NOT_SUPPORTED;
        }
        // Pins can be chosen once the data phase rate is known, which fixes the order for a
        // pin-switched channel: connect, data phase rate, pins, then traffic.
        const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
        return ulDataPhase != STATUS_NOERROR ? ulDataPhase : SetPins(stConfig, false);
    }
    case CANFD_PARAM_DATA_PHASE_RATE: {
        // The one parameter without the pin check.
        const uint32_t ulCheck = CheckCANFDDataPhaseRate(ulValue, m_ulBaudRate);
        // Check, adapter, member, in that order: a value refused by the check is not sent, and one
        // refused by the adapter is not stored.
        const uint32_t ulSent = ulCheck == STATUS_NOERROR ? SendConfig(&stConfig) : ulCheck;
        return ulSent == STATUS_NOERROR ? SetDataPhaseRate(ulValue) : ulSent;
    }
    case CANFAMILY_PARAM_DATA_RATE:
    case CANFAMILY_PARAM_LOOPBACK:
    case RP1210ISOFD_PARAM_19:
    case ISO15765_PARAM_BS:
    case ISO15765_PARAM_STMIN:
    case ISO15765_PARAM_BS_TX:
    case ISO15765_PARAM_STMIN_TX:
    case ISO15765_PARAM_WFT_MAX:
    case ISO15765_PARAM_CAN_MIXED_FORMAT:
    case CANFD_PARAM_TX_DATA_LENGTH:
    case CANFAMILY_PARAM_805E:
    case RP1210ISOFD_PARAM_8060:
        break;
    default:
        // The float members and J1939_PINS included: nothing here sets them.
        return ERR_NOT_SUPPORTED;
    }
    // Comes after the switch, so an unsupported parameter is reported as such even while the pins
    // are still missing.
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return SetTransportValue(stConfig);
}

// Handles the ordinary parameters in three steps: choose check and member, send to the adapter,
// store. Storing last keeps the members in line with what the adapter accepted.
uint32_t CISO15765_FD::SetTransportValue(SCONFIG& stConfig)
{
    const uint32_t ulValue = stConfig.ulValue;
    // The check of the value and the member that keeps it once the adapter
    // took it (loopback and mixed format have setters of their own).
    uint32_t ulCheck = CheckISO15765ByteParam(ulValue, false);
    // Stays null for loopback and mixed format, which marks them for their setters after sending.
    uint32_t* pulMember = nullptr;
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        ulCheck = CheckDataRate(ulValue);
        pulMember = &m_ulBaudRate;
        break;
    case CANFAMILY_PARAM_LOOPBACK:
        ulCheck = CheckCANLoopback(ulValue);
        break;
    case ISO15765_PARAM_CAN_MIXED_FORMAT:
        // Values from 0 up to ISO15765_MIXED_ALL are accepted; SetCANMixedFormat repeats the test
        // for callers that reach it directly.
        ulCheck = ulValue <= ISO15765_MIXED_ALL ? static_cast<uint32_t>(STATUS_NOERROR)
                                                : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        break;
    case CANFD_PARAM_TX_DATA_LENGTH:
        ulCheck = IsCANFDTxDataLength(ulValue) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
        // The new length takes effect in vWriteMsgs through the single-frame limit.
        pulMember = &m_ulFDTxDataLength;
        break;
    case CANFAMILY_PARAM_805E:
        ulCheck = CheckCANParam805E(ulValue);
        pulMember = &m_ulParam805E;
        break;
    case ISO15765_PARAM_BS:
        pulMember = &m_ulBS;
        break;
    case ISO15765_PARAM_STMIN:
        pulMember = &m_ulSTmin;
        break;
    case ISO15765_PARAM_BS_TX:
        ulCheck = CheckISO15765ByteParam(ulValue, true);
        pulMember = &m_ulBS_TX;
        break;
    case ISO15765_PARAM_STMIN_TX:
        ulCheck = CheckISO15765ByteParam(ulValue, true);
        pulMember = &m_ulSTMIN_TX;
        break;
    case RP1210ISOFD_PARAM_8060:
        pulMember = &m_ulParam8060;
        break;
    default:  // the two wait-frame limits
        pulMember = &m_ulWftMax;
        break;
    }
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    // The adapter takes STMIN_TX with bit 15 set; the caller's list and the
    // member keep the plain value.
    const uint32_t ulSent = stConfig.ulParameter == ISO15765_PARAM_STMIN_TX
                                ? SendConfig(stConfig.ulParameter, ulValue | ISO15765RP_STMIN_TX_MARK)
                                : SendConfig(&stConfig);
    // The old value stays in the member, so GET_CONFIG goes on reporting what was last accepted.
    if (ulSent != STATUS_NOERROR) {
        return ulSent;
    }
    // The two parameters without a member end up here, so whatever is not loopback is the mixed
    // format. A new case without a member would fall into SetCANMixedFormat.
    if (pulMember == nullptr) {
        return stConfig.ulParameter == CANFAMILY_PARAM_LOOPBACK ? SetLoopback(ulValue) : SetCANMixedFormat(ulValue);
    }
    *pulMember = ulValue;
    return STATUS_NOERROR;
}

// Stores the rate under the receive gate, because ReceiveMessage tests it on the receive thread.
// Sending it to the adapter is the caller's part.
uint32_t CISO15765_FD::SetDataPhaseRate(uint32_t ulValue)
{
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseRate, ulValue, m_ulBaudRate);
}

// Checks and stores the length without sending anything to the adapter, unlike the SET_CONFIG
// path.
uint32_t CISO15765_FD::SetFDTxDataLength(uint32_t ulValue)
{
    return StoreChecked(IsCANFDTxDataLength(ulValue) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE, &m_ulFDTxDataLength,
                        ulValue);
}

// Switches between ISO 15765 alone and the mixed modes. Raw periodic messages, pass and block
// filters and queued records belong to the old mode and are cleared first, so the client has to
// set them up again, even when the value is unchanged.
uint32_t CISO15765_FD::SetCANMixedFormat(uint32_t ulValue)
{
    if (ulValue > ISO15765_MIXED_ALL) {
        return ERR_NOT_SUPPORTED;
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopCANPeriodic();
    }
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopPassBlockFilters();
    }
    ClearRings();
    // The receive path reads the mode under this lock, so one message is handled from start to end
    // in a single mode.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANMixedFormat = ulValue;
    return STATUS_NOERROR;
}

// ---- Receive ------------------------------------------------------------------------

void CISO15765_FD::OnISO15765_FDRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO15765_FDRxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO15765_FD*>(pChannel)->ReceiveMessage(pMsg);
}

// Entry point on the receive thread. The gate stays locked for the whole message, so the methods
// called from here run under it and must not lock it again. Steps are: gate and rate checks, data
// log, width check, then the ISO 15765 or raw path.
void CISO15765_FD::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    // A message with a size but no data is dropped here, which lets the later code read the buffer
    // whenever the size is large enough.
    if (!m_bRxGateOpen || m_ulRxEnabled == 0 || (pMsg->ulDataSize != 0 && pMsg->pucDataBuffer == nullptr)) {
        return;
    }
    if (!IsDataPhaseRateSet()) {
        // The receive thread leaves the client's last-error text alone.
        LogTrace(kFile, "OnISO15765_FDRxMessage()", TRACE_ERROR, "returned 0x%02X (%s)",
                 static_cast<uint32_t>(ERR_FAILED), kRateNotSetText);
        return;
    }
    // The protocol ID set on the message decides the path; on a mixed channel both kinds arrive
    // through the same callback.
    const bool bISO15765 = IsOwnFamily(pMsg->ulProtocolID);
    // Logging comes before the width check and the filters, so the data log also shows messages
    // that the client does not receive.
    if ((pMsg->ulRxStatus & kNoDataLogBits) == 0) {
        char szChannel[CANRULES_TEXT_SIZE];
        char szProtocol[CANRULES_TEXT_SIZE];
        // The two buffers take 25002 bytes together and live on the heap, which keeps them off the
        // receive thread's stack.
        std::vector<char> vecId(kDataTextSize);
        std::vector<char> vecData(kDataTextSize);
        const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
        // The channel texts of the CAN code that the FD code stands beside.
        const uint32_t ulFdCode = bISO15765 ? ISO15765FDCounterpart(pMsg->ulProtocolID) : pMsg->ulProtocolID;
        FormatCANChannelText(CANFDLogCodeOf(ulFdCode), stPins, szChannel, szProtocol, sizeof(szChannel));
        // An empty text is left empty; otherwise the CAN wording is replaced by the FD one.
        if (szProtocol[0] != '\0') {
            std::snprintf(szProtocol, sizeof(szProtocol), "%s", bISO15765 ? kProtocolText : "DWCAN_FD");
        }
        FormatCANFrameText(*pMsg, vecId.data(), vecData.data(), kDataTextSize);
        WriteDataLog(szChannel, szProtocol,
                     (pMsg->ulRxStatus & TX_MSG_TYPE) != 0 ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                     pMsg->ulTimeStamp, vecId.data(), vecData.data());
    }
    // Applies to echoes and confirmations as well as to received messages, as they all pass this
    // point.
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    if (bISO15765) {
        ReceiveISO15765Msg(pMsg);
    } else {
        ReceiveCANFrame(pMsg);
    }
}

// Builds one read record and delivers it: record start, ISO 15765 head with the two FD bytes, then
// payload. The caller must hold the receive gate, and the payload may be null when its size is 0.
void CISO15765_FD::QueueRecord(const PASSTHRU_MSG& stMsg, bool bEcho, uint8_t ucIndication, const uint8_t* pucPayload,
                               uint32_t ulPayloadSize)
{
    // Built apart from the message: the record is longer than the room the
    // device leaves behind it.
    CReadRecord record(stMsg, m_bLoopback, bEcho, kRecordRoom);
    // A message sent with bit rate switch and without status bit 21 gives the bytes 1, 0.
    const uint8_t aucFdBytes[kFdByteCount] = {static_cast<uint8_t>((stMsg.ulRxStatus & CANFD_BRS) != 0 ? 1 : 0),
                                              static_cast<uint8_t>((stMsg.ulRxStatus & kRxStatusBit21) != 0 ? 1 : 0)};
    AppendISO15765RecordHead(record, stMsg, ucIndication, aucFdBytes, kFdByteCount);
    record.Append(pucPayload, ulPayloadSize);
    // Tested once after the last append, so an overflow in the head is caught as well. The record
    // is dropped whole rather than delivered cut short.
    if (record.IsOverflowed()) {
        LogTrace(kFile, "OnISO15765_FDRxMessage()", TRACE_ERROR, "record outgrew its room: dropped");
        return;
    }
    PASSTHRU_MSG stRecord = record.Message();
    // The single 0 byte of a confirmation is not message data, so the index copied from the
    // original message would not fit it.
    if (ucIndication == kConfirmation) {
        stRecord.ulExtraDataIndex = 0;
    }
    DeliverLocked(stRecord);
}

// Turns one ISO 15765 message into zero, one or two read records. Sent messages give an echo, a
// confirmation or both; received ones must pass the repeat comparison, the validity check and the
// filters.
void CISO15765_FD::ReceiveISO15765Msg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnISO15765_FDRxMessage()";
    const uint32_t ulSize = pMsg->ulDataSize;
    const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
    // The sizes are unsigned, so the comparison keeps a short message from wrapping round. With a
    // header of 4, a size of 12 leaves 8 payload bytes and a size of 4 leaves 0.
    const uint32_t ulPayloadSize = ulSize > ulHeaderSize ? ulSize - ulHeaderSize : 0;
    const uint8_t* pucPayload =
        pMsg->pucDataBuffer != nullptr && ulPayloadSize != 0 ? pMsg->pucDataBuffer + ulHeaderSize : nullptr;
    if ((pMsg->ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
        const bool bAddressOnly = ulSize <= ulHeaderSize;
        const bool bDone = (pMsg->ulRxStatus & TX_INDICATION_SUCCESS) != 0;
        // With loopback on, this notice yields no record of its own; the echo that follows gives
        // the echo record and then the confirmation. With loopback off it goes on and yields the
        // confirmation alone.
        if (bAddressOnly && bDone && m_bLoopback) {
            // The echo of the whole message follows and carries both records.
            ++m_ulEchoesAwaited;
            return;
        }
        // The test against 0 keeps the unsigned counter from wrapping when an echo comes without
        // an earlier notice.
        if (!bDone && m_ulEchoesAwaited > 0) {
            --m_ulEchoesAwaited;
        }
        // The echo record is queued before the confirmation, so the client sees the message first
        // and its completion second.
        if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0 && m_bLoopback && !bAddressOnly) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
            QueueRecord(*pMsg, true, kComplete, pucPayload, ulPayloadSize);
        }
        // The confirmation: one 0 byte of payload.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx Done CALLBACK");
        const uint8_t ucZero = 0;
        QueueRecord(*pMsg, false, kConfirmation, &ucZero, 1);
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Compared ahead of the filters, so a repeat message can react to an answer that the client
    // has not asked to see.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    if (m_pFilterMsg == nullptr || !IsISO15765MsgValidRx(pMsg)) {
        return;
    }
    // First frames against the flow-control filters, complete messages
    // against the pass and block filters.
    const bool bFirstFrame = (pMsg->ulRxStatus & START_OF_MESSAGE) != 0;
    // The last selector field picks the flow-control filters, the first two pass and block. A
    // first frame is tested as {0, 0, 1}, a complete message as {1, 1, 0}.
    const SFILTER_SELECTOR stSelector = bFirstFrame ? SFILTER_SELECTOR{0, 0, 1} : SFILTER_SELECTOR{1, 1, 0};
    if (m_pFilterMsg->IsMsgRequired(pMsg, stSelector)) {
        // A first frame is announced with its head alone; the payload comes with the complete
        // message.
        QueueRecord(*pMsg, false, bFirstFrame ? kFirstFrame : kComplete, bFirstFrame ? nullptr : pucPayload,
                    bFirstFrame ? 0 : ulPayloadSize);
    }
}

// Handles raw frames, which matter only in the mixed modes and once a filter table exists. Echoes
// of sent frames skip the filters, while received frames must be valid, wanted and carry a
// single-frame payload.
void CISO15765_FD::ReceiveCANFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANFDRx()";
    if (m_ulCANMixedFormat == ISO15765_MIXED_OFF || m_pFilterMsg == nullptr) {
        return;
    }
    const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // The size test keeps the subtraction below from wrapping. Raw frames get no confirmation
        // record, and without loopback their echo is dropped.
        if (m_bLoopback && pMsg->ulDataSize >= ulHeaderSize) {
            // The echo of a raw frame in the echo record of a message.
            QueueRecord(*pMsg, true, kComplete, pMsg->pucDataBuffer + ulHeaderSize, pMsg->ulDataSize - ulHeaderSize);
        }
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (!IsCANMsgValidRx(pMsg)) {
        return;
    }
    // With ISO15765_MIXED_ON, a frame that matches a flow-control filter is left to the ISO 15765
    // path, which would otherwise deliver the same data twice. With ISO15765_MIXED_ALL this test
    // is skipped and the frame goes on to the filters below.
    if (m_ulCANMixedFormat == ISO15765_MIXED_ON && m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{0, 0, 1})) {
        // Part of an ISO 15765 conversation.
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx Message Ignored");
        return;
    }
    uint32_t ulOffset = 0;
    uint32_t ulLength = 0;
    // The pass and block filters decide first, then the payload is located inside the frame. A
    // frame in which no single-frame payload is found is dropped without a record.
    if (m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{1, 1, 0}) &&
        FindISO15765SingleFramePayload(*pMsg, &ulOffset, &ulLength)) {
        QueueRecord(*pMsg, false, kComplete, pMsg->pucDataBuffer + ulOffset, ulLength);
    }
}
