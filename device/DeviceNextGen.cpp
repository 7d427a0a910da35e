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
    : CDeviceBase(pTraceLog, pDataLog), m_controlChannel(this)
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
    const bool bMailboxHeld = m_mailboxLock.Lock(kMailboxLockWaitMs);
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
    auto* pDevice = static_cast<CDeviceNextGen*>(pUserData);
    if (pDevice == nullptr) {
        return false;
    }
    const char* const pszFunction = "RxMsgCallBkRoutine()";
    if (ucCommand == XRB_ERROR_REPLY || ucCommand == XRB_FIRMWARE_EVENT) {
        LogFirmwareMessage(*pDevice, pszFunction, ucCommand, ucSourceId, pData, usLength);
    } else if (ucCommand == XRB_DEVICE_DISCONNECTED) {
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
    return false;
}

// ---------------------------------------------------------------------------
// Control connection, discovery request, open exchange, close

uint32_t CDeviceNextGen::OpenControlConnection()
{
    switch (m_controlChannel.Open()) {
    case CControlChannel::EOpenResult::Ok:
        return STATUS_NOERROR;
    case CControlChannel::EOpenResult::Socket:
        vLog(kOpen, TRACE_ERROR, "ERROR opening socket");
        SetLastErrorText("ERROR opening socket");
        break;
    case CControlChannel::EOpenResult::Connect:
        vLog(kOpen, TRACE_ERROR, "ERROR connecting socket");
        SetLastErrorText("ERROR connecting socket");
        break;
    case CControlChannel::EOpenResult::Thread:
        SetLastErrorText("ERROR creating read thread");
        break;
    }
    m_bDeviceOpen = false;
    m_bUsbConnection = false;
    if (m_bStartedRouterManager) {
        m_bStopRouterOnDelete = true;
    }
    return ERR_FAILED;
}

uint32_t CDeviceNextGen::RequestDiscovery(int32_t lModelSelector, uint8_t ucPortType, const char* pszFunction,
                                          std::vector<uint8_t>& vecReply)
{
    const bool bInOpen = pszFunction == kOpen;
    const auto Fail = [&](const char* pszText) {
        if (bInOpen) {
            ClosePortAndFlags();
        } else {
            m_controlChannel.StopReadThread(m_pTraceLog, kSourceFile, pszFunction, "ReadThread");
            m_controlChannel.Close();
            m_bDeviceOpen = false;
            m_bUsbConnection = false;
            if (m_bStartedRouterManager) {
                m_bStopRouterOnDelete = true;
            }
        }
        CControlChannel::ReleaseDiscoveryReply();
        SetLastErrorText("%s", pszText);
        vLog(pszFunction, TRACE_ERROR, "%s", pszText);
        return static_cast<uint32_t>(ERR_FAILED);
    };
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildDiscovery(lModelSelector, ucPortType);
    if (m_controlChannel.Send(vecFrame) < vecFrame.size()) {
        return Fail("Request Discovery Error.");
    }
    m_controlChannel.SetReadThreadRunning();
    if (!CControlChannel::WaitDiscoveryReply(kDiscoveryWaitMs)) {
        return Fail("Discovery Timeout.");
    }
    vecReply = CControlChannel::HeldDiscoveryReply();
    // A reply without a payload has no status byte (its fourth byte is the sum).
    const uint8_t ucStatus = vecReply.size() > CControlFrame::kOverhead ? vecReply[CControlFrame::kHeadSize] : 0xFF;
    if (ucStatus != 0) {
        vLog(pszFunction, TRACE_ERROR, "XRB_Discovery returned 0x%02X", ucStatus);
        return Fail("Discovery Error.");
    }
    vLog(pszFunction, TRACE_COMMENT, "XRB_Discovery returned 0x%02X", ucStatus);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::OpenExchange(const char* pszDevicePath, uint8_t ucPortType, uint8_t* pucStatus)
{
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildOpen(pszDevicePath, ucPortType);
    const size_t nPayload = vecFrame.size() - CControlFrame::kOverhead;
    m_controlChannel.ResetReply();
    const size_t nSent = m_controlChannel.Send(vecFrame);
    if (nSent < vecFrame.size()) {
        ClosePortAndFlags();
        CControlChannel::ReleaseDiscoveryReply();
        char szText[64];
        std::snprintf(szText, sizeof(szText), "ucPayloadLen %lu dwNumSent %lu", static_cast<unsigned long>(nPayload),
                      static_cast<unsigned long>(nSent));
        vLog("vOpenDevice", TRACE_ERROR, "ReadThread() %s", szText);
        SetLastErrorText("ERROR sending");
        return ERR_FAILED;
    }
    m_controlChannel.SetReadThreadRunning();
    const uint32_t ulWait = ucPortType == PORT_TYPE_BLUETOOTH ? kOpenWaitBluetoothMs : kOpenWaitUsbMs;
    if (!m_controlChannel.WaitReply(ulWait)) {
        ClosePortAndFlags();
        CControlChannel::ReleaseDiscoveryReply();
        vLog(kOpen, TRACE_ERROR, "Open Timeout.");
        SetLastErrorText("Open Timeout.");
        m_controlChannel.StopReadThread(m_pTraceLog, "vOpenDevice()", "ClosePort()", "ReadThread");
        return ERR_FAILED;
    }
    *pucStatus = m_controlChannel.DeviceOpenStatus();
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::OpenRefused(uint8_t ucStatus)
{
    vLog(kOpen, TRACE_ERROR, "XRB_Device_Open returned 0x%02X", ucStatus);
    ClosePortAndFlags();
    CControlChannel::ReleaseDiscoveryReply();
    SetLastErrorText("Can't open device.");
    return ERR_DEVICE_NOT_CONNECTED;
}

void CDeviceNextGen::ClosePortAndFlags()
{
    ClosePort();
    m_bDeviceOpen = false;
    m_bUsbConnection = false;
    if (m_bStartedRouterManager) {
        m_bStopRouterOnDelete = true;
    }
}

void CDeviceNextGen::ClosePort()
{
    if (m_pXrbDriver) {
        if (m_pXrbDriver->IsOpen()) {
            m_pXrbDriver->Close();
        }
        m_pXrbDriver.reset();
    }
    m_controlChannel.ResetReply();
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildClose();
    const size_t nSent = m_controlChannel.Send(vecFrame);
    if (nSent < vecFrame.size()) {
        char szText[64];
        std::snprintf(szText, sizeof(szText), "ucPayloadLen %lu dwNumSent %lu", 0ul, static_cast<unsigned long>(nSent));
        vLog("vOpenDevice", TRACE_ERROR, "ReadThread() %s", szText);
        SetLastErrorText("ERROR sending");
    } else if (!m_controlChannel.WaitReply(kCloseWaitMs)) {
        vLog(kOpen, TRACE_ERROR, "ERROR Timeout.");
        SetLastErrorText("ERROR timeout");
    }
    m_controlChannel.StopReadThread(m_pTraceLog, "Maxstream.cpp", "ZigbeeCom ClosePort()", "SerialThread");
    m_controlChannel.Close();
    m_bDeviceOpen = false;
    m_bUsbConnection = false;
}

// ---------------------------------------------------------------------------
// Steps of the open

uint32_t CDeviceNextGen::ConnectDriver()
{
    const XRB_RESULT eResult =
        m_pXrbDriver->Open(&CDeviceNextGen::RxMsgCallBkRoutine, this, m_controlChannel.CommandPort(),
                           XRB_DEFAULT_CAPACITY, XRB_DEFAULT_CAPACITY, nullptr);
    vLog(kOpen, TRACE_COMMENT, "xrb open returned 0x%02X", U(eResult));
    if (eResult != XRB_RESULT::OK) {
        ClosePortAndFlags();
        vLog(kOpen, TRACE_COMMENT, "OpenDeviceFail returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult, XRB_CALL::CONNECT);
    }
    return STATUS_NOERROR;
}

XRB_RESULT CDeviceNextGen::RegisterClient(bool bBluetooth, uint8_t* pucClientId)
{
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = bBluetooth ? m_pXrbDriver->XRB_Server_Register(aucReply, &usLength)
                                          : m_pXrbDriver->XRB_Server_Register_Short_Timeout(aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    if (usLength < 1) {
        return XRB_RESULT::ERR_NO_FRAME;
    }
    *pucClientId = aucReply[0];
    return XRB_RESULT::OK;
}

XRB_RESULT CDeviceNextGen::SysMngr(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusLength)
{
    if (!m_pXrbDriver) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    return m_pXrbDriver->XRB_Server_SysMngr_IO_Control(pData, usLength, pReply, pusLength);
}

XRB_RESULT CDeviceNextGen::SysMngrSub(uint8_t ucSub, uint8_t* pReply, uint16_t* pusLength)
{
    return SysMngr(&ucSub, 1, pReply, pusLength);
}

XRB_RESULT CDeviceNextGen::SysMngrSub(uint8_t ucSub, uint8_t ucValue, uint8_t* pReply, uint16_t* pusLength)
{
    const uint8_t aucData[2] = {ucSub, ucValue};
    return SysMngr(aucData, 2, pReply, pusLength);
}

void CDeviceNextGen::ReplyText(const uint8_t* pReply, uint16_t usLength, uint16_t usFrom, char* pszOut, size_t nOut)
{
    if (nOut == 0) {
        return;
    }
    size_t nText = 0;
    for (uint16_t i = usFrom; i < usLength && pReply[i] != 0 && nText + 1 < nOut; ++i) {
        pszOut[nText++] = static_cast<char>(pReply[i]);
    }
    pszOut[nText] = '\0';
}

void CDeviceNextGen::SetErrorLogClock(bool bFormA)
{
    const plat::SLocalTime now = plat::GetLocalTime();
    int iHour = now.iHour;
    const char* pszHalf = "AM";
    if (iHour == 12) {
        pszHalf = "PM";
    } else if (iHour > 12) {
        iHour -= 12;
        pszHalf = "PM";
    }
    char szClock[64];
    std::snprintf(szClock, sizeof(szClock), "%02d/%02d/%d %2d:%02d:%02d %s", now.iMonth, now.iDay, now.iYear, iHour,
                  now.iMinute, now.iSecond, pszHalf);
    std::vector<uint8_t> vecData;
    vecData.push_back(SYS_ERROR_LOG_CLOCK);
    vecData.insert(vecData.end(), szClock, szClock + std::strlen(szClock));
    uint8_t aucReply[kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = SysMngr(vecData.data(), static_cast<uint16_t>(vecData.size()), aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s returned 0x%02X", szClock,
             U(eResult));
    } else if (bFormA) {
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s returned 0x%02X",
             szClock, 0u);
    } else {
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s", szClock);
    }
}

void CDeviceNextGen::ReadHwErrorLog(uint16_t usReplyRoom)
{
    std::vector<uint8_t> vecReply(usReplyRoom, 0);
    uint16_t usLength = usReplyRoom;
    const XRB_RESULT eResult = SysMngrSub(SYS_HW_ERROR_LOG, vecReply.data(), &usLength);
    if (eResult != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Read HW Error Log returned 0x%02X", U(eResult));
        return;
    }
    std::vector<char> vecText(static_cast<size_t>(usLength) + 1, '\0');
    ReplyText(vecReply.data(), usLength, 1, vecText.data(), vecText.size());
    vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Read HW Error Log returned");
    vLog(kOpen, TRACE_COMMENT, "%s", vecText.data());
}

void CDeviceNextGen::ReadVersions()
{
    struct SVersionRead {
        uint8_t ucSub;
        char* pszText;
        const char* pszFailure;
    };
    const SVersionRead aReads[] = {
        {SYS_BL_VERSION, m_szBootLoaderVersion, "XRB_Server_SysMngr_IO_Control Read BL Version returned 0x%02X"},
        {SYS_HW_VERSION, m_szHardwareVersion, "XRB_Server_SysMngr_IO_Control Read HW Version returned 0x%02X"},
        {SYS_FW_VERSION, m_szFirmwareVersion, "XRB_Server_SysMngr_IO_Control Read FW Version returned 0x%02X"},
        {SYS_BRAND_ID, m_szBrandId, "XRB_Server_SysMngr_IO_Control Read Brand ID returned 0x%02X"},
    };
    for (const SVersionRead& read : aReads) {
        read.pszText[0] = '\0';
        uint8_t aucReply[kAdapterTextSize];
        uint16_t usLength = sizeof(aucReply);
        const XRB_RESULT eResult = SysMngrSub(read.ucSub, aucReply, &usLength);
        if (eResult != XRB_RESULT::OK) {
            vLog(kOpen, TRACE_ERROR, read.pszFailure, U(eResult));
            continue;
        }
        ReplyText(aucReply, usLength, 1, read.pszText, kAdapterTextSize);
    }
    vLog(kOpen, TRACE_COMMENT,
         "XRB_Server_SysMngr_IO_Control Read BL Version returned %s Read HW Version returned %s Read FW Version "
         "returned %s Read Brand ID returned %s",
         m_szBootLoaderVersion, m_szHardwareVersion, m_szFirmwareVersion, m_szBrandId);
}

void CDeviceNextGen::ReadSelfTest()
{
    uint8_t aucReply[32];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = SysMngrSub(SYS_SELF_TEST, aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control GetSelfTest returned 0x%02X", U(eResult));
        return;
    }
    const uint32_t ulCount = usLength >= 2 ? aucReply[1] : 0;
    const uint32_t ulPresent = std::min<uint32_t>(ulCount, usLength >= 2 ? usLength - 2u : 0u);
    vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control GetSelfTestPass Num Error Code 0x%02X", U(ulCount));
    for (uint32_t i = 0; i < ulPresent; ++i) {
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control GetSelfTestPass Error Code [%lu] 0x%02X",
             static_cast<unsigned long>(i), aucReply[2 + i]);
    }
    std::vector<uint8_t> vecDesc(kLargeReplySize, 0);
    std::vector<char> vecText(kLargeReplySize + 1, '\0');
    for (uint32_t i = 0; i < ulPresent; ++i) {
        uint16_t usDescLength = static_cast<uint16_t>(vecDesc.size());
        const XRB_RESULT eDesc = SysMngrSub(SYS_SELF_TEST_DESC, aucReply[2 + i], vecDesc.data(), &usDescLength);
        if (eDesc != XRB_RESULT::OK) {
            // A description is for the log only; the open does not depend on it.
            vLog(kOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control vGetSelfTestErrorDesc returned 0x%02X", U(eDesc));
            continue;
        }
        ReplyText(vecDesc.data(), usDescLength, 2, vecText.data(), vecText.size());
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control vGetSelfTestErrorDesc [%lu] %s",
             static_cast<unsigned long>(i), vecText.data());
    }
}

uint32_t CDeviceNextGen::OpenAnalogServer(bool bFormA)
{
    const uint8_t aucData[3] = {kAnalogServerType, 0, 1};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    XRB_RESULT eResult = m_pXrbDriver->XRB_Server_Open(aucData, sizeof(aucData), aucReply, &usLength);
    if (eResult == XRB_RESULT::OK && usLength < 1) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult == XRB_RESULT::OK) {
        m_aucServerIds[kAnalogServerType][0] = aucReply[0];
        m_ucLastServerId = aucReply[0];
        if (bFormA) {
            vLog(kOpen, TRACE_COMMENT, "XRB_Server_Open Analog returned 0x%02X", 0u);
        } else {
            m_bDeviceConnected.store(true);
            vLog(kOpen, TRACE_COMMENT, "returned 0x%02X", 0u);
        }
        return STATUS_NOERROR;
    }
    vLog(kOpen, TRACE_ERROR,
         bFormA ? "XRB_Server_Open Analog returned 0x%02X" : "XRB_Server_Open Programming Voltage returned 0x%02X",
         U(eResult));
    uint8_t aucUnregister[4];
    uint16_t usUnregister = sizeof(aucUnregister);
    const XRB_RESULT eUnregister = m_pXrbDriver->XRB_Server_Unregister(aucUnregister, &usUnregister);
    if (eUnregister != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_ERROR, "XRB_Server_Unregister returned 0x%02X", U(eUnregister));
    } else {
        m_pXrbDriver->SetClientId(XRB_UNREGISTERED_CLIENT_ID);
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_Unregister returned 0x%02X", 0u);
    }
    ClosePortAndFlags();
    m_bDeviceConnected.store(false);
    SetLastErrorText("Device error in connecting to programming voltage.");
    return XrbResultToStatus(eResult);
}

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
    vLog(kOpen, TRACE_COMMENT, "Start");
    m_bStopRouterOnDelete = false;
    m_bStartedRouterManager = false;
    if (m_bDeviceOpen) {
        return ERR_DEVICE_IN_USE;
    }
    if (pRequest == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (!IsRouterManagerStarted()) {
        vLog(kOpen, TRACE_COMMENT, "!IsInialized");
        m_bStartedRouterManager = true;
        if (!StartRouterManager()) {
            vLog(kOpen, TRACE_ERROR, "ERROR Initialize.");
            SetLastErrorText("ERROR Initialize");
            m_bStopRouterOnDelete = true;
            return ERR_FAILED;
        }
    }
    m_pXrbDriver = std::make_unique<XRB_Driver>();
    uint32_t ulStatus = OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        m_pXrbDriver.reset();
        return ulStatus;
    }

    bool bBluetooth = false;
    uint8_t ucRouterStatus = 0;
    std::string strPath;
    if (m_bAPI0500ScanDevice) {
        vLog(kOpen, TRACE_COMMENT, "m_bAPI0500ScanDevice = open");
        const SDISCOVERED_DEVICE* pMatch = nullptr;
        for (const SDISCOVERED_DEVICE& device : m_vecDiscovered) {
            const std::string strPrefixed = std::string("J2534-1:") + device.szDisplayName;
            if (std::strcmp(device.szDisplayName, pRequest->szDeviceName) == 0 ||
                strPrefixed == pRequest->szDeviceName) {
                pMatch = &device;
                break;
            }
        }
        if (pMatch == nullptr) {
            ClosePortAndFlags();
            CControlChannel::ReleaseDiscoveryReply();
            vLog(kOpen, TRACE_ERROR, "Device Name not found");
            return ERR_DEVICE_NOT_OPEN;
        }
        bBluetooth = pMatch->ulPortType == PORT_TYPE_BLUETOOTH;
        strPath = pMatch->szDevicePath;
        ulStatus = OpenExchange(strPath.c_str(), static_cast<uint8_t>(pMatch->ulPortType), &ucRouterStatus);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        if (ucRouterStatus != 0) {
            return OpenRefused(ucRouterStatus);
        }
    } else {
        vLog(kOpen, TRACE_COMMENT, "m_bAPI0500ScanDevice = false");
        std::vector<uint8_t> vecReply;
        ulStatus = RequestDiscovery(pRequest->lModelSelector, PORT_TYPE_USB, kOpen, vecReply);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecReply);
        bool bAccepted = false;
        if (!vecPorts.empty()) {
            strPath = std::string(kDevicePathPrefix) + vecPorts[0].strPortName;
            ulStatus = OpenExchange(strPath.c_str(), PORT_TYPE_USB, &ucRouterStatus);
            if (ulStatus != STATUS_NOERROR) {
                return ulStatus;
            }
            bAccepted = ucRouterStatus == 0;
        }
        if (!bAccepted) {
            char szPort[OPEN_REQUEST_TEXT_SIZE];
            CopyText(szPort, sizeof(szPort), pRequest->szBluetoothPort);
            strPath = std::string(kDevicePathPrefix) + szPort;
            ulStatus = OpenExchange(strPath.c_str(), PORT_TYPE_BLUETOOTH, &ucRouterStatus);
            if (ulStatus != STATUS_NOERROR) {
                return ulStatus;
            }
            if (ucRouterStatus != 0) {
                return OpenRefused(ucRouterStatus);
            }
            bBluetooth = true;
        }
    }

    vLog(kOpen, TRACE_COMMENT, "XRB_Device_Open returned 0x%02X", 0u);
    m_bUsbConnection = !bBluetooth;
    CControlChannel::ReleaseDiscoveryReply();
    vLog(kOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);

    ulStatus = ConnectDriver();
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    m_bDeviceOpen = true;
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    const XRB_RESULT eRegister = RegisterClient(bBluetooth, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_COMMENT, "Device error in client connection.");
        ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        return XrbResultToStatus(eRegister);
    }
    m_pXrbDriver->SetClientId(ucClientId);
    char szVersion[kVersionTextSize];
    CopyText(szVersion, sizeof(szVersion), pRequest->szLibraryVersion);
    std::memcpy(m_szLibraryVersion, szVersion, sizeof(szVersion));
    CopyText(szVersion, sizeof(szVersion), pRequest->szApiVersion);
    std::memcpy(m_szApiVersion, szVersion, sizeof(szVersion));
    vLog(kOpen, TRACE_COMMENT, "returned 0x%02X", 0u);

    m_bDeviceConnected.store(true);
    ClearConnectionTable();
    SetErrorLogClock(true);
    uint8_t aucReply[kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eElm = SysMngrSub(SYS_ELM_MODE, 0, aucReply, &usLength);
    if (eElm != XRB_RESULT::OK) {
        vLog(kOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", U(eElm));
    } else {
        vLog(kOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned success");
    }
    ReadVersions();
    ReadSelfTest();
    ReadHwErrorLog(kReplySize);
    return OpenAnalogServer(true);
}

// ---------------------------------------------------------------------------
// Open by discovered-device record

uint32_t CDeviceNextGen::vOpenDevice(SDISCOVERED_DEVICE* pDevice)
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
    if (!IsRouterManagerStarted()) {
        m_bStartedRouterManager = true;
        StartRouterManager();
    }
    vLog(kOpen, TRACE_COMMENT, "1 (new XRB_Driver)");
    m_pXrbDriver = std::make_unique<XRB_Driver>();
    vLog(kOpen, TRACE_COMMENT, "2 (XRB_Driver->Open)");
    uint32_t ulStatus = OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        m_pXrbDriver.reset();
        return ulStatus;
    }
    vLog(kOpen, TRACE_COMMENT, "3 (Open Device)");
    if (pDevice->ulPortType == PORT_TYPE_USB) {
        m_bUsbConnection = true;
    } else if (pDevice->ulPortType != PORT_TYPE_BLUETOOTH) {
        ClosePortAndFlags();
        SetLastErrorText("Invalid Comm Port");
        vLog(kOpen, TRACE_ERROR, "Invalid Comm Port");
        return ERR_FAILED;
    }
    const bool bBluetooth = pDevice->ulPortType == PORT_TYPE_BLUETOOTH;
    char szPath[DISCOVERED_TEXT_SIZE];
    CopyText(szPath, sizeof(szPath), pDevice->szDevicePath);
    uint8_t ucRouterStatus = 0;
    ulStatus = OpenExchange(szPath, static_cast<uint8_t>(pDevice->ulPortType), &ucRouterStatus);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    if (ucRouterStatus != 0) {
        return OpenRefused(ucRouterStatus);
    }
    vLog(kOpen, TRACE_COMMENT, "XRB_Device_Open returned 0x%02X", 0u);
    m_bUsbConnection = !bBluetooth;
    vLog(kOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);
    ulStatus = ConnectDriver();
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    vLog(kOpen, TRACE_COMMENT, "4 (Register Client)");
    m_bDeviceOpen = true;
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    const XRB_RESULT eRegister = RegisterClient(bBluetooth, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        vLog(kOpen, TRACE_ERROR, "Device error in client connection");
        return XrbResultToStatus(eRegister);
    }
    m_pXrbDriver->SetClientId(ucClientId);
    vLog(kOpen, TRACE_COMMENT, "5 (Read Error Log)");
    m_szLibraryVersion[0] = '\0';
    m_szApiVersion[0] = '\0';
    ClearConnectionTable();
    SetErrorLogClock(false);
    ReadHwErrorLog(kLargeReplySize);
    vLog(kOpen, TRACE_COMMENT, "6 (Open Programming Voltage)");
    return OpenAnalogServer(false);
}

// ---------------------------------------------------------------------------
// Close

uint32_t CDeviceNextGen::vCloseDevice()
{
    vLog(kClose, TRACE_COMMENT, "Start");
    if (m_bDeviceOpen) {
        m_ucLastServerId = kAnalogServerType;
        uint8_t aucReply[kReplySize];
        if (m_pXrbDriver) {
            const uint8_t ucAnalog = m_aucServerIds[kAnalogServerType][0];
            uint16_t usLength = sizeof(aucReply);
            const XRB_RESULT eClose = m_pXrbDriver->XRB_Server_Close(&ucAnalog, 1, aucReply, &usLength);
            vLog(kClose, eClose == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR,
                 "XRB_Server_Close Analog returned 0x%02X", U(eClose));
            usLength = sizeof(aucReply);
            const XRB_RESULT eElm = SysMngrSub(SYS_ELM_MODE, 1, aucReply, &usLength);
            if (eElm != XRB_RESULT::OK) {
                vLog(kClose, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", U(eElm));
            } else {
                vLog(kClose, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned success");
            }
            usLength = sizeof(aucReply);
            const XRB_RESULT eUnregister = m_pXrbDriver->XRB_Server_Unregister(aucReply, &usLength);
            if (eUnregister != XRB_RESULT::OK) {
                vLog(kClose, TRACE_ERROR, "XRB_Server_Unregister returned 0x%02X", U(eUnregister));
            } else {
                m_pXrbDriver->SetClientId(XRB_UNREGISTERED_CLIENT_ID);
                vLog(kClose, TRACE_COMMENT, "XRB_Server_Unregister returned 0x%02X", 0u);
            }
        }
        ClosePort();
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
    uint32_t ulStatus = OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    std::vector<uint8_t> vecReply;
    ulStatus = RequestDiscovery(lModelSelector, static_cast<uint8_t>(ulPortType), kDiscover, vecReply);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    m_controlChannel.StopReadThread(m_pTraceLog, kSourceFile, kDiscover, "ReadThread");
    m_controlChannel.Close();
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
        std::memset(pRecord.get(), 0, sizeof(SDISCOVERED_DEVICE));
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
            if (port.ucPortType == PORT_TYPE_BLUETOOTH) {
                continue;
            }
            return ulStatus;
        }
        char szBrand[DEVICE_BRAND_ID_SIZE] = {};
        char szSerial[DEVICE_TEXT_SIZE] = {};
        ulStatus = vGetBrandID(0, szBrand);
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
        CopyText(pRecord->szBrandId, sizeof(pRecord->szBrandId), szBrand);
        const std::string strName = CControlFrame::DisplayName(lModelSelector, port.ucPortType, szSerial);
        CopyText(pRecord->szDisplayName, sizeof(pRecord->szDisplayName), strName.c_str());
        vecDevices.push_back(*pRecord);
        m_vecDiscovered.push_back(*pRecord);
    }
    m_bAPI0500ScanDevice = true;
    return STATUS_NOERROR;
}
