/*
 * Runs a TP 2.0 channel between the application and the device: it checks requests, passes
 * accepted ones to the base classes and sorts what comes back. vConnect picks the protocol id from
 * the pins, resets the channel state and opens the receive gate. Writes, periodic messages and
 * filters are checked by the rules of TP2_0Rules, and long writes also need an entry in
 * m_connections. ReceiveMsg fills and empties that table from the adapter's indications on the
 * receive thread, so every use of the table holds m_rxGate.
 */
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

// Both values are set in the constructor and reported by GetConfig, which cuts them to whole
// numbers.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// The pin pairs of the J1962 connector and the channel each selects.
struct STpPinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;
    bool bRateChecked;
};
// The pair must match in this order: 6, 14 selects 0x9800, but 14, 6 finds no row. Rows with
// bRateChecked true accept only the rates of IsTP2_0ConnectRate; the others leave the rate to the
// base connect.
const STpPinRow kPinRows[] = {
    {6, 14, 0x9800, true},
    {3, 11, 0x9801, true},
    {12, 13, 0x9802, false},
    {2, 10, 0x9803, false},
};

const uint32_t kConnector = 1;  // J1962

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
      m_aulTpParams{}
{
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_ucLoopback = 0;
    LogTrace(kFile, "CTP2_0()", TRACE_COMMENT, "End");
}

CTP2_0::~CTP2_0()
{
    LogTrace(kFile, "~CTP2_0()", TRACE_COMMENT, "Start");
    // Disconnects while the members that the receive callback uses, such as m_connections, still
    // exist.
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
    // Turns the pin state into a result for the base's logged operations, so the guard condition
    // itself stays in IsPinGuarded alone.
    return PinGuardReturned(pszFunction, IsPinGuarded());
}

bool CTP2_0::IsPinGuarded() const
{
    // Only the pin-switched id can be guarded, and one set pin pair of either kind lifts the
    // guard. A channel with another protocol id passes at once.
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
    // The count and the pointer are tested before the loop reads entries 0 and 1 of the list. Any
    // other connector, count or a null list leaves pRow null and ends in ERR_PIN_INVALID.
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
    // On pins 6, 14 a rate of 125000 is refused here, before the device is touched; on pins 12, 13
    // the same rate goes on to the base.
    if (pRow->bRateChecked && !IsTP2_0ConnectRate(ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(pRow->ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The base gets the id of the pin row instead of the caller's, and this object as the owner.
    // OnTP2_0Rx depends on that owner when it casts the channel pointer back to CTP2_0.
    const uint32_t ulResult =
        CProtocolBase::vConnect(pRow->ulProtocolID, ulFlags, ulBaudRate, stResource, &OnTP2_0Rx, this, nullptr);
    // A failed connect leaves the rate, parameters and connection table as they were.
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // Taken only after the base connect has returned, because the receive callback locks the same
    // mutex. The reset below is then one step for the receive thread.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = pRow->ulProtocolID;
    m_ulJ1962Pins = 0;
    m_bJ1962PinsSet = false;
    m_ulJ1939Pins = 0;
    m_bJ1939PinsSet = false;
    // Parameters set during an earlier connection do not survive a new connect; the local copy
    // starts again from the defaults.
    std::memcpy(m_aulTpParams, kTP2_0ParamDefaults, sizeof(m_aulTpParams));
    m_connections.Clear();
    // Opened last, so that ReceiveMsg cannot work on the table or pin state of a previous
    // connection.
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
    // A null list or count skips the loop and passes as STATUS_NOERROR. Otherwise the messages are
    // checked in order and the first refusal is the result for the whole batch.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_ulProtocolID) {
            return ERR_MSG_PROTOCOL_ID;
        }
        // This must come before the address lookup: it ensures a buffer and the minimum size, so
        // TP2_0AddressOf returns real address bytes and not its fallback of 0.
        if (!IsMsgValid(&pMsgs[i], false)) {
            return ERR_INVALID_MSG;
        }
        // A message above the single frame size needs a connection the adapter has reported as
        // established; a shorter one passes without a lookup.
        if (pMsgs[i].ulDataSize > TP2_0_MAX_SHORT_MSG_SIZE) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Long Message");
            bool bFound = false;
            {
                // The lock covers only the lookup, so the receive thread is not held up by
                // tracing. The answer describes the table at this moment; a lost indication may
                // still arrive before the message is sent.
                std::lock_guard<std::mutex> gate(m_rxGate);
                bFound = m_connections.Has(TP2_0AddressOf(pMsgs[i]));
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
    // A message error wins over the pin guard, and the guard counts only for the physical form.
    // With a wrong protocol id on a guarded channel the caller therefore gets ERR_MSG_PROTOCOL_ID,
    // not ERR_PIN_INVALID.
    return ulResult == STATUS_NOERROR && bPhysicalForm && IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID)
                                                                         : ulResult;
}

uint32_t CTP2_0::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    // The last argument selects the physical form of the write, the one to which the pin guard
    // applies.
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CTP2_0::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    LogTrace(kFile, "vStartPeriodicMsgs()", TRACE_COMMENT, "Start");
    uint32_t ulResult = STATUS_NOERROR;
    // The order decides which error the caller sees, and the null test has to stand first because
    // the later branches read the message.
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
        // This form carries the channel id and so goes through BaseStartPeriodicMsg;
        // vStartPeriodicMsgs has no channel id and calls the base class form directly. Both share
        // CheckPeriodicMsg, so their refusals agree.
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
        // The qualified name bypasses virtual dispatch and reaches the base's three-argument
        // start.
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
    // Masks and patterns are tested only for null and for the identifier width in their flags;
    // size and data are not looked at here.
    return IsMsgValid(pMsg, true);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CTP2_0::StartRepeat(void* pInput, void* pOutput)
{
    // The repeat message is sent like any other, so it gets the full check with size and data, not
    // the flags-only one for filters.
    return StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
}

uint32_t CTP2_0::RequestConnection(void* pInput)
{
    const uint32_t ulCheck = CheckRequestConnectionInput(pInput);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    // Success means only that the request was passed on. The address enters m_connections later,
    // when ReceiveMsg sees the established indication, and long writes are refused until then.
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
    // The input must be exactly one address, since that many bytes are copied below.
    if (pAddress->ulNumOfBytes != TP2_0_MIN_MSG_SIZE || pAddress->pucBytePtr == nullptr) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // Zeroed first, so the bytes after the copied address are 0 in the indication.
    uint8_t aucIndication[TP2_0_LOST_INDICATION_SIZE] = {};
    std::memcpy(aucIndication, pAddress->pucBytePtr, TP2_0_MIN_MSG_SIZE);
    bool bFreed = false;
    {
        // The lock must end with this block: OnTP2_0Rx below leads to ReceiveMsg, which locks
        // m_rxGate again, and a std::mutex held twice by one thread can deadlock.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The bytes are joined high byte first, as in TP2_0AddressOf, or the entry would not be
        // found: 00 00 07 40 gives 0x740.
        bFreed = m_connections.Free((static_cast<uint32_t>(aucIndication[0]) << 24) |
                                    (static_cast<uint32_t>(aucIndication[1]) << 16) |
                                    (static_cast<uint32_t>(aucIndication[2]) << 8) | aucIndication[3]);
    }
    // An address that is not established, or was already closed, is an input error and produces no
    // indication.
    if (!bFreed) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    uint32_t ulTime = 0;
    // The entry is already freed at this point, so a failed clock query does not fail the close;
    // the indication then carries time 0.
    if (CProtocolBase::vIoctl(TP2_0_IOCTL_TIMESTAMP_MS, nullptr, &ulTime) != STATUS_NOERROR) {
        ulTime = 0;
    }
    PASSTHRU_MSG stLost{};
    stLost.ulProtocolID = m_ulProtocolID;
    stLost.ulRxStatus = TP2_0_RX_LOST;
    // Milliseconds become microseconds: 1500 gives 1500000. The product is a 32-bit unsigned value
    // and wraps once ulTime exceeds 4294967.
    stLost.ulTimeStamp = ulTime * 1000u;
    stLost.ulDataSize = TP2_0_LOST_INDICATION_SIZE;
    stLost.ulExtraDataIndex = TP2_0_LOST_INDICATION_SIZE;
    stLost.pucDataBuffer = aucIndication;
    stLost.ulDataBufferSize = TP2_0_LOST_INDICATION_SIZE;
    // The indication takes the same path as one from the adapter, including the gate and the
    // identifier width check. ReceiveMsg calls Free again for the address and finds nothing, which
    // has no effect. The data lies on this stack frame and ends with the call.
    OnTP2_0Rx(&stLost, this);
    return STATUS_NOERROR;
}

uint32_t CTP2_0::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Handled before the common head because SetConfigEntry applies the pin guard itself, entry by
    // entry.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    // Tells the common head which ids belong to this class. The three vendor ids have no case in
    // the switch below and reach the base through the default branch.
    const bool bClassID = ulIoctlID == TP2_0_IOCTL_REQUEST_CONNECTION || ulIoctlID == TP2_0_IOCTL_CLOSE_CONNECTION ||
                          ulIoctlID == CANRULES_IOCTL_VENDOR_10000 || ulIoctlID == CANRULES_IOCTL_VENDOR_10001 ||
                          ulIoctlID == TP2_0_IOCTL_VENDOR_10100;
    uint32_t ulResult = STATUS_NOERROR;
    // True means the head has already settled the request and ulResult is the final answer; the
    // switch must not run then.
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
        // Qualified, because an unqualified call would come straight back to this method.
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t* CTP2_0::FindTpParam(uint32_t ulParameter)
{
    // TP2_0ParamIndex answers TP2_0_PARAM_COUNT for a foreign id, which would be one past the
    // array, hence the test before the address is taken.
    const uint32_t ulIndex = TP2_0ParamIndex(ulParameter);
    return ulIndex < TP2_0_PARAM_COUNT ? &m_aulTpParams[ulIndex] : nullptr;
}

uint32_t CTP2_0::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, "TP2_0", [this](SCONFIG& stConfig) {
        // Null for the ids with their own case below; only the default branch reads through the
        // pointer, after testing it.
        const uint32_t* pulTpParam = FindTpParam(stConfig.ulParameter);
        switch (stConfig.ulParameter) {
        case CANRULES_PARAM_DATA_RATE:
            // Values come from the channel's own copies and the adapter is not asked. This works
            // because SetConfigEntry updates a copy only after the adapter has accepted the value.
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
    // Entries are applied one at a time, so a refusal of one entry does not undo those already
    // applied.
    return ForEachConfig(pList, "TP2_0", [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CTP2_0::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
    // The guard comes before the parameter id is examined, so on a guarded channel even an unknown
    // id answers ERR_PIN_INVALID.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    const uint32_t ulValue = stConfig.ulValue;
    switch (stConfig.ulParameter) {
    case CANRULES_PARAM_DATA_RATE: {
        // The rule here is narrower than at connect: 250000 can be a connect rate, but setting it
        // later gives ERR_NOT_SUPPORTED.
        const uint32_t ulCheck = CheckTP2_0DataRate(ulValue);
        if (ulCheck != STATUS_NOERROR) {
            return ulCheck;
        }
        const uint32_t ulResult = SendConfig(&stConfig, kFile);
        // The stored rate changes only when the send succeeds, so GetConfig keeps reporting the
        // last accepted rate.
        if (ulResult == STATUS_NOERROR) {
            m_ulBaudRate = ulValue;
        }
        return ulResult;
    }
    // Accepted without being stored or sent; GetConfig goes on reporting the values from the
    // constructor.
    case TP2_0_PARAM_SAMPLE_POINT:
    case TP2_0_PARAM_SJW:
        return STATUS_NOERROR;
    case CANRULES_PARAM_LOOPBACK:
        // Loopback is a switch of 0 or 1 and is not sent with SendConfig. ReceiveMsg uses it to
        // decide whether transmitted messages reach the receive buffer.
        if (ulValue > 1) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        StoreLoopback(ulValue);
        return STATUS_NOERROR;
    default:
        break;
    }
    uint32_t* pulTpParam = FindTpParam(stConfig.ulParameter);
    // The id has to be known before the value is judged, because CheckTP2_0Param does not reject
    // foreign ids itself.
    if (pulTpParam == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulCheck = CheckTP2_0Param(stConfig.ulParameter, ulValue);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint32_t ulResult = SendConfig(&stConfig, kFile);
    // As with the rate, a refused value leaves the local copy unchanged.
    if (ulResult == STATUS_NOERROR) {
        *pulTpParam = ulValue;
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CTP2_0::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    if (pMsg == nullptr) {
        return false;
    }
    const uint32_t ulCheck = CheckTP2_0Msg(*pMsg, bFlagsOnly, m_ulFlags);
    // Size and first-byte failures trace the message size; the remaining ones concern the
    // identifier width, so they trace the flags.
    if (ulCheck == CANMSG_BAD_SIZE || ulCheck == TP2_0_MSG_CHECK_TX_FRAME) {
        LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail %u ulDataSize=%d", ulCheck,
                 static_cast<int>(pMsg->ulDataSize));
    } else if (ulCheck != CANMSG_OK) {
        LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail %u ulTxFlags=%x", ulCheck, pMsg->ulTxFlags);
    }
    return ulCheck == CANMSG_OK;
}

bool CTP2_0::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    // The message must not be null. ReceiveMsg meets this because OnTP2_0Rx has already turned
    // null away.
    const uint32_t ulCheck = CheckTP2_0MsgRx(*pMsg, m_ulFlags);
    if (ulCheck == CANMSG_BAD_SIZE) {
        LogTrace(kFile, "IsMsgValidRx()", TRACE_COMMENT, "IsMsgValidRx fail 715 ulDataSize=%d",
                 static_cast<int>(pMsg->ulDataSize));
    } else if (ulCheck != CANMSG_OK) {
        LogTrace(kFile, "IsMsgValidRx()", TRACE_COMMENT, "IsMsgValidRx fail %u ulTxFlags=%x", ulCheck, pMsg->ulTxFlags);
    }
    return ulCheck == CANMSG_OK;
}

// ---- Receive ----------------------------------------------------------------------------

void CTP2_0::OnTP2_0Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // The callback is static, so the channel arrives as an argument; without it there is no object
    // to deliver to.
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
    // Held to the end of the method, so the table, the pin state and the gate stay the same while
    // one message is handled. Nothing called from here may lock m_rxGate again.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    // Connection indications are not traffic and stay out of the data log.
    if ((pMsg->ulRxStatus & (TP2_0_RX_ESTABLISHED | TP2_0_RX_LOST)) == 0) {
        STP2_0LogTexts stTexts;
        FormatTP2_0LogTexts(*pMsg, {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins}, &stTexts);
        const bool bTransmitted = (pMsg->ulRxStatus & TX_MSG_TYPE) != 0;
        WriteDataLog(stTexts.szChannel, kFile, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                     pMsg->ulTimeStamp, stTexts.szId, stTexts.szData);
    }
    // Placed after the data log, so a message of the wrong identifier width is logged but changes
    // no connection and reaches no buffer. A channel connected with CANRULES_ID_BOTH lets both
    // widths through.
    if (CheckTP2_0Width(pMsg->ulRxStatus, m_ulFlags) != CANMSG_OK) {
        return;
    }
    if ((pMsg->ulRxStatus & TP2_0_RX_ESTABLISHED) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Established indication");
        // A repeated indication for a known address also counts as success. When the table is full
        // the address is only traced, and long writes to it stay refused.
        if (!m_connections.Enter(TP2_0AddressOf(*pMsg))) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "connection table full");
        }
    }
    // The established branch above has no return, so such an indication goes on through the tests
    // below and must pass the filter to be stored. A lost indication ends here.
    if ((pMsg->ulRxStatus & TP2_0_RX_LOST) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Connection Lost indication");
        // The result is ignored, because CloseConnection frees the entry before it sends its own
        // indication through here.
        m_connections.Free(TP2_0AddressOf(*pMsg));
        if (m_pRxBuffer != nullptr) {
            // Written without asking the filters or the loopback setting, so the application
            // learns of the loss even with no filter set. The record size is the data plus a fixed
            // overhead.
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // The echo of a sent message is stored only with loopback on, and it passes neither the
        // repeat comparison nor the filters.
        if (m_ucLoopback != 0 && m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Compared before filtering, so a repeat message can react to an answer that the application's
    // filters discard.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    // Without a filter object nothing is stored. The size and width check runs first, so the
    // filter sees only messages that passed it.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false) &&
        m_pRxBuffer != nullptr) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK End");
}
