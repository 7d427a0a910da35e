/*
 * Runs a CAN channel for RP1210 clients on top of CProtocolBase, which works with PASSTHRU_MSG.
 * Outgoing messages and filter entries are converted from their RP1210 layout, checked against the
 * channel's protocol, flags and pins, and then handed to the base class. Incoming frames reach
 * ReceiveFrame through a static callback; it logs them, sorts echoes from received frames, applies
 * the filters and queues read records. vConnect has to come first: it sets the protocol that the
 * checks compare with and opens the receive gate. The receive path runs under m_rxGate from start
 * to end.
 */
#include "protocols/rp1210/CAN.h"

#include <cstring>

#include "common/DataLogFile.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "CAN.cpp";
const char kProtocolWord[] = "CAN";

// Loaded by the constructor and again by each successful vConnect. GetConfigEntry casts the stored
// floats to whole numbers, so 80.0 is reported as 80.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// The room of a read record: head, type byte and the longest frame.
const uint32_t kRecordRoom = READRECORD_HEAD_MAX + 1 + CANRULES_MAX_MSG_SIZE;

// The numbered channels are tested as one range, so their codes must stay consecutive.
// AcceptsConnectRate uses the answer to decide whether the CAN rate list applies.
bool IsCANChannelCode(uint32_t ulCode)
{
    return ulCode == CAN || ulCode == CANRULES_PS || (ulCode >= CANRULES_CH1 && ulCode <= RP1210CAN_LAST_CHANNEL);
}

// The trace line of a failed message check.
void LogMsgCheck(const char* pszFunction, const char* pszCheck, ECANMsgCheck eCheck, const PASSTHRU_MSG& stMsg)
{
    // A width refusal depends on the flags, so it traces ulTxFlags; another refusal traces the
    // size. CANMSG_OK writes nothing, so callers can pass each result on without testing it first.
    if (eCheck == CANMSG_NOT_29BIT || eCheck == CANMSG_NOT_11BIT) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck, static_cast<unsigned>(eCheck),
                 stMsg.ulTxFlags);
    } else if (eCheck != CANMSG_OK) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%d", pszCheck, static_cast<unsigned>(eCheck),
                 static_cast<int>(stMsg.ulDataSize));
    }
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CCAN::CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth)
{
    LogTrace(kFile, "CCAN()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CCAN()", TRACE_COMMENT, "End");
}

CCAN::~CCAN()
{
    LogTrace(kFile, "~CCAN()", TRACE_COMMENT, "Start");
    // The disconnect has to happen here, while the members that ReceiveFrame uses still exist.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CCAN()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN::ClassRow()
{
    // Each range gives its first and last code. The arrays are static because the returned row
    // keeps a pointer to them, and the 3 in kRow must match the number of ranges here.
    static constexpr SChannelProtocolRange kIDs[] = {
        {CAN, CAN, 0}, {CANRULES_PS, CANRULES_PS, 0}, {CANRULES_CH1, RP1210CAN_LAST_CHANNEL, 0}};
    static constexpr SChannelClassRow kRow = {"CCAN", false, kIDs, 3, &CreateChannelWithDataLog<CCAN>};
    return kRow;
}

const char* CCAN::TraceFile() const
{
    return kFile;
}

// GetConfigEntry compares the channel's protocol with this code to decide whether the pin
// parameters are supported.
uint32_t CCAN::PinSwitchedID() const
{
    return CANRULES_PS;
}

const char* CCAN::ProtocolWord() const
{
    return kProtocolWord;
}

const char* CCAN::FilterTypeWord() const
{
    return kProtocolWord;
}

// Refuses only a CAN channel code with a rate outside the RP1210 list. Another code passes with
// any rate, as the list says nothing about it.
bool CCAN::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    return !IsCANChannelCode(ulProtocolID) || IsRp1210CanConnectRate(ulBaudRate);
}

// Any mask and pattern pass, because StartFilterEntry gives the messages it builds the channel's
// own protocol ID.
uint32_t CCAN::CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const
{
    (void)pMask;
    (void)pBuffer;
    return STATUS_NOERROR;
}

void CCAN::FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatCANChannelText(ulProtocolID, stPins, pszChannel, pszProtocol, nSize);
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CCAN::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                        uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
    m_ulCANIDBits = ulFlags & CAN_29BIT_ID;
    // Zero means that no default rate has been set yet; a rate set earlier is kept.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    // Tested before the rate and protocol are stored, so a refused rate leaves both members as
    // they were.
    if (!AcceptsConnectRate(ulProtocolID, ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    ResetOnConnect();
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The channel registers its own callback with itself as the owner; the caller's pfnRxCallback
    // and pOwner are ignored. The cast in OnCANRx depends on this pairing.
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize, &CCAN::OnCANRx, this);
    // A failed connect returns before OpenRxGateLocked, so the receive gate is not opened for it.
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // ReceiveFrame takes the same lock, so it cannot run between these resets and the opening
        // of the gate. The gate opens last, once the timing values and pins are back at their
        // starting state.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CCAN::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

// Decides whether a message's protocol ID suits the channel. The channel's own ID passes, and so
// does CAN on a pin-switched channel, both only if the pin guard allows it. CANRULES_PS also
// passes on a CAN channel and on a numbered one, but there bFirstPeriodicForm makes the
// difference: on CANRULES_CH1 such a message can be written, while the vStartPeriodicMsg without a
// channel ID gets ERR_MSG_PROTOCOL_ID.
uint32_t CCAN::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const
{
    const uint32_t ulMsgProtocol = stMsg.ulProtocolID;
    if (ulMsgProtocol == m_ulProtocolID) {
        return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
    }
    // Written for each ID that differs, also for the pairs accepted below, so this trace line
    // alone does not mean that the message was refused.
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    if (m_ulProtocolID == CANRULES_PS) {
        if (ulMsgProtocol != CAN) {
            return ERR_MSG_PROTOCOL_ID;
        }
        return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
    }
    if (ulMsgProtocol == CANRULES_PS) {
        if (m_ulProtocolID == CAN) {
            return STATUS_NOERROR;
        }
        if (m_ulProtocolID >= CANRULES_CH1 && m_ulProtocolID <= RP1210CAN_LAST_CHANNEL && !bFirstPeriodicForm) {
            return STATUS_NOERROR;
        }
    }
    return ERR_MSG_PROTOCOL_ID;
}

uint32_t CCAN::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The whole batch is checked before any of it is sent: if the third of five messages is bad,
    // the first two are not sent either. Conversion works in place on the caller's array, so an
    // array that has been converted must not be passed in again as RP1210 data.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        PASSTHRU_MSG* pMsg = &pMsgs[i];
        const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, false);
        if (ulProtocol != STATUS_NOERROR) {
            return Returned(pszFunction, ulProtocol);
        }
        const uint32_t ulConverted = ConvertSendMsg(pMsg, false);
        if (ulConverted != STATUS_NOERROR) {
            return Returned(pszFunction, ulConverted);
        }
        // Has to follow the conversion, because the size limits and the width flags it tests are
        // those of the converted message.
        if (!IsMsgValid(pMsg, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    }
    // Asked once for the batch. It also covers what the loop leaves out: an empty batch, and a
    // CANRULES_PS message on a channel with another ID, which passes CheckMsgProtocol without a
    // look at the pins.
    const uint32_t ulGate = SendGate(pszFunction, false);
    if (ulGate != STATUS_NOERROR) {
        return Returned(pszFunction, ulGate);
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CCAN::PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm)
{
    // The null test comes first because CheckMsgProtocol takes a reference. After it the protocol,
    // the conversion and the final message check follow in that order, and the first one to fail
    // gives the result.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, bFirstPeriodicForm);
    if (ulProtocol != STATUS_NOERROR) {
        return ulProtocol;
    }
    const uint32_t ulGate = SendGate(pszFunction, true);
    if (ulGate != STATUS_NOERROR) {
        return ulGate;
    }
    const uint32_t ulConverted = ConvertSendMsg(pMsg, true);
    if (ulConverted != STATUS_NOERROR) {
        return ulConverted;
    }
    return IsMsgValid(pMsg, false) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// Turns the RP1210 message into a CAN message in place. A periodic message reports each failure as
// ERR_INVALID_MSG, while a written one keeps the converter's own code or gets
// ERR_RP1210_RECORD_TOO_SHORT. In both forms an empty message is refused before the converter sees
// it.
uint32_t CCAN::ConvertSendMsg(PASSTHRU_MSG* pMsg, bool bPeriodic)
{
    if (bPeriodic) {
        return pMsg->ulDataSize == 0 || ConvertRp1210CanSend(pMsg) != STATUS_NOERROR
                   ? static_cast<uint32_t>(ERR_INVALID_MSG)
                   : static_cast<uint32_t>(STATUS_NOERROR);
    }
    if (pMsg->ulDataSize == 0) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    const uint32_t ulConverted = ConvertRp1210CanSend(pMsg);
    if (ulConverted != STATUS_NOERROR) {
        return ulConverted;
    }
    // Tests the size after conversion. Without this step a short message would reach IsMsgValid in
    // vWriteMsgs and be reported as ERR_INVALID_MSG instead of a record that is too short. The
    // trace carries IsMsgValid's name, so it reads like that check's own line.
    if (pMsg->ulDataSize < CANRULES_MIN_MSG_SIZE) {
        LogMsgCheck("IsMsgValid()", "IsMsgValid", CANMSG_BAD_SIZE, *pMsg);
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    return STATUS_NOERROR;
}

uint32_t CCAN::SendGate(const char* pszFunction, bool bPeriodic) const
{
    // A periodic message met the pin guard in its protocol check.
    return bPeriodic ? static_cast<uint32_t>(STATUS_NOERROR) : PinGuard(pszFunction);
}

uint32_t CCAN::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // True selects the stricter protocol rule: CANRULES_PS is not taken on a numbered channel.
    const uint32_t ulResult = PreparePeriodic(pMsg, pszFunction, true);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CCAN::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // False selects the same protocol rule as for writing, so this form also takes CANRULES_PS on
    // a numbered channel.
    const uint32_t ulResult = PreparePeriodic(pMsg, pszFunction, false);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CCAN::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopPeriodicMsg(ulMsgID);
}

uint32_t CCAN::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID);
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CCAN::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                               const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Masks and patterns arrive packed together as entries in a single buffer, which is picked
    // from the two arguments. The null test on the result therefore stands in for separate tests
    // of pMask and pPattern.
    const PASSTHRU_MSG* pBuffer = FilterEntryBuffer(pMask, pPattern);
    if (pBuffer == nullptr || pulFilterID == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulProtocol = CheckFilterProtocol(pMask, pBuffer);
    if (ulProtocol != STATUS_NOERROR) {
        return Returned(pszFunction, ulProtocol);
    }
    // An empty buffer is accepted even without a data pointer: the loop then runs zero times and
    // the call succeeds without starting a filter.
    const uint32_t ulSize = pBuffer->ulDataSize;
    const uint8_t* pucData = pBuffer->pucDataBuffer;
    // Whole entries only: a buffer with a piece of one starts nothing.
    if (ulSize % CANLAYOUT_FILTER_ENTRY_SIZE != 0 || (ulSize != 0 && pucData == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // Entries are started in buffer order. The first refusal ends the call with its own code, and
    // later entries are not looked at.
    for (uint32_t ulOffset = 0; ulOffset < ulSize; ulOffset += CANLAYOUT_FILTER_ENTRY_SIZE) {
        const uint32_t ulResult = StartFilterEntry(ulFilterType, pucData + ulOffset, pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// Unpacks one entry into an ordinary mask and pattern message and starts them in the base class.
// Decoding comes before the pin guard, so a malformed entry gives ERR_INVALID_MSG even while the
// pins are still missing.
uint32_t CCAN::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
                                uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    SRp1210CanFilterEntry stEntry = {};
    if (DecodeRp1210CanFilterEntry(pucEntry, &stEntry) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    PASSTHRU_MSG stMask = {};
    stMask.ulProtocolID = m_ulProtocolID;
    stMask.ulTxFlags = stEntry.ulTxFlags;
    stMask.ulDataSize = CANLAYOUT_ID_SIZE;
    stMask.ulDataBufferSize = CANLAYOUT_ID_SIZE;
    // Copied before a buffer is attached, so both messages share protocol, flags and size and then
    // point to their own arrays. Those arrays lie in stEntry, so the pointers are good only until
    // this function returns.
    PASSTHRU_MSG stPattern = stMask;
    stMask.pucDataBuffer = stEntry.aucMask;
    stPattern.pucDataBuffer = stEntry.aucPattern;
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    // Only the flow control type is turned away here; the other types go on to the base class as
    // they came.
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(FilterTypeWord());
    }
    // With true, IsMsgValid leaves out the size limits, since a filter message holds an identifier
    // and no frame data. The identifier width must still suit the channel.
    if (!IsMsgValid(&stPattern, true)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "IsMsgValid Pattern test returned 0x%02X", 0u);
        return ERR_INVALID_MSG;
    }
    if (!IsMsgValid(&stMask, true)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "IsMsgValid Mask test returned 0x%02X", 0u);
        return ERR_INVALID_MSG;
    }
    // Comes after the checks, so an entry they refuse does not bring a filter object into being.
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, &stMask, &stPattern, pFlowControl, pulFilterID);
}

uint32_t CCAN::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopMsgFilter(ulFilterID);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CCAN::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // A class that does not serve the statistics leaves this false, and both codes are then
    // answered like unknown ones, with ERR_NOT_SUPPORTED.
    const bool bBusStats =
        ServesBusStatistics() && (ulIoctlID == CANFAMILY_STAT_READ || ulIoctlID == CANFAMILY_STAT_CLEAR);
    if (!bInternal) {
        // An application reaches the bus statistics only.
        const uint32_t ulResult =
            bBusStats ? BusStats(ulIoctlID, static_cast<SCONFIG_LIST*>(pInput)) : ERR_NOT_SUPPORTED;
        Returned(pszFunction, ulResult);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
        return ulResult;
    }
    // Handled ahead of the pin guard below, because the pins themselves are set through SET_CONFIG
    // and must be reachable while the guard still holds. SetConfigEntry asks the guard itself for
    // the other parameters it supports.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    // The clear and repeat codes are tested as ranges, which counts on their IDs being
    // consecutive. Unknown codes are sorted out before the pin guard, so they get
    // ERR_NOT_SUPPORTED whether or not pins are set.
    const bool bKnown = ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS) ||
                        (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT) ||
                        bBusStats;
    if (!bKnown) {
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the code was one of the clear requests and that ulResult holds its outcome;
    // otherwise the switch takes over.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    // The lambda lends the repeat code this class's own check, so a repeat message meets the same
    // size and width rules as a written one.
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult =
            StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
        break;
    case CANFAMILY_STAT_READ:
    case CANFAMILY_STAT_CLEAR:
        ulResult = BusStats(ulIoctlID, static_cast<SCONFIG_LIST*>(pInput));
        break;
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, bInternal);
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Bus statistics ---------------------------------------------------------------------

uint32_t CCAN::GetBusStats(SCONFIG_LIST* pList)
{
    return BusStats(CANFAMILY_STAT_READ, pList);
}

uint32_t CCAN::ClearBusStats(SCONFIG_LIST* pList)
{
    return BusStats(CANFAMILY_STAT_CLEAR, pList);
}

uint32_t CCAN::BusStats(uint32_t ulIoctlID, SCONFIG_LIST* pList)
{
    // The ID shrinks to a flag here: any code but CANFAMILY_STAT_READ counts as a clear, so
    // callers must pass one of the two statistics codes.
    return BusStatistics(pList, ulIoctlID == CANFAMILY_STAT_READ, nullptr);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CCAN::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CCAN::GetConfigEntry(SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        stConfig.ulValue = m_ulBaudRate;
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1 : 0;
        return STATUS_NOERROR;
    // The cast drops a fraction instead of rounding, here and for the sync jump width: 80.9 would
    // be reported as 80.
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
        stConfig.ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        stConfig.ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_J1962_PINS:
        // Filled on every channel; only a pin-switched one has pins.
        stConfig.ulValue = m_ulJ1962Pins;
        return m_ulProtocolID == PinSwitchedID() ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case CANFAMILY_PARAM_J1939_PINS:
        stConfig.ulValue = m_ulJ1939Pins;
        return m_ulProtocolID == PinSwitchedID() ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case CANFAMILY_PARAM_805E:
        stConfig.ulValue = m_ulParam805E;
        return STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CCAN::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ProtocolWord(), [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

// Checks a value, sends it to the adapter and only then stores it. Each step runs only if the one
// before succeeded, so a loopback value that the adapter refuses leaves m_bLoopback, and with it
// the delivery of echoes, unchanged.
uint32_t CCAN::SetConfigEntry(SCONFIG& stConfig)
{
    // The value's check, and the setter that keeps it once the adapter took
    // it, so that GET_CONFIG tells what the adapter uses.
    uint32_t (*pfnCheck)(uint32_t) = nullptr;
    uint32_t (CCAN::*pfnSetter)(uint32_t) = nullptr;
    switch (stConfig.ulParameter) {
    // Pins return before the guard further down, which would otherwise block the very setting it
    // waits for. The flag tells SetPins which connector is meant.
    case CANFAMILY_PARAM_J1962_PINS:
        return SetPins(stConfig, false);
    case CANFAMILY_PARAM_J1939_PINS:
        return SetPins(stConfig, true);
    case CANFAMILY_PARAM_DATA_RATE:
        // The class's rate list (CheckDataRate) judges the value.
        pfnSetter = &CCAN::SetDataRate;
        break;
    case CANFAMILY_PARAM_LOOPBACK:
        pfnCheck = &CheckCANLoopback;
        pfnSetter = &CCAN::SetLoopback;
        break;
    case CANFAMILY_PARAM_805E:
        pfnCheck = &CheckCANParam805E;
        pfnSetter = &CCAN::SetParam805E;
        break;
    // Nothing is stored in this case, so GET_CONFIG goes on reporting the values held before.
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        // Taken as they come: the adapter keeps its own timing.
        return IsPinGuarded() ? Returned("vIoctl()", ERR_PIN_INVALID) : STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
    if (IsPinGuarded()) {
        return Returned("vIoctl()", ERR_PIN_INVALID);
    }
    // The data rate is the one parameter that arrives without pfnCheck. A new parameter needs a
    // check of its own, or its value would be judged as a data rate.
    uint32_t ulResult = pfnCheck != nullptr ? pfnCheck(stConfig.ulValue) : CheckDataRate(stConfig.ulValue);
    if (ulResult == STATUS_NOERROR) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        // No null test is needed because each case that gets this far has set pfnSetter; a new
        // case has to do the same.
        ulResult = (this->*pfnSetter)(stConfig.ulValue);
    }
    return ulResult;
}

uint32_t CCAN::SetSamplePoint(uint32_t ulValue)
{
    return StoreCANPercent(&m_fBitSamplePoint, ulValue);
}

uint32_t CCAN::SetSyncJumpWidth(uint32_t ulValue)
{
    return StoreCANPercent(&m_fSyncJumpWidth, ulValue);
}

// ---- Message checks ----------------------------------------------------------------------

bool CCAN::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr) {
        return false;
    }
    // Size is judged before width, and only the first failure is traced. Both tests work on the
    // sender's side of the message, with the width taken from ulTxFlags.
    ECANMsgCheck eCheck = CANMSG_OK;
    if (!bFilterMessage && (pMsg->ulDataSize < CANRULES_MIN_MSG_SIZE || pMsg->ulDataSize > CANRULES_MAX_MSG_SIZE)) {
        eCheck = CANMSG_BAD_SIZE;
    } else if (!IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags)) {
        // The code names the width the channel wants: with CAN_29BIT_ID among the channel's flags
        // the refusal is CANMSG_NOT_29BIT, otherwise CANMSG_NOT_11BIT.
        eCheck = (m_ulFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    LogMsgCheck("IsMsgValid()", "IsMsgValid", eCheck, *pMsg);
    return eCheck == CANMSG_OK;
}

// The counterpart for received frames, with the rules of CheckCANMsgRx. A false result makes
// ReceiveFrame drop the frame before the filters are asked.
bool CCAN::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    const ECANMsgCheck eCheck = CheckCANMsgRx(*pMsg, m_ulFlags);
    LogMsgCheck("IsMsgValidRx()", "IsMsgValidRx", eCheck, *pMsg);
    return eCheck == CANMSG_OK;
}

// ---- Receive ----------------------------------------------------------------------------

void CCAN::OnCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnCANRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CCAN*>(pChannel)->ReceiveFrame(pMsg);
}

// The caller must hold m_rxGate. Builds a read record from the frame and queues it, with bEcho
// telling an echo from a received frame.
void CCAN::DeliverFrameLocked(const PASSTHRU_MSG& stFrame, bool bEcho)
{
    // Echoes arrive here without having passed IsMsgValidRx, so the size is tested again. The
    // upper limit also keeps the frame within kRecordRoom, which is laid out for the longest one.
    if (stFrame.ulDataSize < CANRULES_MIN_MSG_SIZE || stFrame.ulDataSize > CANRULES_MAX_MSG_SIZE) {
        return;
    }
    CReadRecord record(stFrame, m_bLoopback, bEcho, kRecordRoom);
    // A record is queued only if the frame was appended in full; otherwise it is dropped.
    if (AppendRp1210CanFrame(record, stFrame)) {
        DeliverRecordLocked(record);
    }
}

// Takes one frame from the callback to the read queue. It is logged first, then tested for width,
// and then treated as another client's frame, as an echo of a transmission or as a received frame.
void CCAN::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Frames refused here leave no trace in the data log either, since the test comes before the
    // logging.
    if (!m_bRxGateOpen || m_ulRxEnabled == 0 || !AcceptsRxLocked()) {
        return;
    }
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    char szId[CANRULES_TEXT_SIZE];
    char szData[CANRULES_TEXT_SIZE];
    FormatChannelText(pMsg->ulProtocolID, szChannel, szProtocol, CANRULES_TEXT_SIZE);
    FormatCANFrameText(*pMsg, szId, szData, CANRULES_TEXT_SIZE);
    // Another client's frame: its own kind, or (where the class does not
    // keep it apart) a received frame.
    const uint32_t ulOtherClientEcho = KeepsOtherClientFramesApart() ? CANRULES_OTHER_CLIENT_ECHO : 0;
    // When ulOtherClientEcho is 0, only TX_MSG_TYPE marks a frame as transmitted, and the later
    // test for another client's frame cannot match.
    const bool bTransmitted = (pMsg->ulRxStatus & (TX_MSG_TYPE | ulOtherClientEcho)) != 0;
    // Logged ahead of the width, loopback and filter tests, so the data log also shows frames that
    // the application never gets to read.
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, pMsg->ulTimeStamp,
                 szId, szData);

    // An arriving frame carries its width bit in ulRxStatus, not in ulTxFlags as a message to send
    // does.
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    // Must stay ahead of the TX_MSG_TYPE test: a frame with both bits set would otherwise be
    // delivered as this channel's own echo when loopback is on.
    if ((pMsg->ulRxStatus & ulOtherClientEcho) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Multi Client Tx CALLBACK");
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Echoes depend on loopback alone and do not pass through the filters.
        if (m_bLoopback) {
            DeliverFrameLocked(*pMsg, true);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Compared before filtering, so a repeat message can also react to a frame that the filters
    // then hold back.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // Without a filter object no received frame is delivered, so a client has to start a filter
    // before it can read bus traffic. The null test must stay first, because the last condition
    // uses the pointer.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        DeliverFrameLocked(*pMsg, false);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK End");
}
