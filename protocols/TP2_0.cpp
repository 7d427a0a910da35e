#include "protocols/TP2_0.h"

#include <cstdio>
#include <cstring>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "TP2_0";

const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// The pin pairs of the J1962 connector and the channel each selects.
struct STpPinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;
    bool bRateChecked;
};
const STpPinRow kPinRows[] = {
    {6, 14, 0x9800, true},
    {3, 11, 0x9801, true},
    {12, 13, 0x9802, false},
    {2, 10, 0x9803, false},
};

const uint32_t kConnector = 1;  // J1962
const uint32_t kConnectRates[] = {250000, 500000};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;
const uint32_t kDataRate = 500000;
const uint32_t kMaxTpValue = 0xFFFF;
const uint8_t kMinTxFrameByte = 0xF0;
const uint32_t kFirstLoggedByte = 4;
const uint32_t kLastLoggedByte = 15;  // "..." from this size on

// The TP 2.0 parameters after connect, in the order of their ids.
const uint32_t kTpDefaults[TP2_0_PARAM_COUNT] = {20, 100, 10, 1000, 5, 5, 2, 100, 100, 0, 0, 0};

// Ranges that TP2_0_IDENTIFIER and TP2_0_RXID_PASSIVE refuse.
struct SRefusedRange {
    uint32_t ulParameter;
    uint32_t ulLow;
    uint32_t ulHigh;
};
const SRefusedRange kRefusedRanges[] = {
    {TP2_0_PARAM_IDENTIFIER, 0x200, 0x2EF},
    {TP2_0_PARAM_RXID_PASSIVE, 0x300, 0x7FF},
};

bool Is29Bit(uint32_t ulFlags)
{
    return (ulFlags & CAN_29BIT_ID) != 0;
}

// The identifier-width rule: 0, CANMSG_NOT_29BIT or CANMSG_NOT_11BIT.
uint32_t CheckWidth(uint32_t ulMsgFlags, uint32_t ulConnectFlags)
{
    if ((ulConnectFlags & CANRULES_ID_BOTH) != 0 || Is29Bit(ulMsgFlags) == Is29Bit(ulConnectFlags)) {
        return CANMSG_OK;
    }
    return Is29Bit(ulConnectFlags) ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
}

void FormatChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, size_t nSize)
{
    pszChannel[0] = '\0';
    if (ulProtocolID >= TP2_0_CHANNEL_1 && ulProtocolID <= TP2_0_CHANNEL_4) {
        std::snprintf(pszChannel, nSize, "Channel %u", ulProtocolID - TP2_0_CHANNEL_1 + 1);
    } else if (ulProtocolID == TP2_0_PS && stPins.bJ1939PinsSet) {
        std::snprintf(pszChannel, nSize, "J1939 Pins 0x%04X", stPins.ulJ1939Pins);
    } else if (ulProtocolID == TP2_0_PS && stPins.bJ1962PinsSet) {
        std::snprintf(pszChannel, nSize, "J1962 Pins 0x%04X", stPins.ulJ1962Pins);
    }
}

// Data bytes 4 to 14 as "%02X ", then "..." when the message goes on.
void FormatDataText(const PASSTHRU_MSG& stMsg, char* pszData, size_t nSize)
{
    pszData[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    size_t nUsed = 0;
    for (uint32_t i = kFirstLoggedByte; i < stMsg.ulDataSize && i < kLastLoggedByte && nUsed + 4 < nSize; ++i) {
        nUsed += static_cast<size_t>(std::snprintf(pszData + nUsed, nSize - nUsed, "%02X ", stMsg.pucDataBuffer[i]));
    }
    if (stMsg.ulDataSize >= kLastLoggedByte && nUsed + 4 < nSize) {
        std::snprintf(pszData + nUsed, nSize - nUsed, "...");
    }
}

const SBYTE_ARRAY* ByteArray(void* pInput)
{
    return static_cast<const SBYTE_ARRAY*>(pInput);
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CTP2_0::CTP2_0(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulProtocolID(0),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_aulTpParams{},
      m_astConnections{}
{
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_ucLoopback = 0;
    for (SConnection& stEntry : m_astConnections) {
        stEntry.lState = kFree;
    }
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "End");
}

CTP2_0::~CTP2_0()
{
    LogTrace(kFile, "~CTP2_0()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CTP2_0()", TRACE_COMMENT, "End");
}

const char* CTP2_0::TraceSource() const
{
    return kFile;
}

uint32_t CTP2_0::TrafficPinGuard(const char* pszFunction) const
{
    return PinGuardReturned(pszFunction, IsPinGuarded());
}

bool CTP2_0::IsPinGuarded() const
{
    return m_ulProtocolID == TP2_0_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CTP2_0::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const STpPinRow* pRow = nullptr;
    if (stResource.ulConnector == kConnector && stResource.ulNumOfResources == 2 &&
        stResource.pulResourceListPtr != nullptr) {
        for (const STpPinRow& row : kPinRows) {
            if (row.ulFirstPin == stResource.pulResourceListPtr[0] &&
                row.ulSecondPin == stResource.pulResourceListPtr[1]) {
                pRow = &row;
            }
        }
    }
    if (pRow == nullptr) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (pRow->bRateChecked && ulBaudRate != kConnectRates[0] && ulBaudRate != kConnectRates[1]) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(pRow->ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult =
        CProtocolBase::vConnect(pRow->ulProtocolID, ulFlags, ulBaudRate, stResource, &OnTP2_0Rx, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = pRow->ulProtocolID;
    m_ulJ1962Pins = 0;
    m_bJ1962PinsSet = false;
    m_ulJ1939Pins = 0;
    m_bJ1939PinsSet = false;
    std::memcpy(m_aulTpParams, kTpDefaults, sizeof(m_aulTpParams));
    for (SConnection& stEntry : m_astConnections) {
        stEntry = SConnection{0, 0, kFree, 0};
    }
    OpenRxGateLocked();
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

uint32_t CTP2_0::vUnused(uint32_t ulArgument)
{
    (void)ulArgument;
    return STATUS_NOERROR;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CTP2_0::CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs)
{
    const char* pszFunction = "vWriteMsgs()";
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_ulProtocolID) {
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!IsMsgValid(&pMsgs[i], false)) {
            return ERR_INVALID_MSG;
        }
        if (pMsgs[i].ulDataSize > TP2_0_MAX_SHORT_MSG_SIZE) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Long Message");
            bool bFound = false;
            {
                std::lock_guard<std::mutex> gate(m_rxGate);
                bFound = HasConnectionLocked(AddressOf(pMsgs[i]));
            }
            if (!bFound) {
                return ERR_NO_CONNECTION_ESTABLISHED;
            }
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "found established connection address");
        }
    }
    return STATUS_NOERROR;
}

uint32_t CTP2_0::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                              bool bPhysicalForm)
{
    (void)pszFunction;
    const uint32_t ulResult = CheckWriteMsgs(pMsgs, pulNumMsgs);
    return ulResult == STATUS_NOERROR && bPhysicalForm && IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID)
                                                                         : ulResult;
}

uint32_t CTP2_0::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CTP2_0::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    LogTrace(kFile, "vStartPeriodicMsgs()", TRACE_COMMENT, "Start");
    uint32_t ulResult = STATUS_NOERROR;
    if (pMsg == nullptr) {
        ulResult = ERR_NULL_PARAMETER;
    } else if (pMsg->ulProtocolID != m_ulProtocolID) {
        ulResult = ERR_MSG_PROTOCOL_ID;
    } else if (IsPinGuarded()) {
        ulResult = ERR_PIN_INVALID;
    } else if (pMsg->ulDataSize > TP2_0_MAX_SHORT_MSG_SIZE || (pMsg->ulTxFlags & TP2_0_TX_FRAME) == 0 ||
               !IsMsgValid(pMsg, false)) {
        ulResult = ERR_INVALID_MSG;
    }
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    return ulResult;
}

uint32_t CTP2_0::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                   uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    uint32_t ulResult = CheckPeriodicMsg(pszFunction, pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = BaseStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    }
    return ulResult;
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CTP2_0::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    uint32_t ulResult = CheckPeriodicMsg(pszFunction, pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }
    return ulResult;
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CTP2_0::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    return StartFrameFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

bool CTP2_0::IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg)
{
    return IsMsgValid(pMsg, true);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CTP2_0::StartRepeat(void* pInput, void* pOutput)
{
    return StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
}

uint32_t CTP2_0::RequestConnection(void* pInput)
{
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SBYTE_ARRAY* pRequest = ByteArray(pInput);
    if (pRequest->ulNumOfBytes != TP2_0_REQUEST_SIZE || pRequest->pucBytePtr == nullptr ||
        pRequest->pucBytePtr[TP2_0_REQUEST_MARK_INDEX] != TP2_0_REQUEST_MARK) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return CProtocolBase::vIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, pInput, nullptr);
}

// The adapter keeps its side of the connection: the close frees the table's
// entry and tells the application that the connection is gone.
uint32_t CTP2_0::CloseConnection(void* pInput)
{
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SBYTE_ARRAY* pAddress = ByteArray(pInput);
    if (pAddress->ulNumOfBytes != TP2_0_MIN_MSG_SIZE || pAddress->pucBytePtr == nullptr) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    uint8_t aucIndication[TP2_0_LOST_INDICATION_SIZE] = {};
    std::memcpy(aucIndication, pAddress->pucBytePtr, TP2_0_MIN_MSG_SIZE);
    bool bFreed = false;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        bFreed = FreeConnectionLocked((static_cast<uint32_t>(aucIndication[0]) << 24) |
                                      (static_cast<uint32_t>(aucIndication[1]) << 16) |
                                      (static_cast<uint32_t>(aucIndication[2]) << 8) | aucIndication[3]);
    }
    if (!bFreed) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    uint32_t ulTime = 0;
    if (CProtocolBase::vIoctl(TP2_0_IOCTL_TIMESTAMP_MS, nullptr, &ulTime) != STATUS_NOERROR) {
        ulTime = 0;
    }
    PASSTHRU_MSG stLost{};
    stLost.ulProtocolID = m_ulProtocolID;
    stLost.ulRxStatus = TP2_0_RX_LOST;
    stLost.ulTimeStamp = ulTime * 1000u;
    stLost.ulDataSize = TP2_0_LOST_INDICATION_SIZE;
    stLost.ulExtraDataIndex = TP2_0_LOST_INDICATION_SIZE;
    stLost.pucDataBuffer = aucIndication;
    stLost.ulDataBufferSize = TP2_0_LOST_INDICATION_SIZE;
    OnTP2_0Rx(&stLost, this);
    return STATUS_NOERROR;
}

uint32_t CTP2_0::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    const bool bClassID = ulIoctlID == TP2_0_IOCTL_REQUEST_CONNECTION || ulIoctlID == TP2_0_IOCTL_CLOSE_CONNECTION ||
                          ulIoctlID == CANRULES_IOCTL_VENDOR_10000 || ulIoctlID == CANRULES_IOCTL_VENDOR_10001 ||
                          ulIoctlID == TP2_0_IOCTL_VENDOR_10100;
    uint32_t ulResult = STATUS_NOERROR;
    if (AnswerGuardedIoctlHead(pszFunction, ulIoctlID, bClassID, IsPinGuarded(), &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult = StartRepeat(pInput, pOutput);
        break;
    case TP2_0_IOCTL_REQUEST_CONNECTION:
        ulResult = RequestConnection(pInput);
        break;
    case TP2_0_IOCTL_CLOSE_CONNECTION:
        ulResult = CloseConnection(pInput);
        break;
    default:
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t* CTP2_0::FindTpParam(uint32_t ulParameter)
{
    if (ulParameter < TP2_0_PARAM_T_BR_INT || ulParameter >= TP2_0_PARAM_T_BR_INT + TP2_0_PARAM_COUNT) {
        return nullptr;
    }
    return &m_aulTpParams[ulParameter - TP2_0_PARAM_T_BR_INT];
}

uint32_t CTP2_0::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "TP2_0", [this](SCONFIG& stConfig) {
        const uint32_t* pulTpParam = FindTpParam(stConfig.ulParameter);
        switch (stConfig.ulParameter) {
        case CANRULES_PARAM_DATA_RATE:
            stConfig.ulValue = m_ulBaudRate;
            break;
        case TP2_0_PARAM_SAMPLE_POINT:
            stConfig.ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
            break;
        case TP2_0_PARAM_SJW:
            stConfig.ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
            break;
        case CANRULES_PARAM_LOOPBACK:
            stConfig.ulValue = GetLoopback();
            break;
        default:
            if (pulTpParam == nullptr) {
                return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
            }
            stConfig.ulValue = *pulTpParam;
            break;
        }
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CTP2_0::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "TP2_0", [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CTP2_0::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    const uint32_t ulValue = stConfig.ulValue;
    switch (stConfig.ulParameter) {
    case CANRULES_PARAM_DATA_RATE: {
        if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        if (ulValue != kDataRate) {
            return ERR_NOT_SUPPORTED;
        }
        const uint32_t ulResult = SendConfig(&stConfig, kFile);
        if (ulResult == STATUS_NOERROR) {
            m_ulBaudRate = ulValue;
        }
        return ulResult;
    }
    case TP2_0_PARAM_SAMPLE_POINT:
    case TP2_0_PARAM_SJW:
        return STATUS_NOERROR;
    case CANRULES_PARAM_LOOPBACK:
        if (ulValue > 1) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        StoreLoopback(ulValue);
        return STATUS_NOERROR;
    default:
        break;
    }
    uint32_t* pulTpParam = FindTpParam(stConfig.ulParameter);
    if (pulTpParam == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    if (ulValue > kMaxTpValue) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    for (const SRefusedRange& range : kRefusedRanges) {
        if (range.ulParameter == stConfig.ulParameter && ulValue >= range.ulLow && ulValue <= range.ulHigh) {
            return ERR_INVALID_IOCTL_VALUE;
        }
    }
    const uint32_t ulResult = SendConfig(&stConfig, kFile);
    if (ulResult == STATUS_NOERROR) {
        *pulTpParam = ulValue;
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CTP2_0::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    const char* pszFunction = "IsMsgValid()";
    if (pMsg == nullptr) {
        return false;
    }
    if (!bFlagsOnly) {
        if (pMsg->ulDataSize < TP2_0_MIN_MSG_SIZE || pMsg->ulDataSize > TP2_0_MAX_MSG_SIZE ||
            pMsg->pucDataBuffer == nullptr) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail 715 ulDataSize=%d",
                     static_cast<int>(pMsg->ulDataSize));
            return false;
        }
        if (pMsg->ulDataSize > TP2_0_MIN_MSG_SIZE && (pMsg->ulTxFlags & TP2_0_TX_FRAME) != 0 &&
            pMsg->pucDataBuffer[TP2_0_MIN_MSG_SIZE] < kMinTxFrameByte) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail 719 ulDataSize=%d",
                     static_cast<int>(pMsg->ulDataSize));
            return false;
        }
    }
    const uint32_t ulWidth = CheckWidth(pMsg->ulTxFlags, m_ulFlags);
    if (ulWidth != CANMSG_OK) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail %u ulTxFlags=%x", ulWidth, pMsg->ulTxFlags);
        return false;
    }
    return true;
}

bool CTP2_0::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "IsMsgValidRx()";
    if (pMsg->ulDataSize < TP2_0_MIN_MSG_SIZE || pMsg->ulDataSize > TP2_0_MAX_MSG_SIZE) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "IsMsgValidRx fail 715 ulDataSize=%d",
                 static_cast<int>(pMsg->ulDataSize));
        return false;
    }
    const uint32_t ulWidth = CheckWidth(pMsg->ulRxStatus, m_ulFlags);
    if (ulWidth != CANMSG_OK) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "IsMsgValidRx fail %u ulTxFlags=%x", ulWidth, pMsg->ulTxFlags);
        return false;
    }
    return true;
}

// ---- Connection table ---------------------------------------------------------------------

uint32_t CTP2_0::AddressOf(const PASSTHRU_MSG& stMsg)
{
    if (stMsg.pucDataBuffer == nullptr || stMsg.ulDataSize < TP2_0_MIN_MSG_SIZE) {
        return 0;
    }
    const uint8_t* pucBytes = stMsg.pucDataBuffer;
    return (static_cast<uint32_t>(pucBytes[0]) << 24) | (static_cast<uint32_t>(pucBytes[1]) << 16) |
           (static_cast<uint32_t>(pucBytes[2]) << 8) | pucBytes[3];
}

bool CTP2_0::HasConnectionLocked(uint32_t ulAddress) const
{
    for (const SConnection& stEntry : m_astConnections) {
        if (stEntry.lState != kFree && stEntry.ulFirstAddress == ulAddress) {
            return true;
        }
    }
    return false;
}

void CTP2_0::EnterConnectionLocked(uint32_t ulAddress)
{
    if (HasConnectionLocked(ulAddress)) {
        return;
    }
    for (SConnection& stEntry : m_astConnections) {
        if (stEntry.lState == kFree) {
            stEntry = SConnection{ulAddress, ulAddress, kEstablished, 1};
            return;
        }
    }
    LogTrace(kFile, "OnTP2_0Rx()", TRACE_ERROR, "connection table full");
}

bool CTP2_0::FreeConnectionLocked(uint32_t ulAddress)
{
    for (SConnection& stEntry : m_astConnections) {
        if (stEntry.lState != kFree && stEntry.ulFirstAddress == ulAddress) {
            stEntry.lState = kFree;
            return true;
        }
    }
    return false;
}

// ---- Receive ----------------------------------------------------------------------------

void CTP2_0::OnTP2_0Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnTP2_0Rx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CTP2_0*>(pChannel)->ReceiveMsg(pMsg);
}

void CTP2_0::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnTP2_0Rx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    if ((pMsg->ulRxStatus & (TP2_0_RX_ESTABLISHED | TP2_0_RX_LOST)) == 0) {
        char szChannel[CANRULES_TEXT_SIZE];
        char szId[CANRULES_TEXT_SIZE];
        char szData[CANRULES_TEXT_SIZE];
        char szUnused[CANRULES_TEXT_SIZE];
        const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
        FormatChannelText(pMsg->ulProtocolID, stPins, szChannel, CANRULES_TEXT_SIZE);
        FormatCANFrameText(*pMsg, szId, szUnused, CANRULES_TEXT_SIZE);
        FormatDataText(*pMsg, szData, CANRULES_TEXT_SIZE);
        const bool bTransmitted = (pMsg->ulRxStatus & TX_MSG_TYPE) != 0;
        WriteDataLog(szChannel, kFile, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, pMsg->ulTimeStamp,
                     szId, szData);
    }
    if (CheckWidth(pMsg->ulRxStatus, m_ulFlags) != CANMSG_OK) {
        return;
    }
    if ((pMsg->ulRxStatus & TP2_0_RX_ESTABLISHED) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Established indication");
        EnterConnectionLocked(AddressOf(*pMsg));
    }
    if ((pMsg->ulRxStatus & TP2_0_RX_LOST) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Lost indication");
        FreeConnectionLocked(AddressOf(*pMsg));
        if (m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_ucLoopback != 0 && m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false) &&
        m_pRxBuffer != nullptr) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK End");
}
