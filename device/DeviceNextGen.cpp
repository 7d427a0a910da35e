/*
 * Opens, closes and discovers adapters by putting the steps of m_link in order, and takes in what
 * the command driver receives. An open goes from the control connection to the device path, the
 * driver connection, the client registration and last the analog server. Discovery runs that same
 * open and a close on the reported ports to read brand and serial number, and keeps the records
 * that a later open by name searches. m_bDeviceOpen keeps a second open or a discovery from
 * starting while a device is open. Two more flags remember whether this object started the router
 * manager and whether its destructor has to stop it.
 */
#include "device/DeviceNextGen.h"
#include "common/TextField.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "device/AdapterLink.h"
#include "device/ControlFrame.h"
#include "device/DeviceLogValues.h"
#include "device/FirmwareMessageLog.h"
#include "device/RouterManagerThread.h"
#include "device/SysMngrCommands.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "platform/Time.h"

namespace {

const char* const kSourceFile = "DeviceNextGen.cpp";
const char* const kOpen = "vOpenDevice()";
const char* const kDiscover = "vDiscoverDevices()";
const char* const kClose = "vCloseDevice()";
const char* const kDevicePathPrefix = "\\\\.\\";

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CDeviceNextGen::CDeviceNextGen(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CDeviceBase(pTraceLog, pDataLog),
      m_controlChannel(this),
      m_link(*this, pTraceLog, m_controlChannel, m_pXrbDriver, kSourceFile, kOpen,
             [this](bool bOpenFailed) { LinkDown(bOpenFailed); })
{
    CControlChannel::InitDiscoveryEvent();
    vLog("CDeviceNextGen()", TRACE_COMMENT, "Start");
    for (auto& alKind : m_alLoggerMailbox) {
        std::fill(std::begin(alKind), std::end(alKind), -1);
    }
    std::fill(std::begin(m_alProgrammingVoltage), std::end(m_alProgrammingVoltage), -1);
    vLog("CDeviceNextGen()", TRACE_COMMENT, "End");
}

CDeviceNextGen::~CDeviceNextGen()
{
    vLog("~CDeviceNextGen()", TRACE_COMMENT, "Start");
    // The users of the mailbox lock go first: the command driver's receive
    // thread with the port, then a data-logging switch still in progress,
    // whose end the lock marks. The lock itself goes with the object.
    if (m_bDeviceOpen) {
        ClosePort();
    }
    // The wait has a time limit, and the teardown goes on even when it runs out. The result is
    // kept because only a lock that was really taken may be released at the end.
    const bool bMailboxHeld = m_mailboxLock.Lock(kMailboxLockWaitMs);
    // Set only when this object started the router manager and then an open failed, or a discovery
    // found no port or met an invalid port type. A router manager that was already running is left
    // alone.
    if (m_bStopRouterOnDelete) {
        StopRouterManager();
    }
    vLog("~CDeviceNextGen()", TRACE_COMMENT, "End");
    m_controlChannel.Close();
    CRouterManagerThread::ReleaseIfEnded();
    if (bMailboxHeld) {
        m_mailboxLock.Unlock();
    }
}

// A variadic call cannot be passed on directly, so the arguments travel as a va_list. LogWithFile
// adds this file's name to the line.
void CDeviceNextGen::vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogWithFile(kSourceFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

bool CDeviceNextGen::vIsResourceInfoProtocol(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 0x200:
    case 0x8008:
    case 0x8009:
    case 0x800D:
    case 0x800F:
    case 0x8011:
    case 0x8200:
        return true;
    default:
        return false;
    }
}

// Both of these values are also in the list of vIsResourceInfoProtocol; the other protocols there
// are not logical ones.
bool CDeviceNextGen::vIsLogicalProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x200 || ulProtocolID == 0x8200;
}

// ---------------------------------------------------------------------------
// Router manager

bool CDeviceNextGen::StartRouterManager()
{
    return CRouterManagerThread::Start();
}

bool CDeviceNextGen::StopRouterManager()
{
    return CRouterManagerThread::Stop();
}

bool CDeviceNextGen::IsRouterManagerStarted()
{
    return CRouterManagerThread::IsStarted();
}

// ---------------------------------------------------------------------------
// Receive routine of the command driver

bool CDeviceNextGen::RxMsgCallBkRoutine(void* pUserData, uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData,
                                        uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength)
{
    (void)pAnswer;
    if (pusAnswerLength != nullptr) {
        *pusAnswerLength = 0;  // the device serves no adapter request
    }
    // This is the object pointer that both vOpenDevice functions hand to ConnectDriver, so the
    // object must outlive the driver's receive thread. The destructor therefore closes the port
    // first.
    auto* pDevice = static_cast<CDeviceNextGen*>(pUserData);
    if (pDevice == nullptr) {
        return false;
    }
    const char* const pszFunction = "RxMsgCallBkRoutine()";
    if (ucCommand == XRB_ERROR_REPLY || ucCommand == XRB_FIRMWARE_EVENT) {
        LogFirmwareMessage(*pDevice, pszFunction, ucCommand, ucSourceId, pData, usLength);
    } else if (ucCommand == XRB_DEVICE_DISCONNECTED) {
        // The flag is cleared before the events are set, so a thread that they wake already finds
        // the device marked as disconnected.
        pDevice->m_bDeviceConnected.store(false);
        LogDeviceDisconnected(*pDevice, pszFunction, ucCommand, ucSourceId, usLength);
        // No confirmation or address report will come now: nobody waits for one.
        for (SCONNECTION_EVENTS& events : pDevice->m_aConnEvents) {
            events.evTxDone.Set();
            events.evIoctlDone.Set();
        }
    } else if ((ucCommand == XRB_RECEIVE_EVENT || ucCommand == XRB_WRITE_RESPONSE) &&
               ucSourceId != pDevice->AnalogServerId()) {
        // Vehicle traffic, and the confirmations that a write's reply carries.
        pDevice->DispatchTraffic(ucSourceId, pData, usLength);
    }
    // The result is false for every command, handled or not. Receive events and write responses
    // from the analog server also end here without being dispatched.
    return false;
}

// ---------------------------------------------------------------------------
// The adapter link's steps as the other parts of the device call them

void CDeviceNextGen::LinkDown(bool bOpenFailed)
{
    // Runs through the lambda given to m_link in the constructor. After a failed open the router
    // manager is only marked for stopping, and only if this object started it; the stop itself
    // waits for the destructor.
    m_bDeviceOpen = false;
    m_bUsbConnection = false;
    if (bOpenFailed && m_bStartedRouterManager) {
        m_bStopRouterOnDelete = true;
    }
}

void CDeviceNextGen::ClosePort()
{
    m_link.ClosePort();
}

XRB_RESULT CDeviceNextGen::SysMngr(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusLength)
{
    return m_link.SysMngr(pData, usLength, pReply, pusLength);
}

XRB_RESULT CDeviceNextGen::SysMngrSub(uint8_t ucSub, uint8_t* pReply, uint16_t* pusLength)
{
    return m_link.SysMngrSub(ucSub, pReply, pusLength);
}

XRB_RESULT CDeviceNextGen::SysMngrSub(uint8_t ucSub, uint8_t ucValue, uint8_t* pReply, uint16_t* pusLength)
{
    return m_link.SysMngrSub(ucSub, ucValue, pReply, pusLength);
}

void CDeviceNextGen::ReplyText(const uint8_t* pReply, uint16_t usLength, uint16_t usFrom, char* pszOut, size_t nOut)
{
    CAdapterLink::ReplyText(pReply, usLength, usFrom, pszOut, nOut);
}

// Opens the analog server as the last step of both opens and stores its id in slot 0, where
// vCloseDevice later finds it. The open by name passes true and has set m_bDeviceConnected
// beforehand; the open by record passes false and relies on this function to set it. A failure
// clears the flag in both cases.
uint32_t CDeviceNextGen::OpenAnalogServer(bool bFormA)
{
    uint8_t ucServerId = 0;
    const uint32_t ulStatus = m_link.OpenAnalogServer(bFormA, &ucServerId);
    if (ulStatus != STATUS_NOERROR) {
        m_bDeviceConnected.store(false);
        return ulStatus;
    }
    m_aucServerIds[kAnalogServerType][0] = ucServerId;
    m_ucLastServerId = ucServerId;
    if (!bFormA) {
        m_bDeviceConnected.store(true);
    }
    return STATUS_NOERROR;
}

// Resets the use counts alone. The ids in m_aucServerIds stay, which is why vCloseDevice clears
// the analog server's id separately.
void CDeviceNextGen::ClearConnectionTable()
{
    for (auto& aucIds : m_aucServerUseCounts) {
        std::fill(std::begin(aucIds), std::end(aucIds), 0);
    }
}

// ---------------------------------------------------------------------------
// Open by name

uint32_t CDeviceNextGen::vOpenDevice(SOPEN_DEVICE_REQUEST* pRequest)
{
    // Opens the device that a request names. After a completed discovery the name is looked up
    // among the found records; before that, the first discovered USB port is tried and then the
    // request's Bluetooth port. From the driver connection on, both ways share the same steps.
    vLog(kOpen, TRACE_COMMENT, "Start");
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    if (pRequest == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // BeginOpen reports through the flag whether it had to start the router manager. LinkDown
    // reads the flag if a later step of this open fails.
    uint32_t ulStatus = m_link.BeginOpen(&m_bStartedRouterManager);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }

    bool bBluetooth = false;
    uint8_t ucRouterStatus = 0;
    std::string strPath;
    // True once a discovery has run to its end. The name must then match a kept record, and there
    // is no fallback to a new discovery or to the request's Bluetooth port.
    if (m_bAPI0500ScanDevice) {
        vLog(kOpen, TRACE_COMMENT, "m_bAPI0500ScanDevice = open");
        const SDISCOVERED_DEVICE* pMatch = nullptr;
        for (const SDISCOVERED_DEVICE& device : m_vecDiscovered) {
            // A display name "ABC" is found both as "ABC" and as "J2534-1:ABC". The comparison is
            // case-sensitive, and the first match wins.
            const std::string strPrefixed = std::string("J2534-1:") + device.szDisplayName;
            if (std::strcmp(device.szDisplayName, pRequest->szDeviceName) == 0 ||
                strPrefixed == pRequest->szDeviceName) {
                pMatch = &device;
                break;
            }
        }
        if (pMatch == nullptr) {
            m_link.ClosePortAndFlags();
            CControlChannel::ReleaseDiscoveryReply();
            vLog(kOpen, TRACE_ERROR, "Device Name not found");
            return ERR_DEVICE_NOT_OPEN;
        }
        bBluetooth = pMatch->ulPortType == PORT_TYPE_BLUETOOTH;
        strPath = pMatch->szDevicePath;
        ulStatus = m_link.OpenExchange(strPath.c_str(), static_cast<uint8_t>(pMatch->ulPortType), &ucRouterStatus);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        // Two results have to be checked: ulStatus tells whether the exchange itself worked, and
        // ucRouterStatus whether the device was accepted, with 0 for yes.
        if (ucRouterStatus != 0) {
            return m_link.OpenRefused(ucRouterStatus);
        }
    } else {
        vLog(kOpen, TRACE_COMMENT, "m_bAPI0500ScanDevice = false");
        std::vector<uint8_t> vecReply;
        ulStatus = m_link.RequestDiscovery(pRequest->lModelSelector, PORT_TYPE_USB, kOpen, true, vecReply);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecReply);
        bool bAccepted = false;
        // Only the first port is tried. A refusal, like an empty list, leads on to the Bluetooth
        // port, but a failed exchange ends the open at once.
        if (!vecPorts.empty()) {
            // A port name such as COM12 becomes \\.\COM12, the form Windows needs to open COM
            // ports above 9.
            strPath = std::string(kDevicePathPrefix) + vecPorts[0].strPortName;
            ulStatus = m_link.OpenExchange(strPath.c_str(), PORT_TYPE_USB, &ucRouterStatus);
            if (ulStatus != STATUS_NOERROR) {
                return ulStatus;
            }
            bAccepted = ucRouterStatus == 0;
        }
        if (!bAccepted) {
            char szPort[OPEN_REQUEST_TEXT_SIZE];
            CopyText(szPort, sizeof(szPort), pRequest->szBluetoothPort);
            strPath = std::string(kDevicePathPrefix) + szPort;
            // This exchange writes ucRouterStatus anew, so an earlier USB refusal does not count
            // against the Bluetooth port.
            ulStatus = m_link.OpenExchange(strPath.c_str(), PORT_TYPE_BLUETOOTH, &ucRouterStatus);
            if (ulStatus != STATUS_NOERROR) {
                return ulStatus;
            }
            if (ucRouterStatus != 0) {
                return m_link.OpenRefused(ucRouterStatus);
            }
            bBluetooth = true;
        }
    }

    vLog(kOpen, TRACE_COMMENT, "XRB_Device_Open returned 0x%02X", 0u);
    m_bUsbConnection = !bBluetooth;
    CControlChannel::ReleaseDiscoveryReply();
    vLog(kOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);

    ulStatus = m_link.ConnectDriver(&CDeviceNextGen::RxMsgCallBkRoutine, this);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    // Set before the registration, so that the destructor closes the port from here on. If the
    // registration fails, the port is closed again below.
    m_bDeviceOpen = true;
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    const XRB_RESULT eRegister = m_link.RegisterClient(bBluetooth, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_COMMENT, "Device error in client connection.");
        m_link.ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        return XrbResultToStatus(eRegister);
    }
    // The driver gets the id only after a successful registration; until then ucClientId starts
    // out as the unregistered id.
    m_pXrbDriver->SetClientId(ucClientId);
    char szVersion[kVersionTextSize];
    CopyText(szVersion, sizeof(szVersion), pRequest->szLibraryVersion);
    // The whole local buffer is copied, so m_szLibraryVersion and m_szApiVersion must each hold at
    // least kVersionTextSize bytes. CopyText has already cut longer request text to that size.
    std::memcpy(m_szLibraryVersion, szVersion, sizeof(szVersion));
    CopyText(szVersion, sizeof(szVersion), pRequest->szApiVersion);
    std::memcpy(m_szApiVersion, szVersion, sizeof(szVersion));
    vLog(kOpen, TRACE_COMMENT, "returned 0x%02X", 0u);

    m_bDeviceConnected.store(true);
    ClearConnectionTable();
    // The results of this and the following steps up to the error log are not checked. Once the
    // client is registered, the outcome of the open depends only on the analog server.
    m_link.SetErrorLogClock(true);
    m_link.SetElmMode(kOpen, 0);
    m_link.ReadVersions({m_szBootLoaderVersion, m_szHardwareVersion, m_szFirmwareVersion, m_szBrandId});
    m_link.ReadSelfTest(false);
    m_link.ReadHwErrorLog(kReplySize);
    return OpenAnalogServer(true);
}

// ---------------------------------------------------------------------------
// Open by discovered-device record

uint32_t CDeviceNextGen::vOpenDevice(SDISCOVERED_DEVICE* pDevice)
{
    // Opens the device of a record whose path and port type are already known, so no discovery
    // request is sent. vDiscoverDevices calls this for each port it examines, with a record that
    // has only those two fields filled.
    vLog(kOpen, TRACE_COMMENT, "0 (Initialize)");
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    if (pDevice == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (!IsRouterManagerStarted()) {
        // Set only when no router manager was running, so that one started elsewhere is never
        // marked for stopping.
        m_bStartedRouterManager = true;
        StartRouterManager();
    }
    vLog(kOpen, TRACE_COMMENT, "1 (new XRB_Driver)");
    // Each open by record starts with a new driver object, which replaces one left from before. It
    // is dropped again if the control connection cannot be opened.
    m_pXrbDriver = std::make_unique<XRB_Driver>();
    vLog(kOpen, TRACE_COMMENT, "2 (XRB_Driver->Open)");
    uint32_t ulStatus = m_link.OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        m_pXrbDriver.reset();
        return ulStatus;
    }
    vLog(kOpen, TRACE_COMMENT, "3 (Open Device)");
    if (pDevice->ulPortType == PORT_TYPE_USB) {
        m_bUsbConnection = true;
    } else if (pDevice->ulPortType != PORT_TYPE_BLUETOOTH) {
        // The control connection is already open at this point, so an unknown port type has to
        // close it before returning.
        m_link.ClosePortAndFlags();
        SetLastErrorText("Invalid Comm Port");
        vLog(kOpen, TRACE_ERROR, "Invalid Comm Port");
        return ERR_FAILED;
    }
    const bool bBluetooth = pDevice->ulPortType == PORT_TYPE_BLUETOOTH;
    char szPath[DISCOVERED_TEXT_SIZE];
    CopyText(szPath, sizeof(szPath), pDevice->szDevicePath);
    uint8_t ucRouterStatus = 0;
    ulStatus = m_link.OpenExchange(szPath, static_cast<uint8_t>(pDevice->ulPortType), &ucRouterStatus);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    if (ucRouterStatus != 0) {
        return m_link.OpenRefused(ucRouterStatus);
    }
    vLog(kOpen, TRACE_COMMENT, "XRB_Device_Open returned 0x%02X", 0u);
    m_bUsbConnection = !bBluetooth;
    vLog(kOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);
    ulStatus = m_link.ConnectDriver(&CDeviceNextGen::RxMsgCallBkRoutine, this);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    vLog(kOpen, TRACE_COMMENT, "4 (Register Client)");
    m_bDeviceOpen = true;
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    const XRB_RESULT eRegister = m_link.RegisterClient(bBluetooth, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        m_link.ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        vLog(kOpen, TRACE_ERROR, "Device error in client connection");
        return XrbResultToStatus(eRegister);
    }
    m_pXrbDriver->SetClientId(ucClientId);
    vLog(kOpen, TRACE_COMMENT, "5 (Read Error Log)");
    // A record carries no version texts. Emptying these keeps the texts of an earlier open by name
    // from showing up for this device.
    m_szLibraryVersion[0] = '\0';
    m_szApiVersion[0] = '\0';
    ClearConnectionTable();
    m_link.SetErrorLogClock(false);
    m_link.ReadHwErrorLog(kLargeReplySize);
    vLog(kOpen, TRACE_COMMENT, "6 (Open Programming Voltage)");
    return OpenAnalogServer(false);
}

// ---------------------------------------------------------------------------
// Close

uint32_t CDeviceNextGen::vCloseDevice()
{
    // With no device open, only the use counts are reset and the result is still STATUS_NOERROR,
    // so a repeated close is not an error.
    vLog(kClose, TRACE_COMMENT, "Start");
    if (m_bDeviceOpen) {
        m_ucLastServerId = kAnalogServerType;
        // The analog server's id is passed on here and must therefore be cleared only afterwards.
        m_link.CloseAdapter(kClose, m_aucServerIds[kAnalogServerType][0]);
        m_bDeviceOpen = false;
        m_bUsbConnection = false;
        m_aucServerIds[kAnalogServerType][0] = 0;
        m_bDeviceConnected.store(false);
    }
    vLog(kClose, TRACE_COMMENT, "CloseDevicePass returned 0x%02X", 0u);
    ClearConnectionTable();
    vLog(kClose, TRACE_COMMENT, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Discovery

uint32_t CDeviceNextGen::vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                                          std::vector<SDISCOVERED_DEVICE>& vecDevices)
{
    // Lists the adapters on one port type. Each reported port is opened, asked for brand and
    // serial number, and closed again, so no device may be open when this starts.
    vLog(kDiscover, TRACE_COMMENT, "enType = %d", static_cast<int>(ulPortType));
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    bool bStarted = false;
    if (!IsRouterManagerStarted()) {
        StartRouterManager();
        bStarted = true;
    }
    m_bStartedRouterManager = bStarted;
    // Both lists are emptied before the port type is checked, so a refused type also leaves them
    // empty.
    vecDevices.clear();
    m_vecDiscovered.clear();
    if (ulPortType > PORT_TYPE_BLUETOOTH) {
        if (bStarted) {
            m_bStopRouterOnDelete = true;
        }
        SetLastErrorText("Invalid port type");
        vLog(kDiscover, TRACE_ERROR, "Invalid port type");
        return ERR_FAILED;
    }
    uint32_t ulStatus = m_link.OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    std::vector<uint8_t> vecReply;
    ulStatus = m_link.RequestDiscovery(lModelSelector, static_cast<uint8_t>(ulPortType), kDiscover, false, vecReply);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    // The discovery's own connection must end before the loop, because vOpenDevice sets up a new
    // driver and control connection for each port.
    m_link.EndDiscoveryConnection(kDiscover);
    // Were this flag still set, vOpenDevice would answer ERR_DEVICE_IN_USE for the first port.
    m_bDeviceOpen = false;
    m_bUsbConnection = false;

    const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecReply);
    if (vecPorts.empty()) {
        vLog(kDiscover, TRACE_COMMENT, "No Devices Discovered");
        if (bStarted) {
            m_bStopRouterOnDelete = true;
        }
        CControlChannel::ReleaseDiscoveryReply();
        return STATUS_NOERROR;
    }
    CControlChannel::ReleaseDiscoveryReply();

    auto pRecord = std::make_unique<SDISCOVERED_DEVICE>();
    for (const SCONTROL_PORT& port : vecPorts) {
        // One record serves all ports. Zeroing it each time keeps the brand or name of the
        // previous device out of the next one, and leaves the name empty until the serial number
        // is known.
        std::memset(pRecord.get(), 0, sizeof(SDISCOVERED_DEVICE));
        // One port of another type ends the whole discovery. Devices found before it stay in both
        // lists although the result is ERR_FAILED.
        if (port.ucPortType != PORT_TYPE_USB && port.ucPortType != PORT_TYPE_BLUETOOTH) {
            if (bStarted) {
                m_bStopRouterOnDelete = true;
            }
            SetLastErrorText("Invalid discovered port type");
            vLog(kDiscover, TRACE_ERROR, "Invalid discovered port type");
            return ERR_FAILED;
        }
        pRecord->ulPortType = port.ucPortType;
        std::snprintf(pRecord->szDevicePath, sizeof(pRecord->szDevicePath), "%s%s", kDevicePathPrefix,
                      port.strPortName.c_str());
        ulStatus = vOpenDevice(pRecord.get());
        if (ulStatus != STATUS_NOERROR) {
            // A Bluetooth port that does not open is passed over and the search goes on, while a
            // USB port that does not open ends the discovery with its status.
            if (port.ucPortType == PORT_TYPE_BLUETOOTH) {
                continue;
            }
            return ulStatus;
        }
        char szBrand[DEVICE_BRAND_ID_SIZE] = {};
        char szSerial[DEVICE_TEXT_SIZE] = {};
        ulStatus = vGetBrandID(0, szBrand);
        // The serial number is read only if the brand could be read, so ulStatus keeps the first
        // failure. The close in the failure branch does not overwrite it.
        if (ulStatus == STATUS_NOERROR) {
            ulStatus = vGetSerialNum(0, szSerial);
        }
        if (ulStatus != STATUS_NOERROR) {
            // The port is not left open behind a failed discovery.
            vCloseDevice();
            return ulStatus;
        }
        ulStatus = vCloseDevice();
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        // The texts go into the record only after the device has closed without error. The display
        // name, built from model selector, port type and serial number, is what an open by name
        // compares with its request.
        CopyText(pRecord->szBrandId, sizeof(pRecord->szBrandId), szBrand);
        const std::string strName = CControlFrame::DisplayName(lModelSelector, port.ucPortType, szSerial);
        CopyText(pRecord->szDisplayName, sizeof(pRecord->szDisplayName), strName.c_str());
        vecDevices.push_back(*pRecord);
        // The second copy stays with this object, so the caller may change or drop its own list
        // without affecting a later open by name.
        m_vecDiscovered.push_back(*pRecord);
    }
    // Reached only when the loop has dealt with every port, even if all of them were Bluetooth
    // ports that were passed over. The early returns above, including the one for no ports, leave
    // the flag as it was.
    m_bAPI0500ScanDevice = true;
    return STATUS_NOERROR;
}
