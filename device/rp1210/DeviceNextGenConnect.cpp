// Protocol connections of the RP1210 device: the server that a channel's
// protocol runs on (opened, or shared with the channels already on it), the
// channel entry, the pins it holds, its logger mailboxes, and the disconnect
// that gives all of it back.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"
#include "rp1210/RP1210Build.h"

namespace {

// Connects a protocol by finding its row, choosing a free channel entry, opening its server or
// joining one already open, then configuring pins and loggers; disconnecting gives these back.
// m_ucServerId and m_ucServerUseCount, both indexed by server type and server channel, let several
// channels share one server, which closes with its last user. What a channel holds is kept in
// m_aChannelState, its protocol and pins in m_stChannels. Entry 0 is not handed out, so index 0
// means no channel. A server whose refused rate detection was passed off as success is marked
// forced, and connect and disconnect then skip the requests it would refuse.
const char* const kConnect = "vConnectProtocol()";
const char* const kDisconnect = "vDisconnectProtocol()";
const char* const kConfig = "ConfigProtocol()";
const char* const kConnectFailText = "Device error in connecting to a protocol.";
const char* const kDisconnectFailText = "Device error in disconnecting from a protocol.";
// Adapters of this brand id get no controller lines at connect.
const char* const kQuietBrand = "QUENBY";
// Hosts whose command line holds this word get a refused rate detection as a success.
const char* const kForcingHost = "volvo";
constexpr uint32_t kUebProtocol = 0x800A;
constexpr uint32_t kKLineWord = 0x0040;
// Second byte of the host-mode request: on is sent right after Initialize, off before Uninitialize
// when the last user leaves.
constexpr uint8_t kHostModeOn = 1;
constexpr uint8_t kHostModeOff = 0;
constexpr uint32_t kIso9141 = 3;
constexpr uint32_t kIso14230 = 4;

// Indexed by logger kind, so the order must follow the LOGGER_ constants.
const char* const kLoggerNames[LOGGER_KINDS] = {"m_ulRxMailBox11bitLogger", "m_ulRxMailBox29bitLogger",
                                                "m_ulRxMailBoxJ1708Logger"};

// An unknown type gives an empty string, not null, because the result goes straight into a %s log
// argument.
const char* ServerName(uint8_t ucType)
{
    const SSERVER_OPS* pOps = FindServerOps(ucType);
    return pOps != nullptr ? pOps->pszName : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// State queries

uint32_t CDeviceNextGen::CurrentRate(uint32_t ulConnectionIndex) const
{
    // An index past the table gives 0, which is also the rate of a channel whose detection
    // reported nothing.
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return ulConnectionIndex < kChannels ? m_aChannelState[ulConnectionIndex].ulBaudRate : 0;
}

uint32_t CDeviceNextGen::CurrentDataPhaseRate(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return ulConnectionIndex < kChannels ? m_aChannelState[ulConnectionIndex].ulDataPhaseRate : 0;
}

// Returns a copy taken under the lock, so the caller can read the times while another thread
// changes the channel. An index out of range gives all zeros.
std::array<uint32_t, DEVICE_J1939_TIMES> CDeviceNextGen::J1939Times(uint32_t ulConnectionIndex) const
{
    std::array<uint32_t, DEVICE_J1939_TIMES> aulTimes = {};
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    if (ulConnectionIndex < kChannels) {
        std::copy(std::begin(m_aChannelState[ulConnectionIndex].aulJ1939Times),
                  std::end(m_aChannelState[ulConnectionIndex].aulJ1939Times), aulTimes.begin());
    }
    return aulTimes;
}

uint32_t CDeviceNextGen::ChannelProtocol(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return ulConnectionIndex < kChannels ? static_cast<uint32_t>(m_stChannels[ulConnectionIndex].enProtocolID) : 0;
}

// An index or kind out of range gives -1, the same value as a channel without a logger.
int32_t CDeviceNextGen::LoggerMailbox(uint32_t ulKind, uint32_t ulConnectionIndex) const
{
    return ulKind < LOGGER_KINDS && ulConnectionIndex < kChannels ? m_alLoggerMailbox[ulKind][ulConnectionIndex] : -1;
}

// Stores the command line in lower case, because the search for kForcingHost is case-sensitive and
// that word is lower case. The cast to unsigned char is needed: tolower is undefined for a
// negative char, which a non-ASCII path can hold.
void CDeviceNextGen::OverrideCommandLine(const std::string& strCommandLine)
{
    m_strCommandLine = strCommandLine;
    std::transform(m_strCommandLine.begin(), m_strCommandLine.end(), m_strCommandLine.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
}

// ---------------------------------------------------------------------------
// Servers

void CDeviceNextGen::CloseServerCell(uint8_t ucType, uint8_t ucChannel)
{
    // Used when bringing up a new server fails. The reply is ignored and the cell is cleared even
    // if the close fails or there is no driver, so the next connect opens a new server instead of
    // joining this one.
    uint8_t ucServerId = m_ucServerId[ucType][ucChannel];
    uint8_t aucReply[16];
    uint16_t usReply = sizeof(aucReply);
    if (m_pXrbDriver) {
        m_pXrbDriver->XRB_Server_Close(&ucServerId, 1, aucReply, &usReply);
    }
    m_ucServerId[ucType][ucChannel] = 0;
}

// Sends Initialize and, for types that have one, the host-mode request. The caller must already
// have stored the server id in m_ucServerId, because both failure paths close the server through
// that cell.
XRB_RESULT CDeviceNextGen::InitializeNewServer(const SPROTOCOL_ROW& row, uint8_t ucChannel, uint32_t ulFlags,
                                               uint32_t ulBaudRate, SSERVER_UP& up)
{
    const uint8_t ucType = row.ucServerType;
    const SSERVER_OPS& ops = *FindServerOps(ucType);
    uint8_t aucData[kInitDataMax];
    // The DIAG-H mode byte comes from the call's own flags, by the K-line rule.
    const uint16_t usLength = BuildInitializeData(row, ulFlags, ulBaudRate, kRp1210DataPhaseRate, 0, aucData);
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    XRB_RESULT eResult =
        CallServerRequest(m_pXrbDriver.get(), ops.pfnInitialize, up.ucServerId, aucData, usLength, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        // All four conditions must hold: the build allows it, the server type allows it, the
        // caller asked for rate detection, and the command line names the host. A refused fixed
        // rate still fails.
        if (RP1210Build().bForcedConnectSuccess && Rp1210MayForceSuccess(ucType) && ulBaudRate == kRp1210RateDetect &&
            m_strCommandLine.find(kForcingHost) != std::string::npos) {
            vLog(kConnect, TRACE_COMMENT, "XRB_Server_%s_Initialize returned 0x%02X hacked success", ops.pszName,
                 U(eResult));
            // The mark tells later steps that Initialize was refused, so they send no filter,
            // host-mode or uninitialize request to this server.
            m_bServerForced[ucType][ucChannel] = true;
            // Rate 0 is reported as found, so the channel ends up with rate 0, meaning unknown.
            // The host-mode request is skipped as well.
            up.bRateFound = true;
            up.ulRate = 0;
            return XRB_RESULT::OK;
        }
        CloseServerCell(ucType, ucChannel);
        vLog(kConnect, TRACE_ERROR, "XRB_Server_%s_Initialize returned 0x%02X", ops.pszName, U(eResult));
        return eResult;
    }
    // A detected rate is exactly four bytes, high byte first: 00 03 D0 90 reads as 250000. A reply
    // of another length leaves bRateFound unset, and a detecting channel then keeps rate 0.
    if (ReportsDetectedRate(ucType) && usReply == 4) {
        up.bRateFound = true;
        up.ulRate = XRB_GetBE32(aucReply);
        vLog(kConnect, TRACE_COMMENT, "XRB_Server_%s_Initialize detected baud rate %lu", ops.pszName, UL(up.ulRate));
    }
    const uint8_t ucSub = Rp1210HostModeSub(ucType);
    // Sub-command 0 means this server type has no host mode, so Initialize alone completes it.
    if (ucSub == 0) {
        return XRB_RESULT::OK;
    }
    const uint8_t aucMode[2] = {ucSub, kHostModeOn};
    // The Initialize call has overwritten usReply with its reply length, so the full buffer size
    // must be set again.
    usReply = sizeof(aucReply);
    eResult = CallServerRequest(m_pXrbDriver.get(), ops.pfnIoControl, up.ucServerId, aucMode, sizeof(aucMode), aucReply,
                                &usReply);
    if (eResult != XRB_RESULT::OK) {
        CloseServerCell(ucType, ucChannel);
        if (ucType == SERVER_TYPE_CAN) {
            vLog(kConnect, TRACE_ERROR, "XRB_Server_CAN_Initialize returned 0x%02X", U(eResult));
        } else {
            vLog(kConnect, TRACE_ERROR, "XRB_Server_%s_IO_Control returned 0x%02X", ops.pszName, U(eResult));
        }
    }
    return eResult;
}

// Gives the channel its server. A nonzero cell in m_ucServerId means the server is already open
// and is joined without another Initialize, so the flags and rate of this call do not reach it.
// The use count is not touched here; vConnectProtocol raises it once the channel entry is filled.
XRB_RESULT CDeviceNextGen::BringUpServer(const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulFlags,
                                         uint32_t ulBaudRate, SSERVER_UP& up)
{
    const uint8_t ucType = row.ucServerType;
    const uint8_t ucChannel = ProtocolRowChannel(row, ulProtocolID);
    const uint8_t ucOpen = m_ucServerId[ucType][ucChannel];
    if (ucOpen != 0) {
        up.ucServerId = ucOpen;
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // Looks for a channel already on this server and takes its rate. With bSharesRate false
        // the loop does not run, and the joining channel keeps the rate it asked for.
        for (uint32_t i = 1; row.bSharesRate && i < kChannels; ++i) {
            if (m_stChannels[i].enProtocolID != 0 && m_aChannelState[i].ucServerId == ucOpen) {
                up.bRateFound = true;
                up.ulRate = m_aChannelState[i].ulBaudRate;
                break;
            }
        }
        return XRB_RESULT::OK;
    }
    const uint8_t aucOpen[3] = {ucType, ucChannel, 1};
    uint8_t aucReply[16] = {};
    uint16_t usReply = sizeof(aucReply);
    // Without a driver the open counts as failed, so the connect ends with an error instead of a
    // null call.
    XRB_RESULT eResult = m_pXrbDriver ? m_pXrbDriver->XRB_Server_Open(aucOpen, sizeof(aucOpen), aucReply, &usReply)
                                      : XRB_RESULT::ERR_NOT_OPEN;
    // An OK reply must also carry a nonzero id. 0 marks a closed cell, so storing it would make
    // the server look unopened.
    if (eResult == XRB_RESULT::OK && (usReply < 1 || aucReply[0] == 0)) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult != XRB_RESULT::OK) {
        vLog(kConnect, TRACE_ERROR, "XRB_Server_Open returned 0x%02X", U(eResult));
        return eResult;
    }
    up.ucServerId = aucReply[0];
    up.bOpened = true;
    // Stored before Initialize, since CloseServerCell reads the id from this cell if Initialize
    // fails.
    m_ucServerId[ucType][ucChannel] = up.ucServerId;
    // A forced mark can outlast its server when the close fails, because ReleaseServerOf clears it
    // only on success. A new server has to start without it.
    m_bServerForced[ucType][ucChannel] = false;
    vLog(kConnect, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    return InitializeNewServer(row, ucChannel, ulFlags, ulBaudRate, up);
}

// The id is tested first because a channel without a server has type 0 and channel 0, and that
// cell says nothing about it.
bool CDeviceNextGen::ChannelServerForced(uint32_t ulConnectionIndex) const
{
    const SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    return state.ucServerId != 0 && ServerForced(state.ucServerType, state.ucServerChannel);
}

// Sends one request to the channel's own server. With pucFirstByte set, an OK reply must hold at
// least one byte, else the result is ERR_NO_FRAME; with null, an empty reply is accepted.
XRB_RESULT CDeviceNextGen::ServerRequest(uint32_t ulConnectionIndex, FnDataRequest pfn, const uint8_t* pData,
                                         uint16_t usLength, uint8_t* pucFirstByte)
{
    const SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    XRB_RESULT eResult =
        CallServerRequest(m_pXrbDriver.get(), pfn, state.ucServerId, pData, usLength, aucReply, &usReply);
    if (eResult == XRB_RESULT::OK && pucFirstByte != nullptr) {
        if (usReply < 1) {
            return XRB_RESULT::ERR_NO_FRAME;
        }
        *pucFirstByte = aucReply[0];
    }
    return eResult;
}

// ---------------------------------------------------------------------------
// Pins

void CDeviceNextGen::RecountHeldPins()
{
    // Rebuilds the totals from the whole channel table instead of adding and subtracting, so a pin
    // shared by two channels stays in use when one of them leaves. Call it after each change of a
    // channel's pins or controller.
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    const SHELD_RESOURCES held = CountHeldResources(m_stChannels, m_aChannelState, kChannels);
    m_ulJ1962PinsInUse = held.ulJ1962Pins;
    m_ulJ1939PinsInUse = held.ulJ1939Pins;
    m_ulJ1708PinsInUse = held.ulJ1708Pins;
    std::copy(std::begin(held.abControllers), std::end(held.abControllers), std::begin(m_abPairInUse));
}

void CDeviceNextGen::LogPinsAtConnect(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    SHELD_RESOURCES held;
    held.ulJ1962Pins = m_ulJ1962PinsInUse;
    held.ulJ1939Pins = m_ulJ1939PinsInUse;
    held.ulJ1708Pins = m_ulJ1708PinsInUse;
    std::copy(std::begin(m_abPairInUse), std::end(m_abPairInUse), std::begin(held.abControllers));
    LogHeldAtConnect(*this, kConnect, row, ulProtocolID, held, std::strcmp(m_szBrandId, kQuietBrand) != 0);
    // Tests a single bit of the pins in use: 0x0041 & 0x0040 gives 0x0040 and is logged, while
    // 0x0001 gives 0 and is not.
    if (ulProtocolID == kUebProtocol && (m_ulJ1962PinsInUse & kKLineWord) != 0) {
        vLog(kConnect, TRACE_COMMENT, "J1962_PINS in use: 0x%02lX 0x%02lX ", UL(m_ulJ1962PinsInUse), UL(kKLineWord));
    }
}

// ---------------------------------------------------------------------------
// Connect

uint32_t CDeviceNextGen::FreeChannelEntry() const
{
    // An entry is free while its enProtocolID is 0. The search starts at 1, which leaves 0 to mean
    // that the table is full.
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    for (uint32_t i = 1; i < kChannels; ++i) {
        if (m_stChannels[i].enProtocolID == 0) {
            return i;
        }
    }
    return 0;
}

// Order matters here: the server comes up first, then the entry is filled, then the server is
// counted and the channel configured. A failure before the entry is filled leaves the table
// unchanged.
uint32_t CDeviceNextGen::vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel,
                                          uint32_t* pulConnectionIndex, uint32_t)
{
    if (pulConnectionIndex == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
    if (pRow == nullptr) {
        vLog(kConnect, TRACE_COMMENT, "Protocol 0x%04X not supported", U(ulProtocolID));
        return ERR_NOT_SUPPORTED;
    }
    LogPinsAtConnect(*pRow, ulProtocolID);
    // The entry is chosen before anything is opened: a full table opens nothing.
    const uint32_t ulIndex = FreeChannelEntry();
    if (ulIndex == 0) {
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return ERR_FAILED;
    }

    ResetProtocolDefaults(pRow->ePrepare, m_settings);
    if (pRow->ePrepare == EPreparation::KLine) {
        // Written after the defaults are reset, so the rate asked for stands whatever the reset
        // puts there.
        m_settings.ulKLineDataRate = ulBaudRate;
    }
    SSERVER_UP up;
    // Stays OK for every connect kind but Server, so those channels pass the check below without a
    // server.
    XRB_RESULT eResult = XRB_RESULT::OK;
    if (pRow->eConnect == EConnectKind::Server) {
        eResult = BringUpServer(*pRow, ulProtocolID, ulFlags, ulBaudRate, up);
    } else if (ulProtocolID == kRp1210NullProtocol) {
        vLog(kConnect, TRACE_COMMENT, "NULL_PROTOCOL");
    }
    vLog(kConnect, TRACE_COMMENT, " returned 0x%02X", U(eResult));
    if (eResult != XRB_RESULT::OK) {
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return ERR_FAILED;
    }
    // Kept only once the server is up, so a failed connect leaves the earlier J1708 rate in place.
    if (pRow->ucServerType == SERVER_TYPE_J1708) {
        m_settings.ulJ1708DataRate = ulBaudRate;
    }
    // Each flag stays set when other protocols connect. vDisconnectProtocol clears it when a
    // channel of that protocol gives up its server.
    m_bIso9141Connected = m_bIso9141Connected || ulProtocolID == kIso9141;
    m_bIso14230Connected = m_bIso14230Connected || ulProtocolID == kIso14230;

    SCONNECTION_STATE& state = m_aChannelState[ulIndex];
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // Clears what an earlier channel left in this entry. The server fields are set further
        // down, so this must come before them.
        state = SCONNECTION_STATE();
        m_stChannels[ulIndex] = SPROTOCOL_CONNECTION();
        m_stChannels[ulIndex].enProtocolID = static_cast<int32_t>(ulProtocolID);
        m_pfnRxCallback[ulIndex] = pfnRxCallback;
        m_pRxChannel[ulIndex] = pChannel;
        m_aulLastReceiveTick[ulIndex] = 0;
    }
    *pulConnectionIndex = ulIndex;
    vLog(kConnect, TRACE_COMMENT, "ConnectProtocolPass");

    if (Rp1210WaitsForPins(ulProtocolID) || pRow->eConnect == EConnectKind::PinSwitched) {
        // The flags and rate are kept for the later physical connection. The channel returns
        // without configuration, with its index already handed to the caller.
        state.ulDeferredFlags = ulFlags;
        state.ulDeferredBaudRate = ulBaudRate;
        return STATUS_NOERROR;
    }
    if (pRow->eConnect == EConnectKind::MultiPurpose) {
        // A multi-purpose channel keeps the same values but, unlike the pin-switched ones, goes on
        // to be configured now.
        state.ulDeferredFlags = ulFlags;
        state.ulDeferredBaudRate = ulBaudRate;
    }
    // The channel holds its server before its configuration, so that a
    // failed configuration gives the server back with the channel.
    if (up.ucServerId != 0) {
        const uint8_t ucChannel = ProtocolRowChannel(*pRow, ulProtocolID);
        state.ucServerId = up.ucServerId;
        state.ucServerType = pRow->ucServerType;
        state.ucServerChannel = ucChannel;
        // Counts this channel as a user. ReleaseServerOf and vDisconnectProtocol rely on the count
        // to find the last one.
        ++m_ucServerUseCount[pRow->ucServerType][ucChannel];
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // A fixed rate is the channel's rate; a detected one (0 when none
        // was reported) replaces a request for detection; a channel that
        // joins a server takes over the rate of the channel already on it.
        state.ulBaudRate = ulBaudRate == kRp1210RateDetect ? 0 : ulBaudRate;
        // A new server asked for 500000 keeps 500000; asked to detect and reporting 250000, it
        // gives 250000. A channel that asks for 500000 but joins a rate-sharing server running at
        // 250000 gets 250000.
        if (up.bRateFound && (up.bOpened ? ulBaudRate == kRp1210RateDetect : pRow->bSharesRate)) {
            state.ulBaudRate = up.ulRate;
        }
        state.ulDataPhaseRate = pRow->eLayout == EInitLayout::CanFlagsData ? kRp1210DataPhaseRate : 0;
    }
    const uint32_t ulConfig = ConfigProtocol(ulIndex);
    // Nothing is undone here, because ConfigLoggers has already disconnected the channel when it
    // fails.
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // Published only after configuration succeeds, so the channel is not shown as physically
        // connected while it can still be given back. A channel without a server stays at 0.
        m_stChannels[ulIndex].u1ServerId = state.ucServerId;
        m_stChannels[ulIndex].bPhysicallyConnected = state.ucServerId != 0 ? 1 : 0;
    }
    SetJ1939TimesAtConnect(ulProtocolID, state);
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Configuration

uint32_t CDeviceNextGen::ConfigProtocol(uint32_t ulConnectionIndex)
{
    // Starts the channel with no filter ids, no mixed format and no loggers, then marks its pins
    // and opens its loggers if the protocol's row has any. An unknown protocol is left in that
    // state and counts as success.
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        return ERR_FAILED;
    }
    const uint32_t ulProtocolID = ChannelProtocol(ulConnectionIndex);
    vLog(kConfig, TRACE_COMMENT, "ulChannelID = %d, CurrentProtocol = %d", static_cast<int>(ulConnectionIndex),
         static_cast<int>(ulProtocolID));
    SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    state.ids.Reset();
    state.ucMixedFormat = 0;
    for (auto& alKind : m_alLoggerMailbox) {
        // Mailbox values: -1 is no logger, -2 a logger that is due but not open, 0 or more a
        // filter id, with 0 also standing in on a forced server.
        alKind[ulConnectionIndex] = -1;
    }
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
    if (pRow == nullptr) {
        return STATUS_NOERROR;
    }
    const SCHANNEL_MARKS* pMarks = ConfigChannelMarks(*pRow, ulProtocolID);
    if (pMarks != nullptr) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_channelLock);
            m_stChannels[ulConnectionIndex].ulJ1962Pins = pMarks->ulJ1962Mask;
            m_stChannels[ulConnectionIndex].ulJ1939Pins = pMarks->ulJ1939Mask;
            state.ucController = pMarks->ucController;
        }
        // Must follow the marks above, as the totals are counted from them.
        RecountHeldPins();
    }
    const bool bLoggers = Rp1210ConnectOpensLoggers(*pRow, LOGGER_11BIT) ||
                          Rp1210ConnectOpensLoggers(*pRow, LOGGER_29BIT) ||
                          Rp1210ConnectOpensLoggers(*pRow, LOGGER_J1708);
    return bLoggers ? ConfigLoggers(ulConnectionIndex, *pRow) : STATUS_NOERROR;
}

// Opens a start filter for each logger kind the row asks for, under the configuration lock, and
// stops at the first failure. On failure the whole channel is disconnected, which also gives back
// its server.
uint32_t CDeviceNextGen::ConfigLoggers(uint32_t ulConnectionIndex, const SPROTOCOL_ROW& row)
{
    if (!m_configLock.Lock(kConfigLockWaitMs)) {
        vDisconnectProtocol(ulConnectionIndex);
        vLog(kConfig, TRACE_ERROR, "Failed Synchronization");
        // Set after the disconnect, which can write its own error text, so the caller reads the
        // reason for this failure.
        SetLastErrorText("ConfigProtocol : Failed Synchronization");
        return ERR_FAILED;
    }
    const SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    const SSERVER_OPS* pOps = FindServerOps(state.ucServerType);
    const bool bForced = ChannelServerForced(ulConnectionIndex);
    XRB_RESULT eResult = XRB_RESULT::OK;
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS && eResult == XRB_RESULT::OK; ++ulKind) {
        if (m_pDataLog == nullptr || !Rp1210ConnectOpensLoggers(row, ulKind)) {
            continue;
        }
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        // Set before anything is sent, so the value stays if logging is off or the filter fails.
        // ReleaseServerOf stops only mailboxes of 0 or more and so skips it.
        lMailbox = -2;
        if (!m_bDataLogging) {
            continue;
        }
        if (bForced) {
            // A forced server gets no filter request. The 0 marks the logger as present, and the
            // forced check in ReleaseServerOf keeps it from being stopped as a real filter.
            lMailbox = 0;
            continue;
        }
        if (pOps == nullptr) {
            eResult = XRB_RESULT::ERR_ARGUMENT;
            break;
        }
        if (row.eLogger == ELoggerFamily::Iso15765 && ulKind == LOGGER_11BIT) {
            // Mixed format 2 is the value CanMixedFormat also sends while the adapter logs. It
            // goes out once, before the 11-bit filter, and a refusal ends the configuration.
            const uint8_t aucMixed[2] = {0x0A, 2};
            eResult = ServerRequest(ulConnectionIndex, pOps->pfnIoControl, aucMixed, sizeof(aucMixed), nullptr);
            if (eResult != XRB_RESULT::OK) {
                break;
            }
        }
        uint8_t aucData[16];
        const uint16_t usLength = Rp1210ConnectLoggerFilter(row, ulKind, aucData);
        uint8_t ucId = 0;
        eResult = ServerRequest(ulConnectionIndex, pOps->pfnStartFilter, aucData, usLength, &ucId);
        if (eResult == XRB_RESULT::OK) {
            // The first reply byte is the filter id, which ReleaseServerOf later sends back to
            // stop it.
            lMailbox = ucId;
            vLog(kConfig, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind], static_cast<int>(ucId));
        }
    }
    if (eResult != XRB_RESULT::OK) {
        vLog(kConfig, TRACE_COMMENT, "m_pRxMailBoxLogger");
        vLog(kConfig, TRACE_COMMENT, "returned 0x%02X", U(eResult));
        // If the 11-bit filter opened as 5 and the 29-bit one failed, the mailboxes hold 5 and -2:
        // the disconnect stops filter 5 and skips the other.
        vDisconnectProtocol(ulConnectionIndex);
        SetLastErrorText("%s", kConnectFailText);
        m_configLock.Unlock();
        return ERR_FAILED;
    }
    m_configLock.Unlock();
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Disconnect

XRB_RESULT CDeviceNextGen::ReleaseServerOf(uint32_t ulConnectionIndex)
{
    // Stops the channel's own logger filters, then closes the server if no other channel uses it.
    // It only reads the use count and the ids; vDisconnectProtocol lowers and clears them
    // afterwards, so it must run first.
    const SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    const uint8_t ucType = state.ucServerType;
    const uint8_t ucChannel = state.ucServerChannel;
    const SSERVER_OPS* pOps = FindServerOps(ucType);
    const bool bForced = ChannelServerForced(ulConnectionIndex);
    XRB_RESULT eResult = XRB_RESULT::OK;
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        if (lMailbox >= 0 && !bForced && pOps != nullptr) {
            const uint8_t ucId = static_cast<uint8_t>(lMailbox);
            const XRB_RESULT eStop = ServerRequest(ulConnectionIndex, pOps->pfnStopFilter, &ucId, 1, nullptr);
            // A failed stop is remembered but does not end the loop, so the remaining filters are
            // still stopped.
            eResult = eStop != XRB_RESULT::OK ? eStop : eResult;
        }
        lMailbox = -1;
    }
    // The server goes with its last user (the multi-purpose server too: its
    // channels share the one instance).
    if (m_ucServerUseCount[ucType][ucChannel] > 1) {
        return eResult;
    }
    uint8_t aucReply[kReplySize];
    const uint8_t ucSub = Rp1210HostModeSub(ucType);
    // Shutdown runs in the reverse order of bring-up: host mode off, Uninitialize, close. Failures
    // of the first two are only logged, so the close is still tried.
    if (!bForced && ucSub != 0 && pOps != nullptr) {
        const uint8_t aucMode[2] = {ucSub, kHostModeOff};
        const XRB_RESULT eMode =
            ServerRequest(ulConnectionIndex, pOps->pfnIoControl, aucMode, sizeof(aucMode), nullptr);
        if (eMode != XRB_RESULT::OK) {
            vLog(kDisconnect, TRACE_ERROR, "XRB_Server_%s_IO_Control returned 0x%02X", ServerName(ucType), U(eMode));
        }
    }
    if (!bForced && pOps != nullptr) {
        uint16_t usReply = sizeof(aucReply);
        const XRB_RESULT eUninit =
            CallServerRequest(m_pXrbDriver.get(), pOps->pfnUninitialize, state.ucServerId, aucReply, &usReply);
        vLog(kDisconnect, eUninit == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR,
             "XRB_Server_%s_Uninitialize returned 0x%02X", pOps->pszName, U(eUninit));
    }
    // A forced server was really opened, so it is closed like any other.
    uint8_t ucServerId = state.ucServerId;
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eClose =
        m_pXrbDriver ? m_pXrbDriver->XRB_Server_Close(&ucServerId, 1, aucReply, &usReply) : XRB_RESULT::ERR_NOT_OPEN;
    vLog(kDisconnect, eClose == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR, "XRB_Server_Close returned 0x%02X",
         U(eClose));
    if (eClose == XRB_RESULT::OK) {
        m_bServerForced[ucType][ucChannel] = false;
    }
    // A failed close takes precedence over an earlier failed filter stop.
    return eClose != XRB_RESULT::OK ? eClose : eResult;
}

// Gives back the server, callback, entry and pins of a channel. A failure on the way is noted in
// bFailed and reported at the end, so the entry is freed even when the adapter refuses a request.
uint32_t CDeviceNextGen::vDisconnectProtocol(uint32_t ulConnectionIndex)
{
    // The cast fixes the lambda's return type as uint32_t, matching the method.
    const auto Fail = [this]() {
        vLog(kDisconnect, TRACE_ERROR, "DisconnectProtocolFail");
        SetLastErrorText("%s", kDisconnectFailText);
        return static_cast<uint32_t>(ERR_FAILED);
    };
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kChannels) {
        vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
        return Fail();
    }
    const uint32_t ulProtocolID = ChannelProtocol(ulConnectionIndex);
    SCONNECTION_STATE& state = m_aChannelState[ulConnectionIndex];
    bool bFailed = false;
    if (state.ucServerId != 0) {
        // Runs while the state still holds the server id, type and channel that its requests need.
        bFailed = ReleaseServerOf(ulConnectionIndex) != XRB_RESULT::OK;
        state.ids.Reset();
        m_bIso9141Connected = m_bIso9141Connected && ulProtocolID != kIso9141;
        m_bIso14230Connected = m_bIso14230Connected && ulProtocolID != kIso14230;
    } else if (ulProtocolID != 0 && Rp1210WaitsForPins(ulProtocolID)) {
        // Such a channel may leave before its pins were set. It has no server to release, so this
        // is a success.
        vLog(kDisconnect, TRACE_COMMENT, "bProtocol was not physically connected 0x%02X", U(ulProtocolID));
    } else if (ulProtocolID == kRp1210NullProtocol) {
        // The NULL protocol never has a server: its channel leaves with
        // success, as it came.
        vLog(kDisconnect, TRACE_COMMENT, "NULL_PROTOCOL");
    } else {
        vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
        // The cleanup below still runs, so the entry is emptied although the call reports failure.
        bFailed = true;
    }
    for (auto& alKind : m_alLoggerMailbox) {
        alKind[ulConnectionIndex] = -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // Callback, entry and use count change under one lock, so a reader holding it does not see
        // a half-removed channel.
        m_pfnRxCallback[ulConnectionIndex] = nullptr;
        m_pRxChannel[ulConnectionIndex] = nullptr;
        m_stChannels[ulConnectionIndex] = SPROTOCOL_CONNECTION();
        if (state.ucServerId != 0) {
            uint8_t& ucUses = m_ucServerUseCount[state.ucServerType][state.ucServerChannel];
            // The floor of 0 keeps the unsigned byte from wrapping to 255, which would make the
            // server look used.
            ucUses = static_cast<uint8_t>(ucUses > 0 ? ucUses - 1 : 0);
            if (ucUses == 0) {
                // The cell is cleared with the last user even if the close failed, so the next
                // connect opens a new server.
                m_ucServerId[state.ucServerType][state.ucServerChannel] = 0;
            }
        }
        // Cleared only after the count above has used the type and channel to find its cell.
        state.ucServerId = 0;
        state.ucServerType = 0;
        state.ucServerChannel = 0;
        state.ucController = CONTROLLER_NONE;
    }
    // No receive dispatch reaches the channel after this.
    WaitForDispatch(ulConnectionIndex);
    // The pins stay in use while another channel still holds them.
    RecountHeldPins();
    if (bFailed) {
        return Fail();
    }
    vLog(kDisconnect, TRACE_COMMENT, "DisconnectProtocolPass");
    return STATUS_NOERROR;
}
