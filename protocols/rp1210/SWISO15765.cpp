/*
 * Serves an ISO 15765 client on the single-wire bus by answering what differs there and handing
 * the rest to CISO15765. Received records pass TakesRecordLocked, which drops them, queues them or
 * shows them to the speed worker before the base class goes on. The worker's switch and an
 * internal ioctl both end in SwitchSpeed, where m_speedMutex keeps the adapter's bus and
 * m_bHighSpeed in step. The worker is released by a successful connect and has to be stopped
 * before the connection or the channel goes.
 */
#include "protocols/rp1210/SWISO15765.h"

#include "common/LogCall.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/SWCAN.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "SWISO15765.cpp";
const char kProtocolWord[] = "SWISO15765";
// Either bit marks a record as a speed indication instead of a frame, and TakesRecordLocked tests
// both with this one mask.
const uint32_t kSpeedBits = SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX;
// Both ends belong to the refused range, so 0x8004, 0x8005 and 0x8006 are turned down.
const uint32_t kRepeatFirst = 0x8004;
const uint32_t kRepeatLast = 0x8006;

// The ioctls of the ISO 15765 channel that this one does not serve.
bool IsRefusedIoctl(uint32_t ulIoctlID)
{
    // Has to be asked before vIoctl forwards a code, since the base class would otherwise answer
    // it.
    return ulIoctlID == CANFAMILY_STAT_READ || ulIoctlID == CANFAMILY_STAT_CLEAR ||
           ulIoctlID == ISO15765RP_IOCTL_STOP_FLOW_CONTROL || (ulIoctlID >= kRepeatFirst && ulIoctlID <= kRepeatLast);
}

// The parameters of the ISO 15765 channel that this one does not have.
bool IsRefusedParameter(uint32_t ulParameter)
{
    // GetConfigEntry and SetConfigEntry ask this after their own cases and before the base class
    // gets the entry.
    return ulParameter == ISO15765RP_PARAM_19 || ulParameter == CANFAMILY_PARAM_805E ||
           ulParameter == CANFAMILY_PARAM_J1939_PINS;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CSWISO15765::CSWISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765(pDevice, pTraceLog, pDataLog),
      m_ulHSDataRate(SWCAN_HS_RATE),
      m_ulSpeedChangeEnable(0),
      m_bHighSpeed(false),
      m_speedWorker(MakeRp1210SpeedSwitch(this, &m_speedWorker))
{
    LogTrace(kFile, "CSWISO15765()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CSWISO15765()", TRACE_COMMENT, "End");
}

CSWISO15765::~CSWISO15765()
{
    LogTrace(kFile, "~CSWISO15765()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        // Inside this destructor the virtual call still reaches this class's vDisconnect, so the
        // worker ends together with the connection. From the base destructor it no longer could.
        vDisconnect(false);
    }
    // The worker calls into the channel: it may not outlive it.
    m_speedWorker.Stop();
    LogTrace(kFile, "~CSWISO15765()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CSWISO15765::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{SWISO15765RP_PS, SWISO15765RP_PS, 0},
                                                     {SWISO15765RP_CH1, SWISO15765RP_CH1, 0}};
    // The 2 is the number of entries in kIDs and must follow when a code is added. The row is
    // static because the caller receives a reference to it.
    static constexpr SChannelClassRow kRow = {"CSWISO15765", false, kIDs, 2, &CreateChannelWithDataLog<CSWISO15765>};
    return kRow;
}

const char* CSWISO15765::TraceFile() const
{
    return kFile;
}

CRxGatedChannel::PinCheck CSWISO15765::PinRule(bool bJ1939) const
{
    // Hands back the check function itself, not a verdict; the caller applies it to the pin word.
    return bJ1939 ? &RefuseSWCANJ1939Pins : &CheckSWCANJ1962Pins;
}

bool CSWISO15765::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // Only this channel's own codes are held to the single-wire rates. 0x9380 at 500000 gives
    // false, while a code of another family passes here whatever its rate.
    return !IsOwnFamily(ulProtocolID) || IsSWISO15765Rate(ulBaudRate);
}

const char* CSWISO15765::ProtocolWord() const
{
    return kProtocolWord;
}

const char* CSWISO15765::ProtocolText() const
{
    return kProtocolWord;
}

bool CSWISO15765::ToleratesMsgProtocol(uint32_t ulMsgProtocol) const
{
    // The tolerance goes one way: a 0x7 code is no issue on the channel 1 code, but a 0x9380
    // message on a 0x8007 channel gives false. An exact match gives false as well, as the answer
    // covers the exception alone.
    return m_ulProtocolID == SWISO15765RP_CH1 && ulMsgProtocol == SWISO15765RP_PS;
}

void CSWISO15765::FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, false, 0};
    FormatSWCANChannelText(ulRawID, stPins, pszChannel, pszProtocol, nSize);
}

bool CSWISO15765::IsOwnFamily(uint32_t ulProtocolID) const
{
    return ulProtocolID == SWISO15765RP_PS || ulProtocolID == SWISO15765RP_CH1;
}

uint32_t CSWISO15765::RawCounterpart(uint32_t ulProtocolID) const
{
    // The raw code keeps the way the pin is chosen: 0x8007 pairs with 0x8008, and 0x9380 with
    // 0x9300. Any other code gives 0.
    if (ulProtocolID == SWISO15765RP_PS) {
        return SWCANRP_PS;
    }
    return ulProtocolID == SWISO15765RP_CH1 ? static_cast<uint32_t>(SWCANRP_CH1) : 0u;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CSWISO15765::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                               uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    const uint32_t ulResult =
        CISO15765::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize, pfnRxCallback, pOwner);
    // Lifts the bar that an earlier disconnect left on the worker. A failed connect leaves it in
    // place, so no switch is started for a connection that does not exist.
    if (ulResult == STATUS_NOERROR) {
        m_speedWorker.Allow();
    }
    return ulResult;
}

uint32_t CSWISO15765::vDisconnect(bool bIgnoreDeviceError)
{
    // The base disconnect goes in as a callable, so that the worker can be stopped before it runs.
    return m_speedWorker.DisconnectStopped([&] { return CISO15765::vDisconnect(bIgnoreDeviceError); }, m_bConnected);
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CSWISO15765::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                      const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const PASSTHRU_MSG* pBuffer = FilterEntryBuffer(pMask, pPattern);
    // The refusal in this class's words needs a type other than flow control, mixed format off, a
    // chosen pin and a filter buffer with data. If one of these is missing, the base class gets
    // the call, so a missing pin or an empty filter is not reported here as a wrong type.
    if (ulFilterType != FLOW_CONTROL_FILTER && GetCANMixedFormat() == ISO15765_MIXED_OFF && !IsPinGuarded() &&
        pBuffer != nullptr && pBuffer->ulDataSize != 0) {
        return RefuseFilterType(kProtocolWord);
    }
    return CISO15765::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSWISO15765::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    // Stands for the paths that assign nothing: the refused ioctls and a speed switch asked for by
    // an application.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (ulIoctlID) {
    case GET_CONFIG:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        ulResult = IsPinGuarded()
                       ? static_cast<uint32_t>(ERR_PIN_INVALID)
                       : ForEachConfig(static_cast<SCONFIG_LIST*>(pInput), kProtocolWord,
                                       [&](SCONFIG& stConfig) { return GetConfigEntry(stConfig, bInternal); });
        break;
    case SET_CONFIG:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        // No pin guard here, because the list may carry the very J1962_PINS entry that ends it.
        // SetConfigEntry applies the guard entry by entry.
        ulResult = ForEachConfig(static_cast<SCONFIG_LIST*>(pInput), kProtocolWord,
                                 [&](SCONFIG& stConfig) { return SetConfigEntry(stConfig, bInternal); });
        break;
    case SWISO15765_IOCTL_SW_CAN_HS:
    case SWISO15765_IOCTL_SW_CAN_NS:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        // The worker's own switch arrives as an internal call and passes this test.
        if (bInternal) {
            ulResult = SwitchSpeed(ulIoctlID == SWISO15765_IOCTL_SW_CAN_HS);
        }
        break;
    default:
        // A refusal leaves through the common exit and is traced there, while the forwarded call
        // returns at once and skips those lines.
        if (IsRefusedIoctl(ulIoctlID)) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
            break;
        }
        // The clear ioctls of the layer; anything else is refused there.
        return CISO15765::vIoctl(ulIoctlID, pInput, pOutput, bInternal);
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

uint32_t CSWISO15765::SwitchSpeed(bool bHighSpeed)
{
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // The worker and a direct ioctl can meet here. The lock covers the adapter call, the change of
    // m_bHighSpeed and the indication, so indications follow the order of the switches.
    std::lock_guard<std::mutex> speed(m_speedMutex);
    return SwitchSWBusSpeed(this, m_ulProtocolID, bHighSpeed, &m_bHighSpeed, &CISO15765::OnISO15765RxMessage);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CSWISO15765::GetConfigEntry(SCONFIG& stConfig, bool bInternal)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    // An application gets past this with ISO15765_PARAM_WFT_MAX alone, which no case below takes
    // and the base class reads.
    if (!bInternal && ulParameter != ISO15765_PARAM_WFT_MAX) {
        return ERR_NOT_SUPPORTED;
    }
    switch (ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        // Filled on every channel; only the pin-switched one has a pin.
        stConfig.ulValue = m_ulJ1962Pins;
        return m_ulProtocolID == SWISO15765RP_PS ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case SWISO15765_PARAM_HS_DATA_RATE:
        stConfig.ulValue = m_ulHSDataRate;
        return STATUS_NOERROR;
    case SWISO15765_PARAM_SPEEDCHANGE_ENABLE:
        stConfig.ulValue = m_ulSpeedChangeEnable;
        return STATUS_NOERROR;
    case SWISO15765_PARAM_RES_SWITCH:
        // Checked, never kept.
        stConfig.ulValue = 0;
        return STATUS_NOERROR;
    default:
        break;
    }
    if (IsRefusedParameter(ulParameter)) {
        return ERR_NOT_SUPPORTED;
    }
    // The rate, loopback, sample point and jump width, the transport values
    // and mixed format as the ISO 15765 channel keeps them.
    SCONFIG_LIST stOne = {1, &stConfig};
    // The list of one points at the caller's own entry, so the value that the base class fills in
    // needs no copying back.
    return CISO15765::GetConfig(&stOne, bInternal);
}

uint32_t CSWISO15765::SetConfigEntry(SCONFIG& stConfig, bool bInternal)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    const uint32_t ulValue = stConfig.ulValue;
    LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", ulParameter);
    LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", ulValue);
    if (!bInternal && ulParameter != ISO15765_PARAM_WFT_MAX) {
        return ERR_NOT_SUPPORTED;
    }
    SCONFIG_LIST stOne = {1, &stConfig};
    if (ulParameter == CANFAMILY_PARAM_J1962_PINS) {
        // The set-once pin of the pin-switched code, by PinRule.
        return CISO15765::SetConfig(&stOne, bInternal);
    }
    // Must stay behind the J1962_PINS branch: a guard in front of it would keep the pin from ever
    // being chosen.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
    case SWISO15765_PARAM_HS_DATA_RATE:
        // Kept once the adapter took it.
        ulResult = ulParameter == CANFAMILY_PARAM_DATA_RATE ? CheckDataRate(ulValue) : CheckSWCANHSDataRate(ulValue);
        // The order is check, send, keep. A value that fails the check is not sent, and one that
        // the adapter refuses leaves the stored rate as it was.
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        if (ulResult == STATUS_NOERROR) {
            (ulParameter == CANFAMILY_PARAM_DATA_RATE ? m_ulBaudRate : m_ulHSDataRate) = ulValue;
        }
        return ulResult;
    case SWISO15765_PARAM_SPEEDCHANGE_ENABLE:
        // The channel's own: the adapter does not know it.
        ulResult = CheckSWCANFlag(ulValue);
        if (ulResult == STATUS_NOERROR) {
            // Counts from the next received record on. Clearing it recalls nothing that the worker
            // was already given.
            m_ulSpeedChangeEnable = ulValue;
        }
        return ulResult;
    case SWISO15765_PARAM_RES_SWITCH:
        // An accepted value has no further effect: it goes neither to the adapter nor into a
        // member, and a later read gives 0.
        return CheckSWCANResSwitch(ulValue);
    default:
        break;
    }
    if (IsRefusedParameter(ulParameter)) {
        return ERR_NOT_SUPPORTED;
    }
    // Loopback, sample point and jump width, the transport values and mixed
    // format as on the ISO 15765 channel.
    return CISO15765::SetConfig(&stOne, bInternal);
}

// ---- Receive ----------------------------------------------------------------------------

uint8_t CSWISO15765::FillerByte(const PASSTHRU_MSG& stMsg, uint8_t ucIndication, const uint8_t* pucPayload,
                                uint32_t ulPayloadSize) const
{
    if (ucIndication == ISO15765RP_CONFIRMATION) {
        // The byte wanted lies right behind the ID, so the size must exceed the ID's; a message
        // that is all ID gives 0.
        const bool bHasData = stMsg.pucDataBuffer != nullptr && stMsg.ulDataSize > ISO15765RULES_ID_SIZE;
        return bHasData ? stMsg.pucDataBuffer[ISO15765RULES_ID_SIZE] : uint8_t{0};
    }
    // A payload of 0x62 0xF1 0x90 gives 0x62.
    return pucPayload != nullptr && ulPayloadSize != 0 ? pucPayload[0] : uint8_t{0};
}

bool CSWISO15765::ConvertsRawSingleFrames() const
{
    return RP1210Build().bSWISO15765SingleFrameConversion;
}

// The answer true means that the record is finished with, and false lets the base class process
// it. The caller must hold the lock that DeliverLocked relies on.
bool CSWISO15765::TakesRecordLocked(PASSTHRU_MSG* pMsg, bool bISO15765)
{
    if (IsPinGuarded()) {
        return true;
    }
    // Stands before the detector, so that the channel's own indications cannot ask for another
    // switch.
    if ((pMsg->ulRxStatus & kSpeedBits) != 0) {
        LogTrace(kFile, "OnSWISO15765RxMessage()", TRACE_COMMENT,
                 (pMsg->ulRxStatus & SWCAN_CAN_NS_RX) != 0 ? "SWISO15765_CAN_NS_RX" : "SWISO15765_CAN_HS_RX");
        // Queued as delivered: the channel's own indications are zero-byte
        // records.
        DeliverLocked(*pMsg);
        return true;
    }
    // ISO 15765 messages are inspected with mixed format on or off, raw frames only with it on.
    // Inspecting does not consume the record, which still goes on to the client's handling.
    if (m_ulSpeedChangeEnable == 1 && (bISO15765 || GetCANMixedFormat() != ISO15765_MIXED_OFF)) {
        m_speedWorker.Inspect(*pMsg, bISO15765);
    }
    return false;
}
