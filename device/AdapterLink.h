// CAdapterLink: the steps of opening and closing the adapter that both
// builds' device objects take alike. The control channel to the local
// router (discovery, open and close of a port), the command driver on the
// port that the router opened, the client registration, the system
// manager's settings and readings, the analog server and the close of the
// port. The link works on its owner's control channel and driver, writes
// through the owner's vLog (so the lines carry the owner's source file) and
// records failures as the library's last-error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/XRB_Protocol.h"

class CControlChannel;
class CTraceLogFile;
class IDeviceLog;
class XRB_Driver;

struct SCONTROL_PORT;
struct SDISCOVERED_DEVICE;

// What the link tells the device object that owns it about the port.
class IAdapterLinkOwner {
public:
    // The link went down: the port closed (bOpenFailed false) or an open or
    // discovery failed (true). The owner clears its open flags.
    virtual void LinkDown(bool bOpenFailed) = 0;
    // The router opened the port; bUsb: as a USB port.
    virtual void PortOpened(bool bUsb) = 0;
    // The command driver runs: the device counts as open.
    virtual void DriverConnected() = 0;
    // The client is registered: the owner clears its connection tables.
    virtual void ClientRegistered() = 0;

protected:
    IAdapterLinkOwner() = default;
    ~IAdapterLinkOwner() = default;
    IAdapterLinkOwner(const IAdapterLinkOwner&) = default;
    IAdapterLinkOwner& operator=(const IAdapterLinkOwner&) = default;
};

class CAdapterLink {
public:
    static constexpr uint32_t kDiscoveryWaitMs = 2000;
    static constexpr uint32_t kOpenWaitUsbMs = 2000;
    static constexpr uint32_t kOpenWaitBluetoothMs = 10000;
    static constexpr uint32_t kCloseWaitMs = 5000;
    static constexpr uint32_t kReplySize = 1024;
    static constexpr uint32_t kLargeReplySize = 4148;
    static constexpr uint32_t kAdapterTextSize = 32;  // BL, HW, FW version, brand id
    static constexpr uint8_t kAnalogServerType = 13;
    // Before the router's port name in a device path.
    static constexpr const char* kDevicePathPrefix = "\\\\.\\";

    // The readings of an open, kept by the owner (kAdapterTextSize bytes each).
    struct SADAPTER_TEXTS {
        char* pszBootLoaderVersion;
        char* pszHardwareVersion;
        char* pszFirmwareVersion;
        char* pszBrandId;
    };

    // pszOpenFunction names the open in the log lines ("vOpenDevice()"),
    // pszSourceFile the owner's file in the read thread's stop lines.
    CAdapterLink(IDeviceLog& log, IAdapterLinkOwner& owner, CTraceLogFile* pTraceLog, CControlChannel& control,
                 std::unique_ptr<XRB_Driver>& pDriver, const char* pszSourceFile, const char* pszOpenFunction);
    CAdapterLink(const CAdapterLink&) = delete;
    CAdapterLink& operator=(const CAdapterLink&) = delete;

    // The start of an open: the router manager (EnsureRouterManager), a new
    // command driver and the control connection. A failure leaves no driver.
    uint32_t BeginOpen(bool* pbStartedRouterManager);

    // The open of the port that a discovered-device record names, with the
    // record's port type (USB or Bluetooth), up to the analog server; the
    // steps log under "vOpenDevice()" with their numbers. *pucAnalogServerId
    // gets the analog server's id.
    uint32_t OpenDirect(const SDISCOVERED_DEVICE& record, XRB_RX_CALLBACK pfnCallback, void* pUserData,
                        bool* pbStartedRouterManager, uint8_t* pucAnalogServerId);
    // The reading of each discovered device for a discovery: opened, read
    // and closed by the owner's operations.
    struct SDISCOVERY_STEPS {
        std::function<uint32_t(SDISCOVERED_DEVICE& record)> fnOpen;
        // Fills the record's brand and serial (or display) fields.
        std::function<uint32_t(SDISCOVERED_DEVICE& record)> fnRead;
        std::function<uint32_t()> fnClose;
        // The discovery ends with no device open (a bad port type, nothing
        // found, a port of a type that is neither USB nor Bluetooth): a router
        // manager that it started (bStartedRouterManager) may go with the
        // object.
        std::function<void(bool bStartedRouterManager)> fnGiveUp;
    };
    // A discovery of the model selector's adapters on the port type (0..2):
    // the router manager started when it does not run (*pbStartedRouterManager
    // true then), the discovery request on a control connection of its own,
    // which is closed before each port found is opened, read and closed
    // through the steps and appended to vecDevices. A port that does not
    // open is passed over when it is a Bluetooth port and ends the discovery
    // with its status otherwise; a failed reading closes the port again and
    // ends it, as does a failed close.
    uint32_t Discover(const char* pszFunction, int32_t lModelSelector, uint32_t ulPortType,
                      bool* pbStartedRouterManager, const SDISCOVERY_STEPS& steps,
                      std::vector<SDISCOVERED_DEVICE>& vecDevices);

    // ---- Control channel ------------------------------------------------------
    uint32_t OpenControlConnection();
    // Sends the discovery of the model selector and port type and waits for
    // its reply (the whole frame into vecReply, held until released). A
    // failure closes the port (bInOpen) or only the control connection.
    uint32_t RequestDiscovery(int32_t lModelSelector, uint8_t ucPortType, const char* pszFunction, bool bInOpen,
                              std::vector<uint8_t>& vecReply);
    // Ends a discovery's control connection (read thread and socket).
    void EndDiscoveryConnection(const char* pszFunction);
    // Asks the router to open the path with the port type and waits for the
    // reply (10000 ms for a Bluetooth port, else 2000 ms); *pucStatus gets
    // its status.
    uint32_t OpenExchange(const char* pszDevicePath, uint8_t ucPortType, uint8_t* pucStatus);
    // The router refused the open with this status.
    uint32_t OpenRefused(uint8_t ucStatus);
    // The port closed after a failed open step.
    void ClosePortAndFlags();
    // Closes the driver, asks the router to close the port and ends the
    // control connection.
    void ClosePort();

    // ---- Command channel --------------------------------------------------------
    // Opens the driver on the command port of the open reply.
    uint32_t ConnectDriver(XRB_RX_CALLBACK pfnCallback, void* pUserData);
    // Server_Register (bLongTimeout) or its short form; *pucClientId the id.
    XRB_RESULT RegisterClient(bool bLongTimeout, uint8_t* pucClientId);
    // Server_Unregister; on success the driver's client id goes back to none.
    void Unregister(const char* pszFunction);

    // One system-manager request; the reply room is *pusLength on entry.
    XRB_RESULT SysMngr(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusLength);
    XRB_RESULT SysMngrSub(uint8_t ucSub, uint8_t* pReply, uint16_t* pusLength);
    XRB_RESULT SysMngrSub(uint8_t ucSub, uint8_t ucValue, uint8_t* pReply, uint16_t* pusLength);
    // The text of a reply from a byte on, up to its 0 byte or its end.
    static void ReplyText(const uint8_t* pReply, uint16_t usLength, uint16_t usFrom, char* pszOut, size_t nOut);

    // ---- Settings and readings of an open ------------------------------------
    // The error-log clock; bFormA logs the success with its result.
    void SetErrorLogClock(bool bFormA);
    // Error-log mode (sub-command 23) with its log lines.
    void SetElmMode(const char* pszFunction, uint8_t ucMode);
    void ReadHwErrorLog(uint16_t usReplyRoom);
    void ReadVersions(const SADAPTER_TEXTS& texts);
    // The self test and the description of each code; with
    // bDescriptionRequired a failing description ends it with ERR_FAILED,
    // otherwise it is only logged.
    uint32_t ReadSelfTest(bool bDescriptionRequired);
    // Opens the analog server (13, 0, 1); *pucServerId gets its id. A
    // failure unregisters, closes the port and answers the request's status.
    uint32_t OpenAnalogServer(bool bFormA, uint8_t* pucServerId);
    // The close of an open adapter: the analog server closed, error-log mode
    // 1, unregistered, the port closed. Results are only logged.
    void CloseAdapter(const char* pszFunction, uint8_t ucAnalogServerId);

private:
    // Starts the process's router manager when it does not run yet
    // (*pbStarted true then); ERR_FAILED when it does not start.
    uint32_t EnsureRouterManager(bool* pbStarted);

    IDeviceLog& m_log;
    CTraceLogFile* m_pTraceLog;
    CControlChannel& m_control;
    std::unique_ptr<XRB_Driver>& m_pDriver;
    const char* m_pszSourceFile;
    const char* m_pszOpen;
    IAdapterLinkOwner& m_owner;

    uint32_t ReadDiscoveredPorts(const char* pszFunction, const std::vector<SCONTROL_PORT>& vecPorts,
                                 bool bStartedRouterManager, const SDISCOVERY_STEPS& steps,
                                 std::vector<SDISCOVERED_DEVICE>& vecDevices);
};
