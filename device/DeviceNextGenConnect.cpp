// Protocol connections on the adapter: the connection table, the firmware
// server instances that connections share, the physical connections of the
// pin-switched and multi-purpose protocols, the disconnect, the configuration
// records of a new connection and the logger mailboxes of the data-logging
// switch.
#include "device/DeviceNextGen.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/PinConnection.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"

namespace {

// These labels go to vLog as the function name. The shared steps take one as a parameter, so a
// line logged deep inside RunServerStep still carries the name of the entry point that led there.
const char* const kConnect = "vConnectProtocol()";
const char* const kDisconnect = "vDisconnectProtocol()";
const char* const kConfig = "ConfigProtocol()";
const char* const kGetChannel = "GetChannelID()";
const char* const kMultiPurpose = "vMakeMultiPurposeConnection()";
const char* const kConnectFailText = "Device error in connecting to a protocol.";
const char* const kDisconnectFailText = "Device error in disconnecting from a protocol.";
// Adapters of this brand id get no controller lines at connect.
const char* const kQuietBrand = "QUENBY";

// Protocol ids with rules of their own here.
enum : uint32_t {
    PROTOCOL_ETHERNET = 0x8013,
    PROTOCOL_ISO15765_SW = 0x9380,
    PROTOCOL_MULTIPURPOSE = 0x11000,
};

// First byte of a two-byte IoControl request; the second byte is the setting. StartLogger sends
// kMixedFormatLogging, and SwitchLoggerMailboxes later sends the connection's own ucMixedFormat.
constexpr uint8_t kMixedFormatSub = 0x0A;
constexpr uint8_t kMixedFormatLogging = 2;

// The reply bytes are dropped and only the result counts. A missing driver gives ERR_NOT_OPEN, so
// callers can pass the raw pointer without testing it first.
XRB_RESULT CloseInstance(XRB_Driver* pDriver, uint8_t ucServerId)
{
    if (pDriver == nullptr) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    uint8_t aucReply[16];
    uint16_t usLength = sizeof(aucReply);
    return pDriver->XRB_Server_Close(&ucServerId, 1, aucReply, &usLength);
}

// Indexed by logger kind, like kLoggerErrors below, so the order of both tables has to follow the
// LOGGER_ constants.
const char* const kLoggerNames[CDeviceNextGen::LOGGER_KINDS] = {"m_ulRxMailBox11bitLogger", "m_ulRxMailBox29bitLogger",
                                                                "m_ulRxMailBoxJ1708Logger"};
const char* const kLoggerErrors[CDeviceNextGen::LOGGER_KINDS] = {
    "RxMailBox11bitLoggerError", "RxMailBox29bitLoggerError", "RxMailBoxJ1708LoggerError"};

}  // namespace

// What a server step found: the instance, and a rate the adapter detected.
struct SSERVER_STEP {
    // Zero stands for no instance: a network step that leaves it at zero makes vConnectProtocol
    // skip HoldServer.
    uint8_t ucServerId = 0;
    bool bRateFound = false;
    uint32_t ulRate = 0;
};

// ---------------------------------------------------------------------------
// Server instances

XRB_RESULT CDeviceNextGen::OpenServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel, uint8_t* pucServerId)
{
    // The slot for this type and channel goes along with the request. Unlike RunServerStep, this
    // path never joins an instance that is already open.
    const XRB_RESULT eResult = OpenServerInstance(*this, m_pXrbDriver.get(), pszFunction, ucType, ucChannel,
                                                  m_aucServerIds[ucType][ucChannel], pucServerId);
    if (eResult == XRB_RESULT::OK) {
        m_ucLastServerId = *pucServerId;
    }
    return eResult;
}

// Second half of opening: sends the protocol's initialize request to an instance that was just
// opened, and undoes the open when the request fails. On success the step carries the instance id
// and, for types that report one, the detected rate.
XRB_RESULT CDeviceNextGen::InitializeServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel,
                                            uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                            SSERVER_STEP& step)
{
    // Dereferenced without a test, so ucType must be a type that has an entry in the operations
    // table.
    const SSERVER_OPS& ops = *FindServerOps(ucType);
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult =
        CallServerRequest(m_pXrbDriver.get(), ops.pfnInitialize, ucServerId, pData, usLength, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        // The failed instance is closed and its slot zeroed together, so the slot does not go on
        // naming an instance that no longer exists. No use count has been raised yet, since
        // HoldServer runs only after success.
        CloseInstance(m_pXrbDriver.get(), ucServerId);
        m_aucServerIds[ucType][ucChannel] = 0;
        vLog(pszFunction, TRACE_ERROR, "XRB_Server_%s_Initialize returned 0x%02X", ops.pszName, U(eResult));
        return eResult;
    }
    step.ucServerId = ucServerId;
    // Only a reply of exactly four bytes is read as a rate, high byte first: 00 07 A1 20 gives
    // 500000. With another length bRateFound stays false and the connection goes on without a
    // detected rate.
    if (ReportsDetectedRate(ucType) && usReply == 4) {
        step.bRateFound = true;
        step.ulRate = XRB_GetBE32(aucReply);
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_%s_Initialize detected baud rate %lu", ops.pszName,
             UL(step.ulRate));
    }
    if (LogsInitializePass(ucType)) {
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_%s_Initialize returned 0x%02X", ops.pszName, 0u);
    }
    return XRB_RESULT::OK;
}

// Joins the instance already open for this type and channel, or opens and initializes a new one.
// It does not raise the use count; the caller does that through HoldServer once the step has
// succeeded.
XRB_RESULT CDeviceNextGen::RunServerStep(const char* pszFunction, const SPROTOCOL_ROW& row, uint8_t ucChannel,
                                         const uint8_t* pData, uint16_t usLength, bool bShareRate, SSERVER_STEP& step)
{
    const uint8_t ucType = row.ucServerType;
    // For these two preparations the defaults are reset before the open, and so also when an
    // instance is merely shared. The other preparations wait until a new instance has really been
    // opened.
    const bool bPrepareFirst = row.ePrepare == EPreparation::J1850Pwm || row.ePrepare == EPreparation::KLine;
    if (bPrepareFirst) {
        ApplyPreparation(row);
    }
    uint8_t ucServerId = 0;
    bool bOpened = false;
    const XRB_RESULT eResult = OpenOrShareServer(*this, m_pXrbDriver.get(), pszFunction, ucType, ucChannel,
                                                 m_aucServerIds[ucType][ucChannel], &ucServerId, &bOpened);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    m_ucLastServerId = ucServerId;
    // A shared instance was initialized by the connection that opened it, so pData is not sent
    // again and no rate is detected here.
    if (!bOpened) {
        step.ucServerId = ucServerId;
        // With bShareRate false the loop does not run at all. Otherwise the first connection on
        // the same instance with a known rate supplies it: if connection 2 holds the instance at
        // 500000, the new one takes 500000 as well.
        for (uint32_t i = 0; bShareRate && i < kConnections; ++i) {
            // The id test also keeps out stale rates: a release zeroes ucServerId but leaves
            // ulBaudRate standing until the entry is reused.
            if (m_aConnState[i].ucServerId == ucServerId && m_aConnState[i].ulBaudRate != 0) {
                step.bRateFound = true;
                step.ulRate = m_aConnState[i].ulBaudRate;
                break;
            }
        }
        return XRB_RESULT::OK;
    }
    // Reached only for a new instance, so joining a shared one leaves the device-wide settings
    // alone while other connections depend on them.
    if (!bPrepareFirst) {
        ApplyPreparation(row);
    }
    return InitializeServer(pszFunction, ucType, ucChannel, ucServerId, pData, usLength, step);
}

void CDeviceNextGen::ApplyPreparation(const SPROTOCOL_ROW& row)
{
    ResetProtocolDefaults(row.ePrepare, m_settings);
}

// Ties an instance to a connection. This has to come before ConfigProtocol, because StartLogger
// reads the server id and type from here and a failed configuration releases through them.
void CDeviceNextGen::HoldServer(uint32_t ulConnectionIndex, uint8_t ucType, uint8_t ucChannel, uint8_t ucServerId)
{
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ucServerId = ucServerId;
    state.ucServerType = ucType;
    state.ucServerChannel = ucChannel;
    // A multi-purpose instance belongs to a single connection, so it is not counted; ReleaseServer
    // makes the same exception and closes it regardless of the count.
    if (ucType != SERVER_TYPE_MULTIPURPOSE) {
        ++m_aucServerUseCounts[ucType][ucChannel];
    }
}

// Copies the server id from the connection state into the table, which is where GetChannelID
// searches. Callers do this last, after ConfigProtocol has succeeded, so a connection cannot be
// found by its server id before it is configured.
void CDeviceNextGen::PublishConnection(uint32_t ulConnectionIndex)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    SPROTOCOL_CONNECTION& entry = m_stConnections[ulConnectionIndex];
    entry.u1ServerId = m_aConnState[ulConnectionIndex].ucServerId;
    entry.bPhysicallyConnected = entry.u1ServerId != 0 ? 1 : 0;
}

// The totals are rebuilt from the whole table instead of being adjusted, so calling this twice, or
// after a release that held nothing, cannot unbalance them. Pins and ucController must already
// hold their new values.
void CDeviceNextGen::RecountHeldResources()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    const SHELD_RESOURCES held = CountHeldResources(m_stConnections, m_aConnState, kConnections);
    m_ulJ1962PinsInUse = held.ulJ1962Pins;
    m_ulJ1939PinsInUse = held.ulJ1939Pins;
    m_ulJ1708PinsInUse = held.ulJ1708Pins;
    std::copy(std::begin(held.abControllers), std::end(held.abControllers), std::begin(m_abControllerInUse));
}

// Passes a copy of the totals as they stand before this connect, so the new protocol's own pins
// are not among them.
void CDeviceNextGen::LogPinsAtConnect(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    SHELD_RESOURCES held;
    held.ulJ1962Pins = m_ulJ1962PinsInUse;
    held.ulJ1939Pins = m_ulJ1939PinsInUse;
    held.ulJ1708Pins = m_ulJ1708PinsInUse;
    std::copy(std::begin(m_abControllerInUse), std::end(m_abControllerInUse), std::begin(held.abControllers));
    LogHeldAtConnect(*this, kConnect, row, ulProtocolID, held, std::strcmp(m_szBrandId, kQuietBrand) != 0);
}

// ---------------------------------------------------------------------------
// Connect

uint32_t CDeviceNextGen::vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                          uint32_t ulConnector, uint32_t ulNumOfResources, uint32_t* pulResourceList,
                                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel,
                                          uint32_t* pulConnectionIndex, void* pvDescriptor)
{
    // The connection is built in a fixed order: choose a free entry, run the protocol's server or
    // network step, fill the entry, hold the instance, configure, publish. The index is written
    // before configuration, so the returned status, not the index, tells whether the connect
    // succeeded.
    if (pulConnectionIndex == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SPROTOCOL_ROW* pRow = FindProtocolRow(ulProtocolID);
    // Done before the support test, so a protocol that has a row but is not built still gets its
    // pin lines logged.
    if (pRow != nullptr) {
        LogPinsAtConnect(*pRow, ulProtocolID);
    }
    if (pRow == nullptr || pRow->eConnect == EConnectKind::NotBuilt) {
        vLog(kConnect, TRACE_COMMENT, "Protocol 0x%04X not supported", U(ulProtocolID));
        return ERR_NOT_SUPPORTED;
    }
    // The entry is chosen before anything is opened: a full table opens nothing.
    uint32_t ulIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        // The scan starts at 1 because index 0 is never handed out; ulIndex at 0 therefore means
        // nothing found. With entries 1 and 2 taken and 3 free, the loop sets 3 and then stops on
        // its own condition.
        for (uint32_t i = 1; i < kConnections && ulIndex == 0; ++i) {
            ulIndex = m_stConnections[i].enProtocolID == 0 ? i : 0;
        }
    }
    if (ulIndex == 0) {
        vLog(kConnect, TRACE_ERROR, "No free connection");
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return ERR_EXCEEDED_LIMIT;
    }

    const uint8_t ucChannel = ProtocolRowChannel(*pRow, ulProtocolID);
    SSERVER_STEP step;
    XRB_RESULT eResult = XRB_RESULT::OK;
    if (pRow->eConnect == EConnectKind::Server) {
        // The data rate is the third resource, read only when the count says that it exists and
        // the list is not null; otherwise it is 0.
        const uint32_t ulDataRate = ulNumOfResources >= 3 && pulResourceList != nullptr ? pulResourceList[2] : 0;
        uint8_t aucData[kInitDataMax];
        const uint16_t usLength =
            BuildInitializeData(*pRow, ulFlags, ulBaudRate, ulDataRate,
                                EthernetPinChoice(ulConnector, ulNumOfResources, pulResourceList), aucData);
        eResult = RunServerStep(kConnect, *pRow, ucChannel, aucData, usLength, pRow->bSharesRate, step);
    } else if (pRow->eConnect == EConnectKind::Network) {
        // The IP and TCP steps work on the adapter's network interface: its link must be up.
        const uint32_t ulLink = pRow->ucServerType == 0 ? NetworkLinkCheck(kConnect) : STATUS_NOERROR;
        if (ulLink != STATUS_NOERROR) {
            return ulLink;
        }
        eResult = NetworkConnectStep(ulIndex, ulProtocolID, pvDescriptor, &step.ucServerId);
    } else {
        // Pin-switched and recorded protocols open nothing now. Only their defaults are reset,
        // eResult stays OK and step.ucServerId stays 0.
        ApplyPreparation(*pRow);
    }
    vLog(kConnect, TRACE_COMMENT, " returned 0x%02X", U(eResult));
    // The entry has not been touched at this point, so a failed step leaves it free and there is
    // nothing to undo in the table.
    if (eResult != XRB_RESULT::OK) {
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return XrbResultToStatus(eResult);
    }

    // The state may still hold values of an earlier connection on this index. It is reset as a
    // whole except for the J1939 times, which are carried across the reset.
    SCONNECTION_STATE& state = m_aConnState[ulIndex];
    uint32_t aulTimes[DEVICE_J1939_TIMES];
    std::memcpy(aulTimes, state.aulJ1939Times, sizeof(aulTimes));
    state = SCONNECTION_STATE();
    std::memcpy(state.aulJ1939Times, aulTimes, sizeof(aulTimes));
    // Bit 16 alone is kept: flags of 0x00010000 store 1, flags of 0x0000FFFF store 0.
    state.bConnectFlag16 = static_cast<uint8_t>((ulFlags >> 16) & 1u);
    // Nothing is pending on a new connection, so both events start out set and a wait on them does
    // not block.
    m_aConnEvents[ulIndex].evTxDone.Set();
    m_aConnEvents[ulIndex].evIoctlDone.Set();
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        // The protocol id, callback and channel change under one lock, so a reader that holds
        // m_connectionLock cannot see the entry taken while its callback is still the old one.
        m_stConnections[ulIndex] = SPROTOCOL_CONNECTION();
        m_stConnections[ulIndex].enProtocolID = static_cast<int32_t>(ulProtocolID);
        m_pfnRxCallback[ulIndex] = pfnRxCallback;
        m_pRxChannel[ulIndex] = pChannel;
        m_aulLastReceiveTime[ulIndex] = 0;  // a new connection has received nothing yet
    }
    *pulConnectionIndex = ulIndex;
    vLog(kConnect, TRACE_COMMENT, "ConnectProtocolPass");

    // A pin-switched protocol stops here with an entry but no instance. The flags and rate are put
    // aside because MakePinConnection needs them for the initialize data once the pins are known.
    if (pRow->eConnect == EConnectKind::PinSwitched) {
        state.ulDeferredFlags = ulFlags;
        state.ulDeferredBaudRate = ulBaudRate;
        SetJ1939TimesAtConnect(ulProtocolID, state);
        return STATUS_NOERROR;
    }
    // A network step that opened no instance must not raise a use count, or the count would stand
    // for something that cannot be closed.
    if (pRow->eConnect == EConnectKind::Server || step.ucServerId != 0) {
        HoldServer(ulIndex, pRow->ucServerType, ucChannel, step.ucServerId);
    }
    // On failure the logger configuration has already released what the connection held, so the
    // status is simply passed on.
    const uint32_t ulConfig = ConfigProtocol(ulIndex);
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    PublishConnection(ulIndex);
    // The stored rate is what RunServerStep later hands to connections that share this instance.
    if (pRow->bKeepsRate && step.bRateFound) {
        state.ulBaudRate = step.ulRate;
    }
    SetJ1939TimesAtConnect(ulProtocolID, state);
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Physical connections

uint32_t CDeviceNextGen::MakePinConnection(EPinParameter eKind, uint32_t ulConnectionIndex, uint32_t ulParameter,
                                           uint32_t ulPins)
{
    // Completes a pin-switched connection in the order of vConnectProtocol: choose the position,
    // run the server step with the deferred values, hold, configure, record the pins, publish. The
    // three public entry points differ only in the pin parameter they pass.
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = Connection(ulConnectionIndex);
    const uint32_t ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    // The initializers are positional and have to follow the field order of SPINS_HELD.
    const SPINS_HELD device = {m_ulJ1962PinsInUse,
                               m_ulJ1939PinsInUse,
                               m_ulJ1708PinsInUse,
                               m_abControllerInUse,
                               std::strcmp(m_szBrandId, kQuietBrand) != 0,
                               false};
    SPIN_CHOICE choice;
    // A refused position returns before the connection state is changed, so the caller can try
    // again with other pins.
    const uint32_t ulChosen =
        ChoosePinPosition(*this, {eKind, ulParameter, ulPins, entry, FindProtocolRow(ulProtocolID)}, device, choice);
    if (ulChosen != STATUS_NOERROR) {
        return ulChosen;
    }
    const char* const pszFunction = PinConnectionFunction(eKind);

    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ulPinChannel = choice.ulPinChannel;
    const SPROTOCOL_ROW& row = *FindProtocolRow(ulProtocolID);
    KeepSentPinRate(ulProtocolID, state);
    // The Ethernet server set up through pins carries no flag byte.
    const uint32_t ulFlags = row.eLayout == EInitLayout::Ethernet ? 0 : state.ulDeferredFlags;
    uint8_t aucData[kInitDataMax];
    const uint16_t usLength =
        BuildInitializeData(row, ulFlags, state.ulDeferredBaudRate, state.ulDeferredDataRate, 0, aucData);
    SSERVER_STEP step;
    // Rate sharing is off here, and a rate that the server step detects is not stored either.
    const XRB_RESULT eResult = RunServerStep(pszFunction, row, choice.ucServerChannel, aucData, usLength, false, step);
    if (eResult != XRB_RESULT::OK) {
        return XrbResultToStatus(eResult);
    }
    vLog(pszFunction, TRACE_COMMENT, "ConnectProtocolPass");
    HoldServer(ulConnectionIndex, row.ucServerType, choice.ucServerChannel, step.ucServerId);
    // Runs before the chosen pins are recorded because ConfigProtocol may write fixed marks into
    // the same fields. The pins and controller set below then have the last word.
    const uint32_t ulConfig = ConfigProtocol(ulConnectionIndex);
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        SPROTOCOL_CONNECTION& held = m_stConnections[ulConnectionIndex];
        held.ulJ1962Pins = choice.ulJ1962Pins;
        held.ulJ1939Pins = choice.ulJ1939Pins;
        held.ulJ1708Pins = choice.ulJ1708Pins;
    }
    // Has to be set before the recount, which takes controllers from the connection states and
    // pins from the table.
    state.ucController = choice.ucController;
    RecountHeldResources();
    PublishConnection(ulConnectionIndex);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::vMakePhysicalConnection(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return MakePinConnection(EPinParameter::J1962, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1939(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return MakePinConnection(EPinParameter::J1939, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1708(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return MakePinConnection(EPinParameter::J1708, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakeMultiPurposeConnection(uint32_t ulConnectionIndex, uint32_t ulValue)
{
    // Opens and initializes the instance directly instead of going through RunServerStep, which
    // could join an existing one. Entries that are already connected or belong to another protocol
    // are refused before anything is opened.
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = Connection(ulConnectionIndex);
    if (RefuseConnectedChannel(*this, kMultiPurpose, entry)) {
        return ERR_FAILED;
    }
    if (static_cast<uint32_t>(entry.enProtocolID) != PROTOCOL_MULTIPURPOSE) {
        return ERR_FAILED;
    }
    m_aConnState[ulConnectionIndex].ulPinChannel = 0;
    // Each multi-purpose connection has an instance of its own.
    uint8_t ucServerId = 0;
    const XRB_RESULT eOpen = OpenServer(kMultiPurpose, SERVER_TYPE_MULTIPURPOSE, 0, &ucServerId);
    if (eOpen != XRB_RESULT::OK) {
        return XrbResultToStatus(eOpen);
    }
    // Only the low byte reaches the adapter: 0x1234 sends 0x34.
    const uint8_t ucData = static_cast<uint8_t>(ulValue & 0xFFu);
    SSERVER_STEP step;
    const XRB_RESULT eInit = InitializeServer(kMultiPurpose, SERVER_TYPE_MULTIPURPOSE, 0, ucServerId, &ucData, 1, step);
    if (eInit != XRB_RESULT::OK) {
        return XrbResultToStatus(eInit);
    }
    vLog(kMultiPurpose, TRACE_COMMENT, "ConnectProtocolPass");
    HoldServer(ulConnectionIndex, SERVER_TYPE_MULTIPURPOSE, 0, ucServerId);
    const uint32_t ulConfig = ConfigProtocol(ulConnectionIndex);
    if (ulConfig == STATUS_NOERROR) {
        PublishConnection(ulConnectionIndex);
    }
    return ulConfig;
}

// ---------------------------------------------------------------------------
// Disconnect

uint32_t CDeviceNextGen::vDisconnectProtocol(uint32_t ulConnectionIndex)
{
    // True gives the table entry back. ConfigureLoggers can pass false instead, to drop only the
    // physical connection.
    return ReleaseConnection(ulConnectionIndex, true);
}

// Stops the loggers while the instance is still open, then closes the instance if this was its
// last user. The server fields of the state are left in place; ReleaseConnection clears them
// afterwards.
XRB_RESULT CDeviceNextGen::ReleaseServer(uint32_t ulConnectionIndex)
{
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const uint8_t ucType = state.ucServerType;
    const uint8_t ucChannel = state.ucServerChannel;
    const uint8_t ucServerId = state.ucServerId;
    const SSERVER_OPS* pOps = FindServerOps(ucType);
    XRB_RESULT eLast = XRB_RESULT::OK;
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        // Only values from 0 up are mailbox ids; the negative ones mark a logger that is not open,
        // so there is nothing to stop.
        if (lMailbox >= 0) {
            eLast = StopLogger(ulConnectionIndex, static_cast<uint8_t>(lMailbox));
        }
        lMailbox = -1;
    }
    uint8_t& ucUses = m_aucServerUseCounts[ucType][ucChannel];
    const bool bMultiPurpose = ucType == SERVER_TYPE_MULTIPURPOSE;
    // With two connections on one instance the count is 2: the first release skips this block and
    // leaves 1, and the second uninitializes and closes the instance, then clears the slot below.
    if (bMultiPurpose || ucUses <= 1) {
        uint8_t aucReply[kReplySize];
        uint16_t usReply = sizeof(aucReply);
        // Uninitialize has to come before the close, which ends the instance. Its failure is only
        // logged and the close is still tried; the close result becomes the result of the release.
        const XRB_RESULT eUninit = m_pXrbDriver && pOps != nullptr
                                       ? (m_pXrbDriver.get()->*pOps->pfnUninitialize)(ucServerId, aucReply, &usReply)
                                       : XRB_RESULT::ERR_NOT_OPEN;
        vLog(kDisconnect, eUninit == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR,
             "XRB_Server_%s_Uninitialize returned 0x%02X", pOps != nullptr ? pOps->pszName : "", U(eUninit));
        eLast = CloseInstance(m_pXrbDriver.get(), ucServerId);
    }
    if (bMultiPurpose) {
        // Several multi-purpose instances can be open while there is one slot for them, so it is
        // cleared only if it names the instance just released.
        if (m_aucServerIds[ucType][ucChannel] == ucServerId) {
            m_aucServerIds[ucType][ucChannel] = 0;
        }
    } else {
        // The count is a byte, so the test for 0 keeps it from wrapping to 255.
        ucUses = static_cast<uint8_t>(ucUses > 0 ? ucUses - 1 : 0);
        if (ucUses == 0) {
            m_aucServerIds[ucType][ucChannel] = 0;
        }
    }
    return eLast;
}

// Takes a connection down, by request or after a failed configuration. Once the index is valid,
// the table entry and state are cleared even if the adapter step fails, so an error does not leave
// the connection half held.
uint32_t CDeviceNextGen::ReleaseConnection(uint32_t ulConnectionIndex, bool bFreeEntry)
{
    const auto Fail = [this]() {
        vLog(kDisconnect, TRACE_ERROR, "DisconnectProtocolFail");
        SetLastErrorText("%s", kDisconnectFailText);
        return static_cast<uint32_t>(ERR_FAILED);
    };
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
        return Fail();
    }
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const uint32_t ulProtocolID = static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID);
    const SPROTOCOL_ROW* pRow = FindProtocolRow(ulProtocolID);
    // Set before the mailbox lock is awaited, so a thread still waiting for a transmit or an ioctl
    // on this connection is let go first.
    m_aConnEvents[ulConnectionIndex].evTxDone.Set();
    m_aConnEvents[ulConnectionIndex].evIoctlDone.Set();
    // The data-logging switch works on the same logger mailboxes.
    const bool bLocked = m_mailboxLock.Lock(kMailboxLockWaitMs);
    // The release carries on without the lock, and bLocked makes sure that only a lock really
    // obtained is given back at the end.
    if (!bLocked) {
        vLog(kDisconnect, TRACE_ERROR, "Failed Synchronization");
    }

    uint32_t ulResult = STATUS_NOERROR;
    if (pRow != nullptr && pRow->eConnect == EConnectKind::Network) {
        ulResult = NetworkDisconnectStep(ulConnectionIndex, ulProtocolID);
    } else if (state.ucServerId == 0) {
        // No instance is normal for a pin-switched protocol whose pins were never set, and also
        // for a recorded protocol. For the remaining kinds it means that the connection was not
        // valid.
        if (WaitsForPhysicalConnection(pRow)) {
            vLog(kDisconnect, TRACE_COMMENT, "bProtocol was not physically connected 0x%02X", U(ulProtocolID));
        } else if (pRow == nullptr || pRow->eConnect != EConnectKind::Recorded) {
            vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
            ulResult = ERR_FAILED;
        }
    } else {
        const XRB_RESULT eStep = ReleaseServer(ulConnectionIndex);
        if (eStep != XRB_RESULT::OK) {
            vLog(kDisconnect, TRACE_ERROR, "XRB_Server_Close returned 0x%02X", U(eStep));
            ulResult = XrbResultToStatus(eStep);
        } else {
            state.ids.Reset();
            vLog(kDisconnect, TRACE_COMMENT, "XRB_Server_Close returned 0x%02X", 0u);
        }
    }
    // The network path and the path without an instance do not pass through ReleaseServer, so the
    // logger marks are reset here for all of them.
    for (auto& alKind : m_alLoggerMailbox) {
        alKind[ulConnectionIndex] = -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        SPROTOCOL_CONNECTION& entry = m_stConnections[ulConnectionIndex];
        if (bFreeEntry) {
            m_pfnRxCallback[ulConnectionIndex] = nullptr;
            m_pRxChannel[ulConnectionIndex] = nullptr;
            entry = SPROTOCOL_CONNECTION();
        } else {
            // The protocol id, callback and channel stay, so the entry remains taken and the
            // physical connection can be made again.
            entry.u1ServerId = 0;
            entry.bPhysicallyConnected = 0;
            entry.ulJ1962Pins = 0;
            entry.ulJ1939Pins = 0;
            entry.ulJ1708Pins = 0;
        }
    }
    // A receive dispatch that picked the connection before it was cleared ends first.
    WaitForDispatch();
    // These are cleared only after ReleaseServer has used them and a running dispatch has ended.
    // The deferred flags and rate are left alone, because a kept entry needs them for its next pin
    // connection.
    state.ucServerId = 0;
    state.ucServerType = 0;
    state.ucServerChannel = 0;
    state.ucController = CONTROLLER_NONE;
    // A freed entry needs no such reset, since vConnectProtocol replaces the whole state on reuse.
    if (!bFreeEntry) {
        state.ulPinChannel = 0;
    }
    // The pins and the controller of this connection are zeroed by now, so the recount drops them
    // from the totals.
    RecountHeldResources();
    if (bLocked) {
        m_mailboxLock.Unlock();
    }
    // The detailed status was used for the decision alone; the caller gets ERR_FAILED whatever the
    // adapter reported.
    if (ulResult != STATUS_NOERROR) {
        return Fail();
    }
    vLog(kDisconnect, TRACE_COMMENT, "DisconnectProtocolPass");
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Configuration records

uint32_t CDeviceNextGen::ConfigProtocol(uint32_t ulConnectionIndex)
{
    // Resets the id records, notes the pins and controller of protocols with fixed marks, and
    // opens loggers if the protocol has any. It needs the protocol id in the table and the server
    // fields in the state.
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const uint32_t ulProtocolID = static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID);
    vLog(kConfig, TRACE_COMMENT, "ulChannelID = %d, CurrentProtocol = %d", static_cast<int>(ulConnectionIndex),
         static_cast<int>(ulProtocolID));
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ids.Reset();
    const SPROTOCOL_ROW* pRow = FindProtocolRow(ulProtocolID);
    // A protocol without a row has nothing to configure, which counts as success.
    if (pRow == nullptr) {
        return STATUS_NOERROR;
    }
    const SCHANNEL_MARKS* pMarks = ConfigChannelMarks(*pRow, ulProtocolID);
    if (pMarks != nullptr) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            m_stConnections[ulConnectionIndex].ulJ1962Pins = pMarks->ulJ1962Mask;
            m_stConnections[ulConnectionIndex].ulJ1939Pins = pMarks->ulJ1939Mask;
        }
        state.ucController = pMarks->ucController;
        RecountHeldResources();
    }
    return pRow->eLogger == ELoggerFamily::None ? STATUS_NOERROR : ConfigureLoggers(ulConnectionIndex, *pRow);
}

// Sets up the logger mailboxes of a new connection. The release on failure happens in here, so
// callers must not release the connection a second time.
uint32_t CDeviceNextGen::ConfigureLoggers(uint32_t ulConnectionIndex, const SPROTOCOL_ROW& row)
{
    // A failed configuration takes down what the connection holds: the whole
    // connection, or only the physical connection of one that waits for it.
    const bool bKeepEntry = WaitsForPhysicalConnection(&row);
    if (!m_mailboxLock.Lock(kMailboxLockWaitMs)) {
        // The error text is set after the release, because a failing release writes a text of its
        // own.
        ReleaseConnection(ulConnectionIndex, !bKeepEntry);
        vLog(kConfig, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("ConfigProtocol : Failed Synchronization");
        return ERR_FAILED;
    }
    XRB_RESULT eResult = XRB_RESULT::OK;
    // The loop ends at the first failure. Mailboxes opened before it are already recorded by id,
    // so the release that follows stops them.
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS && eResult == XRB_RESULT::OK; ++ulKind) {
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        // The value has three meanings: -1 for no logger of this kind, -2 for one that is wanted
        // but not open, and 0 or more for the id of an open mailbox.
        lMailbox = -1;
        if (m_pDataLog == nullptr || !HasLoggerMailbox(row.eLogger, ulKind)) {
            continue;
        }
        // Marked as wanted even with logging off, which is how SwitchLoggerMailboxes later knows
        // which mailboxes to open.
        lMailbox = -2;
        if (!m_bDataLogging) {
            continue;
        }
        uint8_t ucMailbox = 0;
        eResult = StartLogger(ulConnectionIndex, ulKind, &ucMailbox);
        if (eResult == XRB_RESULT::OK) {
            lMailbox = ucMailbox;
            vLog(kConfig, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind], static_cast<int>(ucMailbox));
        }
    }
    // ReleaseConnection takes this lock itself, so it is given back before the failure path runs.
    m_mailboxLock.Unlock();
    if (eResult != XRB_RESULT::OK) {
        vLog(kConfig, TRACE_COMMENT, "m_pRxMailBoxLogger");
        vLog(kConfig, TRACE_COMMENT, "returned 0x%02X", U(eResult));
        ReleaseConnection(ulConnectionIndex, !bKeepEntry);
        SetLastErrorText("%s", kConnectFailText);
        return XrbResultToStatus(eResult);
    }
    return STATUS_NOERROR;
}

// Opens one logger filter on the connection's instance and returns the mailbox id the adapter
// assigned. *pucMailbox is written only on success, so the caller's mark may change only after
// checking the result.
XRB_RESULT CDeviceNextGen::StartLogger(uint32_t ulConnectionIndex, uint32_t ulKind, uint8_t* pucMailbox)
{
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const SPROTOCOL_ROW* pRow = FindProtocolRow(static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID));
    const SSERVER_OPS* pOps = FindServerOps(state.ucServerType);
    if (pRow == nullptr || pOps == nullptr) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    // The mixed-format request goes out with the 11-bit logger only, ahead of its filter, and is
    // not repeated for the 29-bit one. If it is refused, no filter is started.
    if (pRow->eLogger == ELoggerFamily::Iso15765 && ulKind == LOGGER_11BIT) {
        const uint8_t aucMixed[2] = {kMixedFormatSub, kMixedFormatLogging};
        const XRB_RESULT eMixed = CallServerRequest(m_pXrbDriver.get(), pOps->pfnIoControl, state.ucServerId, aucMixed,
                                                    2, aucReply, &usReply);
        if (eMixed != XRB_RESULT::OK) {
            return eMixed;
        }
        // The call used usReply to return the reply length, so it is set back to the full buffer
        // size before the next request.
        usReply = sizeof(aucReply);
    }
    uint8_t aucData[16];
    const uint16_t usLength = LoggerMailboxFilter(pRow->eLogger, ulKind, aucData);
    XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), pOps->pfnStartFilter, state.ucServerId, aucData,
                                           usLength, aucReply, &usReply);
    // A success without any reply byte carries no mailbox id, and aucReply[0] would be read
    // without having been filled.
    if (eResult == XRB_RESULT::OK && usReply < 1) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult == XRB_RESULT::OK) {
        *pucMailbox = aucReply[0];
    }
    return eResult;
}

// Needs the server id and type still in the state, so it has to run before they are cleared. The
// mailbox must be an open id: a mark of -1 or -2 cast to a byte would become 255 or 254, which is
// why callers filter those out.
XRB_RESULT CDeviceNextGen::StopLogger(uint32_t ulConnectionIndex, uint8_t ucMailbox)
{
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const SSERVER_OPS* pOps = FindServerOps(state.ucServerType);
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    return CallServerRequest(m_pXrbDriver.get(), pOps != nullptr ? pOps->pfnStopFilter : nullptr, state.ucServerId,
                             &ucMailbox, 1, aucReply, &usReply);
}

// Opens or closes the logger mailboxes of existing connections when data logging is switched. It
// does not take m_mailboxLock itself, although ConfigureLoggers and the release work on the same
// marks under that lock.
void CDeviceNextGen::SwitchLoggerMailboxes(bool bOn)
{
    const char* const pszFunction = "vSetDataLogging()";
    for (uint32_t ulIndex = 0; ulIndex < kConnections; ++ulIndex) {
        bool bStopFailed = false;
        bool b29BitStopped = false;
        for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
            int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulIndex];
            // Switching on acts on marks of -2 only, switching off on real ids only. With marks of
            // 5, -2 and -1, off stops mailbox 5 and on starts the second kind.
            if (lMailbox == -1 || (bOn && lMailbox != -2) || (!bOn && lMailbox == -2)) {
                // None; already open; or never opened.
                continue;
            }
            XRB_RESULT eResult = XRB_RESULT::OK;
            if (bOn) {
                uint8_t ucMailbox = 0;
                eResult = StartLogger(ulIndex, ulKind, &ucMailbox);
                // A failed start leaves the mark at -2, so the next switch-on tries again. The
                // remaining kinds and connections are still handled.
                if (eResult == XRB_RESULT::OK) {
                    lMailbox = ucMailbox;
                    vLog(pszFunction, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind],
                         static_cast<int>(ucMailbox));
                }
            } else {
                eResult = StopLogger(ulIndex, static_cast<uint8_t>(lMailbox));
                // Goes back to wanted but not open even if the stop failed, so a later switch-on
                // will request a new mailbox.
                lMailbox = -2;
                bStopFailed = bStopFailed || eResult != XRB_RESULT::OK;
                b29BitStopped = b29BitStopped || ulKind == LOGGER_29BIT;
            }
            if (eResult != XRB_RESULT::OK) {
                vLog(pszFunction, TRACE_COMMENT, "%s", kLoggerErrors[ulKind]);
                vLog(pszFunction, TRACE_COMMENT, "returned 0x%02X", U(eResult));
            }
        }
        const SPROTOCOL_ROW* pRow = FindProtocolRow(static_cast<uint32_t>(Connection(ulIndex).enProtocolID));
        // The setting is restored once per connection, after all its loggers have been handled,
        // and only if a 29-bit logger was stopped and no stop failed.
        if (!bOn && b29BitStopped && !bStopFailed && pRow != nullptr && pRow->eLogger == ELoggerFamily::Iso15765) {
            // Back to the mixed-format setting that logging had overridden.
            const SCONNECTION_STATE& state = m_aConnState[ulIndex];
            const uint8_t aucMixed[2] = {kMixedFormatSub, state.ucMixedFormat};
            uint8_t aucReply[kReplySize];
            uint16_t usReply = sizeof(aucReply);
            CallServerRequest(m_pXrbDriver.get(), FindServerOps(state.ucServerType)->pfnIoControl, state.ucServerId,
                              aucMixed, 2, aucReply, &usReply);
        }
    }
}

uint32_t CDeviceNextGen::GetChannelID(uint8_t u1ServerId)
{
    // Entries without a physical connection hold a server id of 0, so searching for 0 would match
    // one of them; it is refused up front.
    if (u1ServerId == 0) {
        vLog(kGetChannel, TRACE_ERROR, "bProtocol = 0 Invalid");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        for (uint32_t i = 0; i < kConnections; ++i) {
            // Connections that share an instance carry the same server id, and the lowest index
            // among them is returned. A result of 0 means not found, as that index is never handed
            // out.
            if (m_stConnections[i].u1ServerId == u1ServerId) {
                return i;
            }
        }
    }
    vLog(kGetChannel, TRACE_ERROR, "enProtocolID = %ld Invalid", static_cast<long>(u1ServerId));
    return 0;
}

// Returns a copy taken under the lock, so callers can read it without holding the lock, but it
// does not follow later changes. An index out of range gives a default entry instead of reading
// past the table.
SPROTOCOL_CONNECTION CDeviceNextGen::Connection(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    return ulConnectionIndex < kConnections ? m_stConnections[ulConnectionIndex] : SPROTOCOL_CONNECTION();
}
