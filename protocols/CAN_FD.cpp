/*
 * Runs a CAN FD channel on top of the classic CAN class by replacing its checks, configuration
 * entries and receive decisions. vConnect checks the pins and both bit rates, parks the data-phase
 * rate and leaves the rest to ConnectChannel; KeepConnectValuesLocked copies the parked rate into
 * m_ulDataPhaseBaudRate. That member is the shared state: the guards, the rate checks and the
 * receive path read it, and a write from KeepConfig takes m_rxGate. A configuration entry is
 * mapped to its standard id, checked, handed to SendAndKeep and stored by KeepConfig.
 */
#include "protocols/CAN_FD.h"

#include <cstdio>
#include <mutex>

#include "common/LogCall.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "CAN_FD.cpp";
// Shared by GetConfig and the refusal on the receive path, so both give the same reason.
const char kRateNotSetText[] = "CAN_FD : Data phase baud rate not set";
// A periodic message is a classic frame.
const uint32_t kPeriodicSizeLimit = 13;

void LogMsgCheck(const char* pszFunction, const char* pszCheck, uint32_t ulCheck, const PASSTHRU_MSG& stMsg)
{
    LogCANFDMsgCheck(kFile, pszFunction, pszCheck, ulCheck, stMsg);
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------

CCAN_FD::CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog), m_ulConnectDataPhaseRate(CANFD_NO_DATA_PHASE_RATE)
{
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "Start");
    // Set in the body because the member belongs to the base, and a constructor's initialiser list
    // can name only its own class's members.
    m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE;
    LogTrace(kFile, "CCAN_FD()", TRACE_COMMENT, "End");
}

// While the base's destructor runs, the object is no longer a CCAN_FD, so virtual calls made there
// do not reach the overrides of this class.
CCAN_FD::~CCAN_FD()
{
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "Start");
    // The base's destructor disconnects a channel still connected.
    LogTrace(kFile, "~CCAN_FD()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN_FD::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{CAN_FD_PS, CAN_FD_PS, 2}};
    // The factory with a data log matches the constructor, which takes one as its third argument.
    static constexpr SChannelClassRow kRow = {"CCAN_FD", false, kIDs, 1, &CreateChannelWithDataLog<CCAN_FD>};
    return kRow;
}

bool CCAN_FD::IsPinGuarded() const
{
    // Either pin pair is enough to lift the guard. A protocol id other than CAN_FD_PS is not
    // guarded by its pins.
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
    // The search returns the adapter's channel code, with 0 meaning that connector, count and pins
    // match no channel.
    const uint32_t ulChannel =
        FindCANFDChannel(stResource.ulConnector, ulNumOfResources, stResource.pulResourceListPtr);
    if (ulChannel == 0) {
        return ERR_PIN_INVALID;
    }
    // Filled in before the rates are checked, so the default stays in place even when the connect
    // is refused further down.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    if (!IsCANFDConnectRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    // A list without the third word names no data-phase rate at all.
    const uint32_t ulDataPhaseRate = ulNumOfResources == 3 ? stResource.pulResourceListPtr[2] : 0;
    // The data-phase rate is judged together with the requested bit rate, and the 0 of a two-word
    // list passes through the same check.
    if (!IsCANFDDataPhaseRate(ulDataPhaseRate, ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    // Parked apart from m_ulDataPhaseBaudRate, which the guards read. A connect refused above
    // therefore changes neither member.
    m_ulConnectDataPhaseRate = ulDataPhaseRate;
    return ConnectChannel(pszFunction, ulChannel, ulFlags, ulBaudRate, stResource, &OnCAN_FDRx);
}

void CCAN_FD::KeepConnectValuesLocked()
{
    // From here IsDataPhaseRateSet answers for the new connect. If the parked value is
    // CANFD_NO_DATA_PHASE_RATE, the channel stays guarded until a rate is set.
    m_ulDataPhaseBaudRate = m_ulConnectDataPhaseRate;
    // The connect has already named its pins, so the flag is set without a separate pin parameter
    // and IsPinGuarded turns false.
    m_bJ1962PinsSet = true;
}

// ---- Guards and periodic messages ------------------------------------------------------

uint32_t CCAN_FD::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    const uint32_t ulResult = CCAN::CheckPeriodicMsg(pszFunction, pMsg);
    // The limit itself is refused: 12 bytes, a 4-byte identifier and 8 data bytes, pass, while 13
    // give ERR_INVALID_MSG. The size is read only after the base has accepted the message, and an
    // error of the base is returned unchanged.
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
            // The helper's result becomes the result of the entry, so this case leaves before the
            // trace line below.
            return LoadCANFDDataPhaseRate(m_ulDataPhaseBaudRate, kFile, kRateNotSetText, &stConfig.ulValue);
        case CANRULES_PARAM_805E:
            stConfig.ulValue = LoadParam805E();
            break;
        default:
            // The casts give the returns of the lambda one common type, which the deduction of its
            // return type requires. CANFD_PARAM_2B also ends here: it can be set, but no value is
            // kept that could be read back.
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
        // Traced before the id is mapped, so the log shows the parameter as the caller gave it.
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
    // True while no data-phase rate is set or the pins are missing; the cases below decide one by
    // one whether that matters to them.
    const bool bGuarded = IsTrafficGuarded();
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulParameter) {
    case CANRULES_PARAM_DATA_RATE:
        // Each of the two rates is checked against the present value of the other, so changing one
        // can alter which values the other accepts.
        ulResult = bGuarded ? ERR_PIN_INVALID : CheckCANFDDataRate(pConfig->ulValue, m_ulDataPhaseBaudRate);
        break;
    case CANRULES_PARAM_LOOPBACK:
        ulResult = bGuarded ? ERR_PIN_INVALID : CheckCANLoopback(pConfig->ulValue);
        break;
    case CANFD_PARAM_DATA_PHASE_RATE:
        // Not guarded on purpose of order: IsTrafficGuarded holds as long as this rate is unset,
        // so a guard here would refuse the entry that lifts it.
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
        // An unknown parameter gets this answer whether or not the channel is guarded.
        return ERR_NOT_SUPPORTED;
    }
    // A failed check travels along as ulResult instead of returning early. The callback stores the
    // value under the mapped id, which the lambda captures by value.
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
        // The receive path reads this rate to decide on frames, hence the lock. The mutex is not
        // recursive, so KeepConfig must not be called with m_rxGate held.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulDataPhaseBaudRate = ulValue;
        break;
    }
    // Stands for CANRULES_PARAM_805E, the one remaining id that SetOneConfig passes on. A
    // parameter added there needs its own case here, or its value would overwrite this one.
    default:
        StoreParam805E(ulValue);
        break;
    }
}

// Checks and stores only: unlike SetOneConfig, it neither asks the guards nor goes through
// SendAndKeep.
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
    // The gate goes along with the member's address because the receive path reads the same rate.
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseBaudRate, ulValue, m_ulBaudRate);
}

uint32_t CCAN_FD::CheckJ1962Pins(uint32_t ulPins)
{
    // More than a check: the flag handed over is one that IsPinGuarded reads, so an accepted pin
    // word can end the pin guard.
    return MarkPinsSet(CheckCANFDJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

uint32_t CCAN_FD::CheckJ1939Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANFDJ1939Pins(ulPins), &m_bJ1939PinsSet);
}

// ---- Message checks ---------------------------------------------------------------------

bool CCAN_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    // Tested first because the check and the trace both take the message by reference.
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
    // The cast is unchecked, so this callback may only be registered for a CCAN_FD object.
    static_cast<CCAN_FD*>(pChannel)->ReceiveFrame(pMsg);
}

bool CCAN_FD::TakesFramesLocked() const
{
    // Only the data-phase rate counts here; missing pins do not make this test refuse a frame.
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
    // The base leaves the text empty for a code that is no CAN channel, and it must stay empty
    // then.
    if (pszProtocol[0] != '\0') {
        std::snprintf(pszProtocol, nSize, "%s", "DWCAN_FD");
    }
}
