/*
 * Carries CAN FD traffic over the classic CAN channel by overriding the steps where the two
 * differ. An outgoing message is rewritten in place from the RP1210 send layout into
 * identifier-plus-data form, and the checks in IsMsgValid expect that converted form. A received
 * frame goes the other way, into a separate read record. Both directions depend on
 * m_ulDataPhaseRate: a new connection clears it, SET_CONFIG stores it, and until then sends are
 * refused and frames dropped. On a pin-switched channel the order is connect, data-phase rate,
 * pins, then traffic.
 */
#include "protocols/rp1210/CAN_FD.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "CAN_FD.cpp";
const char kProtocolWord[] = "CAN_FD";
const char kRateNotSetText[] = "CAN_FD : Data phase baud rate not set";

// The J1962 pin pairs of this library's CAN FD channel.
const uint32_t kJ1962Pairs[] = {0x0109, 0x060E, 0x0C0D};

// The bit-rate-switch byte in front of the CAN identifier of the send layout.
const uint32_t kSendPrefixSize = 1;
// Highest value of the bit-rate-switch byte; anything above 1 makes the message invalid instead of
// counting as true.
const uint8_t kMaxSwitchByte = 1;
// A read record: time stamp, echo byte, the two frame bytes, then the CAN
// part (type byte, identifier, data).
const uint32_t kRecordSize = READRECORD_HEAD_MAX + 2 + 1 + CANFD_MAX_MSG_SIZE;

bool IsChannelCode(uint32_t ulCode)
{
    return ulCode >= RP1210CANFD_CH1 && ulCode <= RP1210CANFD_CH4;
}

bool IsOwnCode(uint32_t ulCode)
{
    return ulCode == CAN_FD_PS || IsChannelCode(ulCode);
}

// The message turned in place from the RP1210 send layout [bit-rate switch,
// type, identifier, data] into the CAN FD form [4-byte identifier, data]
// with its transmit flags (bFdFormat adds CAN_FD_FORMAT). ERR_INVALID_MSG
// for a switch or type byte other than 0 or 1, ERR_RP1210_RECORD_TOO_SHORT
// for bytes too few for the identifier.
uint32_t ConvertTxMsg(PASSTHRU_MSG* pMsg, bool bFdFormat)
{
    // The first two bytes are read without a size test, so the caller must already have ensured a
    // buffer of at least two bytes.
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    if (pucData[0] > kMaxSwitchByte || pucData[1] > CANLAYOUT_TYPE_29BIT) {
        return ERR_INVALID_MSG;
    }
    // The identifier is decoded into its own buffer because the move below overwrites its source.
    // With a 29-bit type byte it occupies bytes 2 to 5, and the data is moved to offset 4.
    uint8_t aucId[CANLAYOUT_ID_SIZE];
    uint32_t ulIdFlags = 0;
    uint32_t ulUsed = 0;
    if (DecodeRp1210CanId(pucData + kSendPrefixSize, ulSize - kSendPrefixSize, aucId, &ulIdFlags, &ulUsed) !=
        STATUS_NOERROR) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    // ulUsed covers the type byte and the identifier. For a 29-bit message with 8 data bytes, 14
    // bytes in all, the data starts at 1 + 5 = 6, moves two bytes left, and the new size is 4 + 8
    // = 12. For an 11-bit message it starts at 1 + 3 = 4 and stays in place.
    const uint32_t ulDataStart = kSendPrefixSize + ulUsed;
    // Assigned, not merged: flags the caller had set in ulTxFlags are lost. This must come before
    // the copy of the identifier, which overwrites the switch byte in pucData[0].
    pMsg->ulTxFlags = (bFdFormat ? CANFD_FORMAT : 0u) | (pucData[0] == 1 ? CANFD_BRS : 0u) | ulIdFlags;
    // The data never moves to the right: the identifier form is at most as
    // long as the header it replaces.
    std::memmove(pucData + CANLAYOUT_ID_SIZE, pucData + ulDataStart, ulSize - ulDataStart);
    std::memcpy(pucData, aucId, CANLAYOUT_ID_SIZE);
    pMsg->ulDataSize = CANLAYOUT_ID_SIZE + (ulSize - ulDataStart);
    return STATUS_NOERROR;
}

}  // namespace

uint32_t CheckRp1210CanFdJ1962Pins(uint32_t ulPins)
{
    return CheckCANFDJ1962PinsIn(ulPins, kJ1962Pairs, std::size(kJ1962Pairs));
}

// ---- Construction ----------------------------------------------------------------

CCAN_FD::CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog), m_ulDataPhaseRate(CANFD_NO_DATA_PHASE_RATE)
{
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "End");
}

CCAN_FD::~CCAN_FD()
{
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "Start");
    // Disconnected here, while the receive path is still this class's.
    if (m_bConnected) {
        // Once this body ends, virtual calls resolve to CCAN, so a frame arriving later would skip
        // the data-phase gate and be delivered in the classic record layout.
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN_FD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{CAN_FD_PS, CAN_FD_PS, 0},
                                                     {RP1210CANFD_CH1, RP1210CANFD_CH1 + 2, 0}};
    // The 2 is the number of ranges in kIDs and must change with it. Both tables are static, so
    // the returned reference and the pointer inside the row stay valid.
    static constexpr SChannelClassRow kRow = {"CCAN_FD", false, kIDs, 2, &CreateChannelWithDataLog<CCAN_FD>};
    return kRow;
}

const char* CCAN_FD::TraceFile() const
{
    return kFile;
}

uint32_t CCAN_FD::PinSwitchedID() const
{
    return CAN_FD_PS;
}

const char* CCAN_FD::ProtocolWord() const
{
    return kProtocolWord;
}

uint32_t CCAN_FD::DataPhaseGuard(const char* pszFunction) const
{
    return CheckCANFDDataPhaseRateSet(m_ulDataPhaseRate, kFile, pszFunction, kRateNotSetText);
}

// ---- Connect ------------------------------------------------------------------------

bool CCAN_FD::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // A code outside this class passes whatever its rate, so a wrong protocol id is not reported
    // here as a wrong baud rate.
    return !IsOwnCode(ulProtocolID) || IsCANFDConnectRate(ulBaudRate);
}

void CCAN_FD::ResetOnConnect()
{
    {
        // The receive callback reads the rate under this gate. Without the reset, a rate left from
        // an earlier connection would open the channel before the new one is configured.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulDataPhaseRate = CANFD_NO_DATA_PHASE_RATE;
    }
    m_ulParam805E = 0;
}

// ---- Sending ------------------------------------------------------------------------

uint32_t CCAN_FD::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    if (bFirstPeriodicForm) {
        return ERR_MSG_PROTOCOL_ID;
    }
    // Traced for each mismatch that reaches this point, including the CAN_FD_PS case accepted just
    // below, so this error line does not prove that the message was refused.
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    // A message marked CAN_FD_PS goes on a numbered channel all the same.
    return stMsg.ulProtocolID == CAN_FD_PS && IsChannelCode(m_ulProtocolID)
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

uint32_t CCAN_FD::ConvertSendMsg(PASSTHRU_MSG* pMsg, bool bPeriodic)
{
    // Two bytes are the minimum because ConvertTxMsg reads the switch and type bytes at once. The
    // same defect has a different error code for a write than for a periodic message.
    if (pMsg->ulDataSize < kSendPrefixSize + 1 || pMsg->pucDataBuffer == nullptr) {
        return bPeriodic ? static_cast<uint32_t>(ERR_INVALID_MSG) : static_cast<uint32_t>(ERR_RP1210_RECORD_TOO_SHORT);
    }
    if (bPeriodic) {
        // Periodic frames are classic frames, with the bit-rate switch asked for.
        return ConvertTxMsg(pMsg, false) != STATUS_NOERROR || pMsg->ulDataSize > CANRULES_MAX_MSG_SIZE
                   ? static_cast<uint32_t>(ERR_INVALID_MSG)
                   : static_cast<uint32_t>(STATUS_NOERROR);
    }
    const uint32_t ulConverted = ConvertTxMsg(pMsg, true);
    // A conversion that fails returns before it touches the message, so the size traced here is
    // still the one the client passed.
    if (ulConverted == ERR_RP1210_RECORD_TOO_SHORT) {
        LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail 715 ulDataSize=%d",
                 static_cast<int>(pMsg->ulDataSize));
    }
    return ulConverted;
}

uint32_t CCAN_FD::SendGate(const char* pszFunction, bool bPeriodic) const
{
    (void)bPeriodic;
    // The data-phase rate is tested before the pins, so a channel lacking both reports the missing
    // rate. That matches the order in which they can be set.
    const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
    return ulDataPhase != STATUS_NOERROR ? ulDataPhase : PinGuard(pszFunction);
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CCAN_FD::CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const
{
    // The mask may be null and is then skipped, while the entry buffer must exist. Unlike a write,
    // a filter marked CAN_FD_PS is refused on a numbered channel.
    return (pMask != nullptr && pMask->ulProtocolID != m_ulProtocolID) || pBuffer->ulProtocolID != m_ulProtocolID
               ? static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID)
               : static_cast<uint32_t>(STATUS_NOERROR);
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CCAN_FD::GetConfigEntry(SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case CANFD_PARAM_DATA_PHASE_RATE:
        return LoadCANFDDataPhaseRate(m_ulDataPhaseRate, kFile, kRateNotSetText, &stConfig.ulValue);
    case CANFAMILY_PARAM_J1939_PINS:
        return ERR_NOT_SUPPORTED;
    default:
        return CCAN::GetConfigEntry(stConfig);
    }
}

uint32_t CCAN_FD::SetConfigEntry(SCONFIG& stConfig)
{
    // Works as a list of accepted parameters: anything not named is refused here, whereas
    // GetConfigEntry hands unnamed ones to the base class.
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        return SetJ1962Pins(stConfig);
    case CANFD_PARAM_DATA_PHASE_RATE: {
        // Taken before the pins: the RP1210 layer sets it right after the connect.
        uint32_t ulCheck = CheckCANFDDataPhaseRate(stConfig.ulValue, m_ulBaudRate);
        if (ulCheck == STATUS_NOERROR) {
            // The device gets the rate before the channel stores it. If the device refuses,
            // m_ulDataPhaseRate keeps its old value, and a channel without a rate stays closed.
            ulCheck = SendConfig(&stConfig);
        }
        return ulCheck == STATUS_NOERROR ? SetDataPhaseRate(stConfig.ulValue) : ulCheck;
    }
    case CANFAMILY_PARAM_DATA_RATE:
    case CANFAMILY_PARAM_LOOPBACK:
    case CANFAMILY_PARAM_805E:
        return CCAN::SetConfigEntry(stConfig);
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CCAN_FD::SetJ1962Pins(SCONFIG& stConfig)
{
    // Pins can be chosen on the pin-switched code alone; a numbered channel answers
    // ERR_NOT_SUPPORTED, whatever the value.
    if (m_ulProtocolID != CAN_FD_PS) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulDataPhase = DataPhaseGuard("vIoctl()");
    return ulDataPhase != STATUS_NOERROR ? ulDataPhase : SetPins(stConfig, false);
}

CRxGatedChannel::PinCheck CCAN_FD::PinRule(bool bJ1939) const
{
    // No J1939 pins here: SET_CONFIG of J1939_PINS is not a parameter of the class.
    (void)bJ1939;
    return &CheckRp1210CanFdJ1962Pins;
}

uint32_t CCAN_FD::CheckDataRate(uint32_t ulValue) const
{
    return CheckCANFDDataRate(ulValue, m_ulDataPhaseRate);
}

uint32_t CCAN_FD::SetDataPhaseRate(uint32_t ulValue)
{
    // The gate is handed over along with the field because the receive callback reads the rate
    // while frames arrive.
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseRate, ulValue, m_ulBaudRate);
}

// ---- Message checks -----------------------------------------------------------------

bool CCAN_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr) {
        return false;
    }
    uint32_t ulCheck = CANMSG_OK;
    // The permitted size depends on the FD format flag, which ConvertSendMsg sets for writes and
    // leaves clear for periodic messages. Filter masks and patterns skip this test but not the
    // width test.
    if (!bFilterMessage && !IsCANFDMsgSize(pMsg->ulDataSize, (pMsg->ulTxFlags & CANFD_FORMAT) != 0)) {
        ulCheck = CANMSG_BAD_SIZE;
    } else if (!IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags)) {
        ulCheck = (m_ulFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    // Reached for passing messages too, with CANMSG_OK. It dereferences the message, which is why
    // null is turned away first.
    LogCANFDMsgCheck(kFile, "IsMsgValid()", "IsMsgValid", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

bool CCAN_FD::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    const uint32_t ulCheck = CheckCANFDMsgRx(*pMsg, m_ulFlags);
    LogCANFDMsgCheck(kFile, "IsMsgValidRx()", "IsMsgValidRx", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

// ---- Receive ------------------------------------------------------------------------

bool CCAN_FD::AcceptsRxLocked() const
{
    // Runs with m_rxGate already held by the caller; locking it again here would deadlock, as
    // std::mutex is not recursive.
    if (IsDataPhaseRateSet()) {
        return true;
    }
    // The receive thread leaves the client's last-error text alone.
    LogTrace(kFile, "OnCANRx()", TRACE_ERROR, "returned 0x%02X (%s)", static_cast<uint32_t>(ERR_FAILED),
             kRateNotSetText);
    return false;
}

void CCAN_FD::FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    if (ulProtocolID != CAN_FD_PS) {
        pszChannel[0] = '\0';
        pszProtocol[0] = '\0';
        return;
    }
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    // CANRULES_PS stands in for CAN_FD_PS so that the classic formatter builds the channel text
    // from the pins. The protocol text it writes is replaced afterwards, so the two calls cannot
    // be swapped.
    FormatCANChannelText(CANRULES_PS, stPins, pszChannel, pszProtocol, nSize);
    std::snprintf(pszProtocol, nSize, "%s", "DWCAN_FD");
}

void CCAN_FD::DeliverFrameLocked(const PASSTHRU_MSG& stFrame, bool bEcho)
{
    CReadRecord record(stFrame, m_bLoopback, bEcho, kRecordSize);
    // The order of the appends is the record layout. With echo on, an 11-bit frame of 8 data bytes
    // gives 4 + 1 + 2 + 1 + 2 + 8 = 18 bytes: time stamp, echo, these two bytes, type, identifier,
    // data.
    record.Append((stFrame.ulRxStatus & CANFD_BRS) != 0 ? 1 : 0);
    record.Append((stFrame.ulRxStatus & RP1210CANFD_RX_STATUS_BIT21) != 0 ? 1 : 0);
    // False means the frame could not be appended; the partly built record is then discarded and
    // the client sees nothing.
    if (AppendRp1210CanFrame(record, stFrame)) {
        DeliverRecordLocked(record);
    }
}
