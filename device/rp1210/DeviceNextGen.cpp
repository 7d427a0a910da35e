/*
 * Runs the adapter's session for the RP1210 build: finding it, opening it, reading its data and
 * closing it. vOpenDevice gets a path from the record or from discovery, has the port opened
 * through m_link, and leaves the driver connection, client registration and first readings to
 * StartSession. Discovery drives vOpenDirect, the readings and vCloseDevice through a set of
 * callbacks. m_bDeviceOpen tells that the port needs closing, while m_bDeviceConnected tells that
 * the session is usable. The channel tables are shared between threads and guarded by
 * m_channelLock.
 */
#include "device/rp1210/DeviceNextGen.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/TextField.h"
#include "common/rp1210/ProtocolBase.h"
#include "device/ControlFrame.h"
#include "device/RouterManagerThread.h"
#include "device/XRB_Driver.h"
#include "platform/Time.h"

namespace {

const char* const kSourceFile = "DeviceNextGen";
// vOpenDirect, DiscoverOpenPath and StartSession log under this name too, so a line with it does
// not prove that vOpenDevice was called.
const char* const kOpen = "vOpenDevice()";
const char* const kClose = "vCloseDevice()";
const char* const kDiscover = "vDiscoverDevices()";
// The port text of an open record that asks for the discovered USB adapter.
const char kDiscoverPort[] = "None";
// The last control status when the discovery found no adapter.
constexpr uint8_t kNoAdapterStatus = 10;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CDeviceNextGen::CDeviceNextGen(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_link(*this, *this, pTraceLog, m_controlChannel, m_pXrbDriver, kSourceFile, kOpen),
      m_adapterSettings(*this, m_link, m_pXrbDriver),
      m_pTraceLog(pTraceLog),
      m_pDataLog(pDataLog),
      m_controlChannel(this)
{
    CControlChannel::InitDiscoveryEvent();
    vLog("CDeviceNextGen()", TRACE_COMMENT, "Start");
    // Only as much of the command line as fits this buffer is kept.
    char szCommandLine[1024];
    FirstCommandLinePiece(szCommandLine, sizeof(szCommandLine));
    m_strCommandLine = szCommandLine;
    // Lower case allows later comparisons that ignore case. The inner cast is needed because
    // std::tolower is undefined for negative values, which a plain char above 0x7F can have.
    std::transform(m_strCommandLine.begin(), m_strCommandLine.end(), m_strCommandLine.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    // The same -1 that ClearChannelTable writes, so the entries look alike before the first open
    // and after a close.
    for (auto& alKind : m_alLoggerMailbox) {
        std::fill(std::begin(alKind), std::end(alKind), -1);
    }
    vLog("CDeviceNextGen()", TRACE_COMMENT, "End");
}

CDeviceNextGen::~CDeviceNextGen()
{
    vLog("~CDeviceNextGen()", TRACE_COMMENT, "Start");
    // The command driver's receive thread goes with the port; a data-logging
    // switch still in progress ends before the object does.
    if (m_bDeviceOpen) {
        m_link.ClosePort();
    }
    // The wait is limited, so a holder that never lets go cannot hang the destructor. The result
    // is kept because the lock may be released below only if it was obtained here.
    const bool bConfigHeld = m_configLock.Lock(kConfigLockWaitMs);
    // The router manager stays for the life of the process, unless a failed
    // open or discovery of this object started it.
    if (m_bStopRouterOnDelete) {
        CRouterManagerThread::Stop();
    }
    vLog("~CDeviceNextGen()", TRACE_COMMENT, "End");
    m_controlChannel.Close();
    CRouterManagerThread::ReleaseIfEnded();
    if (bConfigHeld) {
        m_configLock.Unlock();
    }
}

void CDeviceNextGen::vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    // A null format cannot be expanded, so such a call is dropped.
    if (pszFormat == nullptr) {
        return;
    }
    va_list args;
    va_start(args, pszFormat);
    // The arguments travel on as a va_list because a variadic function cannot pass its own "..."
    // along.
    LogThroughV(m_pTraceLog, kSourceFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

// Takes back what PortOpened and DriverConnected set. The router manager is marked for stopping
// only if the open failed and this object started it; the stop itself waits for the destructor, so
// a router that was already running is left alone.
void CDeviceNextGen::LinkDown(bool bOpenFailed)
{
    m_bDeviceOpen = false;
    m_bUsbConnection = false;
    if (bOpenFailed && m_bStartedRouterManager) {
        m_bStopRouterOnDelete = true;
    }
}

// The transport matters after the open as well: vBTDiscovery and vQFMSetting pass it on together
// with the open flag.
void CDeviceNextGen::PortOpened(bool bUsb)
{
    m_bUsbConnection = bUsb;
}

// From here on a further open or discovery answers ERR_DEVICE_IN_USE, and the destructor closes
// the port.
void CDeviceNextGen::DriverConnected()
{
    m_bDeviceOpen = true;
}

// A new session starts with empty tables, so no callback or channel pointer of an earlier session
// can be used for its messages.
void CDeviceNextGen::ClientRegistered()
{
    ClearChannelTable();
}

void CDeviceNextGen::ClearChannelTable()
{
    // Held for the whole sweep, so a thread that takes the same lock never finds an entry with its
    // callback cleared and its channel still set. The mutex is recursive, so a caller that already
    // holds it can come here.
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    for (uint32_t i = 0; i < kChannels; ++i) {
        m_stChannels[i] = SPROTOCOL_CONNECTION();
        m_aChannelState[i] = SCONNECTION_STATE();
        m_pfnRxCallback[i] = nullptr;
        m_pRxChannel[i] = nullptr;
        // Zero is what vIsTrafficDetected takes as nothing received.
        m_aulLastReceiveTick[i] = 0;
        for (auto& alKind : m_alLoggerMailbox) {
            alKind[i] = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// Open

uint32_t CDeviceNextGen::vOpenDevice(SDISCOVERED_DEVICE* pRecord)
{
    vLog(kOpen, TRACE_COMMENT, "Start");
    // Both flags describe one attempt, so they are reset before any exit; otherwise a router
    // started by an earlier attempt would be counted to this one.
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    if (pRecord == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The flag's address goes along so that LinkDown can later tell who started the router
    // manager.
    uint32_t ulStatus = m_link.BeginOpen(&m_bStartedRouterManager);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    // Five bytes are compared, the terminator included, so the whole text must match: "None" asks
    // for discovery, while "None1" and "none" are taken as port names.
    const bool bDiscover = std::memcmp(pRecord->szDevicePath, kDiscoverPort, sizeof(kDiscoverPort)) == 0;
    std::string strPath;
    if (bDiscover) {
        // On this path the first word of the record serves as the model selector, not as a port
        // type.
        ulStatus = DiscoverOpenPath(static_cast<int32_t>(pRecord->ulPortType), strPath);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
    } else {
        // A named port gets the same prefix as a discovered one, so the open exchange sees one
        // form of path.
        char szPort[DISCOVERED_TEXT_SIZE];
        CopyText(szPort, pRecord->szDevicePath);
        strPath = std::string(CAdapterLink::kDevicePathPrefix) + szPort;
    }
    uint8_t ucRouterStatus = 0;
    // The way the path was found decides the transport: a discovered adapter is opened as USB, a
    // named port as Bluetooth.
    ulStatus = m_link.OpenExchange(strPath.c_str(), bDiscover ? PORT_TYPE_USB : PORT_TYPE_BLUETOOTH, &ucRouterStatus);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    // The exchange can succeed and still carry a refusal. The router's status is therefore kept
    // and tested apart from ulStatus, and a value other than 0 ends the open.
    m_ucLastControlStatus = ucRouterStatus;
    if (ucRouterStatus != 0) {
        return m_link.OpenRefused(ucRouterStatus);
    }
    m_bOpenedByDiscovery = bDiscover;
    PortOpened(bDiscover);
    CControlChannel::ReleaseDiscoveryReply();
    vLog(kOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);
    // A named port asks for the long form of registration, a discovered one does not.
    return StartSession(*pRecord, !bDiscover);
}

// Opens nothing itself: it asks for the USB adapters and builds the path of the first one listed.
// strPath is written only on success, so the caller must test the status first.
uint32_t CDeviceNextGen::DiscoverOpenPath(int32_t lModelSelector, std::string& strPath)
{
    std::vector<uint8_t> vecReply;
    const uint32_t ulStatus = m_link.RequestDiscovery(lModelSelector, PORT_TYPE_USB, kOpen, true, vecReply);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecReply);
    // A payload of the status byte alone lists no adapter.
    if (vecReply.size() <= CControlFrame::kOverhead + 1 || vecPorts.empty()) {
        // Set here because no open exchange took place that could have delivered a status.
        m_ucLastControlStatus = kNoAdapterStatus;
        m_link.ClosePortAndFlags();
        CControlChannel::ReleaseDiscoveryReply();
        vLog(kOpen, TRACE_ERROR, "Port Not Open.");
        SetLastErrorText("Port Not Open.");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // With several adapters in the reply, the first entry wins and the rest are ignored.
    strPath = std::string(CAdapterLink::kDevicePathPrefix) + vecPorts[0].strPortName;
    return STATUS_NOERROR;
}

// The order is fixed: the driver must be connected before a client can register, and the client ID
// must be set before the readings that follow. A failure after DriverConnected leaves
// m_bDeviceOpen set unless the step closes the port itself, as the registration branch does.
uint32_t CDeviceNextGen::StartSession(const SDISCOVERED_DEVICE& record, bool bLongRegistration)
{
    // The callback is passed with this object as its context, so the port has to be closed before
    // the object goes away.
    uint32_t ulStatus = m_link.ConnectDriver(&CDeviceNextGen::RxMsgCallBkRoutine, this);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    DriverConnected();
    // Holds the unregistered ID until the registration fills in the one for this session.
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    const XRB_RESULT eRegister = m_link.RegisterClient(bLongRegistration, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_COMMENT, "Device error in client connection.");
        m_link.ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        return ERR_FAILED;
    }
    // The driver works with the assigned ID from here on, so this comes before the first reading.
    m_pXrbDriver->SetClientId(ucClientId);
    // The record's serial text comes before its brand text.
    CopyText(m_szRecordSerial, record.szDisplayName);
    CopyText(m_szRecordBrand, record.szBrandId);
    vLog(kOpen, TRACE_COMMENT, "returned 0x%02X", 0u);
    // Stored atomically, since vIsDeviceConnected loads it without a lock.
    m_bDeviceConnected.store(true);
    ClientRegistered();

    // Neither these settings nor the version readings can end the open; the self-test is the next
    // step that can.
    m_link.SetErrorLogClock(true);
    m_link.SetElmMode(kOpen, 0);
    m_link.ReadVersions({m_szBootLoaderVersion, m_szHardwareVersion, m_szFirmwareVersion, m_szBrandId});
    // A failing self-test description fails the open with the port still
    // open; the channel layer deletes the object, whose destructor closes it.
    ulStatus = m_link.ReadSelfTest(true);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    m_link.ReadHwErrorLog(CAdapterLink::kReplySize);

    uint8_t ucAnalogId = 0;
    ulStatus = m_link.OpenAnalogServer(true, &ucAnalogId);
    if (ulStatus != STATUS_NOERROR) {
        // Only the connected flag goes back. The port is still open and m_bDeviceOpen still set,
        // so vCloseDevice or the destructor can close it.
        m_bDeviceConnected.store(false);
        return ulStatus;
    }
    // vProgrammingVoltage addresses the analog server by this ID, and vCloseDevice hands it back
    // when the session ends.
    m_ucServerId[kAnalogServerType][0] = ucAnalogId;
    // No K-line channel of an earlier session holds the line any more.
    m_bIso9141Connected = false;
    m_bIso14230Connected = false;
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Close

uint32_t CDeviceNextGen::vCloseDevice()
{
    vLog(kClose, TRACE_COMMENT, "Start");
    // A second close skips the adapter, clears the tables again and still answers STATUS_NOERROR.
    if (m_bDeviceOpen) {
        // The server ID is needed for this call, so it is zeroed only afterwards.
        m_link.CloseAdapter(kClose, m_ucServerId[kAnalogServerType][0]);
        m_bDeviceOpen = false;
        m_ucServerId[kAnalogServerType][0] = 0;
        m_bDeviceConnected.store(false);
    }
    vLog(kClose, TRACE_COMMENT, "CloseDevicePass returned 0x%02X", 0u);
    ClearChannelTable();
    return STATUS_NOERROR;
}

// Leaves to a single m_link call the sequence that vOpenDevice and StartSession go through step by
// step. vDiscoverDevices uses it to open each adapter it wants to read.
uint32_t CDeviceNextGen::vOpenDirect(SDISCOVERED_DEVICE* pDevice)
{
    vLog(kOpen, TRACE_COMMENT, "0 (Initialize)");
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    if (pDevice == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    uint8_t ucAnalogServerId = 0;
    const uint32_t ulStatus = m_link.OpenDirect(*pDevice, &CDeviceNextGen::RxMsgCallBkRoutine, this,
                                                &m_bStartedRouterManager, &ucAnalogServerId);
    // Follows the result both ways, so a failed open also clears a flag left from before.
    m_bDeviceConnected.store(ulStatus == STATUS_NOERROR);
    if (ulStatus == STATUS_NOERROR) {
        m_bOpenedByDiscovery = false;
        m_ucServerId[kAnalogServerType][0] = ucAnalogServerId;
    }
    return ulStatus;
}

// ---------------------------------------------------------------------------
// Discovery

uint32_t CDeviceNextGen::vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                                          std::vector<SDISCOVERED_DEVICE>& vecDevices)
{
    // Refused while a device is open, because the search opens and closes adapters through this
    // same object. In that case the caller's list is left as it was; it is cleared only after the
    // test.
    vLog(kDiscover, TRACE_COMMENT, "enType = %d", static_cast<int>(ulPortType));
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    vecDevices.clear();
    CAdapterLink::SDISCOVERY_STEPS steps;
    steps.fnOpen = [this](SDISCOVERED_DEVICE& record) { return vOpenDirect(&record); };
    // The record's second field holds the serial number in this build.
    steps.fnRead = [this](SDISCOVERED_DEVICE& record) {
        // Both texts are read into local buffers and copied only when both readings succeed, so a
        // record never ends up with a new brand beside an old serial number.
        char szBrand[DEVICE_BRAND_ID_SIZE] = {};
        char szSerial[DEVICE_TEXT_SIZE] = {};
        uint32_t ulRead = vGetBrandID(0, szBrand);
        if (ulRead == STATUS_NOERROR) {
            ulRead = vGetSerialNum(0, szSerial);
        }
        if (ulRead == STATUS_NOERROR) {
            CopyText(record.szBrandId, szBrand);
            CopyText(record.szDisplayName, szSerial);
        }
        return ulRead;
    };
    steps.fnClose = [this]() { return vCloseDevice(); };
    steps.fnGiveUp = [this](bool bStartedRouterManager) {
        // The argument decides here, not the member: each vOpenDirect call made through fnOpen
        // resets m_bStartedRouterManager, so the member may no longer tell who started the router.
        if (bStartedRouterManager) {
            m_bStopRouterOnDelete = true;
        }
    };
    return m_link.Discover(kDiscover, lModelSelector, ulPortType, &m_bStartedRouterManager, steps, vecDevices);
}

// ---------------------------------------------------------------------------
// Readings and settings of the adapter

uint32_t CDeviceNextGen::vGetRevision(uint32_t, char* pszFirmwareVersion)
{
    return m_adapterSettings.GetFirmwareVersion(pszFirmwareVersion);
}

uint32_t CDeviceNextGen::vGetSerialNum(uint32_t, char* pszSerialNum)
{
    return m_adapterSettings.GetSerialNum(pszSerialNum);
}

uint32_t CDeviceNextGen::vGetBrandID(uint32_t, char* pszBrandID)
{
    return m_adapterSettings.GetBrandID(pszBrandID);
}

uint32_t CDeviceNextGen::vGetBLVersion(uint32_t, char* pszVersion)
{
    return m_adapterSettings.GetBLVersion(pszVersion);
}

uint32_t CDeviceNextGen::vGetHWVersion(uint32_t, char* pszVersion)
{
    return m_adapterSettings.GetHWVersion(pszVersion);
}

uint32_t CDeviceNextGen::vGetCRPStatus(uint32_t* pulLevel)
{
    // The open flag is passed along, so the answer for a closed device is decided in
    // m_adapterSettings. The same holds for the other calls that take it.
    return m_adapterSettings.GetCRPStatus(m_bDeviceOpen, pulLevel);
}

uint32_t CDeviceNextGen::vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes)
{
    return m_adapterSettings.GetSelfTestErrorCode(m_bDeviceOpen, pulCount, pucCodes);
}

uint32_t CDeviceNextGen::vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText)
{
    return m_adapterSettings.GetSelfTestErrorDesc(m_bDeviceOpen, ulErrorCode, pszText);
}

uint32_t CDeviceNextGen::vReset()
{
    return m_adapterSettings.Reset();
}

uint32_t CDeviceNextGen::vSetSessionBluetoothDiscovery()
{
    return m_adapterSettings.SetSessionBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vEnableBluetoothDiscovery()
{
    return m_adapterSettings.EnableBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vDisableBluetoothDiscovery()
{
    return m_adapterSettings.DisableBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vProgrammingVoltage(uint32_t, uint32_t ulPinNumber, uint32_t ulVoltage)
{
    // The server ID is the one stored by the last successful open, and 0 after a close.
    return m_adapterSettings.ProgrammingVoltage(m_ucServerId[kAnalogServerType][0], ulPinNumber, ulVoltage);
}

bool CDeviceNextGen::vIsDeviceConnected(bool bLogWhenNotConnected)
{
    return m_adapterSettings.IsDeviceConnected(m_bDeviceConnected.load(), bLogWhenNotConnected);
}

bool CDeviceNextGen::vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs)
{
    // The index comes from the caller and is tested before it reaches the tick table.
    if (ulConnectionIndex >= kChannels) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    // Read under the lock, so no receive recorded there can be later than this tick. From
    // 0xFFFFFFF0 to 0x00000010 the difference below is 32 ms.
    const uint32_t ulNow = plat::GetTickCount();
    const uint32_t ulLast = m_aulLastReceiveTick[ulConnectionIndex];
    // 0: nothing received since the entry was taken. The difference of the
    // two ticks stays right across the wrap of the millisecond count.
    return ulLast != 0 && ulNow - ulLast <= ulIntervalMs;
}

uint32_t CDeviceNextGen::vPingBT(bool bValue)
{
    return m_adapterSettings.PingBT(m_bDeviceOpen, bValue);
}

uint32_t CDeviceNextGen::vBTDiscovery(bool bValue)
{
    // A Bluetooth session passes false here, just as a closed device does.
    return m_adapterSettings.BTDiscovery(m_bDeviceOpen && m_bUsbConnection, bValue);
}

uint32_t CDeviceNextGen::vQFMSetting(bool bValue)
{
    return m_adapterSettings.QFMSetting(m_bDeviceOpen && m_bUsbConnection, bValue);
}

uint32_t CDeviceNextGen::vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount)
{
    return m_adapterSettings.DataStorage(ulIoctlID, pulValues, ulCount);
}

// ---------------------------------------------------------------------------
// Tables

bool CDeviceNextGen::IsProtocolInfoSupported(uint32_t ulProtocolID) const
{
    struct SRange {
        uint32_t ulFirst;
        uint32_t ulLast;
    };
    // Both ends belong to a range, and a single ID has the same value twice. 0x8003 lies within
    // 0x8002 to 0x8005 and is accepted; 2 and 0x8006 fall into gaps and are not.
    static const SRange kRanges[] = {
        {1, 1},           {3, 6},           {0x8002, 0x8005}, {0x8007, 0x8009}, {0x800C, 0x800D},   {0x800F, 0x8012},
        {0x9000, 0x9004}, {0x9280, 0x9284}, {0x9300, 0x9300}, {0x9380, 0x9380}, {0x9480, 0x9481},   {0x9500, 0x9501},
        {0x9700, 0x9704}, {0x9780, 0x9780}, {0x9880, 0x9882}, {0x9900, 0x9902}, {0x10001, 0x10003},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges), [ulProtocolID](const SRange& range) {
        return ulProtocolID >= range.ulFirst && ulProtocolID <= range.ulLast;
    });
}

uint32_t CDeviceNextGen::GetChannelID(uint8_t u1ServerId)
{
    const char* const pszFunction = "GetChannelID()";
    // ID 0 is turned away before the search, so it cannot match a table entry whose server ID is
    // 0.
    if (u1ServerId == 0) {
        vLog(pszFunction, TRACE_ERROR, "bProtocol = 0 Invalid");
        return 0;
    }
    {
        // The inner block ends the lock before the error is logged, so other threads do not wait
        // for the log. The first entry with the ID wins.
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        for (uint32_t i = 0; i < kChannels; ++i) {
            if (m_stChannels[i].u1ServerId == u1ServerId) {
                return i;
            }
        }
    }
    // The cast matches the long that %ld reads.
    vLog(pszFunction, TRACE_ERROR, "enProtocolID = %ld Invalid", static_cast<long>(u1ServerId));
    return 0;
}
