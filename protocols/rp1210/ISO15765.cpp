#include "protocols/rp1210/ISO15765.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/DataLogFile.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "ISO15765";
// The raw-frame checks and receive path log as the CAN channel's.
const char kCANFile[] = "CAN";
const char kProtocolText[] = "DWISO15765";
const char kNumOfParamsText[] = "ISO15765 : Invalid NumOfParams value";
const char kFilterTypeText[] = "ISO15765 : Invalid FilterType value";

// Nothing sets them; GET_CONFIG reports the CAN channel's defaults.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// Receive status bits after which no data-log line is written: the first
// frame, transmission done, and the adapter's own bit 31.
const uint32_t kNoDataLogBits = START_OF_MESSAGE | TX_INDICATION_SUCCESS | 0x80000000u;
// Data text of a data-log line, at most 12,500 characters.
const size_t kDataTextSize = 12501;
// A read record: time stamp, echo byte, indication, type, identifier,
// extended address, then the payload.
const uint32_t kRecordHeadMax = 4 + 1 + 1 + 1 + ISO15765RULES_ID_SIZE + 1;
const uint32_t kRecordSize = kRecordHeadMax + ISO15765RULES_MAX_PAYLOAD + 1;
// A raw single frame: its first byte after the address is the payload length.
const uint32_t kSingleFrameMax = 7;

bool Is29Bit(uint32_t ulBits)
{
    return (ulBits & CAN_29BIT_ID) != 0;
}

bool HasExtAddress(uint32_t ulBits)
{
    return (ulBits & ISO15765_ADDR_TYPE) != 0;
}

uint32_t CheckByte(uint32_t ulValue)
{
    return ulValue <= 0xFF ? static_cast<uint32_t>(STATUS_NOERROR) : static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE);
}

uint32_t CheckByteOrFromFlowControl(uint32_t ulValue)
{
    return ulValue == ISO15765RP_FROM_FLOW_CONTROL ? static_cast<uint32_t>(STATUS_NOERROR) : CheckByte(ulValue);
}

uint32_t StoreChecked(uint32_t ulCheck, uint32_t* pulMember, uint32_t ulValue)
{
    if (ulCheck == STATUS_NOERROR) {
        *pulMember = ulValue;
    }
    return ulCheck;
}

// The transmit flags of a send-layout or filter-entry type: bit 8 for the
// 29-bit types 1 and 3, bit 7 for the extended-address types 2 to 4.
uint32_t TypeFlags(uint8_t ucType)
{
    uint32_t ulFlags = 0;
    if (ucType == 1 || ucType == 3) {
        ulFlags |= CAN_29BIT_ID;
    }
    if (ucType >= 2) {
        ulFlags |= ISO15765_ADDR_TYPE;
    }
    return ulFlags;
}

// The type byte of a read record from a receive status.
uint8_t RecordType(uint32_t ulRxStatus)
{
    return static_cast<uint8_t>((Is29Bit(ulRxStatus) ? 1 : 0) + (HasExtAddress(ulRxStatus) ? 2 : 0));
}

// A message record with data of its own.
struct SOwnedMsg {
    PASSTHRU_MSG stMsg;
    std::vector<uint8_t> vecData;

    void Bind()
    {
        stMsg.pucDataBuffer = vecData.empty() ? nullptr : vecData.data();
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// The internal message of a record in the send layout (at least the header
// long, type at most 4): the type byte goes, and for types 0 and 1 the
// extended-address byte too; the client's transmit flags are replaced.
SOwnedMsg ConvertSendLayout(const PASSTHRU_MSG& stMsg)
{
    const uint8_t* pucData = stMsg.pucDataBuffer;
    SOwnedMsg converted = {stMsg, {}};
    const uint8_t ucType = pucData[0];
    converted.stMsg.ulTxFlags = TypeFlags(ucType);
    converted.vecData.assign(pucData + 1, pucData + 1 + ISO15765RULES_ID_SIZE);
    const uint32_t ulPayload =
        HasExtAddress(converted.stMsg.ulTxFlags) ? ISO15765RP_SEND_HEADER_SIZE - 1 : ISO15765RP_SEND_HEADER_SIZE;
    converted.vecData.insert(converted.vecData.end(), pucData + ulPayload, pucData + stMsg.ulDataSize);
    converted.Bind();
    return converted;
}

SOwnedMsg CopyMsg(const PASSTHRU_MSG& stMsg)
{
    SOwnedMsg copy = {stMsg, {}};
    if (stMsg.pucDataBuffer != nullptr) {
        copy.vecData.assign(stMsg.pucDataBuffer, stMsg.pucDataBuffer + stMsg.ulDataSize);
    }
    copy.Bind();
    return copy;
}

// One internal record of a filter entry: the identifier (and the extended
// address for types 2 to 4) from the entry's bytes, or all FF.
SOwnedMsg FilterRecord(uint32_t ulProtocolID, uint32_t ulTxFlags, const uint8_t* pucBytes)
{
    SOwnedMsg record = {PASSTHRU_MSG(), {}};
    record.stMsg.ulProtocolID = ulProtocolID;
    record.stMsg.ulTxFlags = ulTxFlags;
    const uint32_t ulSize = ISO15765HeaderSize(ulTxFlags);
    if (pucBytes != nullptr) {
        record.vecData.assign(pucBytes, pucBytes + ulSize);
    } else {
        record.vecData.assign(ulSize, 0xFF);
    }
    record.Bind();
    return record;
}

bool Carries(const PASSTHRU_MSG* pMsg, uint32_t ulProtocolID)
{
    return pMsg == nullptr || pMsg->ulProtocolID == ulProtocolID;
}

// The entry size of a filter buffer: 11 for pass and block entries; for
// flow-control entries one 13-byte entry when the buffer holds exactly 13
// bytes, 15-byte entries for a multiple of 15, 13-byte entries for any other
// multiple of 13, else 15-byte entries as far as they fit.
uint32_t FilterEntrySize(uint32_t ulFilterType, uint32_t ulDataSize)
{
    if (ulFilterType != FLOW_CONTROL_FILTER) {
        return ISO15765RP_FILTER_ENTRY_SIZE;
    }
    if (ulDataSize % ISO15765RP_FLOW_CONTROL_ENTRY_SIZE != 0 &&
        ulDataSize % ISO15765RP_SHORT_FLOW_CONTROL_ENTRY_SIZE == 0) {
        return ISO15765RP_SHORT_FLOW_CONTROL_ENTRY_SIZE;
    }
    return ISO15765RP_FLOW_CONTROL_ENTRY_SIZE;
}

// The list check of the parameter and statistics loops.
uint32_t CheckConfigList(const SCONFIG_LIST* pList)
{
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("%s", kNumOfParamsText);
        return ERR_FAILED;
    }
    return pList->pConfigPtr == nullptr ? static_cast<uint32_t>(ERR_NULL_PARAMETER)
                                        : static_cast<uint32_t>(STATUS_NOERROR);
}

template <class TFnEntry>
uint32_t ForEachConfig(SCONFIG_LIST* pList, TFnEntry fnEntry)
{
    const uint32_t ulListCheck = CheckConfigList(pList);
    if (ulListCheck != STATUS_NOERROR) {
        return ulListCheck;
    }
    SCONFIG* pConfigs = pList->pConfigPtr;
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        const uint32_t ulResult = fnEntry(pConfigs[i]);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CISO15765::CISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulProtocolID(0),
      m_ulBS(0),
      m_ulBS_TX(ISO15765RP_FROM_FLOW_CONTROL),
      m_ulSTmin(0),
      m_ulSTMIN_TX(ISO15765RP_FROM_FLOW_CONTROL),
      m_ulWftMax(0),
      m_ulCANMixedFormat(ISO15765RP_MIXED_OFF),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_ulParam805E(0),
      m_ulEchoesAwaited(0),
      m_bRxGateOpen(false)
{
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "Start");
    m_bLoopback = false;
    LogTrace(kFile, "CISO15765()", TRACE_COMMENT, "End");
}

CISO15765::~CISO15765()
{
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        CISO15765::vDisconnect(false);
    }
    {
        // Should the device have refused, the base destructor disconnects
        // all the same and frees the tables: the callback stays out.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = false;
    }
    LogTrace(kFile, "~CISO15765()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO15765::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {
        {ISO15765, ISO15765, 0}, {ISO15765RULES_PS, ISO15765RULES_PS, 0}, {ISO15765RP_CH1, ISO15765RP_CH4, 0}};
    static constexpr SChannelClassRow kRow = {"CISO15765", false, kIDs, 3, &CreateChannelWithDataLog<CISO15765>};
    return kRow;
}

bool CISO15765::IsISO15765Family(uint32_t ulProtocolID)
{
    return ulProtocolID == ISO15765 || ulProtocolID == ISO15765RULES_PS ||
           (ulProtocolID >= ISO15765RP_CH1 && ulProtocolID <= ISO15765RP_CH4);
}

uint32_t CISO15765::CANCounterpart(uint32_t ulProtocolID)
{
    return IsISO15765Family(ulProtocolID) ? ISO15765CANCounterpart(ulProtocolID) : 0;
}

bool CISO15765::IsPinGuarded() const
{
    return m_ulProtocolID == ISO15765RULES_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

uint32_t CISO15765::PinGuard(const char* pszFunction) const
{
    return IsPinGuarded() ? Finish(pszFunction, ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CISO15765::Finish(const char* pszFunction, uint32_t ulResult) const
{
    LogTrace(kFile, pszFunction, ulResult == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulResult);
    return ulResult;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CISO15765::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                             uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const bool bOwnID = IsISO15765Family(ulProtocolID);
    if (bOwnID && !IsRp1210CanConnectRate(ulBaudRate)) {
        return Finish(pszFunction, ERR_INVALID_BAUDRATE);
    }
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &OnISO15765RxMessage, this);
    if (ulResult != STATUS_NOERROR) {
        return Finish(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing. 0x805E keeps its value.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANIDBoth = (ulFlags & CANRULES_ID_BOTH) != 0 ? 1 : 0;
    m_ulCANIDBits = Is29Bit(ulFlags) ? 29 : 11;
    if (bOwnID) {
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
    }
    m_ulBS = 0;
    m_ulSTmin = 0;
    m_ulWftMax = 0;
    m_ulBS_TX = ISO15765RP_FROM_FLOW_CONTROL;
    m_ulSTMIN_TX = ISO15765RP_FROM_FLOW_CONTROL;
    m_ulCANMixedFormat = ISO15765RP_MIXED_OFF;
    m_ulJ1962Pins = 0;
    m_bJ1962PinsSet = false;
    m_ulJ1939Pins = 0;
    m_bJ1939PinsSet = false;
    m_ulEchoesAwaited = 0;
    m_bRxGateOpen = true;
    return Finish(pszFunction, STATUS_NOERROR);
}

uint32_t CISO15765::vDisconnect(bool bIgnoreDeviceError)
{
    (void)bIgnoreDeviceError;
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    {
        // Waits for a callback in progress; later ones leave the channel alone.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = false;
    }
    const uint32_t ulResult = CProtocolBase::vDisconnect(false);
    if (m_bConnected) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = true;
    }
    return Finish(pszFunction, ulResult);
}

// ---- Message checks ----------------------------------------------------------------------

bool CISO15765::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    if (pMsg == nullptr) {
        return false;
    }
    if (!bFlagsOnly && (pMsg->ulDataSize < CANRULES_MIN_MSG_SIZE || pMsg->ulDataSize > CANRULES_MAX_MSG_SIZE)) {
        LogTrace(kCANFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail %u ulDataSize=%u",
                 static_cast<unsigned>(CANMSG_BAD_SIZE), pMsg->ulDataSize);
        return false;
    }
    if (!IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags)) {
        LogTrace(kCANFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail %u ulTxFlags=%x",
                 static_cast<unsigned>(Is29Bit(m_ulFlags) ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT), pMsg->ulTxFlags);
        return false;
    }
    return true;
}

bool CISO15765::IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    const ECANMsgCheck eCheck = CheckCANMsgRx(*pMsg, m_ulFlags);
    if (eCheck == CANMSG_BAD_SIZE) {
        LogTrace(kCANFile, "IsCANMsgValidRx()", TRACE_COMMENT, "IsCANMsgValidRx fail %u ulDataSize=%u",
                 static_cast<unsigned>(eCheck), pMsg->ulDataSize);
    } else if (eCheck != CANMSG_OK) {
        LogTrace(kCANFile, "IsCANMsgValidRx()", TRACE_COMMENT, "IsCANMsgValidRx fail %u ulTxFlags=%x",
                 static_cast<unsigned>(eCheck), pMsg->ulTxFlags);
    }
    return eCheck == CANMSG_OK;
}

bool CISO15765::IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const
{
    if (pMsg == nullptr) {
        return false;
    }
    if (!bFlagsOnly && !IsISO15765SizeValid(pMsg->ulDataSize, pMsg->ulTxFlags, 0)) {
        return false;
    }
    return IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

bool CISO15765::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsISO15765SizeValid(pMsg->ulDataSize, pMsg->ulRxStatus, 0) &&
           IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

uint32_t CISO15765::CheckProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTolerate, bool bLog,
                                  bool* pbRawFrame) const
{
    *pbRawFrame = false;
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    const uint32_t ulRawID = CANCounterpart(m_ulProtocolID);
    if (m_ulCANMixedFormat != ISO15765RP_MIXED_OFF && ulRawID != 0 && stMsg.ulProtocolID == ulRawID) {
        *pbRawFrame = true;
        return STATUS_NOERROR;
    }
    if (bLog) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    }
    // Records marked with a neighbouring ISO 15765 id that this channel
    // takes all the same.
    const bool bTolerated = (m_ulProtocolID == ISO15765RULES_PS && stMsg.ulProtocolID == ISO15765) ||
                            (m_ulProtocolID == ISO15765 && stMsg.ulProtocolID == ISO15765RULES_PS) ||
                            (m_ulProtocolID >= ISO15765RP_CH1 && m_ulProtocolID <= ISO15765RP_CH4 &&
                             stMsg.ulProtocolID == ISO15765RULES_PS);
    return bTolerate && bTolerated ? static_cast<uint32_t>(STATUS_NOERROR) : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

bool CISO15765::HasFlowControlFilter() const
{
    return m_pFilterMsg != nullptr && m_pFilterMsg->IsFlowControlFilterSet();
}

bool CISO15765::MatchesFlowControlFilter(const PASSTHRU_MSG& stMsg) const
{
    // The filter table compares a flow-control message's identifier and
    // flags with those of a received message.
    PASSTHRU_MSG stProbe = stMsg;
    stProbe.ulRxStatus = stMsg.ulTxFlags;
    return m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(&stProbe);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CISO15765::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    const uint32_t ulResult = CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout);
    if (ulResult == STATUS_NOERROR && pulNumMsgs != nullptr && *pulNumMsgs == 0 &&
        m_ulCANMixedFormat == ISO15765RP_MIXED_OFF && !HasFlowControlFilter()) {
        // Nothing can arrive: without a flow-control filter the adapter
        // passes no ISO 15765 message. Logged only; the read stays empty.
        Finish(pszFunction, ERR_NO_FLOW_CONTROL);
    }
    return ulResult;
}

uint32_t CISO15765::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Finish(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
    }
    std::vector<SOwnedMsg> vecMsgs;
    vecMsgs.reserve(*pulNumMsgs);
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        bool bRawFrame = false;
        if (CheckProtocol(stMsg, pszFunction, true, true, &bRawFrame) != STATUS_NOERROR) {
            return Finish(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        const bool bHasData = stMsg.ulDataSize == 0 || stMsg.pucDataBuffer != nullptr;
        if (bRawFrame) {
            if (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || !bHasData) {
                LogTrace(kCANFile, pszFunction, TRACE_ERROR, "IsMsgValid fail 715 ulDataSize=%d",
                         static_cast<int>(stMsg.ulDataSize));
                return Finish(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
            }
            if (!IsMsgValid(&stMsg, false)) {
                LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
                return Finish(pszFunction, ERR_INVALID_MSG);
            }
            vecMsgs.push_back(CopyMsg(stMsg));
            continue;
        }
        if (stMsg.ulDataSize < ISO15765RP_SEND_HEADER_SIZE || !bHasData) {
            return Finish(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
        }
        if (stMsg.pucDataBuffer[0] > ISO15765RP_MAX_TYPE) {
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
        SOwnedMsg converted = ConvertSendLayout(stMsg);
        const PASSTHRU_MSG& stInternal = converted.stMsg;
        const bool bMultiFrame = stInternal.ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE;
        if (bMultiFrame && !HasFlowControlFilter()) {
            return Finish(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        if (stInternal.ulDataSize < ISO15765HeaderSize(stInternal.ulTxFlags)) {
            return Finish(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
        }
        if (!IsISO15765MsgValid(&stInternal, false)) {
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
        if (bMultiFrame && !MatchesFlowControlFilter(stInternal)) {
            return Finish(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        converted.stMsg.ulTxFlags |= ISO15765_FRAME_PAD;
        vecMsgs.push_back(std::move(converted));
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    std::vector<PASSTHRU_MSG> vecRecords;
    vecRecords.reserve(vecMsgs.size());
    for (SOwnedMsg& msg : vecMsgs) {
        msg.Bind();
        vecRecords.push_back(msg.stMsg);
    }
    return Finish(pszFunction, CProtocolBase::vWriteMsgs(vecRecords.data(), pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CISO15765::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Finish(pszFunction, ERR_NULL_PARAMETER);
    }
    bool bRawFrame = false;
    if (CheckProtocol(*pMsg, pszFunction, false, false, &bRawFrame) != STATUS_NOERROR) {
        return Finish(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
    } else if (pMsg->ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE || !IsISO15765MsgValid(pMsg, false)) {
        return Finish(pszFunction, ERR_INVALID_MSG);
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    return Finish(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CISO15765::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                      uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Finish(pszFunction, ERR_NULL_PARAMETER);
    }
    bool bRawFrame = false;
    if (CheckProtocol(*pMsg, pszFunction, true, true, &bRawFrame) != STATUS_NOERROR) {
        return Finish(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    SOwnedMsg converted;
    if (bRawFrame) {
        if (!IsMsgValid(pMsg, false)) {
            LogTrace(kCANFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_MSG);
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
        converted = CopyMsg(*pMsg);
    } else {
        if (pMsg->ulDataSize < ISO15765RP_SEND_HEADER_SIZE || pMsg->pucDataBuffer == nullptr ||
            pMsg->pucDataBuffer[0] > ISO15765RP_MAX_TYPE) {
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
        converted = ConvertSendLayout(*pMsg);
        if (converted.stMsg.ulDataSize > ISO15765RULES_SINGLE_FRAME_SIZE ||
            !IsISO15765MsgValid(&converted.stMsg, false)) {
            return Finish(pszFunction, ERR_INVALID_MSG);
        }
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // The periodic table keeps a copy of its own.
    return Finish(pszFunction,
                  CProtocolBase::vStartPeriodicMsg(&converted.stMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CISO15765::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Finish("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CISO15765::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Finish("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ------------------------------------------------------------------------------

uint32_t CISO15765::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    const PASSTHRU_MSG* pBuffer = pMask != nullptr ? pMask : pPattern;
    if (pBuffer == nullptr) {
        return Finish(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulDataSize = pBuffer->ulDataSize;
    if (ulDataSize == 0) {
        return Finish(pszFunction, STATUS_NOERROR);
    }
    const uint8_t* pucData = pBuffer->pucDataBuffer;
    if (pucData == nullptr) {
        return Finish(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulEntrySize = FilterEntrySize(ulFilterType, ulDataSize);
    uint32_t ulResult = STATUS_NOERROR;
    // Entries in order, as far as whole entries fit; filters started for
    // earlier entries stay when a later one fails.
    for (uint32_t ulOffset = 0; ulOffset + ulEntrySize <= ulDataSize && ulResult == STATUS_NOERROR;
         ulOffset += ulEntrySize) {
        ulResult =
            StartFilterEntry(ulFilterType, pucData + ulOffset, ulEntrySize, pMask, pPattern, pFlowControl, pulFilterID);
    }
    return Finish(pszFunction, ulResult);
}

uint32_t CISO15765::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulEntrySize,
                                     const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    const uint8_t ucType = pucEntry[0];
    if (ucType > ISO15765RP_MAX_TYPE) {
        return ERR_INVALID_MSG;
    }
    const bool bFlowControl = ulFilterType == FLOW_CONTROL_FILTER;
    const uint32_t ulTxFlags = TypeFlags(ucType) | (bFlowControl ? static_cast<uint32_t>(ISO15765_FRAME_PAD) : 0u);
    if (bFlowControl) {
        if (!Carries(pMask, m_ulProtocolID) || !Carries(pPattern, m_ulProtocolID) ||
            !Carries(pFlowControl, m_ulProtocolID)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765RP_MIXED_OFF) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_FILTER_ID);
        SetLastErrorText("%s", kFilterTypeText);
        return ERR_INVALID_FILTER_ID;
    } else {
        const uint32_t ulRawID = CANCounterpart(m_ulProtocolID);
        if (!Carries(pMask, ulRawID) || !Carries(pPattern, ulRawID)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    }
    const uint32_t ulProtocolID = bFlowControl ? m_ulProtocolID : CANCounterpart(m_ulProtocolID);
    SOwnedMsg mask = FilterRecord(ulProtocolID, ulTxFlags, bFlowControl ? nullptr : pucEntry + 1);
    SOwnedMsg pattern = FilterRecord(ulProtocolID, ulTxFlags, bFlowControl ? pucEntry + 1 : pucEntry + 6);
    SOwnedMsg flowControl = FilterRecord(ulProtocolID, ulTxFlags, pucEntry + 6);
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
    CreateFilterIfAbsent();
    uint32_t ulFilterID = 0;
    const uint32_t ulResult = CProtocolBase::vStartMsgFilter(ulFilterType, &mask.stMsg, &pattern.stMsg,
                                                             bFlowControl ? &flowControl.stMsg : nullptr, &ulFilterID);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    if (pulFilterID != nullptr) {
        *pulFilterID = ulFilterID;
    }
    if (!bFlowControl || ulEntrySize != ISO15765RP_FLOW_CONTROL_ENTRY_SIZE) {
        return STATUS_NOERROR;
    }
    // A full flow-control entry also carries the transport values.
    const uint32_t aulParams[][2] = {
        {ISO15765RP_PARAM_BS, pucEntry[11]},
        {ISO15765RP_PARAM_STMIN, pucEntry[12]},
        {ISO15765RP_PARAM_STMIN_TX, static_cast<uint32_t>(pucEntry[13] << 8 | pucEntry[14])},
        {ISO15765RP_PARAM_WFT_MAX, ISO15765RP_ENTRY_WFT_MAX},
    };
    for (const auto& aulParam : aulParams) {
        const uint32_t ulSet = SetEntryConfig(aulParam[0], aulParam[1]);
        if (ulSet != STATUS_NOERROR) {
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
    return vIoctl(SET_CONFIG, &stList, nullptr, true);
}

uint32_t CISO15765::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Finish("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}

void CISO15765::CreateFilterIfAbsent()
{
    if (m_pFilterMsg == nullptr) {
        CFilterMsg* pFilterMsg = new (std::nothrow) CFilterMsg(g_pDevice, m_ulDeviceChannel, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pFilterMsg = pFilterMsg;
    }
}

void CISO15765::CreateRepeatIfAbsent()
{
    if (m_pRepeatMsg == nullptr && CreatePeriodicIfAbsent()) {
        CRepeatMsg* pRepeatMsg = new (std::nothrow) CRepeatMsg(m_pPeriodicMsg, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pRepeatMsg = pRepeatMsg;
    }
}

void CISO15765::ClearMsgFilters()
{
    CFilterMsg* pFilterMsg = nullptr;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        pFilterMsg = m_pFilterMsg;
        m_pFilterMsg = nullptr;
    }
    // Out of the callback's reach now; its destructor stops the filters.
    delete pFilterMsg;
}

void CISO15765::ClearPeriodicMsgs()
{
    CRepeatMsg* pRepeatMsg = nullptr;
    CPeriodicMsg* pPeriodicMsg = nullptr;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        pRepeatMsg = m_pRepeatMsg;
        m_pRepeatMsg = nullptr;
        pPeriodicMsg = m_pPeriodicMsg;
        m_pPeriodicMsg = nullptr;
    }
    // The repeat table runs its messages in the periodic table: it goes first.
    delete pRepeatMsg;
    delete pPeriodicMsg;
}

void CISO15765::ClearRings()
{
    if (m_pTxBuffer != nullptr) {
        m_pTxBuffer->Clear();
    }
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Clear();
    }
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO15765::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID)
                                  : GetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case SET_CONFIG:
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case CANFAMILY_STAT_READ:
    case CANFAMILY_STAT_CLEAR:
        ulResult = BusStatistics(static_cast<SCONFIG_LIST*>(pInput), ulIoctlID == CANFAMILY_STAT_READ);
        break;
    default:
        ulResult = bInternal ? RunInternalIoctl(ulIoctlID, pInput, pOutput) : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        break;
    }
    Finish(pszFunction, ulResult);
    if (ulResult == STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    }
    return ulResult;
}

uint32_t CISO15765::RunInternalIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
    case ISO15765RP_IOCTL_STOP_FLOW_CONTROL:
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
        if (m_pTxBuffer != nullptr) {
            m_pTxBuffer->Clear();
        }
        return STATUS_NOERROR;
    case CLEAR_RX_QUEUE:
        if (m_pRxBuffer != nullptr) {
            m_pRxBuffer->Clear();
        }
        return STATUS_NOERROR;
    case CLEAR_PERIODIC_MSGS:
        ClearPeriodicMsgs();
        return STATUS_NOERROR;
    case CLEAR_MSG_FILTERS:
        ClearMsgFilters();
        return STATUS_NOERROR;
    case ISO15765RP_IOCTL_STOP_FLOW_CONTROL:
        // The flow-control filters only: the client's pass and block
        // filters and the table stay.
        return m_pFilterMsg != nullptr ? m_pFilterMsg->StopFlowControlFilters() : static_cast<uint32_t>(STATUS_NOERROR);
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        if (pInput != nullptr) {
            const SREPEAT_MSG_REQUEST* pRequest = static_cast<const SREPEAT_MSG_REQUEST*>(pInput);
            if (!IsISO15765MsgValid(&pRequest->stMessage, false) || !IsISO15765MsgValid(&pRequest->stMask, false) ||
                !IsISO15765MsgValid(&pRequest->stPattern, false)) {
                return ERR_INVALID_MSG;
            }
            CreateRepeatIfAbsent();
        }
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    default:  // query and stop a repeat message
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    }
}

uint32_t CISO15765::BusStatistics(SCONFIG_LIST* pList, bool bRead)
{
    const char* pszName = bRead ? "GetBusStats" : "ClearBusStats";
    const uint32_t ulIoctlID = bRead ? CANFAMILY_STAT_READ : CANFAMILY_STAT_CLEAR;
    return ForEachConfig(pList, [&](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "%s Parameter %lu Value %lu", pszName,
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        uint32_t ulIndex = 0;
        const EBusStatistic eStatistic = MapRp1210BusStatistic(stConfig.ulParameter, bRead, &ulIndex);
        if (eStatistic == EBusStatistic::Unknown) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        if (eStatistic == EBusStatistic::Adapter) {
            const uint32_t ulParameter = stConfig.ulParameter;
            stConfig.ulParameter = ulIndex;
            const uint32_t ulResult = CProtocolBase::vIoctl(ulIoctlID, &stConfig, nullptr, true);
            stConfig.ulParameter = ulParameter;
            if (ulResult != STATUS_NOERROR) {
                LogTrace(kFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
                return ulResult;
            }
        }
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CISO15765::GetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, [&](SCONFIG& stConfig) {
        // An application reaches the wait-frame limit only.
        if (!bInternal && stConfig.ulParameter != ISO15765RP_PARAM_WFT_MAX) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        switch (stConfig.ulParameter) {
        case CANFAMILY_PARAM_DATA_RATE:
            stConfig.ulValue = m_ulBaudRate;
            break;
        case CANFAMILY_PARAM_LOOPBACK:
            stConfig.ulValue = m_bLoopback ? 1 : 0;
            break;
        case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
            stConfig.ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
            break;
        case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
            stConfig.ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
            break;
        case ISO15765RP_PARAM_19:
            stConfig.ulValue = 1;
            break;
        case ISO15765RP_PARAM_BS:
            stConfig.ulValue = m_ulBS;
            break;
        case ISO15765RP_PARAM_STMIN:
            stConfig.ulValue = m_ulSTmin;
            break;
        case ISO15765RP_PARAM_BS_TX:
            stConfig.ulValue = m_ulBS_TX;
            break;
        case ISO15765RP_PARAM_STMIN_TX:
            stConfig.ulValue = m_ulSTMIN_TX;
            break;
        case ISO15765RP_PARAM_WFT_MAX:
            stConfig.ulValue = m_ulWftMax;
            break;
        case ISO15765RP_PARAM_CAN_MIXED_FORMAT:
            stConfig.ulValue = m_ulCANMixedFormat;
            break;
        case CANFAMILY_PARAM_805E:
            stConfig.ulValue = m_ulParam805E;
            break;
        case CANFAMILY_PARAM_J1962_PINS:
        case CANFAMILY_PARAM_J1939_PINS:
            // Filled on every channel; known only on the pin-switched one.
            stConfig.ulValue = stConfig.ulParameter == CANFAMILY_PARAM_J1962_PINS ? m_ulJ1962Pins : m_ulJ1939Pins;
            return m_ulProtocolID == ISO15765RULES_PS ? static_cast<uint32_t>(STATUS_NOERROR)
                                                      : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        default:
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CISO15765::SetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, [&](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        if (!bInternal && stConfig.ulParameter != ISO15765RP_PARAM_WFT_MAX) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return SetOneConfig(stConfig);
    });
}

uint32_t CISO15765::SetOneConfig(SCONFIG& stConfig)
{
    const uint32_t ulValue = stConfig.ulValue;
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        return SetPins(stConfig, false);
    case CANFAMILY_PARAM_J1939_PINS:
        return SetPins(stConfig, true);
    default:
        break;
    }
    if (IsPinGuarded()) {
        if (stConfig.ulParameter == CANFAMILY_PARAM_805E) {
            LogTrace(kFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ERR_PIN_INVALID);
        }
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = STATUS_NOERROR;
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        ulResult = SetDataRate(ulValue);
        break;
    case CANFAMILY_PARAM_LOOPBACK:
        ulResult = SetLoopback(ulValue);
        break;
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        // Accepted and ignored: nothing stored, nothing sent.
        return STATUS_NOERROR;
    case ISO15765RP_PARAM_19:
    case ISO15765RP_PARAM_WFT_MAX:
        ulResult = SetWftMax(ulValue);
        break;
    case ISO15765RP_PARAM_BS:
        ulResult = SetBlockSize(ulValue);
        break;
    case ISO15765RP_PARAM_STMIN:
        ulResult = SetSTmin(ulValue);
        break;
    case ISO15765RP_PARAM_BS_TX:
        ulResult = SetBlockSizeTx(ulValue);
        break;
    case ISO15765RP_PARAM_STMIN_TX:
        ulResult = SetSTminTx(ulValue);
        // The adapter takes the value with bit 15 set; the member keeps
        // the plain one.
        stConfig.ulValue |= ISO15765RP_STMIN_TX_MARK;
        break;
    case ISO15765RP_PARAM_CAN_MIXED_FORMAT:
        ulResult = SetCANMixedFormat(ulValue);
        break;
    case CANFAMILY_PARAM_805E:
        ulResult = SetParam805E(ulValue);
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    return ulResult == STATUS_NOERROR ? SendConfig(&stConfig) : ulResult;
}

uint32_t CISO15765::SetPins(SCONFIG& stConfig, bool bJ1939)
{
    if (m_ulProtocolID != ISO15765RULES_PS) {
        return ERR_NOT_SUPPORTED;
    }
    // A pair is chosen once per connection.
    if (m_bJ1962PinsSet || m_bJ1939PinsSet) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    const uint32_t ulCheck = bJ1939 ? CheckJ1939Pins(stConfig.ulValue) : CheckJ1962Pins(stConfig.ulValue);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint32_t ulResult = SendConfig(&stConfig);
    std::lock_guard<std::mutex> gate(m_rxGate);
    bool& bPinsSet = bJ1939 ? m_bJ1939PinsSet : m_bJ1962PinsSet;
    if (ulResult != STATUS_NOERROR) {
        // The adapter refused: the pin check keeps answering.
        bPinsSet = false;
        return ulResult;
    }
    (bJ1939 ? m_ulJ1939Pins : m_ulJ1962Pins) = stConfig.ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765::SendConfig(SCONFIG* pConfig)
{
    const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, pConfig, nullptr, true);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    return ulResult;
}

uint32_t CISO15765::SetDataRate(uint32_t ulValue)
{
    return StoreChecked(CheckRp1210CanDataRate(ulValue), &m_ulBaudRate, ulValue);
}
uint32_t CISO15765::SetBlockSize(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulBS, ulValue);
}
uint32_t CISO15765::SetBlockSizeTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulBS_TX, ulValue);
}
uint32_t CISO15765::SetSTmin(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulSTmin, ulValue);
}
uint32_t CISO15765::SetSTminTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulSTMIN_TX, ulValue);
}
uint32_t CISO15765::SetWftMax(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulWftMax, ulValue);
}
uint32_t CISO15765::SetParam805E(uint32_t ulValue)
{
    return StoreChecked(CheckCANParam805E(ulValue), &m_ulParam805E, ulValue);
}

uint32_t CISO15765::SetLoopback(uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANLoopback(ulValue);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bLoopback = ulValue != 0;
    }
    return ulResult;
}

uint32_t CISO15765::SetCANMixedFormat(uint32_t ulValue)
{
    if (ulValue > ISO15765RP_MIXED_ALL) {
        return ERR_NOT_SUPPORTED;
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopCANPeriodic();
    }
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopPassBlockFilters();
    }
    ClearRings();
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANMixedFormat = ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765::CheckJ1962Pins(uint32_t ulPins)
{
    const uint32_t ulResult = CheckRp1210J1962Pins(ulPins);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bJ1962PinsSet = true;
    }
    return ulResult;
}

uint32_t CISO15765::CheckJ1939Pins(uint32_t ulPins)
{
    const uint32_t ulResult = CheckRp1210J1939Pins(ulPins);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bJ1939PinsSet = true;
    }
    return ulResult;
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

void CISO15765::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_ulRxEnabled == 0 || (pMsg->ulDataSize != 0 && pMsg->pucDataBuffer == nullptr)) {
        return;
    }
    const uint32_t ulArrivalSize = pMsg->ulDataSize;
    const bool bISO15765 = IsISO15765Family(pMsg->ulProtocolID);
    if ((pMsg->ulRxStatus & kNoDataLogBits) == 0) {
        WriteRxDataLog(*pMsg, bISO15765);
    }
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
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
    std::vector<char> vecId(kDataTextSize);
    std::vector<char> vecData(kDataTextSize);
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    // An ISO 15765 id names the channel of its CAN counterpart.
    FormatCANChannelText(bISO15765 ? CANCounterpart(stMsg.ulProtocolID) : stMsg.ulProtocolID, stPins, szChannel,
                         szProtocol, sizeof(szChannel));
    if (bISO15765) {
        std::snprintf(szProtocol, sizeof(szProtocol), "%s", kProtocolText);
    }
    FormatCANFrameText(stMsg, vecId.data(), vecData.data(), kDataTextSize);
    const bool bTransmitted =
        (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ||
        (!bISO15765 && m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(&stMsg));
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, stMsg.ulTimeStamp,
                 vecId.data(), vecData.data());
}

void CISO15765::QueueRecord(const PASSTHRU_MSG& stMsg, bool bEcho, uint8_t ucIndication, const uint8_t* pucPayload,
                            uint32_t ulPayloadSize)
{
    if (m_pRxBuffer == nullptr) {
        return;
    }
    std::vector<uint8_t> vecRecord;
    vecRecord.reserve(kRecordHeadMax + ulPayloadSize);
    for (uint32_t ulShift = 24;; ulShift -= 8) {
        vecRecord.push_back(static_cast<uint8_t>(stMsg.ulTimeStamp >> ulShift));
        if (ulShift == 0) {
            break;
        }
    }
    if (m_bLoopback) {
        vecRecord.push_back(bEcho ? 1 : 0);
    }
    vecRecord.push_back(ucIndication);
    vecRecord.push_back(RecordType(stMsg.ulRxStatus));
    const uint8_t* pucData = stMsg.pucDataBuffer;
    const uint32_t ulIdSize = std::min<uint32_t>(stMsg.ulDataSize, ISO15765RULES_ID_SIZE);
    vecRecord.insert(vecRecord.end(), pucData, pucData + ulIdSize);
    vecRecord.resize(vecRecord.size() + (ISO15765RULES_ID_SIZE - ulIdSize), 0);
    // Types 0 and 1 carry 0 in the extended-address byte.
    const bool bExt = HasExtAddress(stMsg.ulRxStatus) && stMsg.ulDataSize > ISO15765RULES_ID_SIZE;
    vecRecord.push_back(bExt ? pucData[ISO15765RULES_ID_SIZE] : 0);
    if (pucPayload != nullptr) {
        vecRecord.insert(vecRecord.end(), pucPayload, pucPayload + std::min(ulPayloadSize, kRecordSize));
    }
    PASSTHRU_MSG stRecord = stMsg;
    stRecord.pucDataBuffer = vecRecord.data();
    stRecord.ulDataSize = static_cast<uint32_t>(vecRecord.size());
    stRecord.ulDataBufferSize = stRecord.ulDataSize;
    stRecord.ulExtraDataIndex = ucIndication == ISO15765RP_CONFIRMATION ? 0 : stRecord.ulDataSize;
    m_pRxBuffer->Write(&stRecord, stRecord.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
}

void CISO15765::ReceiveISO15765Msg(PASSTHRU_MSG* pMsg, uint32_t ulArrivalSize)
{
    const char* pszFunction = "OnISO15765RxMessage()";
    const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
    const uint32_t ulPayloadSize = ulArrivalSize > ulHeaderSize ? ulArrivalSize - ulHeaderSize : 0;
    const uint8_t* pucPayload = pMsg->pucDataBuffer != nullptr ? pMsg->pucDataBuffer + ulHeaderSize : nullptr;
    if ((pMsg->ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
        const bool bAddressOnly = ulArrivalSize <= ulHeaderSize;
        const bool bDone = (pMsg->ulRxStatus & TX_INDICATION_SUCCESS) != 0;
        if (bAddressOnly && bDone && m_bLoopback) {
            // The adapter reports the transmission by the address alone and
            // then echoes the whole message: that echo carries both records.
            ++m_ulEchoesAwaited;
            return;
        }
        if (!bDone && m_ulEchoesAwaited > 0) {
            --m_ulEchoesAwaited;
        }
        if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
            pMsg->ulDataSize = ulArrivalSize;
            pMsg->ulExtraDataIndex = ulArrivalSize;
            if (m_bLoopback && !bAddressOnly) {
                QueueRecord(*pMsg, true, ISO15765RP_COMPLETE, pucPayload, ulPayloadSize);
            }
        }
        // The confirmation after the echo: one 0 byte of payload.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx Done CALLBACK");
        pMsg->ulExtraDataIndex = 0;
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulTxFlags 0x%X", pMsg->ulTxFlags);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulDataSize 0x%X", pMsg->ulDataSize);
        const uint8_t ucZero = 0;
        QueueRecord(*pMsg, false, ISO15765RP_CONFIRMATION, &ucZero, 1);
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    if (m_pFilterMsg == nullptr || !IsISO15765MsgValidRx(pMsg)) {
        return;
    }
    // First frames against the flow-control filters, complete messages
    // against the pass and block filters.
    const bool bFirstFrame = (pMsg->ulRxStatus & START_OF_MESSAGE) != 0;
    const SFILTER_SELECTOR stSelector = bFirstFrame ? SFILTER_SELECTOR{0, 0, 1} : SFILTER_SELECTOR{1, 1, 0};
    if (m_pFilterMsg->IsMsgRequired(pMsg, stSelector)) {
        QueueRecord(*pMsg, false, bFirstFrame ? ISO15765RP_FIRST_FRAME : ISO15765RP_COMPLETE,
                    bFirstFrame ? nullptr : pucPayload, bFirstFrame ? 0 : ulPayloadSize);
    }
}

void CISO15765::ReceiveCANFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANRx()";
    if (m_ulCANMixedFormat == ISO15765RP_MIXED_OFF) {
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_bLoopback) {
            // The echo of a raw frame in the echo record of a message.
            const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
            const uint32_t ulSize = pMsg->ulDataSize;
            QueueRecord(*pMsg, true, ISO15765RP_COMPLETE, pMsg->pucDataBuffer + std::min(ulSize, ulHeaderSize),
                        ulSize > ulHeaderSize ? ulSize - ulHeaderSize : 0);
        }
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pFilterMsg == nullptr) {
        return;
    }
    if (m_ulCANMixedFormat == ISO15765RP_MIXED_ON && IsCANMsgValidRx(pMsg) &&
        m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{0, 0, 1})) {
        // Part of an ISO 15765 conversation.
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx Message Ignored");
        return;
    }
    if (!IsCANMsgValidRx(pMsg) || !m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{1, 1, 0})) {
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
    // A single frame: its length byte after the address, then that many
    // payload bytes; anything else is dropped.
    const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
    if (pMsg->ulDataSize <= ulHeaderSize) {
        return;
    }
    const uint32_t ulLength = pMsg->pucDataBuffer[ulHeaderSize];
    const uint32_t ulMaxLength = kSingleFrameMax - (ulHeaderSize - ISO15765RULES_ID_SIZE);
    if (ulLength > ulMaxLength || pMsg->ulDataSize < ulHeaderSize + 1 + ulLength) {
        return;
    }
    QueueRecord(*pMsg, false, ISO15765RP_COMPLETE, pMsg->pucDataBuffer + ulHeaderSize + 1, ulLength);
}
