/*
 * Adapts the dual-wire ISO 15765 channel to single-wire CAN by overriding its hooks and adding
 * control of the bus speed. A speed change is asked for by the application through vIoctl or by
 * the worker, whose callback calls the same vIoctl, so both take m_ioctlMutex and end in
 * SwitchSpeed. On the receive side InspectRecordLocked hands records to the worker instead of
 * switching on the spot. The worker is allowed to run after a successful connect and is stopped by
 * the destructor at the latest.
 */
#include "protocols/SWISO15765.h"

#include "common/CircBuffer.h"
#include "common/LogCall.h"
#include "protocols/CANRules.h"
#include "protocols/SWCAN.h"

namespace {

const char kFile[] = "SWISO15765";
const char kClassFile[] = "CSWISO15765";

// Either bit marks a message as a speed indication, so one mask test in TakesIndicationLocked
// finds both kinds.
const uint32_t kSpeedBits = SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX;

}  // namespace

bool IsSWISO15765Id(uint32_t ulProtocolID)
{
    return ulProtocolID == SWISO15765_PS || (ulProtocolID >= SWISO15765_CH1 && ulProtocolID <= SWISO15765_CH12);
}

uint32_t SWCANCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == SWISO15765_PS) {
        return SWCAN_PS;
    }
    if (ulProtocolID >= SWISO15765_CH1 && ulProtocolID <= SWISO15765_CH12) {
        // The channel ids map by offset: 0x9382 is SWISO15765_CH1 + 2 and gives SWCAN_CH1 + 2. The
        // range test above keeps the unsigned subtraction from wrapping.
        return SWCAN_CH1 + (ulProtocolID - SWISO15765_CH1);
    }
    return 0;
}

// ---- Construction ----------------------------------------------------------------

CSWISO15765::CSWISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765(pDevice, pTraceLog, pDataLog),
      m_ulHSDataRate(SWCAN_HS_RATE),
      m_ulSpeedChangeEnable(0),
      m_bHighSpeed(false),
      m_speedWorker([this](bool bHighSpeed) {
          (void)vIoctl(bHighSpeed ? SWISO15765_IOCTL_SW_CAN_HS : SWISO15765_IOCTL_SW_CAN_NS, nullptr, nullptr);
      })
{
    LogTrace(kFile, "CSWISO15765()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CSWISO15765()", TRACE_COMMENT, "End");
}

CSWISO15765::~CSWISO15765()
{
    LogTrace(kClassFile, "~CSWISO15765()", TRACE_COMMENT, "Start");
    // The disconnect belongs in the destructor body, where the worker and the mutex still exist;
    // members are destroyed only after the body ends.
    if (m_bConnected) {
        vDisconnect();
    }
    // A channel freed without vStopWorkers: the worker may not outlive it,
    // even though it is stopped late here.
    m_speedWorker.Stop();
    LogTrace(kClassFile, "~CSWISO15765()", TRACE_COMMENT, "End");
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CSWISO15765::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                               PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    const uint32_t ulResult =
        CISO15765::vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, pfnRxCallback, pOwner, pvDescriptor);
    if (ulResult == STATUS_NOERROR) {
        // A failed connect skips this, so the worker is not released for a channel that has no
        // connection.
        m_speedWorker.Allow();
    }
    return ulResult;
}

uint32_t CSWISO15765::vDisconnect(bool bGoOnAfterDeviceError)
{
    // The base disconnect is passed as a callable so that it can run after the worker has ended.
    // Do not hold m_ioctlMutex here: the worker may need it to finish a vIoctl call, and waiting
    // for the worker with it held would deadlock.
    return m_speedWorker.DisconnectStopped([&] { return CISO15765::vDisconnect(bGoOnAfterDeviceError); }, m_bConnected);
}

uint32_t CSWISO15765::CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // The rate rule applies to the single-wire ISO 15765 ids alone; any other id gets
    // STATUS_NOERROR whatever its rate.
    return KeepsConnectValues(ulProtocolID) && !IsSWISO15765Rate(ulBaudRate) ? ERR_INVALID_BAUDRATE : STATUS_NOERROR;
}

bool CSWISO15765::IsPinGuarded() const
{
    // The guard concerns SWISO15765_PS alone. An adapter channel id such as SWISO15765_CH1 passes
    // even while the flag is false.
    return m_ulProtocolID == SWISO15765_PS && !m_bJ1962PinsSet;
}

uint32_t CSWISO15765::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckSWCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSWISO15765::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    // The mutex is not recursive, and it stays held through the base's ioctls as well. Code
    // reached from here must not call this vIoctl again on the same thread, which is why
    // SwitchSpeed names CProtocolBase::vIoctl directly.
    std::lock_guard<std::mutex> ioctl(m_ioctlMutex);
    switch (ulIoctlID) {
    case SWISO15765_IOCTL_SW_CAN_HS:
    case SWISO15765_IOCTL_SW_CAN_NS:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        return Returned(pszFunction, SwitchSpeed(ulIoctlID == SWISO15765_IOCTL_SW_CAN_HS));
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    default:
        return CISO15765::vIoctl(ulIoctlID, pInput, pOutput);
    }
}

uint32_t CSWISO15765::SwitchSpeed(bool bHighSpeed)
{
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // The device moves the bus to SW_CAN_HS_DATA_RATE or back to DATA_RATE.
    const uint32_t ulIoctlID = bHighSpeed ? SWISO15765_IOCTL_SW_CAN_HS : SWISO15765_IOCTL_SW_CAN_NS;
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    const uint32_t ulResult = CProtocolBase::vIoctl(ulIoctlID, nullptr, nullptr);
    // A refusal leaves m_bHighSpeed as it was and queues nothing, so a later successful try still
    // counts as a change.
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // The adapter gets every request, but the application hears of real changes only. From the
    // initial false, the requests high, high, normal give two indications: one for the first high
    // and one for the normal.
    if (bHighSpeed != m_bHighSpeed) {
        PASSTHRU_MSG stIndication = MakeSpeedIndication(this, m_ulProtocolID, bHighSpeed);
        OnISO15765RxMessage(&stIndication, this);
        m_bHighSpeed = bHighSpeed;
    }
    return STATUS_NOERROR;
}

// ---- Configuration ----------------------------------------------------------------------

void CSWISO15765::StoreSpeedChangeEnable(uint32_t ulValue)
{
    // InspectRecordLocked reads this value under the same gate on the receive path, so the store
    // has to take it too.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulSpeedChangeEnable = ulValue;
}

uint32_t CSWISO15765::LoadSpeedChangeEnable() const
{
    return m_ulSpeedChangeEnable;
}

const CISO15765::SParamRow* CSWISO15765::FindParam(uint32_t ulParameter) const
{
    using CStore = void (CISO15765::*)(uint32_t);
    using CLoad = uint32_t (CISO15765::*)() const;
    // The rows hold member pointers and no object, so one table serves all channels. The casts
    // turn pointers to this class's members into the base's pointer types; such a row may be
    // applied only to a CSWISO15765 object.
    static const SParamRow kParams[] = {
        {ISO15765_PARAM_DATA_RATE, &CheckSWISO15765DataRate, &CSWISO15765::StoreDataRate, &CSWISO15765::LoadDataRate},
        {SWISO15765_PARAM_HS_DATA_RATE, &CheckSWCANHSDataRate, static_cast<CStore>(&CSWISO15765::StoreHSDataRate),
         static_cast<CLoad>(&CSWISO15765::LoadHSDataRate)},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, &CheckSWCANFlag,
         static_cast<CStore>(&CSWISO15765::StoreSpeedChangeEnable),
         static_cast<CLoad>(&CSWISO15765::LoadSpeedChangeEnable)},
        // Accepted and ignored; GET_CONFIG answers 0.
        {SWISO15765_PARAM_RES_SWITCH, &CSWCAN::CheckResSwitch, nullptr,
         static_cast<CLoad>(&CSWISO15765::LoadResSwitch)},
    };
    // This table is searched first, then the transmit parameters, then the base's rows. The first
    // match wins, so a row here replaces a base row for the same parameter.
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    const SParamRow* pRow = FindTransmitParam(ulParameter);
    if (pRow != nullptr) {
        return pRow;
    }
    // The sample point, jump width, BS, STmin and loopback as on dual-wire
    // CAN; no 0x805E.
    return ulParameter == ISO15765_PARAM_805E ? nullptr : CISO15765::FindParam(ulParameter);
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CSWISO15765::CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                      const PASSTHRU_MSG* pFlowControl)
{
    // The pin guard before any check of the messages.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    return CheckMixedFormatFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl,
                                      "SWISO15765 : Invalid FilterType value", kFile);
}

void CSWISO15765::FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, false, 0};
    FormatSWCANChannelText(ulCode, stPins, pszChannel, pszProtocol, nSize);
}

// ---- Receive ----------------------------------------------------------------------------

bool CSWISO15765::TakesIndicationLocked(PASSTHRU_MSG* pMsg)
{
    // False hands the message back to the caller as an ordinary record; true means it has been
    // queued here and is finished.
    if ((pMsg->ulRxStatus & kSpeedBits) == 0) {
        return false;
    }
    LogTrace(kClassFile, "OnSWISO15765Rx()", TRACE_COMMENT,
             (pMsg->ulRxStatus & SWCAN_CAN_NS_RX) != 0 ? "SWISO15765_CAN_NS_RX" : "SWISO15765_CAN_HS_RX");
    QueueRx(pMsg);
    return true;
}

void CSWISO15765::InspectRecordLocked(const PASSTHRU_MSG& stMsg, bool bISO15765)
{
    // Only the value 1 turns the automatic switch on. With it on, an ISO 15765 record is always
    // inspected, while a raw CAN record is inspected only if the mixed format is not
    // ISO15765_MIXED_OFF.
    if (m_ulSpeedChangeEnable != 1 || (!bISO15765 && m_ulCANMixedFormat == ISO15765_MIXED_OFF)) {
        return;
    }
    // The switch must not run here under the receive gate: SwitchSpeed waits for the adapter and
    // itself feeds the receive callback.
    m_speedWorker.Inspect(stMsg, bISO15765);
}
