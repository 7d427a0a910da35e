#include "protocols/CAN_FD.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "CAN_FD.cpp";
const char kRateNotSetText[] = "CAN_FD : Data phase baud rate not set";

const uint32_t kConnectRates[] = {125000, 250000, 500000, 1000000};
const uint32_t kDataPhaseRates[] = {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000};
const uint32_t kTxDataLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
const uint32_t kFdSizes[] = {16, 20, 24, 28, 36, 52, 68};  // beyond the classic 4 to 12
const uint32_t kRateLow = 5;
const uint32_t kDataRateHigh = 1000000;
const uint32_t kDataPhaseRateHigh = 5000000;
// A periodic message is a classic frame.
const uint32_t kPeriodicSizeLimit = 13;

struct SFdPinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;
};
const SFdPinRow kPinRows[] = {{6, 14, CANFD_CH1}, {12, 13, CANFD_CH1 + 1}, {1, 9, CANFD_CH1 + 2}};
const uint32_t kJ1962Pairs[] = {0x0109, 0x030B, 0x060E, 0x0C0D};
const uint32_t kJ1939Pairs[] = {0x0304, 0x0607};

// The eight transmit-flag values of a message to send.
const uint32_t kTxFlagSets[] = {0,
                                CANFD_BRS,
                                CANFD_FORMAT,
                                CANFD_FORMAT | CANFD_BRS,
                                CAN_29BIT_ID,
                                CAN_29BIT_ID | CANFD_BRS,
                                CAN_29BIT_ID | CANFD_FORMAT,
                                CAN_29BIT_ID | CANFD_FORMAT | CANFD_BRS};

// Vendor ids of the parameters, as some applications send them.
struct SAliasRow {
    uint32_t ulAlias;
    uint32_t ulParameter;
};
const SAliasRow kAliases[] = {{0x10010, CANFD_PARAM_DATA_PHASE_RATE},
                              {0x10011, CANFD_PARAM_TX_DATA_LENGTH},
                              {0x10012, CANRULES_PARAM_805E},
                              {0x10013, CANFD_PARAM_2B}};

template <size_t N>
bool Contains(const uint32_t (&aulList)[N], uint32_t ulValue)
{
    return std::find(std::begin(aulList), std::end(aulList), ulValue) != std::end(aulList);
}

// The CAN identifier and width checks of a message, on a classic-sized view.
uint32_t CheckIdentifier(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags)
{
    PASSTHRU_MSG stView = stMsg;
    stView.ulTxFlags &= CAN_29BIT_ID;
    stView.ulDataSize = std::min<uint32_t>(stMsg.ulDataSize, CANRULES_MIN_MSG_SIZE);
    return CheckCANMsg(stView, bFilterMessage, ulConnectFlags);
}

void LogMsgCheck(const char* pszFunction, const char* pszCheck, uint32_t ulCheck, const PASSTHRU_MSG& stMsg)
{
    switch (ulCheck) {
    case CANMSG_OK:
        break;
    case CANFD_MSG_BAD_FD_TX_FLAGS:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail 717a ulDataSize=%u", pszCheck, stMsg.ulDataSize);
        break;
    case CANMSG_NOT_29BIT:
    case CANMSG_NOT_11BIT:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck, ulCheck, stMsg.ulTxFlags);
        break;
    default:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%u", pszCheck, ulCheck, stMsg.ulDataSize);
        break;
    }
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------

uint32_t FindCANFDChannel(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins)
{
    if (ulConnector != 1 || ulNumOfResources < 2 || pulPins == nullptr) {
        return 0;
    }
    for (const SFdPinRow& row : kPinRows) {
        if (row.ulFirstPin == pulPins[0] && row.ulSecondPin == pulPins[1]) {
            return row.ulProtocolID;
        }
    }
    return 0;
}

bool IsCANFDConnectRate(uint32_t ulBaudRate)
{
    return Contains(kConnectRates, ulBaudRate);
}

bool IsCANFDDataPhaseRate(uint32_t ulDataPhaseRate, uint32_t ulArbitrationRate)
{
    return Contains(kDataPhaseRates, ulDataPhaseRate) && ulDataPhaseRate >= ulArbitrationRate;
}

bool IsCANFDMsgSize(uint32_t ulDataSize, bool bFdFormat)
{
    if (ulDataSize >= CANRULES_MIN_MSG_SIZE && ulDataSize <= CANRULES_MAX_MSG_SIZE) {
        return true;
    }
    return bFdFormat && Contains(kFdSizes, ulDataSize);
}

uint32_t CheckCANFDDataRate(uint32_t ulValue, uint32_t ulDataPhaseRate)
{
    if (ulValue < kRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (ulDataPhaseRate != CANFD_NO_DATA_PHASE_RATE && ulValue > ulDataPhaseRate) {
        return ERR_NOT_SUPPORTED;
    }
    return Contains(kConnectRates, ulValue) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckCANFDDataPhaseRate(uint32_t ulValue, uint32_t ulDataRate)
{
    if (ulValue < kRateLow || ulValue > kDataPhaseRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (ulValue < ulDataRate) {
        return ERR_NOT_SUPPORTED;
    }
    return Contains(kDataPhaseRates, ulValue) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckCANFDJ1962Pins(uint32_t ulPins)
{
    const uint32_t ulResult = CheckCANJ1962Pins(ulPins);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return Contains(kJ1962Pairs, ulPins) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckCANFDJ1939Pins(uint32_t ulPins)
{
    const uint32_t ulResult = CheckCANJ1939Pins(ulPins);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return Contains(kJ1939Pairs, ulPins) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t LoadCANFDDataPhaseRate(uint32_t ulRate, const char* pszFile, const char* pszNotSetText, uint32_t* pulValue)
{
    if (ulRate == CANFD_NO_DATA_PHASE_RATE) {
        LogTrace(pszFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        SetLastErrorText("%s", pszNotSetText);
        return ERR_FAILED;
    }
    *pulValue = ulRate;
    return STATUS_NOERROR;
}

bool IsCANFDTxDataLength(uint32_t ulValue)
{
    return Contains(kTxDataLengths, ulValue);
}

uint32_t SetCANFDDataPhaseRate(std::mutex& rxGate, uint32_t* pulRate, uint32_t ulValue, uint32_t ulDataRate)
{
    const uint32_t ulResult = CheckCANFDDataPhaseRate(ulValue, ulDataRate);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(rxGate);
        *pulRate = ulValue;
    }
    return ulResult;
}

uint32_t CANFDLogCodeOf(uint32_t ulCode)
{
    if (ulCode >= CANFD_CH1 && ulCode <= CANFD_CH12) {
        return ulCode - CANFD_CH1 + CANRULES_CH1;
    }
    return ulCode == CAN_FD_PS ? static_cast<uint32_t>(CANRULES_PS) : 0;
}

uint32_t CANFDParameterOf(uint32_t ulParameter)
{
    for (const SAliasRow& row : kAliases) {
        if (row.ulAlias == ulParameter) {
            return row.ulParameter;
        }
    }
    return ulParameter;
}

uint32_t CheckCANFDMsg(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags)
{
    if (bFilterMessage) {
        return CheckCANMsg(stMsg, true, ulConnectFlags);
    }
    if (!IsCANFDMsgSize(stMsg.ulDataSize, (stMsg.ulTxFlags & CANFD_FORMAT) != 0)) {
        return CANMSG_BAD_SIZE;
    }
    if (!Contains(kTxFlagSets, stMsg.ulTxFlags)) {
        return CANFD_MSG_BAD_FD_TX_FLAGS;
    }
    return CheckIdentifier(stMsg, false, ulConnectFlags);
}

uint32_t CheckCANFDMsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    if (!IsCANFDMsgSize(stMsg.ulDataSize, (stMsg.ulRxStatus & CANFD_FORMAT) != 0)) {
        return CANMSG_BAD_SIZE;
    }
    PASSTHRU_MSG stView = stMsg;
    stView.ulDataSize = CANRULES_MIN_MSG_SIZE;
    return CheckCANMsgRx(stView, ulConnectFlags);
}

// ---- Construction -----------------------------------------------------------------------

CCAN_FD::CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog), m_ulConnectDataPhaseRate(CANFD_NO_DATA_PHASE_RATE)
{
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "Start");
    m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE;
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "End");
}

CCAN_FD::~CCAN_FD()
{
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "Start");
    // The base's destructor disconnects a channel still connected.
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN_FD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{CAN_FD_PS, CAN_FD_PS, 2}};
    static constexpr SChannelClassRow kRow = {"CCAN_FD", false, kIDs, 1, &CreateChannelWithDataLog<CCAN_FD>};
    return kRow;
}

bool CCAN_FD::IsPinGuarded() const
{
    return m_enProtocolID == CAN_FD_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// ---- Connect ----------------------------------------------------------------------------

uint32_t CCAN_FD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                           PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulNumOfResources = stResource.ulNumOfResources;
    // Two pins, and the data-phase rate as a third word when the list has one.
    if (ulNumOfResources != 2 && ulNumOfResources != 3) {
        return ERR_PIN_INVALID;
    }
    const uint32_t ulChannel =
        FindCANFDChannel(stResource.ulConnector, ulNumOfResources, stResource.pulResourceListPtr);
    if (ulChannel == 0) {
        return ERR_PIN_INVALID;
    }
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    if (!IsCANFDConnectRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    // A list without the third word names no data-phase rate at all.
    const uint32_t ulDataPhaseRate = ulNumOfResources == 3 ? stResource.pulResourceListPtr[2] : 0;
    if (!IsCANFDDataPhaseRate(ulDataPhaseRate, ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    m_ulConnectDataPhaseRate = ulDataPhaseRate;
    return ConnectChannel(pszFunction, ulChannel, ulFlags, ulBaudRate, stResource, &OnCAN_FDRx);
}

void CCAN_FD::KeepConnectValuesLocked()
{
    m_ulDataPhaseBaudRate = m_ulConnectDataPhaseRate;
    m_bJ1962PinsSet = true;
}

// ---- Guards and periodic messages ------------------------------------------------------

uint32_t CCAN_FD::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    const uint32_t ulResult = CCAN::CheckPeriodicMsg(pszFunction, pMsg);
    if (ulResult == STATUS_NOERROR && pMsg->ulDataSize >= kPeriodicSizeLimit) {
        return ERR_INVALID_MSG;
    }
    return ulResult;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CCAN_FD::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "CAN_FD", [this](SCONFIG& stConfig) {
        switch (stConfig.ulParameter) {
        case CANRULES_PARAM_DATA_RATE:
            stConfig.ulValue = LoadDataRate();
            break;
        case CANRULES_PARAM_LOOPBACK:
            stConfig.ulValue = LoadLoopback();
            break;
        case CANFD_PARAM_DATA_PHASE_RATE:
            return LoadCANFDDataPhaseRate(m_ulDataPhaseBaudRate, kFile, kRateNotSetText, &stConfig.ulValue);
        case CANRULES_PARAM_805E:
            stConfig.ulValue = LoadParam805E();
            break;
        default:
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CCAN_FD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "CAN_FD", [this](SCONFIG& stConfig) {
        const char* pszFunction = "vIoctl()";
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        // The adapter knows the standard id only; the caller's entry keeps its own.
        SCONFIG stSent = {CANFDParameterOf(stConfig.ulParameter), stConfig.ulValue};
        return SetOneConfig(&stSent);
    });
}

uint32_t CCAN_FD::SetOneConfig(SCONFIG* pConfig)
{
    const uint32_t ulParameter = pConfig->ulParameter;
    const bool bGuarded = IsTrafficGuarded();
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulParameter) {
    case CANRULES_PARAM_DATA_RATE:
        ulResult = bGuarded ? ERR_PIN_INVALID : CheckCANFDDataRate(pConfig->ulValue, m_ulDataPhaseBaudRate);
        break;
    case CANRULES_PARAM_LOOPBACK:
        ulResult = bGuarded ? ERR_PIN_INVALID : CheckCANLoopback(pConfig->ulValue);
        break;
    case CANFD_PARAM_DATA_PHASE_RATE:
        ulResult = CheckCANFDDataPhaseRate(pConfig->ulValue, m_ulBaudRate);
        break;
    case CANRULES_PARAM_805E:
    case CANFD_PARAM_2B:
        if (bGuarded) {
            return Returned("vIoctl()", ERR_PIN_INVALID);
        }
        if (ulParameter == CANFD_PARAM_2B) {
            return STATUS_NOERROR;  // taken, but neither kept nor sent
        }
        ulResult = CheckCANParam805E(pConfig->ulValue);
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    return SendAndKeep(ulResult, pConfig, kFile,
                       [this, ulParameter](uint32_t ulValue) { KeepConfig(ulParameter, ulValue); });
}

void CCAN_FD::KeepConfig(uint32_t ulParameter, uint32_t ulValue)
{
    switch (ulParameter) {
    case CANRULES_PARAM_DATA_RATE:
        StoreDataRate(ulValue);
        break;
    case CANRULES_PARAM_LOOPBACK:
        StoreLoopback(ulValue);
        break;
    case CANFD_PARAM_DATA_PHASE_RATE: {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulDataPhaseBaudRate = ulValue;
        break;
    }
    default:
        StoreParam805E(ulValue);
        break;
    }
}

uint32_t CCAN_FD::SetDataRate(uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANFDDataRate(ulValue, m_ulDataPhaseBaudRate);
    if (ulResult == STATUS_NOERROR) {
        StoreDataRate(ulValue);
    }
    return ulResult;
}

uint32_t CCAN_FD::SetDataPhaseRate(uint32_t ulValue)
{
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseBaudRate, ulValue, m_ulBaudRate);
}

uint32_t CCAN_FD::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANFDJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

uint32_t CCAN_FD::CheckJ1939Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANFDJ1939Pins(ulPins), &m_bJ1939PinsSet);
}

// ---- Message checks ---------------------------------------------------------------------

bool CCAN_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr) {
        return false;
    }
    const uint32_t ulCheck = CheckCANFDMsg(*pMsg, bFilterMessage, m_ulFlags);
    LogMsgCheck("IsMsgValid()", "IsMsgValid", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

bool CCAN_FD::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    const uint32_t ulCheck = CheckCANFDMsgRx(*pMsg, m_ulFlags);
    LogMsgCheck("IsMsgValidRx()", "IsMsgValidRx", ulCheck, *pMsg);
    return ulCheck == CANMSG_OK;
}

// ---- Receive ----------------------------------------------------------------------------

void CCAN_FD::OnCAN_FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnCAN_FDRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    static_cast<CCAN_FD*>(pChannel)->ReceiveFrame(pMsg);
}

bool CCAN_FD::TakesFramesLocked() const
{
    if (IsDataPhaseRateSet()) {
        return true;
    }
    // Runs on the receive thread: the application's last-error text is the
    // API's to set, so the refusal goes to the trace only.
    LogTrace(kFile, RxCallbackName(), TRACE_ERROR, "returned 0x%02X (%s)", static_cast<unsigned>(ERR_FAILED),
             kRateNotSetText);
    return false;
}

void CCAN_FD::FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    // The CAN channel texts of the matching CAN code, under the FD protocol name.
    CCAN::FormatChannelText(CANFDLogCodeOf(ulCode), pszChannel, pszProtocol, nSize);
    if (pszProtocol[0] != '\0') {
        std::snprintf(pszProtocol, nSize, "%s", "DWCAN_FD");
    }
}
