// The physical connections of the RP1210 device: a channel that waits for
// its pins gets its server when the application sets them. J1939_PINS puts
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
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"

namespace {

const char* const kJ1939Pins = "vMakePhysicalConnectionJ1939()";
const char* const kJ1708Pins = "vMakePhysicalConnectionJ1708()";
const char* const kMultiPurpose = "vMakeMultiPurposeConnection()";
const char* const kJ1962Pins = "vMakePhysicalConnection()";
// Adapters of this brand id get no controller lines.
const char* const kQuietBrand = "QUENBY";
constexpr uint32_t kJ1962PinsParameter = 0x8001;
constexpr uint32_t kJ1939PinsParameter = 0x803D;
constexpr uint32_t kJ1708PinsParameter = 0x803E;
constexpr uint32_t kJ1708Protocol = 0x800D;
constexpr uint32_t kMultiPurposeProtocol = 0x11000;
constexpr uint8_t kHostModeOn = 1;

// Where a pin pair puts a channel: the server instance and the pins the
// channel holds with it.
struct SPIN_POSITION {
    uint8_t ucInstance = 0;
    uint32_t ulJ1962Pins = 0;
    uint32_t ulJ1939Pins = 0;
    uint32_t ulJ1708Pins = 0;
    uint8_t ucController = CONTROLLER_NONE;
};

// The J1708 pins (1 and 2) of the J1708 channel: instance 0, holding pins
// 6 and 7 of the J1939 connector too.
bool FindJ1708Position(uint32_t ulProtocolID, uint32_t ulMask, SPIN_POSITION& position)
{
    if (ulProtocolID != kJ1708Protocol || ulMask != kJ1708Mask) {
        return false;
    }
    position.ucInstance = 0;
    position.ulJ1939Pins = kJ1939Channel3Mask;
    position.ulJ1708Pins = ulMask;
    return true;
}

// The position of the pins on the connector for the channel's protocol:
// the CAN-bus channels whose J1939-connector pins they are (pins 3/4, 8/9,
// 6/7 are channels 1, 2, 3 of the CAN bus; 3/4 and 6/7 channels 1 and 2 of
// the CAN FD bus), and J1708 on pins 6/7 as instance 0.
bool FindJ1939Position(const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulMask, SPIN_POSITION& position)
{
    if (ulProtocolID == kJ1708Protocol) {
        const SCHANNEL_MARKS* pMarks = CanChannelMarks(ECanBus::Can, 3);
        if (pMarks == nullptr || ulMask != pMarks->ulJ1939Mask) {
            return false;
        }
        position.ucInstance = 0;
        position.ulJ1962Pins = pMarks->ulJ1962Mask;
        position.ulJ1939Pins = ulMask;
        position.ulJ1708Pins = J1708PinsOfJ1939Pins(ulMask);
        return true;
    }
    if (row.eBus != ECanBus::Can && row.eBus != ECanBus::CanFd) {
        return false;
    }
    const uint32_t ulChannel = FindCanChannelByPins(row.eBus, true, ulMask);
    const SCHANNEL_MARKS* pMarks = CanChannelMarks(row.eBus, ulChannel);
    if (pMarks == nullptr) {
        return false;
    }
    position.ucInstance = static_cast<uint8_t>(ulChannel);
    position.ulJ1962Pins = pMarks->ulJ1962Mask;
    position.ulJ1939Pins = ulMask;
    position.ulJ1708Pins = J1708PinsOfJ1939Pins(ulMask);
    position.ucController = pMarks->ucController;
    return true;
}

// The J1962 pins of a serial line that is on no CAN bus: the server
// instance of the pins, which the channel holds (the echo-byte server has
// one instance).
bool FindJ1962Position(const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulMask, SPIN_POSITION& position)
{
    uint8_t ucChannel = 0;
    if (row.eBus != ECanBus::None || !FindJ1962PinChannel(ulProtocolID, ulMask, &ucChannel)) {
        return false;
    }
    position.ucInstance = ucChannel;
    position.ulJ1962Pins = ulMask;
    return true;
}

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
    const uint8_t ucOpen = m_ucServerId[ucType][ucInstance];
    if (ucOpen != 0) {
        // Another channel opened the instance: it is shared as it stands.
        *pucServerId = ucOpen;
        return XRB_RESULT::OK;
    }
    const uint8_t aucOpen[3] = {ucType, ucInstance, 1};
    uint8_t aucReply[kReplySize] = {};
    uint16_t usReply = sizeof(aucReply);
    XRB_RESULT eResult = m_pXrbDriver ? m_pXrbDriver->XRB_Server_Open(aucOpen, sizeof(aucOpen), aucReply, &usReply)
                                      : XRB_RESULT::ERR_NOT_OPEN;
    if (eResult == XRB_RESULT::OK && (usReply < 1 || aucReply[0] == 0)) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult != XRB_RESULT::OK) {
        vLog(pszFunction, TRACE_ERROR, "XRB_Server_Open returned 0x%02X", U(XRB_ResultCode(eResult)));
        return eResult;
    }
    const uint8_t ucServerId = aucReply[0];
    m_ucServerId[ucType][ucInstance] = ucServerId;
    m_bServerForced[ucType][ucInstance] = false;
    vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);

    const SSERVER_OPS& ops = *FindServerOps(ucType);
    usReply = sizeof(aucReply);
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
    if (ulConnectionIndex != 0 && ulConnectionIndex < kChannels) {
        const SPROTOCOL_ROW* pRow =
            FindRp1210ProtocolRow(static_cast<uint32_t>(ChannelEntry(ulConnectionIndex).enProtocolID));
        if (pRow != nullptr && pRow->eBus != ECanBus::None) {
            // The CAN family takes its pins on the J1939 connector.
            vLog(kJ1962Pins, TRACE_ERROR, "J1962_PINS not served");
            return ERR_NOT_SUPPORTED;
        }
    }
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
    const bool bJ1708Pins = eKind == EPinParameter::J1708;
    const bool bJ1962Pins = eKind == EPinParameter::J1962;
    const char* const pszFunction = bJ1962Pins ? kJ1962Pins : bJ1708Pins ? kJ1708Pins : kJ1939Pins;
    const char* const pszPins = bJ1962Pins ? "J1962" : bJ1708Pins ? "J1708" : "J1939";
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = ChannelEntry(ulConnectionIndex);
    const uint32_t ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    if (RefuseConnectedChannel(*this, pszFunction, entry)) {
        return ERR_FAILED;
    }
    uint32_t ulFirst = 0;
    uint32_t ulSecond = 0;
    uint32_t ulMask = 0;
    if (!ParsePinPair(ulPins, &ulFirst, &ulSecond, &ulMask)) {
        SetLastErrorText("%s_PINS invalid: 0x%04lX", pszPins, UL(ulPins));
        vLog(pszFunction, TRACE_ERROR, "%s_PINS invalid: 0x%04lX", pszPins, UL(ulPins));
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (ulParameter != (bJ1962Pins ? kJ1962PinsParameter : bJ1708Pins ? kJ1708PinsParameter : kJ1939PinsParameter)) {
        return ERR_FAILED;
    }
    const uint32_t ulInUse = bJ1962Pins ? m_ulJ1962PinsInUse : bJ1708Pins ? m_ulJ1708PinsInUse : m_ulJ1939PinsInUse;
    if ((ulInUse & ulMask) != 0) {
        SetLastErrorText("%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        vLog(pszFunction, TRACE_ERROR, "%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        return ERR_INVALID_IOCTL_VALUE;
    }
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
    SPIN_POSITION position;
    const bool bFound = pRow != nullptr && (bJ1962Pins   ? FindJ1962Position(*pRow, ulProtocolID, ulMask, position)
                                            : bJ1708Pins ? FindJ1708Position(ulProtocolID, ulMask, position)
                                                         : FindJ1939Position(*pRow, ulProtocolID, ulMask, position));
    if (!bFound) {
        SetLastErrorText("Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulFirst), UL(ulSecond));
        vLog(pszFunction, TRACE_ERROR, "Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulFirst), UL(ulSecond));
        return ERR_INVALID_IOCTL_VALUE;
    }
    const char* pszPair = ControllerInUseLine(position.ucController);
    if (pszPair != nullptr && m_abPairInUse[position.ucController] && std::strcmp(m_szBrandId, kQuietBrand) != 0) {
        vLog(pszFunction, TRACE_COMMENT, "%s", pszPair);
    }

    SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    state.ulPinChannel = position.ucInstance;
    if (pRow->ucServerType == SERVER_TYPE_J1708) {
        m_settings.ulJ1708DataRate = state.ulDeferredBaudRate;
    }
    if (bJ1962Pins) {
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
    const XRB_RESULT eResult = OpenPinServer(pszFunction, pRow->ucServerType, position.ucInstance, aucInit, usInit,
                                             J1939PinsHostModeSub(pRow->ucServerType), &ucServerId, &ulDetected);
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
        HoldAndConfigure(pszFunction, ulConnectionIndex, pRow->ucServerType, position.ucInstance, ucServerId);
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
