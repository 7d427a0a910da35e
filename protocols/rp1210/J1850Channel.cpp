/*
 * Carries J1850 frames between an RP1210 client and the adapter, converting between the client's
 * buffer layouts and the plain frame. On the way out, messages are checked and stripped of their
 * prefix in place, then passed to CProtocolBase. On the way in, frames and echoes are turned into
 * read records under m_rxGate as they arrive, and reads go through the base class. What differs
 * per class comes from m_stInfo and from virtual hooks, whose defaults here decline. A connect
 * must come first, since it sets the protocol ID that messages are compared with and the layout
 * used in both directions.
 */
#include "protocols/rp1210/J1850Channel.h"

#include <cstring>

#include "common/LogCall.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

enum : uint32_t {
    J1850PARAM_DATA_RATE = 0x01,
    J1850PARAM_LOOPBACK = 0x03,
    // Connect flag bit 0: the client connected as "J1850".
    J1850FLAG_PREFIX_MODE = 0x01,
    // The first byte of a prefix-mode length part.
    J1850RECORD_PREFIX_MARK = 3,
};

}  // namespace

// The class info is kept as a reference, not copied, so stInfo must outlive the channel.
CJ1850Channel::CJ1850Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const SJ1850ClassInfo& stInfo)
    : CRxGatedChannel(pDevice, pTraceLog, nullptr), m_stInfo(stInfo), m_bPrefixMode(false)
{
    m_bConnected = false;
    m_bLoopback = false;
}

CJ1850Channel::~CJ1850Channel()
{
    if (m_bConnected) {
        // The derived part of the object is already destroyed here, so an override there could no
        // longer run; the base version is named outright.
        CRxGatedChannel::vDisconnect(false);
    }
}

// ---- Connect ------------------------------------------------------------------------

uint32_t CJ1850Channel::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                                 uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    // The rate is checked only for the class's own protocol ID. With another ID, any rate goes on
    // to the base connect.
    if (ulProtocolID == m_stInfo.ulProtocolID && !IsJ1850Rate(m_stInfo.pfnLink(), ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // Both values are stored before the device connect and are not put back if it fails. The
    // protocol ID is what CheckMsgProtocol and the filter start compare against.
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    {
        // The lock covers only the reset and is released before the device connect, so m_rxGate is
        // not held across that call.
        std::lock_guard<std::mutex> gate(m_rxGate);
        ResetClassValuesLocked();
    }
    // The class's own callback and this object are registered in place of the caller's arguments,
    // so arriving frames come to this channel.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      m_stInfo.pfnRxCallback, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The layout is chosen under the same lock that opens the gate. The receive thread
        // therefore cannot deliver a first record in the layout of an earlier connection.
        m_bPrefixMode = (ulFlags & J1850FLAG_PREFIX_MODE) != 0;
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------

uint32_t CJ1850Channel::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    // The record layout was already fixed when the frame arrived, so nothing is converted on
    // reading.
    return Returned(pszFunction, CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

uint32_t CJ1850Channel::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    LogTrace(TraceFile(), pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    return ERR_MSG_PROTOCOL_ID;
}

// Compares the length that the prefix announces with the bytes that really follow it, and shifts
// the frame to the front only if they agree. A 13-byte buffer starting 3, 7, 0 announces 3 + 7 =
// 10 and has 13 - 3 = 10, so it becomes a 10-byte frame. With 12 bytes in all the frame is too
// short, with 14 the message is invalid. A refused buffer is left unchanged.
uint32_t CJ1850Channel::TakeOffPrefix(PASSTHRU_MSG* pMsg)
{
    const uint32_t ulSize = pMsg->ulDataSize;
    uint8_t* pucData = pMsg->pucDataBuffer;
    if (ulSize < RP1210J1850_PREFIX_SIZE || pucData == nullptr) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    // The sum is at most 255 + 65535 = 65790, so it cannot wrap in 32 bits. Bytes 3, 4, 1 give 3 +
    // (4 + 256) = 263.
    const uint32_t ulCounted =
        pucData[0] + (static_cast<uint32_t>(pucData[1]) | (static_cast<uint32_t>(pucData[2]) << 8));
    const uint32_t ulFrame = ulSize - RP1210J1850_PREFIX_SIZE;
    if (ulCounted > ulFrame) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    if (ulCounted < ulFrame) {
        return ERR_INVALID_MSG;
    }
    // Source and destination overlap whenever the frame is longer than the prefix, which memmove
    // allows and memcpy does not.
    std::memmove(pucData, pucData + RP1210J1850_PREFIX_SIZE, ulFrame);
    pMsg->ulDataSize = ulFrame;
    return STATUS_NOERROR;
}

uint32_t CJ1850Channel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // All messages are checked before the base class gets the first one, so one bad message means
    // that none is sent. In prefix mode the messages ahead of the refused one have already lost
    // their prefix, so the same array cannot simply be passed in again.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        PASSTHRU_MSG* pMsg = &pMsgs[i];
        uint32_t ulResult = CheckMsgProtocol(*pMsg, pszFunction);
        // The prefix goes first because the length checks below count frame bytes only.
        if (ulResult == STATUS_NOERROR && m_bPrefixMode) {
            ulResult = TakeOffPrefix(pMsg);
        }
        // Tested ahead of the class's length rule so that a frame without a whole header gets the
        // "too short" code instead of ERR_INVALID_MSG.
        if (ulResult == STATUS_NOERROR && pMsg->ulDataSize < J1850RULES_HEADER_SIZE) {
            ulResult = ERR_RP1210_RECORD_TOO_SHORT;
        }
        if (ulResult == STATUS_NOERROR && (pMsg->ulDataSize > m_stInfo.ulMaxSendSize || !IsMsgValid(pMsg))) {
            ulResult = ERR_INVALID_MSG;
        }
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages --------------------------------------------------------------

uint32_t CJ1850Channel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // This form does not look at the prefix mode: the buffer must already hold the bare frame, and
    // only the class's length rule limits it.
    uint32_t ulResult = CheckMsgProtocol(*pMsg, pszFunction);
    if (ulResult == STATUS_NOERROR && !IsMsgValid(pMsg)) {
        ulResult = ERR_INVALID_MSG;
    }
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CJ1850Channel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                          uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The protocol is checked first, and the prefix is taken off only if it matches; a message
    // with the wrong ID keeps its bytes.
    uint32_t ulResult = CheckMsgProtocol(*pMsg, pszFunction);
    // A prefix whose counts miss the frame's length, either way, is a bad
    // message here.
    if (ulResult == STATUS_NOERROR && m_bPrefixMode && TakeOffPrefix(pMsg) != STATUS_NOERROR) {
        ulResult = ERR_INVALID_MSG;
    }
    // Unlike vWriteMsgs, a frame shorter than its header is reported as ERR_INVALID_MSG here, and
    // the upper limit is the common constant instead of the class's ulMaxSendSize.
    if (ulResult == STATUS_NOERROR && (pMsg->ulDataSize < J1850RULES_HEADER_SIZE ||
                                       pMsg->ulDataSize > RP1210J1850_MAX_SEND_SIZE || !IsMsgValid(pMsg))) {
        ulResult = ERR_INVALID_MSG;
    }
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    return Returned(pszFunction, CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CJ1850Channel::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CJ1850Channel::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CJ1850Channel::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Only the pattern's data is read; the mask message contributes nothing but its protocol ID.
    // An empty pattern passes the check below, skips the loop and returns STATUS_NOERROR without
    // writing *pulFilterID.
    const uint32_t ulSize = pPattern->ulDataSize;
    const uint8_t* pucData = pPattern->pucDataBuffer;
    // Whole records only: a buffer with a piece of one starts nothing.
    if (ulSize % RP1210J1850_FILTER_RECORD_SIZE != 0 || (ulSize != 0 && pucData == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // A 12-byte buffer starts two filters, from offsets 0 and 6. If the second is refused, its
    // error is returned and the first is not stopped here.
    for (uint32_t ulOffset = 0; ulOffset < ulSize; ulOffset += RP1210J1850_FILTER_RECORD_SIZE) {
        if (pMask->ulProtocolID != m_ulProtocolID || pPattern->ulProtocolID != m_ulProtocolID) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        const uint32_t ulResult = StartFilterRecord(ulFilterType, pucData + ulOffset, pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// Splits one record into its halves: FF FF 00 48 6B 10 gives the mask FF FF 00 and the pattern 48
// 6B 10. Flow control filters are refused before anything is copied.
uint32_t CJ1850Channel::StartFilterRecord(uint32_t ulFilterType, const uint8_t* pucRecord,
                                          const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(m_stInfo.pszWord, ERR_FAILED);
    }
    uint8_t aucMask[J1850RULES_HEADER_SIZE];
    uint8_t aucPattern[J1850RULES_HEADER_SIZE];
    std::memcpy(aucMask, pucRecord, sizeof(aucMask));
    std::memcpy(aucPattern, pucRecord + sizeof(aucMask), sizeof(aucPattern));
    return StartByteFilter(ulFilterType, aucMask, aucPattern, J1850RULES_HEADER_SIZE, pFlowControl, pulFilterID);
}

uint32_t CJ1850Channel::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl --------------------------------------------------------------------------

uint32_t CJ1850Channel::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    // This value stands for the empty branch below, which leaves it as it is.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    if (!bInternal) {
        // An application's RP1210_Ioctl reaches nothing here.
    } else if (ulIoctlID == GET_CONFIG) {
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (ulIoctlID == SET_CONFIG) {
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (!RunClearIoctl(ulIoctlID, &ulResult) && !RunClassIoctl(ulIoctlID, pInput, pOutput, &ulResult)) {
        // Reached only when both helpers declined the ID. The code is set again so that nothing a
        // declining helper may have written to ulResult is returned.
        ulResult = ERR_NOT_SUPPORTED;
    }
    Returned(pszFunction, ulResult);
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

// Default for a class without ioctls of its own: returning false makes vIoctl answer
// ERR_NOT_SUPPORTED, and *pulResult is not written.
bool CJ1850Channel::RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult)
{
    (void)ulIoctlID;
    (void)pInput;
    (void)pOutput;
    (void)pulResult;
    return false;
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CJ1850Channel::GetConfig(SCONFIG_LIST* pList)
{
    // Each entry is answered in place, in its own ulValue.
    return ForEachConfig(pList, m_stInfo.pszWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CJ1850Channel::GetConfigEntry(SCONFIG& stConfig)
{
    switch (stConfig.ulParameter) {
    case J1850PARAM_DATA_RATE: {
        // A break on the bus changes it on the receive thread.
        std::lock_guard<std::mutex> gate(m_rxGate);
        stConfig.ulValue = m_ulBaudRate;
        return STATUS_NOERROR;
    }
    case J1850PARAM_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1 : 0;
        return STATUS_NOERROR;
    default: {
        uint32_t ulResult = ERR_NOT_SUPPORTED;
        // The hook's result counts only if it returns true; otherwise the parameter is unknown and
        // ERR_NOT_SUPPORTED is returned.
        return GetClassConfig(stConfig, &ulResult) ? ulResult : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    }
    }
}

bool CJ1850Channel::GetClassConfig(SCONFIG& stConfig, uint32_t* pulResult)
{
    (void)stConfig;
    (void)pulResult;
    return false;
}

uint32_t CJ1850Channel::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, m_stInfo.pszWord, [this](SCONFIG& stConfig) {
        LogTrace(TraceFile(), "SetConfig()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(TraceFile(), "SetConfig()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

// Works in three steps, each run only if the one before succeeded: check the value, send it to the
// adapter, store it in the channel. A new common parameter needs both a check and a setter in the
// switch, because pfnSetter is called without a null test.
uint32_t CJ1850Channel::SetConfigEntry(SCONFIG& stConfig)
{
    // The value's check, and the setter that keeps it once the adapter took
    // it, so that GET_CONFIG tells what the adapter uses.
    uint32_t ulCheck = STATUS_NOERROR;
    uint32_t (CJ1850Channel::*pfnSetter)(uint32_t) = nullptr;
    switch (stConfig.ulParameter) {
    case J1850PARAM_DATA_RATE:
        ulCheck = CheckJ1850DataRate(m_stInfo.pfnLink(), stConfig.ulValue);
        pfnSetter = &CJ1850Channel::SetDataRate;
        break;
    case J1850PARAM_LOOPBACK:
        ulCheck = CheckJ1850Loopback(stConfig.ulValue);
        pfnSetter = &CRxGatedChannel::SetLoopback;
        break;
    default: {
        uint32_t ulResult = ERR_NOT_SUPPORTED;
        // A class parameter returns from here, so the send and store steps below do not run for
        // it; SetClassConfig has to do whatever the parameter needs.
        return SetClassConfig(stConfig, &ulResult) ? ulResult : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    }
    }
    uint32_t ulResult = ulCheck;
    if (ulResult == STATUS_NOERROR) {
        // If this fails, the setter is skipped and the channel keeps its earlier value.
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = (this->*pfnSetter)(stConfig.ulValue);
    }
    return ulResult;
}

bool CJ1850Channel::SetClassConfig(SCONFIG& stConfig, uint32_t* pulResult)
{
    (void)stConfig;
    (void)pulResult;
    return false;
}

// Checks the value itself because it is public and can be called without going through
// SetConfigEntry. The gate is taken only for the store, and a refused rate leaves the old one in
// place.
uint32_t CJ1850Channel::SetDataRate(uint32_t ulValue)
{
    const uint32_t ulResult = CheckDataRate(ulValue);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulValue;
    }
    return ulResult;
}

uint32_t CJ1850Channel::CheckDataRate(uint32_t ulValue) const
{
    return CheckJ1850DataRate(m_stInfo.pfnLink(), ulValue);
}

// ---- Receive ------------------------------------------------------------------------

bool CJ1850Channel::IsReceivingLocked() const
{
    // Both values are read together, so the caller must hold m_rxGate for the answer to stay true
    // while it acts on it.
    return m_bRxGateOpen && m_ulRxEnabled != 0;
}

void CJ1850Channel::TakeEchoLocked(PASSTHRU_MSG* pMsg)
{
    LogTrace(TraceFile(), "OnRx()", TRACE_COMMENT, "Tx CALLBACK");
    // Echoes pass neither the filters nor IsMsgValid; loopback alone decides here, and
    // DeliverFrameLocked still drops one without a whole header.
    if (m_bLoopback) {
        DeliverFrameLocked(*pMsg, true);
    }
}

void CJ1850Channel::TakeFrameLocked(PASSTHRU_MSG* pMsg)
{
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // The order matters: the null test guards the call through the table, and the length rule runs
    // before the filters see the frame. A channel without a filter table delivers no received
    // frames.
    if (m_pFilterMsg != nullptr && IsMsgValid(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverFrameLocked(*pMsg, false);
    }
}

void CJ1850Channel::DeliverFrameLocked(const PASSTHRU_MSG& stMsg, bool bEcho)
{
    const uint32_t ulFrame = stMsg.ulDataSize;
    // The frame's length less its header goes into the record: a frame
    // without a whole header has no record.
    if (stMsg.pucDataBuffer == nullptr || ulFrame < J1850RULES_HEADER_SIZE) {
        return;
    }
    // Cannot wrap, since shorter frames have returned above. A 10-byte frame gives 7.
    const uint32_t ulData = ulFrame - J1850RULES_HEADER_SIZE;
    // Room is reserved for the longer, prefix-mode length part, so the same size fits both
    // layouts.
    CReadRecord record(stMsg, m_bLoopback, bEcho, READRECORD_HEAD_MAX + RP1210J1850_LENGTH_PART_MAX + ulFrame);
    // For 260 data bytes (0x0104) prefix mode writes 3, 4, 1, 0 and the plain layout writes 1, 4.
    // Either way the field holds 16 bits, and the frame that follows still includes its header,
    // which the count leaves out.
    if (m_bPrefixMode) {
        record.Append(J1850RECORD_PREFIX_MARK);
        record.Append(static_cast<uint8_t>(ulData));
        record.Append(static_cast<uint8_t>(ulData >> 8));
        record.Append(0);
    } else {
        record.AppendBigEndian(ulData, 2);
    }
    record.Append(stMsg.pucDataBuffer, ulFrame);
    DeliverRecordLocked(record);
}
