/*
 * Opens, reads and closes an adapter over two channels: frames to the local router on the control
 * connection, then commands through the driver on the port that the router's reply names.
 * OpenDirect runs the whole chain in order, BeginOpen only its start, and Discover uses a short
 * connection to list ports before each is opened through the caller's steps. The driver pointer
 * and the control channel belong to the owner and are shared by reference. A step that fails from
 * the port exchange on therefore takes both down through ClosePortAndFlags, and the owner learns
 * of it through LinkDown.
 */
#include "device/AdapterLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/TextField.h"
#include "device/ControlChannel.h"
#include "device/ControlFrame.h"
#include "device/DeviceLog.h"
#include "device/DeviceLogValues.h"
#include "device/DeviceRecords.h"
#include "device/RouterManagerThread.h"
#include "device/SysMngrCommands.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "platform/Time.h"

// Stores references and raw pointers only, so the log, owner, control channel, driver pointer and
// both strings must outlive the link. Since m_pDriver refers to the owner's unique_ptr, a reset
// here empties the owner's pointer too.
CAdapterLink::CAdapterLink(IDeviceLog& log, IAdapterLinkOwner& owner, CTraceLogFile* pTraceLog,
                           CControlChannel& control, std::unique_ptr<XRB_Driver>& pDriver, const char* pszSourceFile,
                           const char* pszOpenFunction)
    : m_log(log),
      m_pTraceLog(pTraceLog),
      m_control(control),
      m_pDriver(pDriver),
      m_pszSourceFile(pszSourceFile),
      m_pszOpen(pszOpenFunction),
      m_owner(owner)
{
}

// *pbStarted turns true before the start is tried. After a failed start it is true together with
// ERR_FAILED, so it tells that a start was attempted, not that a router manager runs.
uint32_t CAdapterLink::EnsureRouterManager(bool* pbStarted)
{
    *pbStarted = false;
    if (CRouterManagerThread::IsStarted()) {
        return STATUS_NOERROR;
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "!IsInialized");
    *pbStarted = true;
    if (!CRouterManagerThread::Start()) {
        m_log.vLog(m_pszOpen, TRACE_ERROR, "ERROR Initialize.");
        SetLastErrorText("ERROR Initialize");
        return ERR_FAILED;
    }
    return STATUS_NOERROR;
}

// On success the driver object exists but is not open yet; ConnectDriver opens it once the router
// has answered with a command port. The owner hears LinkDown(true) on both failure paths, either
// here or inside OpenControlConnection.
uint32_t CAdapterLink::BeginOpen(bool* pbStartedRouterManager)
{
    if (EnsureRouterManager(pbStartedRouterManager) != STATUS_NOERROR) {
        m_owner.LinkDown(true);
        return ERR_FAILED;
    }
    m_pDriver = std::make_unique<XRB_Driver>();
    const uint32_t ulStatus = OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        m_pDriver.reset();
    }
    return ulStatus;
}

// Each step needs the one before: the control connection carries the open request, the reply gives
// the command port, the driver opens on that port, and registration yields the client id. A
// failure of the error-log clock or the error-log reading is only logged and does not end the
// open. *pucAnalogServerId is written only when the last step succeeds.
uint32_t CAdapterLink::OpenDirect(const SDISCOVERED_DEVICE& record, XRB_RX_CALLBACK pfnCallback, void* pUserData,
                                  bool* pbStartedRouterManager, uint8_t* pucAnalogServerId)
{
    // The router manager's start is not checked here: the control connection
    // fails when no router runs.
    *pbStartedRouterManager = false;
    if (!CRouterManagerThread::IsStarted()) {
        *pbStartedRouterManager = true;
        CRouterManagerThread::Start();
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "1 (new XRB_Driver)");
    m_pDriver = std::make_unique<XRB_Driver>();
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "2 (XRB_Driver->Open)");
    uint32_t ulStatus = OpenControlConnection();
    // The owner has already been told by OpenControlConnection and no port was requested, so
    // dropping the new driver is enough.
    if (ulStatus != STATUS_NOERROR) {
        m_pDriver.reset();
        return ulStatus;
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "3 (Open Device)");
    // The type is tested only after the control connection is up, so this exit has to close that
    // connection as well.
    if (record.ulPortType != PORT_TYPE_USB && record.ulPortType != PORT_TYPE_BLUETOOTH) {
        ClosePortAndFlags();
        SetLastErrorText("Invalid Comm Port");
        m_log.vLog(m_pszOpen, TRACE_ERROR, "Invalid Comm Port");
        return ERR_FAILED;
    }
    const bool bBluetooth = record.ulPortType == PORT_TYPE_BLUETOOTH;
    char szPath[DISCOVERED_TEXT_SIZE];
    CopyText(szPath, sizeof(szPath), record.szDevicePath);
    uint8_t ucRouterStatus = 0;
    ulStatus = OpenExchange(szPath, static_cast<uint8_t>(record.ulPortType), &ucRouterStatus);
    // OpenExchange has already closed the port and set the error text.
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    // The exchange itself worked here; a non-zero status byte is the router's refusal of the port.
    if (ucRouterStatus != 0) {
        return OpenRefused(ucRouterStatus);
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Device_Open returned 0x%02X", 0u);
    // The owner learns of the port before the driver connects. If a later step fails,
    // ClosePortAndFlags takes this back through LinkDown.
    m_owner.PortOpened(!bBluetooth);
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "1 returned 0x%02X", 0u);
    ulStatus = ConnectDriver(pfnCallback, pUserData);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "4 (Register Client)");
    m_owner.DriverConnected();
    uint8_t ucClientId = XRB_UNREGISTERED_CLIENT_ID;
    // Only a USB port uses the short registration timeout; Bluetooth gets the long one.
    const XRB_RESULT eRegister = RegisterClient(bBluetooth, &ucClientId);
    if (eRegister != XRB_RESULT::OK) {
        ClosePortAndFlags();
        SetLastErrorText("Device error in client connection.");
        m_log.vLog(m_pszOpen, TRACE_ERROR, "Device error in client connection");
        return XrbResultToStatus(eRegister);
    }
    // The id goes to the driver ahead of the requests that follow; Unregister puts
    // XRB_UNREGISTERED_CLIENT_ID back.
    m_pDriver->SetClientId(ucClientId);
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "5 (Read Error Log)");
    m_owner.ClientRegistered();
    SetErrorLogClock(false);
    ReadHwErrorLog(kLargeReplySize);
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "6 (Open Programming Voltage)");
    return OpenAnalogServer(false, pucAnalogServerId);
}

// Appends to vecDevices without clearing it. Finding no port is a success that leaves it
// unchanged, and devices read before a later port fails stay in it although an error status comes
// back.
uint32_t CAdapterLink::Discover(const char* pszFunction, int32_t lModelSelector, uint32_t ulPortType,
                                bool* pbStartedRouterManager, const SDISCOVERY_STEPS& steps,
                                std::vector<SDISCOVERED_DEVICE>& vecDevices)
{
    // Taken before Start(), because afterwards IsStarted() could not tell whether this call did
    // the starting. The result of Start() is not tested; the control connection below is what has
    // to succeed.
    const bool bStarted = !CRouterManagerThread::IsStarted();
    if (bStarted) {
        CRouterManagerThread::Start();
    }
    *pbStartedRouterManager = bStarted;
    // The type is unsigned, so one comparison covers the range: 2 passes, 3 is refused before a
    // control connection is opened.
    if (ulPortType > PORT_TYPE_BLUETOOTH) {
        steps.fnGiveUp(bStarted);
        SetLastErrorText("Invalid port type");
        m_log.vLog(pszFunction, TRACE_ERROR, "Invalid port type");
        return ERR_FAILED;
    }
    uint32_t ulStatus = OpenControlConnection();
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    std::vector<uint8_t> vecReply;
    ulStatus = RequestDiscovery(lModelSelector, static_cast<uint8_t>(ulPortType), pszFunction, false, vecReply);
    if (ulStatus != STATUS_NOERROR) {
        return ulStatus;
    }
    EndDiscoveryConnection(pszFunction);
    // Reported as an ordinary close, not as a failed open, before the ports are opened one by one.
    m_owner.LinkDown(false);

    // vecReply is this call's own copy, so neither ending the connection nor releasing the held
    // reply affects the parsing.
    const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecReply);
    CControlChannel::ReleaseDiscoveryReply();
    if (vecPorts.empty()) {
        m_log.vLog(pszFunction, TRACE_COMMENT, "No Devices Discovered");
        steps.fnGiveUp(bStarted);
        return STATUS_NOERROR;
    }
    return ReadDiscoveredPorts(pszFunction, vecPorts, bStarted, steps, vecDevices);
}

// A record is appended only after its port was opened, read and closed without error. For USB A,
// Bluetooth B and USB C, a B that does not open leaves A and C in the list; if C does not open
// instead, A and B are in the list and C's status is returned.
uint32_t CAdapterLink::ReadDiscoveredPorts(const char* pszFunction, const std::vector<SCONTROL_PORT>& vecPorts,
                                           bool bStartedRouterManager, const SDISCOVERY_STEPS& steps,
                                           std::vector<SDISCOVERED_DEVICE>& vecDevices)
{
    auto pRecord = std::make_unique<SDISCOVERED_DEVICE>();
    for (const SCONTROL_PORT& port : vecPorts) {
        // The one record serves all ports, so it is cleared each time; a field that fnRead leaves
        // alone cannot carry the previous device's text.
        std::memset(pRecord.get(), 0, sizeof(SDISCOVERED_DEVICE));
        if (port.ucPortType != PORT_TYPE_USB && port.ucPortType != PORT_TYPE_BLUETOOTH) {
            steps.fnGiveUp(bStartedRouterManager);
            SetLastErrorText("Invalid discovered port type");
            m_log.vLog(pszFunction, TRACE_ERROR, "Invalid discovered port type");
            return ERR_FAILED;
        }
        pRecord->ulPortType = port.ucPortType;
        // A router port named COM5 gives \\.\COM5. A name too long for the field is cut, and the
        // path still ends in a 0 byte.
        std::snprintf(pRecord->szDevicePath, sizeof(pRecord->szDevicePath), "%s%s", kDevicePathPrefix,
                      port.strPortName.c_str());
        uint32_t ulStatus = steps.fnOpen(*pRecord);
        if (ulStatus != STATUS_NOERROR) {
            if (port.ucPortType == PORT_TYPE_BLUETOOTH) {
                continue;
            }
            return ulStatus;
        }
        ulStatus = steps.fnRead(*pRecord);
        if (ulStatus != STATUS_NOERROR) {
            // The port is not left open behind a failed discovery.
            steps.fnClose();
            return ulStatus;
        }
        // The close comes before the append, so a device whose close fails is not listed even
        // though it was read.
        ulStatus = steps.fnClose();
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        vecDevices.push_back(*pRecord);
    }
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Control connection, discovery request, open exchange, close

uint32_t CAdapterLink::OpenControlConnection()
{
    // There is no default case: any result other than Ok leaves the switch and ends in the
    // LinkDown(true) below.
    switch (m_control.Open()) {
    case CControlChannel::EOpenResult::Ok:
        return STATUS_NOERROR;
    case CControlChannel::EOpenResult::Socket:
        m_log.vLog(m_pszOpen, TRACE_ERROR, "ERROR opening socket");
        SetLastErrorText("ERROR opening socket");
        break;
    case CControlChannel::EOpenResult::Connect:
        m_log.vLog(m_pszOpen, TRACE_ERROR, "ERROR connecting socket");
        SetLastErrorText("ERROR connecting socket");
        break;
    case CControlChannel::EOpenResult::Thread:
        SetLastErrorText("ERROR creating read thread");
        break;
    }
    m_owner.LinkDown(true);
    return ERR_FAILED;
}

// The reply has to arrive in time, be longer than an empty frame and carry status 0. On success
// the connection and the held reply are both left to the caller; Discover ends them with
// EndDiscoveryConnection and ReleaseDiscoveryReply.
uint32_t CAdapterLink::RequestDiscovery(int32_t lModelSelector, uint8_t ucPortType, const char* pszFunction,
                                        bool bInOpen, std::vector<uint8_t>& vecReply)
{
    // Shared failure exit. It cleans up first and sets the text afterwards, because ClosePort can
    // write its own last-error text, which would otherwise replace the reason given here.
    const auto Fail = [&](const char* pszText) {
        if (bInOpen) {
            ClosePortAndFlags();
        } else {
            EndDiscoveryConnection(pszFunction);
            m_owner.LinkDown(true);
        }
        CControlChannel::ReleaseDiscoveryReply();
        SetLastErrorText("%s", pszText);
        m_log.vLog(pszFunction, TRACE_ERROR, "%s", pszText);
        return static_cast<uint32_t>(ERR_FAILED);
    };
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildDiscovery(lModelSelector, ucPortType);
    if (m_control.Send(vecFrame) < vecFrame.size()) {
        return Fail("Request Discovery Error.");
    }
    m_control.SetReadThreadRunning();
    if (!CControlChannel::WaitDiscoveryReply(kDiscoveryWaitMs)) {
        return Fail("Discovery Timeout.");
    }
    vecReply = CControlChannel::HeldDiscoveryReply();
    // A reply without a payload has no status byte (its fourth byte is the sum).
    const uint8_t ucStatus = vecReply.size() > CControlFrame::kOverhead ? vecReply[CControlFrame::kHeadSize] : 0xFF;
    // 0xFF takes the place of a missing status byte, so an empty reply fails this same test and is
    // logged as 0xFF.
    if (ucStatus != 0) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Discovery returned 0x%02X", ucStatus);
        return Fail("Discovery Error.");
    }
    m_log.vLog(pszFunction, TRACE_COMMENT, "XRB_Discovery returned 0x%02X", ucStatus);
    return STATUS_NOERROR;
}

// The read thread is stopped before its connection is closed. Unlike ClosePort, this sends the
// router no close frame, since a discovery opens no port.
void CAdapterLink::EndDiscoveryConnection(const char* pszFunction)
{
    m_control.StopReadThread(m_pTraceLog, m_pszSourceFile, pszFunction, "ReadThread");
    m_control.Close();
}

// The return value and *pucStatus answer different questions. STATUS_NOERROR means only that a
// reply came, so the caller must still test *pucStatus. On any other return the port is already
// closed and *pucStatus is unchanged.
uint32_t CAdapterLink::OpenExchange(const char* pszDevicePath, uint8_t ucPortType, uint8_t* pucStatus)
{
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildOpen(pszDevicePath, ucPortType);
    // Used only for the log line. It leaves out the frame's kOverhead bytes while the sent count
    // includes them, so the two logged numbers differ by more than the bytes that were not sent.
    const size_t nPayload = vecFrame.size() - CControlFrame::kOverhead;
    // Must come before Send: a reset afterwards could wipe a reply that has already arrived, and
    // without it an earlier reply could end the wait at once.
    m_control.ResetReply();
    const size_t nSent = m_control.Send(vecFrame);
    if (nSent < vecFrame.size()) {
        ClosePortAndFlags();
        CControlChannel::ReleaseDiscoveryReply();
        char szText[64];
        std::snprintf(szText, sizeof(szText), "ucPayloadLen %lu dwNumSent %lu", static_cast<unsigned long>(nPayload),
                      static_cast<unsigned long>(nSent));
        m_log.vLog("vOpenDevice", TRACE_ERROR, "ReadThread() %s", szText);
        // Set after the close, whose own error text would otherwise remain.
        SetLastErrorText("ERROR sending");
        return ERR_FAILED;
    }
    m_control.SetReadThreadRunning();
    const uint32_t ulWait = ucPortType == PORT_TYPE_BLUETOOTH ? kOpenWaitBluetoothMs : kOpenWaitUsbMs;
    if (!m_control.WaitReply(ulWait)) {
        ClosePortAndFlags();
        CControlChannel::ReleaseDiscoveryReply();
        m_log.vLog(m_pszOpen, TRACE_ERROR, "Open Timeout.");
        SetLastErrorText("Open Timeout.");
        m_control.StopReadThread(m_pTraceLog, "vOpenDevice()", "ClosePort()", "ReadThread");
        return ERR_FAILED;
    }
    *pucStatus = m_control.DeviceOpenStatus();
    return STATUS_NOERROR;
}

// The caller gets ERR_DEVICE_NOT_CONNECTED whatever the router's status was; the status byte
// itself appears only in the log.
uint32_t CAdapterLink::OpenRefused(uint8_t ucStatus)
{
    m_log.vLog(m_pszOpen, TRACE_ERROR, "XRB_Device_Open returned 0x%02X", ucStatus);
    ClosePortAndFlags();
    CControlChannel::ReleaseDiscoveryReply();
    SetLastErrorText("Can't open device.");
    return ERR_DEVICE_NOT_CONNECTED;
}

// The owner gets two calls, LinkDown(false) from ClosePort and then LinkDown(true), so the failure
// is the last it hears. Its LinkDown has to cope with being called twice in a row.
void CAdapterLink::ClosePortAndFlags()
{
    ClosePort();
    m_owner.LinkDown(true);
}

// The order is driver, router port, control connection, because the close frame still needs that
// connection. It also runs after half-finished opens, so a missing or unopened driver is passed
// over. A close frame that is cut short or not answered is recorded and the teardown goes on.
// Without an answer the call can block for kCloseWaitMs, 5000 ms.
void CAdapterLink::ClosePort()
{
    if (m_pDriver) {
        if (m_pDriver->IsOpen()) {
            m_pDriver->Close();
        }
        // Empties the owner's pointer as well; after ClosePort a new open has to create a new
        // driver.
        m_pDriver.reset();
    }
    m_control.ResetReply();
    const std::vector<uint8_t> vecFrame = CControlFrame::BuildClose();
    const size_t nSent = m_control.Send(vecFrame);
    if (nSent < vecFrame.size()) {
        char szText[64];
        std::snprintf(szText, sizeof(szText), "ucPayloadLen %lu dwNumSent %lu", 0ul, static_cast<unsigned long>(nSent));
        m_log.vLog("vOpenDevice", TRACE_ERROR, "ReadThread() %s", szText);
        SetLastErrorText("ERROR sending");
    } else if (!m_control.WaitReply(kCloseWaitMs)) {
        m_log.vLog(m_pszOpen, TRACE_ERROR, "ERROR Timeout.");
        SetLastErrorText("ERROR timeout");
    }
    m_control.StopReadThread(m_pTraceLog, "Maxstream.cpp", "ZigbeeCom ClosePort()", "SerialThread");
    m_control.Close();
    m_owner.LinkDown(false);
}

// ---------------------------------------------------------------------------
// Command channel

uint32_t CAdapterLink::ConnectDriver(XRB_RX_CALLBACK pfnCallback, void* pUserData)
{
    // Needs an existing driver object and a completed OpenExchange, as the command port comes from
    // the router's open reply.
    const XRB_RESULT eResult = m_pDriver->Open(pfnCallback, pUserData, m_control.CommandPort(), XRB_DEFAULT_CAPACITY,
                                               XRB_DEFAULT_CAPACITY, nullptr);
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "xrb open returned 0x%02X", U(eResult));
    if (eResult != XRB_RESULT::OK) {
        // Deletes the driver that has just failed to open, so nothing after this may use
        // m_pDriver.
        ClosePortAndFlags();
        m_log.vLog(m_pszOpen, TRACE_COMMENT, "OpenDeviceFail returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult, XRB_CALL::CONNECT);
    }
    return STATUS_NOERROR;
}

// Closes nothing on failure; OpenDirect does that. *pucClientId is written only on success.
XRB_RESULT CAdapterLink::RegisterClient(bool bLongTimeout, uint8_t* pucClientId)
{
    uint8_t aucReply[16] = {};
    // Holds the buffer's room on entry and the reply's length afterwards, as in the other driver
    // calls here.
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = bLongTimeout ? m_pDriver->XRB_Server_Register(aucReply, &usLength)
                                            : m_pDriver->XRB_Server_Register_Short_Timeout(aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    // An OK result without a single byte holds no id to take, so it counts as a failure.
    if (usLength < 1) {
        return XRB_RESULT::ERR_NO_FRAME;
    }
    *pucClientId = aucReply[0];
    return XRB_RESULT::OK;
}

// Needs an existing driver. A failure is only logged and leaves the client id in place, so a close
// in progress carries on.
void CAdapterLink::Unregister(const char* pszFunction)
{
    uint8_t aucReply[16];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eUnregister = m_pDriver->XRB_Server_Unregister(aucReply, &usLength);
    if (eUnregister != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_Unregister returned 0x%02X", U(eUnregister));
    } else {
        m_pDriver->SetClientId(XRB_UNREGISTERED_CLIENT_ID);
        m_log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Unregister returned 0x%02X", 0u);
    }
}

// The null test lets the settings and readings be called when no driver exists: they then log
// ERR_NOT_OPEN and do not touch the pointer.
XRB_RESULT CAdapterLink::SysMngr(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusLength)
{
    if (!m_pDriver) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    return m_pDriver->XRB_Server_SysMngr_IO_Control(pData, usLength, pReply, pusLength);
}

// The request is the sub-command byte alone. The overload with a value sends two bytes, for
// example SYS_ELM_MODE followed by 1 when the adapter is closed.
XRB_RESULT CAdapterLink::SysMngrSub(uint8_t ucSub, uint8_t* pReply, uint16_t* pusLength)
{
    return SysMngr(&ucSub, 1, pReply, pusLength);
}

XRB_RESULT CAdapterLink::SysMngrSub(uint8_t ucSub, uint8_t ucValue, uint8_t* pReply, uint16_t* pusLength)
{
    const uint8_t aucData[2] = {ucSub, ucValue};
    return SysMngr(aucData, 2, pReply, pusLength);
}

// For a 4-byte reply of 6, 'A', 'B', 0 with usFrom 1, the result is "AB"; with nOut 2 it is "A",
// as one place is kept for the terminator. A usFrom at or past the reply's end gives an empty
// text, and with nOut 0 nothing is written.
void CAdapterLink::ReplyText(const uint8_t* pReply, uint16_t usLength, uint16_t usFrom, char* pszOut, size_t nOut)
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

// ---------------------------------------------------------------------------
// Settings and readings of an open

void CAdapterLink::SetErrorLogClock(bool bFormA)
{
    // The hour is turned into a twelve-hour one: 15:04:09 is sent as " 3:04:09 PM", padded with a
    // space, and 12:30 keeps its 12 and gets PM.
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
    // The text follows the sub-command byte without its terminating 0, so only the request's
    // length marks its end.
    vecData.insert(vecData.end(), szClock, szClock + std::strlen(szClock));
    uint8_t aucReply[kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = SysMngr(vecData.data(), static_cast<uint16_t>(vecData.size()), aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(m_pszOpen, TRACE_ERROR,
                   "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s returned 0x%02X", szClock, U(eResult));
    } else if (bFormA) {
        m_log.vLog(m_pszOpen, TRACE_COMMENT,
                   "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s returned 0x%02X", szClock, 0u);
    } else {
        m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set HW Error Log Date Time %s", szClock);
    }
}

// The result reaches the log only; callers cannot tell whether the mode was set.
void CAdapterLink::SetElmMode(const char* pszFunction, uint8_t ucMode)
{
    uint8_t aucReply[kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eElm = SysMngrSub(SYS_ELM_MODE, ucMode, aucReply, &usLength);
    if (eElm != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", U(eElm));
    } else {
        m_log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Set ELM Mode returned success");
    }
}

void CAdapterLink::ReadHwErrorLog(uint16_t usReplyRoom)
{
    // Held on the heap because the room can be large: OpenDirect asks for 4148 bytes.
    std::vector<uint8_t> vecReply(usReplyRoom, 0);
    uint16_t usLength = usReplyRoom;
    const XRB_RESULT eResult = SysMngrSub(SYS_HW_ERROR_LOG, vecReply.data(), &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(m_pszOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control Read HW Error Log returned 0x%02X",
                   U(eResult));
        return;
    }
    // One place more than the reply is long, so even an empty reply leaves room for the
    // terminator.
    std::vector<char> vecText(static_cast<size_t>(usLength) + 1, '\0');
    ReplyText(vecReply.data(), usLength, 1, vecText.data(), vecText.size());
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Read HW Error Log returned");
    // The adapter's text is passed as an argument, so a percent sign in it is not read as a
    // format.
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "%s", vecText.data());
}

// The four readings are independent: one that fails is logged and leaves its text empty while the
// rest go on. The destinations must hold kAdapterTextSize bytes, since that fixed size is the
// limit given to ReplyText.
void CAdapterLink::ReadVersions(const SADAPTER_TEXTS& texts)
{
    struct SVersionRead {
        uint8_t ucSub;
        char* pszText;
        const char* pszFailure;
    };
    const SVersionRead aReads[] = {
        {SYS_BL_VERSION, texts.pszBootLoaderVersion, "XRB_Server_SysMngr_IO_Control Read BL Version returned 0x%02X"},
        {SYS_HW_VERSION, texts.pszHardwareVersion, "XRB_Server_SysMngr_IO_Control Read HW Version returned 0x%02X"},
        {SYS_FW_VERSION, texts.pszFirmwareVersion, "XRB_Server_SysMngr_IO_Control Read FW Version returned 0x%02X"},
        {SYS_BRAND_ID, texts.pszBrandId, "XRB_Server_SysMngr_IO_Control Read Brand ID returned 0x%02X"},
    };
    for (const SVersionRead& read : aReads) {
        // Emptied before the request, so a failure cannot leave a text from an earlier open, and
        // the summary line below can print all four.
        read.pszText[0] = '\0';
        uint8_t aucReply[kAdapterTextSize];
        uint16_t usLength = sizeof(aucReply);
        const XRB_RESULT eResult = SysMngrSub(read.ucSub, aucReply, &usLength);
        if (eResult != XRB_RESULT::OK) {
            m_log.vLog(m_pszOpen, TRACE_ERROR, read.pszFailure, U(eResult));
            continue;
        }
        // Byte 0 is not part of the text. A full 32-byte reply yields at most 31 characters, which
        // fit with the terminator.
        ReplyText(aucReply, usLength, 1, read.pszText, kAdapterTextSize);
    }
    m_log.vLog(m_pszOpen, TRACE_COMMENT,
               "XRB_Server_SysMngr_IO_Control Read BL Version returned %s Read HW Version returned %s Read FW "
               "Version returned %s Read Brand ID returned %s",
               texts.pszBootLoaderVersion, texts.pszHardwareVersion, texts.pszFirmwareVersion, texts.pszBrandId);
}

// The codes found do not change the status, and a failed self-test request still answers
// STATUS_NOERROR, even with bDescriptionRequired. When ERR_FAILED is returned nothing has been
// closed, so that is left to the caller.
uint32_t CAdapterLink::ReadSelfTest(bool bDescriptionRequired)
{
    uint8_t aucReply[32];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = SysMngrSub(SYS_SELF_TEST, aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(m_pszOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control GetSelfTest returned 0x%02X", U(eResult));
        return STATUS_NOERROR;
    }
    // Byte 1 is the number of codes and the codes start at byte 2. The loops use the number capped
    // to what arrived: a count of 5 in a 4-byte reply gives 2 codes, and a reply shorter than 2
    // bytes gives none. The log shows the count as reported.
    const uint32_t ulCount = usLength >= 2 ? aucReply[1] : 0;
    const uint32_t ulPresent = std::min<uint32_t>(ulCount, usLength >= 2 ? usLength - 2u : 0u);
    m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control GetSelfTestPass Num Error Code 0x%02X",
               U(ulCount));
    for (uint32_t i = 0; i < ulPresent; ++i) {
        m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control GetSelfTestPass Error Code [%lu] 0x%02X",
                   static_cast<unsigned long>(i), aucReply[2 + i]);
    }
    std::vector<uint8_t> vecDesc(kLargeReplySize, 0);
    std::vector<char> vecText(kLargeReplySize + 1, '\0');
    for (uint32_t i = 0; i < ulPresent; ++i) {
        // Set anew for each code, because the length of the previous reply would otherwise limit
        // the room for the next.
        uint16_t usDescLength = static_cast<uint16_t>(vecDesc.size());
        const XRB_RESULT eDesc = SysMngrSub(SYS_SELF_TEST_DESC, aucReply[2 + i], vecDesc.data(), &usDescLength);
        if (eDesc != XRB_RESULT::OK) {
            m_log.vLog(m_pszOpen, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control vGetSelfTestErrorDesc returned 0x%02X",
                       U(eDesc));
            if (bDescriptionRequired) {
                return ERR_FAILED;
            }
            continue;
        }
        // The text starts at byte 2 here, one byte later than in the version and error-log
        // replies.
        ReplyText(vecDesc.data(), usDescLength, 2, vecText.data(), vecText.size());
        m_log.vLog(m_pszOpen, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control vGetSelfTestErrorDesc [%lu] %s",
                   static_cast<unsigned long>(i), vecText.data());
    }
    return STATUS_NOERROR;
}

// Needs a driver that is open and registered. bFormA changes only the wording of the log lines,
// and *pucServerId is written only on success.
uint32_t CAdapterLink::OpenAnalogServer(bool bFormA, uint8_t* pucServerId)
{
    const uint8_t aucData[3] = {kAnalogServerType, 0, 1};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    XRB_RESULT eResult = m_pDriver->XRB_Server_Open(aucData, sizeof(aucData), aucReply, &usLength);
    // As in RegisterClient, an OK without an id byte becomes ERR_NO_FRAME, so the failure path
    // below handles both cases.
    if (eResult == XRB_RESULT::OK && usLength < 1) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult == XRB_RESULT::OK) {
        *pucServerId = aucReply[0];
        m_log.vLog(m_pszOpen, TRACE_COMMENT, bFormA ? "XRB_Server_Open Analog returned 0x%02X" : "returned 0x%02X", 0u);
        return STATUS_NOERROR;
    }
    m_log.vLog(
        m_pszOpen, TRACE_ERROR,
        bFormA ? "XRB_Server_Open Analog returned 0x%02X" : "XRB_Server_Open Programming Voltage returned 0x%02X",
        U(eResult));
    // Has to come before ClosePortAndFlags, which deletes the driver that the unregister request
    // goes through.
    Unregister(m_pszOpen);
    ClosePortAndFlags();
    SetLastErrorText("Device error in connecting to programming voltage.");
    return XrbResultToStatus(eResult);
}

// Undoes the open in reverse, with the commands first because ClosePort deletes the driver that
// carries them. Without a driver only ClosePort runs, which still asks the router to close the
// port and ends the control connection. The owner hears LinkDown(false), even when a step failed.
void CAdapterLink::CloseAdapter(const char* pszFunction, uint8_t ucAnalogServerId)
{
    if (m_pDriver) {
        uint8_t aucReply[kReplySize];
        uint16_t usLength = sizeof(aucReply);
        const XRB_RESULT eClose = m_pDriver->XRB_Server_Close(&ucAnalogServerId, 1, aucReply, &usLength);
        m_log.vLog(pszFunction, eClose == XRB_RESULT::OK ? TRACE_COMMENT : TRACE_ERROR,
                   "XRB_Server_Close Analog returned 0x%02X", U(eClose));
        SetElmMode(pszFunction, 1);
        Unregister(pszFunction);
    }
    ClosePort();
}
