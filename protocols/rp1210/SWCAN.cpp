/*
 * Runs a single-wire CAN channel on top of the CAN channel class, adding the change between normal
 * and high bus speed. Device frames enter through the static callback and are logged, checked and
 * filtered under the receive gate. With speed change enabled they are also shown to a worker,
 * whose switch comes back through the channel's internal ioctl. Each real change of speed puts a
 * zero-byte indication through the same receive callback, so the client finds it among its frames.
 * A switch holds m_speedMutex and then takes m_rxGate for the indication, so it must not be
 * started by code that holds the gate.
 */
#include "protocols/rp1210/SWCAN.h"

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "platform/ApiMutex.h"
#include "platform/Time.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/FleetbridgeApp.h"

namespace {

const char kFile[] = "SWCAN.cpp";
const char kProtocolWord[] = "SWCAN";
// Either bit marks a record as a speed indication instead of a bus frame.
const uint32_t kSpeedBits = SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX;

}  // namespace

// Runs fnSwitch while holding the API mutex, or directly when there is no mutex. The lock is
// polled with a 1 ms sleep because a blocking wait could not notice that the worker is being
// stopped; a thread that held the mutex while waiting for the worker to end would then wait for
// good.
void RunSpeedSwitchUnderApiMutex(const CSWCANSpeedWorker& worker, const std::function<void()>& fnSwitch)
{
    plat::CApiMutex* pMutex = theApp.m_hAPIMutex.get();
    if (pMutex == nullptr) {
        fnSwitch();
        return;
    }
    while (pMutex->TryLock() == plat::CApiMutex::TryResult::Busy) {
        // A stop during the wait drops the switch altogether; it is not made up for later.
        if (worker.IsStopping()) {
            return;
        }
        plat::SleepMs(1);
    }
    fnSwitch();
    pMutex->Unlock();
}

// Builds the function by which the worker changes the speed. It keeps both raw pointers, so
// channel and worker must outlive its last call. The ioctl is the virtual one, marked internal, so
// for CSWCAN the request passes the pin guard and m_speedMutex in SwitchSpeed().
CSWCANSpeedWorker::CSwitch MakeRp1210SpeedSwitch(CProtocolBase* pChannel, const CSWCANSpeedWorker* pWorker)
{
    return [pChannel, pWorker](bool bHighSpeed) {
        RunSpeedSwitchUnderApiMutex(*pWorker, [pChannel, bHighSpeed] {
            (void)pChannel->vIoctl(bHighSpeed ? SWISO15765_IOCTL_SW_CAN_HS : SWISO15765_IOCTL_SW_CAN_NS, nullptr,
                                   nullptr, true);
        });
    };
}

// Builds the record that tells the client of a new speed. The structure starts zeroed, so it has
// no data bytes, and ReceiveFrame() accepts a null buffer only at that size. If the device does
// not give its time, the timestamp stays 0 and the indication is still usable.
PASSTHRU_MSG MakeSWSpeedIndication(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed)
{
    PASSTHRU_MSG stIndication{};
    stIndication.ulProtocolID = ulProtocolID;
    stIndication.ulRxStatus = bHighSpeed ? SWCAN_CAN_HS_RX : SWCAN_CAN_NS_RX;
    uint32_t ulMilliseconds = 0;
    // Straight to the device: the channel's own ioctl does not serve it.
    if (pChannel->CProtocolBase::vIoctl(SWCANRP_IOCTL_DEVICE_TIME, nullptr, &ulMilliseconds, true) == STATUS_NOERROR) {
        // Milliseconds to microseconds: 1500 becomes 1500000. The product is kept modulo 2^32, so
        // it starts again from zero after about 71.6 minutes of device time.
        stIndication.ulTimeStamp = ulMilliseconds * 1000;
    }
    return stIndication;
}

// Asks the adapter for the speed, then indicates it only if it differs from *pbHighSpeed. Two
// high-speed requests in a row send two ioctls but give one indication. The base ioctl is named
// explicitly because the virtual one would lead back into SwitchSpeed(), which already holds
// m_speedMutex. The caller must serialize access to *pbHighSpeed.
uint32_t SwitchSWBusSpeed(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed, bool* pbHighSpeed,
                          PROTOCOL_RX_CALLBACK pfnRx)
{
    const uint32_t ulIoctlID = bHighSpeed ? SWISO15765_IOCTL_SW_CAN_HS : SWISO15765_IOCTL_SW_CAN_NS;
    // The adapter moves the bus to SW_CAN_HS_DATA_RATE or back to DATA_RATE.
    const uint32_t ulResult = pChannel->CProtocolBase::vIoctl(ulIoctlID, nullptr, nullptr, true);
    // On a refusal the flag keeps the old speed, so a later successful attempt is still indicated.
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    if (bHighSpeed != *pbHighSpeed) {
        PASSTHRU_MSG stIndication = MakeSWSpeedIndication(pChannel, ulProtocolID, bHighSpeed);
        pfnRx(&stIndication, pChannel);
        *pbHighSpeed = bHighSpeed;
    }
    return STATUS_NOERROR;
}

uint32_t RefuseSWCANJ1939Pins(uint32_t ulPins)
{
    (void)ulPins;
    return ERR_NOT_SUPPORTED;
}

// ---- Construction ----------------------------------------------------------------

CSWCAN::CSWCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog),
      m_ulHSDataRate(SWCAN_HS_RATE),
      m_ulSpeedChangeEnable(0),
      m_bHighSpeed(false),
      m_speedWorker(MakeRp1210SpeedSwitch(this, &m_speedWorker))
{
    LogTrace(kFile, "CSWCAN()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CSWCAN()", TRACE_COMMENT, "End");
}

CSWCAN::~CSWCAN()
{
    LogTrace(kFile, "~CSWCAN()", TRACE_COMMENT, "Start");
    // Within a destructor this virtual call resolves to this class's own vDisconnect(), so the
    // worker is involved here too, which the base destructors could no longer do.
    if (m_bConnected) {
        vDisconnect(false);
    }
    // The worker calls into the channel: it may not outlive it.
    StopSpeedWorker();
    LogTrace(kFile, "~CSWCAN()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CSWCAN::ClassRow()
{
    // The 2 in the row below is the number of entries here and must change with them.
    static constexpr SChannelProtocolRange kIDs[] = {{SWCANRP_PS, SWCANRP_PS, 0}, {SWCANRP_CH1, SWCANRP_CH1, 0}};
    static constexpr SChannelClassRow kRow = {"CSWCAN", false, kIDs, 2, &CreateChannelWithDataLog<CSWCAN>};
    return kRow;
}

const char* CSWCAN::TraceFile() const
{
    return kFile;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CSWCAN::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Just these two ids have their rate checked here; AcceptsConnectRate() applies the same rule
    // and the two must stay in step.
    if ((ulProtocolID == SWCANRP_PS || ulProtocolID == SWCANRP_CH1) && !IsSWCANRate(ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // The callback is this channel's own: the CAN connect, which registers
    // the CAN callback and takes the CAN rates, is passed over on purpose.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CSWCAN::OnSWCANRx, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // The values of the connection and the opening of the gate form one step under the lock,
        // so the callback cannot see a new protocol id with old pins. A frame that arrives between
        // the device connect and this point finds the gate closed and is dropped.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
        m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
        m_ulCANIDBits = ulFlags & CAN_29BIT_ID;
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    // Allowed last, since a switch needs a connected channel and its indication needs an open
    // gate.
    m_speedWorker.Allow();
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CSWCAN::vDisconnect(bool bIgnoreDeviceError)
{
    // The disconnect is handed to the worker instead of being called directly, because a switch
    // still under way would use the channel while it is being taken down.
    return m_speedWorker.DisconnectStopped([&] { return CRxGatedChannel::vDisconnect(bIgnoreDeviceError); },
                                           m_bConnected);
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CSWCAN::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    // On a channel still waiting for its pins the type is not judged here; the request goes on to
    // the CAN start.
    if (ulFilterType == FLOW_CONTROL_FILTER && !IsPinGuarded()) {
        return RefuseFilterType(kProtocolWord);
    }
    return CCAN::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSWCAN::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    (void)pOutput;
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    if (!bInternal) {
        // An application reaches no ioctl of this class.
    } else if (ulIoctlID == SET_CONFIG) {
        // No pin guard at this point, since this ioctl is the way to set the pins;
        // SetConfigEntry() guards the other parameters itself.
        ulResult = CCAN::SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    } else if (ulIoctlID == SWISO15765_IOCTL_SW_CAN_HS || ulIoctlID == SWISO15765_IOCTL_SW_CAN_NS) {
        ulResult = SwitchSpeed(ulIoctlID == SWISO15765_IOCTL_SW_CAN_HS);
    } else if (ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS)) {
        // The range test relies on the clear ids being consecutive. An id in it that
        // RunClearIoctl() did not claim would be treated as GET_CONFIG and its input read as a
        // list.
        if (IsPinGuarded()) {
            ulResult = ERR_PIN_INVALID;
        } else if (!RunClearIoctl(ulIoctlID, &ulResult)) {
            ulResult = CCAN::GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        }
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

uint32_t CSWCAN::SwitchSpeed(bool bHighSpeed)
{
    // Refused on a channel without its pin: nothing is switched, nothing
    // indicated.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    // Requests may come from the worker and from other callers. The lock keeps the device call,
    // the comparison with m_bHighSpeed and its update together, so that indications match the
    // order of the switches.
    std::lock_guard<std::mutex> speed(m_speedMutex);
    return SwitchSWBusSpeed(this, m_ulProtocolID, bHighSpeed, &m_bHighSpeed, &CSWCAN::OnSWCANRx);
}

// ---- Configuration ----------------------------------------------------------------------

CRxGatedChannel::PinCheck CSWCAN::PinRule(bool bJ1939) const
{
    return bJ1939 ? &RefuseSWCANJ1939Pins : &CheckSWCANJ1962Pins;
}

const char* CSWCAN::ProtocolWord() const
{
    return kProtocolWord;
}

bool CSWCAN::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    return (ulProtocolID != SWCANRP_PS && ulProtocolID != SWCANRP_CH1) || IsSWCANRate(ulBaudRate);
}

// Checks the id of a message before the pins, so a wrong id is answered first. One mismatch is
// tolerated: a SWCANRP_PS message on a SWCANRP_CH1 channel, unless bFirstPeriodicForm is set. The
// reverse, a SWCANRP_CH1 message on a SWCANRP_PS channel, is refused. The tolerated case is logged
// as a mismatch all the same.
uint32_t CSWCAN::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const
{
    if (stMsg.ulProtocolID != m_ulProtocolID) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        if (bFirstPeriodicForm || m_ulProtocolID != SWCANRP_CH1 || stMsg.ulProtocolID != SWCANRP_PS) {
            return ERR_MSG_PROTOCOL_ID;
        }
    }
    return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CSWCAN::GetConfigEntry(SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        // Filled on every channel; only the pin-switched one has a pin.
        stConfig.ulValue = m_ulJ1962Pins;
        return m_ulProtocolID == SWCANRP_PS ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case SWISO15765_PARAM_HS_DATA_RATE:
        // Starts as SWCAN_HS_RATE; vConnect() here does not reset it.
        stConfig.ulValue = m_ulHSDataRate;
        return STATUS_NOERROR;
    case SWISO15765_PARAM_SPEEDCHANGE_ENABLE:
        stConfig.ulValue = m_ulSpeedChangeEnable;
        return STATUS_NOERROR;
    case SWISO15765_PARAM_RES_SWITCH:
        // Checked, never kept.
        stConfig.ulValue = 0;
        return STATUS_NOERROR;
    case CANFAMILY_PARAM_J1939_PINS:
    case CANFAMILY_PARAM_805E:
        return ERR_NOT_SUPPORTED;
    default:  // the rate, loopback, and the sample point and jump width of the CAN channel
        return CCAN::GetConfigEntry(stConfig);
    }
}

uint32_t CSWCAN::SetConfigEntry(SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    // Handled ahead of the guard, which could otherwise never be lifted. In a list for a
    // pin-switched channel the pin pair must therefore come before the other entries.
    if (ulParameter == CANFAMILY_PARAM_J1962_PINS) {
        return SetPins(stConfig, false);
    }
    if (IsPinGuarded()) {
        return Returned("vIoctl()", ERR_PIN_INVALID);
    }
    const uint32_t ulValue = stConfig.ulValue;
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulParameter) {
    case SWISO15765_PARAM_HS_DATA_RATE:
        // Kept once the adapter took it.
        ulResult = CheckSWCANHSDataRate(ulValue);
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        if (ulResult == STATUS_NOERROR) {
            m_ulHSDataRate = ulValue;
        }
        return ulResult;
    case SWISO15765_PARAM_SPEEDCHANGE_ENABLE:
        // The channel's own: the adapter does not know it.
        ulResult = CheckSWCANFlag(ulValue);
        if (ulResult == STATUS_NOERROR) {
            m_ulSpeedChangeEnable = ulValue;
        }
        return ulResult;
    case SWISO15765_PARAM_RES_SWITCH:
        // Neither stored nor sent to the adapter, so GET_CONFIG goes on answering 0 after an
        // accepted value.
        return CheckSWCANResSwitch(ulValue);
    case CANFAMILY_PARAM_J1939_PINS:
    case CANFAMILY_PARAM_805E:
        return ERR_NOT_SUPPORTED;
    default:  // the rate (by CheckDataRate), loopback, sample point and jump width as on CAN
        return CCAN::SetConfigEntry(stConfig);
    }
}

// ---- Receive ----------------------------------------------------------------------------

void CSWCAN::OnSWCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnSWCANRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CSWCAN*>(pChannel)->ReceiveFrame(pMsg);
}

// Takes one record from the device, or one of the channel's own indications, through the whole
// receive path under the gate. The order matters: logging comes before the checks that can drop a
// frame, and the speed inspection before loopback and filters.
void CSWCAN::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnSWCANRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || IsPinGuarded() || (pMsg->ulDataSize != 0 && pMsg->pucDataBuffer == nullptr)) {
        return;
    }
    // A bus frame is written to the data log even if it is dropped further down. An indication
    // skips the log, the width check, loopback and the filters.
    if ((pMsg->ulRxStatus & kSpeedBits) == 0) {
        char szChannel[CANRULES_TEXT_SIZE];
        char szProtocol[CANRULES_TEXT_SIZE];
        char szId[CANRULES_TEXT_SIZE];
        char szData[CANRULES_TEXT_SIZE];
        const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, false, 0};
        FormatSWCANChannelText(m_ulProtocolID, stPins, szChannel, szProtocol, CANRULES_TEXT_SIZE);
        FormatCANFrameText(*pMsg, szId, szData, CANRULES_TEXT_SIZE);
        const bool bTransmitted = (pMsg->ulRxStatus & TX_MSG_TYPE) != 0;
        WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                     pMsg->ulTimeStamp, szId, szData);
    } else {
        LogTrace(kFile, pszFunction, TRACE_COMMENT,
                 (pMsg->ulRxStatus & SWCAN_CAN_NS_RX) != 0 ? "SWCAN_CAN_NS_RX" : "SWCAN_CAN_HS_RX");
        // Queued as delivered: the channel's own indications are zero-byte
        // records.
        DeliverLocked(*pMsg);
        return;
    }
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    // Left before the inspection, so a transmission of another client does not set off a speed
    // change on this channel.
    if ((pMsg->ulRxStatus & CANRULES_OTHER_CLIENT_ECHO) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Multi Client Tx CALLBACK");
        return;
    }
    // Own echoes and received frames are both inspected, and before filtering: a frame that no
    // filter lets through can still cause a switch.
    if (m_ulSpeedChangeEnable == 1) {
        m_speedWorker.Inspect(*pMsg, false);
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Echoes depend on loopback alone; the filters are not asked.
        if (m_bLoopback) {
            DeliverFrameLocked(*pMsg, true);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // Without a filter table nothing received is delivered. The null test must stay first, as the
    // table is made on demand and can be taken away; the gate keeps it in place during the call.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverFrameLocked(*pMsg, false);
    }
}
