#include "protocols/rp1210/CAN_FD.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "CAN_FD.cpp";
const char kProtocolWord[] = "CAN_FD";
const char kRateNotSetText[] = "CAN_FD : Data phase baud rate not set";

// Nothing sets them; GET_CONFIG reports the CAN channel's defaults.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// The J1962 pin pairs of this library's CAN FD channel.
const uint32_t kJ1962Pairs[] = {0x0109, 0x060E, 0x0C0D};

// The bit-rate-switch byte in front of the CAN identifier of the send layout.
const uint32_t kSendPrefixSize = 1;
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
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    if (pucData[0] > kMaxSwitchByte || pucData[1] > CANLAYOUT_TYPE_29BIT) {
        return ERR_INVALID_MSG;
    }
    uint8_t aucId[CANLAYOUT_ID_SIZE];
    uint32_t ulIdFlags = 0;
    uint32_t ulUsed = 0;
    if (DecodeRp1210CanId(pucData + kSendPrefixSize, ulSize - kSendPrefixSize, aucId, &ulIdFlags, &ulUsed) !=
        STATUS_NOERROR) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    const uint32_t ulDataStart = kSendPrefixSize + ulUsed;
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
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_ulDataPhaseRate(CANFD_NO_DATA_PHASE_RATE),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth)
{
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "End");
}

CCAN_FD::~CCAN_FD()
{
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN_FD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{CAN_FD_PS, CAN_FD_PS, 0},
                                                     {RP1210CANFD_CH1, RP1210CANFD_CH1 + 2, 0}};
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

uint32_t CCAN_FD::DataPhaseGuard(const char* pszFunction) const
{
    return CheckCANFDDataPhaseRateSet(m_ulDataPhaseRate, kFile, pszFunction, kRateNotSetText);
}

// ---- Connect ------------------------------------------------------------------------

uint32_t CCAN_FD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                           uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (IsOwnCode(ulProtocolID) && !IsCANFDConnectRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
    m_ulCANIDBits = ulFlags & CAN_29BIT_ID;
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulDataPhaseRate = CANFD_NO_DATA_PHASE_RATE;
    }
    m_ulParam805E = 0;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CCAN_FD::OnCAN_FDRx, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_fBitSamplePoint = kDefaultSamplePoint;
    m_fSyncJumpWidth = kDefaultSyncJumpWidth;
    ResetPinsLocked();
    OpenRxGateLocked();
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------

uint32_t CCAN_FD::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    LogTrace(kFile, "vReadMsgs()", TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

uint32_t CCAN_FD::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    if (bFirstPeriodicForm) {
        return ERR_MSG_PROTOCOL_ID;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    // A message marked CAN_FD_PS goes on a numbered channel all the same.
    return stMsg.ulProtocolID == CAN_FD_PS && IsChannelCode(m_ulProtocolID)
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

uint32_t CCAN_FD::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        PASSTHRU_MSG* pMsg = &pMsgs[i];
        const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, false);
        if (ulProtocol != STATUS_NOERROR) {
            return Returned(pszFunction, ulProtocol);
        }
        if (pMsg->ulDataSize < kSendPrefixSize + 1 || pMsg->pucDataBuffer == nullptr) {
            return Returned(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
        }
        const uint32_t ulConverted = ConvertTxMsg(pMsg, true);
        if (ulConverted == ERR_RP1210_RECORD_TOO_SHORT) {
            LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail 715 ulDataSize=%d",
                     static_cast<int>(pMsg->ulDataSize));
        }
        if (ulConverted != STATUS_NOERROR) {
            return Returned(pszFunction, ulConverted);
        }
        if (!IsMsgValid(pMsg, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    }
    const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
    if (ulDataPhase != STATUS_NOERROR) {
        return ulDataPhase;
    }
    const uint32_t ulPins = PinGuard(pszFunction);
    if (ulPins != STATUS_NOERROR) {
        return ulPins;
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages --------------------------------------------------------------

uint32_t CCAN_FD::PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm)
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, bFirstPeriodicForm);
    if (ulProtocol != STATUS_NOERROR) {
        return ulProtocol;
    }
    const uint32_t ulDataPhase = DataPhaseGuard(pszFunction);
    if (ulDataPhase != STATUS_NOERROR) {
        return ulDataPhase;
    }
    const uint32_t ulPins = PinGuard(pszFunction);
    if (ulPins != STATUS_NOERROR) {
        return ulPins;
    }
    if (pMsg->ulDataSize < kSendPrefixSize + 1 || pMsg->pucDataBuffer == nullptr) {
        return ERR_INVALID_MSG;
    }
    // Periodic frames are classic frames, with the bit-rate switch asked for.
    if (ConvertTxMsg(pMsg, false) != STATUS_NOERROR || pMsg->ulDataSize > CANRULES_MAX_MSG_SIZE) {
        return ERR_INVALID_MSG;
    }
    return IsMsgValid(pMsg, false) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CCAN_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulResult = PreparePeriodic(pMsg, pszFunction, true);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CCAN_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                    uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulResult = PreparePeriodic(pMsg, pszFunction, false);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CCAN_FD::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopPeriodicMsg(ulMsgID);
}

uint32_t CCAN_FD::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID);
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CCAN_FD::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                  const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const PASSTHRU_MSG* pBuffer = FilterEntryBuffer(pMask, pPattern);
    if (pBuffer == nullptr || pulFilterID == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if ((pMask != nullptr && pMask->ulProtocolID != m_ulProtocolID) || pBuffer->ulProtocolID != m_ulProtocolID) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    const uint32_t ulSize = pBuffer->ulDataSize;
    const uint8_t* pucData = pBuffer->pucDataBuffer;
    // Whole entries only: a buffer with a piece of one starts nothing.
    if (ulSize % CANLAYOUT_FILTER_ENTRY_SIZE != 0 || (ulSize != 0 && pucData == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    for (uint32_t ulOffset = 0; ulOffset < ulSize; ulOffset += CANLAYOUT_FILTER_ENTRY_SIZE) {
        const uint32_t ulResult = StartFilterEntry(ulFilterType, pucData + ulOffset, pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CCAN_FD::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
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
    PASSTHRU_MSG stPattern = stMask;
    stMask.pucDataBuffer = stEntry.aucMask;
    stPattern.pucDataBuffer = stEntry.aucPattern;
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(kProtocolWord);
    }
    if (!IsMsgValid(&stPattern, true) || !IsMsgValid(&stMask, true)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, &stMask, &stPattern, pFlowControl, pulFilterID);
}

uint32_t CCAN_FD::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return CProtocolBase::vStopMsgFilter(ulFilterID);
}

// ---- Ioctl --------------------------------------------------------------------------

uint32_t CCAN_FD::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (!bInternal) {
        // An application reaches nothing here: this channel keeps no bus
        // statistics.
        Returned(pszFunction, ERR_NOT_SUPPORTED);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
        return ERR_NOT_SUPPORTED;
    }
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    const bool bKnown = ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS) ||
                        (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT);
    if (!bKnown) {
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
    const uint32_t ulPins = PinGuard(pszFunction);
    if (ulPins != STATUS_NOERROR) {
        return ulPins;
    }
    uint32_t ulResult = STATUS_NOERROR;
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult =
            StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
        break;
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, bInternal);
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CCAN_FD::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CCAN_FD::GetConfigEntry(SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        stConfig.ulValue = m_ulBaudRate;
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1 : 0;
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
        stConfig.ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        stConfig.ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
        return STATUS_NOERROR;
    case CANFD_PARAM_DATA_PHASE_RATE:
        return LoadCANFDDataPhaseRate(m_ulDataPhaseRate, kFile, kRateNotSetText, &stConfig.ulValue);
    case CANFAMILY_PARAM_805E:
        stConfig.ulValue = m_ulParam805E;
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_J1962_PINS:
        // Filled on every channel; only the pin-switched one has pins.
        stConfig.ulValue = m_ulJ1962Pins;
        return m_ulProtocolID == CAN_FD_PS ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CCAN_FD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return SetConfigEntry(stConfig);
    });
}

uint32_t CCAN_FD::SetConfigEntry(SCONFIG& stConfig)
{
    // The value's check, and the setter that keeps it once the adapter took
    // it, so that GET_CONFIG tells what the adapter uses.
    uint32_t ulCheck = STATUS_NOERROR;
    uint32_t (CCAN_FD::*pfnSetter)(uint32_t) = nullptr;
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        return SetJ1962Pins(stConfig);
    case CANFD_PARAM_DATA_PHASE_RATE:
        ulCheck = CheckCANFDDataPhaseRate(stConfig.ulValue, m_ulBaudRate);
        pfnSetter = &CCAN_FD::SetDataPhaseRate;
        break;
    case CANFAMILY_PARAM_DATA_RATE:
    case CANFAMILY_PARAM_LOOPBACK:
    case CANFAMILY_PARAM_805E: {
        const uint32_t ulPins = PinGuard("vIoctl()");
        if (ulPins != STATUS_NOERROR) {
            return ulPins;
        }
        if (stConfig.ulParameter == CANFAMILY_PARAM_DATA_RATE) {
            ulCheck = CheckDataRate(stConfig.ulValue);
            pfnSetter = &CCAN_FD::SetDataRate;
        } else if (stConfig.ulParameter == CANFAMILY_PARAM_LOOPBACK) {
            ulCheck = CheckCANLoopback(stConfig.ulValue);
            pfnSetter = &CCAN_FD::SetLoopback;
        } else {
            ulCheck = CheckCANParam805E(stConfig.ulValue);
            pfnSetter = &CCAN_FD::SetParam805E;
        }
        break;
    }
    default:
        return ERR_NOT_SUPPORTED;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = SendConfig(&stConfig);
    }
    return ulCheck == STATUS_NOERROR ? (this->*pfnSetter)(stConfig.ulValue) : ulCheck;
}

uint32_t CCAN_FD::SetJ1962Pins(SCONFIG& stConfig)
{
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
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseRate, ulValue, m_ulBaudRate);
}

// ---- Message checks -----------------------------------------------------------------

bool CCAN_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr) {
        return false;
    }
    uint32_t ulCheck = CANMSG_OK;
    if (!bFilterMessage && !IsCANFDMsgSize(pMsg->ulDataSize, (pMsg->ulTxFlags & CANFD_FORMAT) != 0)) {
        ulCheck = CANMSG_BAD_SIZE;
    } else if (!IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags)) {
        ulCheck = (m_ulFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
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

void CCAN_FD::OnCAN_FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnCAN_FDRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CCAN_FD*>(pChannel)->ReceiveFrame(pMsg);
}

void CCAN_FD::QueueReadRecordLocked(const PASSTHRU_MSG& stMsg, bool bEcho)
{
    CReadRecord record(stMsg, m_bLoopback, bEcho, kRecordSize);
    record.Append((stMsg.ulRxStatus & CANFD_BRS) != 0 ? 1 : 0);
    record.Append((stMsg.ulRxStatus & RP1210CANFD_RX_STATUS_BIT21) != 0 ? 1 : 0);
    if (AppendRp1210CanFrame(record, stMsg)) {
        DeliverRecordLocked(record);
    }
}

void CCAN_FD::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCAN_FDRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    if (!IsDataPhaseRateSet()) {
        // The receive thread leaves the client's last-error text alone.
        LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X (%s)", static_cast<uint32_t>(ERR_FAILED),
                 kRateNotSetText);
        return;
    }
    // Only the pin-switched code names its channel in the data log.
    char szChannel[CANRULES_TEXT_SIZE] = {0};
    char szProtocol[CANRULES_TEXT_SIZE] = {0};
    if (pMsg->ulProtocolID == CAN_FD_PS) {
        const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
        FormatCANChannelText(CANRULES_PS, stPins, szChannel, szProtocol, CANRULES_TEXT_SIZE);
        std::snprintf(szProtocol, sizeof(szProtocol), "%s", "DWCAN_FD");
    }
    char szId[CANRULES_TEXT_SIZE];
    char szData[CANRULES_TEXT_SIZE];
    FormatCANFrameText(*pMsg, szId, szData, CANRULES_TEXT_SIZE);
    const bool bTransmitted = (pMsg->ulRxStatus & (TX_MSG_TYPE | CANRULES_OTHER_CLIENT_ECHO)) != 0;
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, pMsg->ulTimeStamp,
                 szId, szData);

    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    if ((pMsg->ulRxStatus & CANRULES_OTHER_CLIENT_ECHO) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Multi Client Tx CALLBACK");
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_bLoopback) {
            QueueReadRecordLocked(*pMsg, true);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        QueueReadRecordLocked(*pMsg, false);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK End");
}
