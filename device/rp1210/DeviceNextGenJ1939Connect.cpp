// The physical connections of the RP1210 device: a channel that waits for
// its pins gets its server when the application sets them. J1962_PINS puts a
// pin-switched channel on its J1962 pins as the J2534 device does. J1939_PINS puts
// a CAN, ISO 15765, J1939, CAN FD, ISO 15765 FD or J1708 channel on a pin
// pair of the adapter's J1939 connector: the pair and the protocol choose
// the server instance, which is opened and initialised, or shared when
// another channel already opened it. The multi-purpose channel gets the
// multi-purpose server, shared the same way. J1708_PINS puts the J1708
// channel on the J1708 pins.
#include <cstring>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceInfoRows.h"
#include "device/DeviceLogValues.h"
#include "device/PinConnection.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"

namespace {

const char* const kMultiPurpose = "vMakeMultiPurposeConnection()";
// Adapters of this brand id get no controller lines.
const char* const kQuietBrand = "QUENBY";
constexpr uint32_t kMultiPurposeProtocol = 0x11000;
constexpr uint8_t kHostModeOn = 1;

// The device-wide values that the server of a pin-switched serial line
// starts from, as the connect of its numbered line sets them.
EPreparation PinServerPreparation(uint8_t ucServerType)
{
    switch (ucServerType) {
    case SERVER_TYPE_ISO9141:
    case SERVER_TYPE_ISO14230:
        return EPreparation::KLine;
    case SERVER_TYPE_DIAG_H:
        return EPreparation::DiagH;
    case SERVER_TYPE_UEB:
        return EPreparation::J2818;
    default:
        return EPreparation::None;
    }
}

// The IO_Control that a J1939-connector server gets after its Initialize:
// 0A on the CAN and J1939 servers, 12 on the ISO 15765 servers; none on J1708.
uint8_t J1939PinsHostModeSub(uint8_t ucServerType)
{
    switch (ucServerType) {
    case SERVER_TYPE_CAN:
    case SERVER_TYPE_CAN_FD:
    case SERVER_TYPE_J1939:
        return 0x0A;
    case SERVER_TYPE_ISO15765:
    case SERVER_TYPE_ISO15765_FD:
        return 0x12;
    default:
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Server instances

SPROTOCOL_CONNECTION CDeviceNextGen::ChannelEntry(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return m_stChannels[ulConnectionIndex];
}

XRB_RESULT CDeviceNextGen::OpenPinServer(const char* pszFunction, uint8_t ucType, uint8_t ucInstance,
                                         const uint8_t* pInit, uint16_t usInitLength, uint8_t ucHostModeSub,
                                         uint8_t* pucServerId, uint32_t* pulDetectedRate)
{
    uint32_t ulDetected = 0;
    uint32_t& ulRate = pulDetectedRate != nullptr ? *pulDetectedRate : ulDetected;
    ulRate = 0;
    uint8_t ucServerId = 0;
    bool bOpened = false;
    XRB_RESULT eResult = OpenOrShareServer(*this, m_pXrbDriver.get(), pszFunction, ucType, ucInstance,
                                           m_ucServerId[ucType][ucInstance], &ucServerId, &bOpened);
    if (eResult != XRB_RESULT::OK || !bOpened) {
        // Another channel opened the instance: it is shared as it stands.
        *pucServerId = ucServerId;
        return eResult;
    }
    m_bServerForced[ucType][ucInstance] = false;

    uint8_t aucReply[kReplySize] = {};
    uint16_t usReply = sizeof(aucReply);
    const SSERVER_OPS& ops = *FindServerOps(ucType);
    const char* pszStep = "Initialize";
    eResult =
        CallServerRequest(m_pXrbDriver.get(), ops.pfnInitialize, ucServerId, pInit, usInitLength, aucReply, &usReply);
    if (eResult == XRB_RESULT::OK && ucType == SERVER_TYPE_J1708) {
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_J1708_Initialize returned 0x%02X", 0u);
    }
    if (eResult == XRB_RESULT::OK && ReportsDetectedRate(ucType) && usReply == 4) {
        ulRate = XRB_GetBE32(aucReply);
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_%s_Initialize detected baud rate %lu", ops.pszName, UL(ulRate));
    }
    if (eResult == XRB_RESULT::OK && ucHostModeSub != 0) {
        const uint8_t aucMode[2] = {ucHostModeSub, kHostModeOn};
        usReply = sizeof(aucReply);
        pszStep = "IO_Control";
        eResult = CallServerRequest(m_pXrbDriver.get(), ops.pfnIoControl, ucServerId, aucMode, sizeof(aucMode),
                                    aucReply, &usReply);
    }
    if (eResult != XRB_RESULT::OK) {
        // Closed again: the next attempt opens the instance anew.
        CloseServerCell(ucType, ucInstance);
        vLog(pszFunction, TRACE_ERROR, "XRB_Server_%s_%s returned 0x%02X", ops.pszName, pszStep,
             U(XRB_ResultCode(eResult)));
        return eResult;
    }
    *pucServerId = ucServerId;
    return XRB_RESULT::OK;
}

uint32_t CDeviceNextGen::HoldAndConfigure(const char* pszFunction, uint32_t ulConnectionIndex, uint8_t ucType,
                                          uint8_t ucInstance, uint8_t ucServerId)
{
    vLog(pszFunction, TRACE_COMMENT, "ConnectProtocolPass");
    // The channel holds its server before its configuration, so that a
    // failed configuration gives the server back with the channel.
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
        state.ucServerId = ucServerId;
        state.ucServerType = ucType;
        state.ucServerChannel = ucInstance;
        ++m_ucServerUseCount[ucType][ucInstance];
    }
    const uint32_t ulConfig = ConfigProtocol(ulConnectionIndex);
    if (ulConfig == STATUS_NOERROR) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        m_stChannels[ulConnectionIndex].u1ServerId = ucServerId;
        m_stChannels[ulConnectionIndex].bPhysicallyConnected = 1;
    }
    return ulConfig;
}

// ---------------------------------------------------------------------------
// J1939-connector pins

uint32_t CDeviceNextGen::vMakePhysicalConnection(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return ConnectOnPins(EPinParameter::J1962, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1939(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return ConnectOnPins(EPinParameter::J1939, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1708(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return ConnectOnPins(EPinParameter::J1708, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::ConnectOnPins(EPinParameter eKind, uint32_t ulConnectionIndex, uint32_t ulParameter,
                                       uint32_t ulPins)
{
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = ChannelEntry(ulConnectionIndex);
    const uint32_t ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
    // This device puts its J1708 channel on J1939 pins 6 and 7 too.
    const SPINS_HELD device = {m_ulJ1962PinsInUse,
                               m_ulJ1939PinsInUse,
                               m_ulJ1708PinsInUse,
                               m_abPairInUse,
                               std::strcmp(m_szBrandId, kQuietBrand) != 0,
                               true};
    SPIN_CHOICE position;
    const uint32_t ulChosen = ChoosePinPosition(*this, {eKind, ulParameter, ulPins, entry, pRow}, device, position);
    if (ulChosen != STATUS_NOERROR) {
        return ulChosen;
    }
    const char* const pszFunction = PinConnectionFunction(eKind);

    SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    state.ulPinChannel = position.ulPinChannel;
    if (pRow->ucServerType == SERVER_TYPE_J1708) {
        m_settings.ulJ1708DataRate = state.ulDeferredBaudRate;
    }
    if (eKind == EPinParameter::J1962) {
        KeepSentPinRate(ulProtocolID, state);
        const EPreparation ePrepare = PinServerPreparation(pRow->ucServerType);
        ResetProtocolDefaults(ePrepare, m_settings);
        if (ePrepare == EPreparation::KLine) {
            m_settings.ulKLineDataRate = state.ulDeferredBaudRate;
        }
    }
    uint8_t aucInit[kInitDataMax];
    const uint16_t usInit = BuildInitializeData(*pRow, state.ulDeferredFlags, state.ulDeferredBaudRate,
                                                state.ulDeferredDataRate, 0, aucInit);
    uint8_t ucServerId = 0;
    uint32_t ulDetected = 0;
    // The servers put on the J1939 connector run in host mode; J1962 pins
    // make the other build's connection, which has no such step.
    const uint8_t ucHostModeSub = eKind == EPinParameter::J1939 ? J1939PinsHostModeSub(pRow->ucServerType) : 0;
    const XRB_RESULT eResult = OpenPinServer(pszFunction, pRow->ucServerType, position.ucServerChannel, aucInit, usInit,
                                             ucHostModeSub, &ucServerId, &ulDetected);
    if (eResult != XRB_RESULT::OK) {
        return ERR_FAILED;
    }
    {
        // The rates the adapter now runs the channel at: the one asked for,
        // or the one it detected.
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        state.ulBaudRate = state.ulDeferredBaudRate == kRp1210RateDetect ? ulDetected : state.ulDeferredBaudRate;
        state.ulDataPhaseRate = pRow->eLayout == EInitLayout::CanFlagsData ? state.ulDeferredDataRate : 0;
    }
    const uint32_t ulConfig =
        HoldAndConfigure(pszFunction, ulConnectionIndex, pRow->ucServerType, position.ucServerChannel, ucServerId);
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        SPROTOCOL_CONNECTION& held = m_stChannels[ulConnectionIndex];
        held.ulJ1939Pins = position.ulJ1939Pins;
        held.ulJ1962Pins = position.ulJ1962Pins;
        held.ulJ1708Pins = position.ulJ1708Pins;
        state.ucController = position.ucController;
    }
    RecountHeldPins();
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Multi-purpose server

uint32_t CDeviceNextGen::vMakeMultiPurposeConnection(uint32_t ulConnectionIndex, uint32_t ulValue)
{
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = ChannelEntry(ulConnectionIndex);
    if (RefuseConnectedChannel(*this, kMultiPurpose, entry)) {
        return ERR_FAILED;
    }
    if (static_cast<uint32_t>(entry.enProtocolID) != kMultiPurposeProtocol) {
        return ERR_FAILED;
    }
    m_aChannelState[ulConnectionIndex].ulPinChannel = 0;
    // The one instance is shared: a second channel takes the open one
    // instead of opening (and losing track of) another.
    const uint8_t ucMode = static_cast<uint8_t>(ulValue & 0xFFu);
    uint8_t ucServerId = 0;
    const XRB_RESULT eResult =
        OpenPinServer(kMultiPurpose, SERVER_TYPE_MULTIPURPOSE, 0, &ucMode, 1, 0, &ucServerId, nullptr);
    if (eResult != XRB_RESULT::OK) {
        return ERR_FAILED;
    }
    return HoldAndConfigure(kMultiPurpose, ulConnectionIndex, SERVER_TYPE_MULTIPURPOSE, 0, ucServerId);
}
