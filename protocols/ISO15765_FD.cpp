/*
 * Runs an ISO 15765 channel on CAN FD by overriding the hooks of CISO15765 and falling back to it
 * for classic messages. The CANFD_FORMAT bit of a message, in TxFlags or RxStatus, selects between
 * FD and classic limits. Traffic depends on the data-phase rate: the constructor marks it as
 * missing, KeepConnectValuesLocked supplies a default, and a later setting can replace it.
 * Configuration flows from SetConfig through SetOneConfig, which checks the value, to SendAndKeep,
 * which gets KeepConfig as its callback. The receive thread reads the rate too, so KeepConfig
 * changes it under m_rxGate.
 */
#include "protocols/ISO15765_FD.h"

#include <cstdio>

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"
#include "protocols/CAN_FD.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/ISO15765_FD_LOGICAL.h"

namespace {

const char kFile[] = "ISO15765_FD";
// The raw-frame checks log as the CAN FD channel's.
const char kCANFile[] = "CAN_FD";
const char kRateNotSetText[] = "ISO15765_FD : Data phase baud rate not set";

const uint32_t kConnectLast = ISO15765_FD_CH1 + 3;  // the last channel-numbered id that the adapter connects
const uint32_t kDefaultDataPhaseRate = 2000000;

// A raw CAN FD frame: its size, then the identifier width; failures are
// logged under the CAN FD channel's name.
bool CheckFdFrame(const char* pszCheck, const PASSTHRU_MSG& stMsg, uint32_t ulFlags, bool bFdFormat, bool bSize,
                  uint32_t ulConnectFlags)
{
    char szFunction[32];
    std::snprintf(szFunction, sizeof(szFunction), "%s()", pszCheck);
    // Masks and patterns come in with bSize false and are judged by width alone. A frame wrong in
    // both respects is logged as CANMSG_BAD_SIZE.
    if (bSize && !IsCANFDMsgSize(stMsg.ulDataSize, bFdFormat)) {
        LogTrace(kCANFile, szFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%u", pszCheck,
                 static_cast<unsigned>(CANMSG_BAD_SIZE), stMsg.ulDataSize);
        return false;
    }
    if (!IsCANWidthAccepted(ulFlags, ulConnectFlags)) {
        const unsigned uCheck = (ulConnectFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
        LogTrace(kCANFile, szFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck, uCheck, stMsg.ulTxFlags);
        return false;
    }
    return true;
}

}  // namespace

CISO15765_FD::CISO15765_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765(pDevice, pTraceLog, pDataLog), m_ulFDTxDataLength(ISO15765_FD_DEFAULT_TX_DL), m_ulParam2B(0)
{
    LogTrace(kFile, "CISO15765_FD()", TRACE_COMMENT, "Start");
    // The rate is an inherited member, which this class's initializer list cannot name, so it is
    // assigned here. While this marker stands, IsTrafficGuarded returns true and
    // TakesRecordsLocked refuses records.
    m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE;
    LogTrace(kFile, "CISO15765_FD()", TRACE_COMMENT, "End");
}

CISO15765_FD::~CISO15765_FD()
{
    LogTrace(kFile, "~CISO15765_FD()", TRACE_COMMENT, "Start");
    // The base's destructor disconnects a channel still connected.
    LogTrace(kFile, "~CISO15765_FD()", TRACE_COMMENT, "End");
}

bool CISO15765_FD::IsFdFamily(uint32_t ulProtocolID)
{
    return ulProtocolID == ISO15765_FD_PS_CODE || (ulProtocolID >= ISO15765_FD_CH1 && ulProtocolID <= ISO15765_FD_CH12);
}

uint32_t CISO15765_FD::FdCounterpart(uint32_t ulProtocolID)
{
    return ISO15765FDCounterpart(ulProtocolID);
}

bool CISO15765_FD::IsDataPhaseRateSet() const
{
    return m_ulDataPhaseBaudRate != CANFD_NO_DATA_PHASE_RATE;
}

// ---- Connect ----------------------------------------------------------------------------

bool CISO15765_FD::KeepsConnectValues(uint32_t ulProtocolID) const
{
    // Narrower than IsFdFamily: channel ids CH1 to CH4 qualify here, while CH5 to CH12 belong to
    // the family but get no connect-rate check and no default data-phase rate.
    return ulProtocolID == ISO15765_FD_PS_CODE || (ulProtocolID >= ISO15765_FD_CH1 && ulProtocolID <= kConnectLast);
}

uint32_t CISO15765_FD::CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    return KeepsConnectValues(ulProtocolID) && !IsCANFDConnectRate(ulBaudRate) ? ERR_INVALID_BAUDRATE : STATUS_NOERROR;
}

// Resets the transmit length and parameter 2B, so values from earlier use do not carry over. For
// the ids KeepsConnectValues accepts, the data-phase rate becomes 2000000, which ends the
// missing-rate guard without a SET_CONFIG; for other ids the rate stays as it was.
void CISO15765_FD::KeepConnectValuesLocked()
{
    if (KeepsConnectValues(m_ulProtocolID)) {
        m_ulDataPhaseBaudRate = kDefaultDataPhaseRate;
    }
    m_ulFDTxDataLength = ISO15765_FD_DEFAULT_TX_DL;
    m_ulParam2B = 0;
}

// ---- Checks -----------------------------------------------------------------------------

bool CISO15765_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    return pMsg != nullptr && CheckFdFrame("IsMsgValid", *pMsg, pMsg->ulTxFlags, (pMsg->ulTxFlags & CANFD_FORMAT) != 0,
                                           !bFlagsOnly, m_ulFlags);
}

bool CISO15765_FD::IsCANMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    const bool bFdFormat = (pMsg->ulRxStatus & CANFD_FORMAT) != 0;
    return CheckFdFrame(bFdFormat ? "IsMsgValidRx" : "IsCANMsgValidRx", *pMsg, pMsg->ulRxStatus, bFdFormat, true,
                        m_ulFlags);
}

bool CISO15765_FD::IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    // A null pointer goes to the base class together with classic messages, so the base decides
    // its result and the code below can read pMsg.
    if (pMsg == nullptr || (pMsg->ulTxFlags & CANFD_FORMAT) == 0) {
        return CISO15765::IsISO15765MsgValid(pMsg, bFlagsOnly);
    }
    return (bFlagsOnly || IsISO15765FDMsgSize(pMsg->ulDataSize, pMsg->ulTxFlags)) &&
           IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

bool CISO15765_FD::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr || (pMsg->ulRxStatus & CANFD_FORMAT) == 0) {
        return CISO15765::IsISO15765MsgValidRx(pMsg);
    }
    return IsISO15765FDMsgSize(pMsg->ulDataSize, pMsg->ulRxStatus) && IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

uint32_t CISO15765_FD::SingleFrameLimit(const PASSTHRU_MSG& stMsg) const
{
    // One CAN FD single frame of TX_DL bytes carries TX_DL - 2 data bytes.
    if ((stMsg.ulTxFlags & CANFD_FORMAT) != 0) {
        return ISO15765FDSingleFrameLimit(m_ulFDTxDataLength);
    }
    return CISO15765::SingleFrameLimit(stMsg);
}

bool CISO15765_FD::IsTrafficGuarded() const
{
    // With no data-phase rate the answer is true at once and the pin state is not consulted.
    return !IsDataPhaseRateSet() || IsPinGuarded();
}

// Settles the protocol ids before the base class checks the rest. A flow control filter needs the
// channel's own id in all three messages, whatever the mixed-format setting; a null pFlowControl
// gives ERR_MSG_PROTOCOL_ID. Other filter types apply to raw frames and need the counterpart id in
// mask and pattern. The caller must pass a mask and a pattern that are not null, because both are
// read here without a test.
uint32_t CISO15765_FD::CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                       const PASSTHRU_MSG* pFlowControl)
{
    const char* pszFunction = "vStartMsgFilter()";
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        if (pMask->ulProtocolID != m_ulProtocolID || pPattern->ulProtocolID != m_ulProtocolID ||
            pFlowControl == nullptr || pFlowControl->ulProtocolID != m_ulProtocolID) {
            return ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        // Raw frames pass no filter without the mixed format.
        LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_FILTER_ID);
        SetLastErrorText("ISO15765_FD : Invalid FilterType value");
        return ERR_INVALID_FILTER_ID;
    } else if (pMask->ulProtocolID != CounterpartOf(m_ulProtocolID) ||
               pPattern->ulProtocolID != CounterpartOf(m_ulProtocolID)) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return CISO15765::CheckFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl);
}

// ---- Receive ----------------------------------------------------------------------------

bool CISO15765_FD::TakesRecordsLocked() const
{
    if (IsDataPhaseRateSet()) {
        return true;
    }
    // Runs on the receive thread: the application's last-error text is the
    // API's to set, so the refusal goes to the trace only.
    LogTrace(kFile, "OnISO15765_FDRxMessage()", TRACE_ERROR, "returned 0x%02X (%s)", static_cast<unsigned>(ERR_FAILED),
             kRateNotSetText);
    return false;
}

void CISO15765_FD::FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    CISO15765::FormatRawChannelText(CANFDLogCodeOf(ulCode), pszChannel, pszProtocol, nSize);
    // An empty protocol text from the base stays empty; otherwise the name it wrote is replaced.
    // Both buffers must hold nSize characters.
    if (pszProtocol[0] != '\0') {
        std::snprintf(pszProtocol, nSize, "%s", "DWCAN_FD");
    }
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CISO15765_FD::GetConfig(SCONFIG_LIST* pList)
{
    // Bit sample point and sync jump width can be read here, although SetOneConfig refuses them
    // with ERR_NOT_SUPPORTED.
    return ForEachConfig(pList, "ISO15765_FD", [this](SCONFIG& stConfig) {
        switch (stConfig.ulParameter) {
        case ISO15765_PARAM_DATA_RATE:
            stConfig.ulValue = LoadDataRate();
            break;
        case ISO15765_PARAM_BIT_SAMPLE_POINT:
            stConfig.ulValue = LoadSamplePoint();
            break;
        case ISO15765_PARAM_SYNC_JUMP_WIDTH:
            stConfig.ulValue = LoadSyncJumpWidth();
            break;
        case ISO15765_PARAM_BS:
            stConfig.ulValue = LoadBlockSize();
            break;
        case ISO15765_PARAM_STMIN:
            stConfig.ulValue = LoadSTmin();
            break;
        case CANFD_PARAM_2B:
            stConfig.ulValue = m_ulParam2B;
            break;
        case ISO15765_PARAM_LOOPBACK:
            stConfig.ulValue = LoadLoopback();
            break;
        case CANFD_PARAM_DATA_PHASE_RATE:
            return LoadCANFDDataPhaseRate(m_ulDataPhaseBaudRate, kFile, kRateNotSetText, &stConfig.ulValue);
        case CANFD_PARAM_TX_DATA_LENGTH:
            stConfig.ulValue = m_ulFDTxDataLength;
            break;
        case ISO15765_PARAM_805E:
            stConfig.ulValue = LoadParam805E();
            break;
        default:
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CISO15765_FD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "ISO15765_FD", [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        // The id is translated in a copy, so SetOneConfig and KeepConfig see the standard id while
        // the trace above shows the id as given.
        SCONFIG stSent = {CANFDParameterOf(stConfig.ulParameter), stConfig.ulValue};
        return SetOneConfig(&stSent);
    });
}

// Works in three steps: a range check whose result is held in ulCheck, the pin check, then
// SendAndKeep, which receives that result. A bad value does not end the method at once, so the pin
// error takes precedence: 300 for BS exceeds 255, yet with guarded pins the caller gets
// ERR_PIN_INVALID. An unknown parameter returns ERR_NOT_SUPPORTED before the pins are looked at.
uint32_t CISO15765_FD::SetOneConfig(SCONFIG* pConfig)
{
    const uint32_t ulValue = pConfig->ulValue;
    uint32_t ulCheck = STATUS_NOERROR;
    switch (pConfig->ulParameter) {
    case ISO15765_PARAM_DATA_RATE:
        // The data rate and the data-phase rate are each checked with the kept value of the other,
        // so the order in which a list changes both can matter.
        ulCheck = CheckCANFDDataRate(ulValue, m_ulDataPhaseBaudRate);
        break;
    case ISO15765_PARAM_BS:
    case ISO15765_PARAM_STMIN:
    case CANFD_PARAM_2B:
        ulCheck = ulValue <= 0xFF ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
        break;
    case ISO15765_PARAM_LOOPBACK:
        ulCheck = CheckCANLoopback(ulValue);
        break;
    case CANFD_PARAM_DATA_PHASE_RATE:
        ulCheck = CheckCANFDDataPhaseRate(ulValue, m_ulBaudRate);
        break;
    case CANFD_PARAM_TX_DATA_LENGTH:
        ulCheck = IsCANFDTxDataLength(ulValue) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
        break;
    case ISO15765_PARAM_805E:
        ulCheck = CheckCANParam805E(ulValue);
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    // The data-phase rate alone goes without the pin check.
    if (pConfig->ulParameter != CANFD_PARAM_DATA_PHASE_RATE && IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // The callback stores the value it is handed, ulKept, rather than the one in pConfig. It
    // captures a pointer to the local copy made in SetConfig, so it must not run after that entry
    // is done.
    return SendAndKeep(ulCheck, pConfig, kFile,
                       [this, pConfig](uint32_t ulKept) { KeepConfig(pConfig->ulParameter, ulKept); });
}

void CISO15765_FD::KeepConfig(uint32_t ulParameter, uint32_t ulValue)
{
    switch (ulParameter) {
    case ISO15765_PARAM_DATA_RATE:
        StoreDataRate(ulValue);
        break;
    case ISO15765_PARAM_BS:
        StoreBlockSize(ulValue);
        break;
    case ISO15765_PARAM_STMIN:
        StoreSTmin(ulValue);
        break;
    case CANFD_PARAM_2B:
        m_ulParam2B = ulValue;
        break;
    case ISO15765_PARAM_LOOPBACK:
        StoreLoopback(ulValue);
        break;
    case CANFD_PARAM_DATA_PHASE_RATE: {
        // TakesRecordsLocked reads this rate on the receive thread, so the write holds the receive
        // gate.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulDataPhaseBaudRate = ulValue;
        break;
    }
    case CANFD_PARAM_TX_DATA_LENGTH:
        m_ulFDTxDataLength = ulValue;
        break;
    // Stands for ISO15765_PARAM_805E, the one parameter SetOneConfig lets through that has no case
    // here. A parameter added there needs its own case too, or its value would be stored as that
    // of 805E.
    default:
        StoreParam805E(ulValue);
        break;
    }
}

// Applies the same check as SetOneConfig but goes through neither the pin check nor SendAndKeep; a
// refused value leaves the kept rate alone.
uint32_t CISO15765_FD::SetDataRate(uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANFDDataRate(ulValue, m_ulDataPhaseBaudRate);
    if (ulResult == STATUS_NOERROR) {
        StoreDataRate(ulValue);
    }
    return ulResult;
}

uint32_t CISO15765_FD::SetDataPhaseRate(uint32_t ulValue)
{
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseBaudRate, ulValue, m_ulBaudRate);
}

uint32_t CISO15765_FD::SetFDTxDataLength(uint32_t ulValue)
{
    if (!IsCANFDTxDataLength(ulValue)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    m_ulFDTxDataLength = ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765_FD::SetParam2B(uint32_t ulValue)
{
    if (ulValue > 0xFF) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    m_ulParam2B = ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765_FD::CheckJ1962Pins(uint32_t ulPins)
{
    // Values above 16 bits, such as 0x10000, are refused before CheckCANFDJ1962Pins is asked.
    // Either result passes through MarkPinsSet together with the flag for this connector.
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckCANFDJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

uint32_t CISO15765_FD::CheckJ1939Pins(uint32_t ulPins)
{
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckCANFDJ1939Pins(ulPins), &m_bJ1939PinsSet);
}
