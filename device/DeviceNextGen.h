// CDeviceNextGen: the adapter inside the library. It holds the control
// channel to the local router, the firmware command driver, the discovered
// devices and the per-connection tables, and makes sure the router-manager
// thread runs before it reaches the adapter.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/AdapterLink.h"
#include "device/AdapterSettings.h"
#include "device/ConnectionRecords.h"
#include "device/ControlChannel.h"
#include "device/DeviceBase.h"
#include "device/DeviceRecords.h"
#include "device/IPModule.h"
#include "device/SocketModule.h"
#include "platform/Event.h"

class XRB_Driver;
enum class XRB_RESULT : uint32_t;
using FnDataRequest = XRB_RESULT (XRB_Driver::*)(uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t*);
// Defined with the connection code (DeviceNextGenConnect.cpp).
struct SPROTOCOL_ROW;
struct SSERVER_STEP;
// Shared with the RP1210 device (AdapterTraffic.h).
struct STRAFFIC_TARGET;
struct STRAFFIC_CALL;
// Defined with the ioctl code (DeviceNextGenIoctl.cpp).
enum class EPinParameter;
struct SRX_MESSAGE;
struct SRX_TARGETS;
// Defined with the CAN-family configuration (DeviceNextGenCanConfig.cpp).
struct SCAN_CONFIG_TARGET;
struct SSERIAL_TARGET;

class CDeviceNextGen : public CDeviceBase, private IAdapterLinkOwner {
public:
    // The device-information ioctl ids.
    static constexpr uint32_t kGetDeviceInfo = GET_DEVICE_INFO;
    static constexpr uint32_t kGetProtocolInfo = GET_PROTOCOL_INFO;
    static constexpr uint32_t kGetResourceInfo = GET_RESOURCE_INFO;
    // The output of GET_RESOURCE_INFO: the protocol asked about (resource
    // kind 0), the connector and pins asked about, and the answer (1 or 0).
    struct SRESOURCE_QUERY {
        uint32_t ulProtocolID;
        RESOURCE_STRUCT* pResource;
        uint32_t ulAnswer;
    };
    static constexpr uint32_t kConnections = 138;
    static constexpr uint32_t kServerTypes = 34;
    static constexpr uint32_t kServerInstances = 6;
    static constexpr uint32_t kPins = CAdapterSettings::kPins;
    static constexpr uint8_t kAnalogServerType = CAdapterLink::kAnalogServerType;
    static constexpr uint32_t kVersionTextSize = 40;                              // library and API version
    static constexpr uint32_t kAdapterTextSize = CAdapterLink::kAdapterTextSize;  // BL, HW, FW version, brand id
    static constexpr uint32_t kDiscoveryWaitMs = CAdapterLink::kDiscoveryWaitMs;
    static constexpr uint32_t kOpenWaitUsbMs = CAdapterLink::kOpenWaitUsbMs;
    static constexpr uint32_t kOpenWaitBluetoothMs = CAdapterLink::kOpenWaitBluetoothMs;
    static constexpr uint32_t kCloseWaitMs = CAdapterLink::kCloseWaitMs;
    static constexpr uint32_t kMailboxLockWaitMs = 2000;
    static constexpr uint32_t kReplySize = CAdapterLink::kReplySize;
    static constexpr uint32_t kLargeReplySize = CAdapterLink::kLargeReplySize;

    // Logger mailbox kinds.
    static constexpr uint32_t LOGGER_11BIT = ::LOGGER_11BIT;
    static constexpr uint32_t LOGGER_29BIT = ::LOGGER_29BIT;
    static constexpr uint32_t LOGGER_J1708 = ::LOGGER_J1708;
    static constexpr uint32_t LOGGER_KINDS = ::LOGGER_KINDS;

    CDeviceNextGen(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CDeviceNextGen() override;

    // ---- Open, close, discovery ---------------------------------------------
    uint32_t vOpenDevice(SDISCOVERED_DEVICE* pDevice) override;
    uint32_t vOpenDevice(SOPEN_DEVICE_REQUEST* pRequest) override;
    uint32_t vCloseDevice() override;
    uint32_t vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                              std::vector<SDISCOVERED_DEVICE>& vecDevices) override;

    // ---- Device information and settings ------------------------------------
    uint32_t vGetRevision(uint32_t ulDeviceID, char* pszFirmwareVersion, char* pszLibraryVersion,
                          char* pszApiVersion) override;
    uint32_t vGetSerialNum(uint32_t ulDeviceID, char* pszSerialNum) override;
    uint32_t vGetBrandID(uint32_t ulDeviceID, char* pszBrandID) override;
    uint32_t vGetBLVersion(uint32_t ulDeviceID, char* pszVersion) override;
    uint32_t vGetHWVersion(uint32_t ulDeviceID, char* pszVersion) override;
    uint32_t vGetCRPStatus(uint32_t* pulLevel) override;
    uint32_t vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes) override;
    uint32_t vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText) override;
    uint32_t vReset() override;
    uint32_t vSetSessionBluetoothDiscovery() override;
    uint32_t vEnableBluetoothDiscovery() override;
    uint32_t vDisableBluetoothDiscovery() override;
    uint32_t vProgrammingVoltage(uint32_t ulDeviceID, uint32_t ulPinNumber, uint32_t ulVoltage) override;
    bool vIsDeviceConnected(bool bLogWhenNotConnected) override;
    bool vSetDataLogging(bool bDataLogging) override;
    bool vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs) override;
    uint32_t vPingBT(bool bValue) override;
    uint32_t vBTDiscovery(bool bValue) override;
    uint32_t vQFMSetting(bool bValue) override;
    uint32_t vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount) override;
    // ---- Protocol connections (DeviceNextGenConnect.cpp) -------------------
    uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulConnector,
                              uint32_t ulNumOfResources, uint32_t* pulResourceList, PROTOCOL_RX_CALLBACK pfnRxCallback,
                              CProtocolBase* pChannel, uint32_t* pulConnectionIndex, void* pvDescriptor) override;
    uint32_t vDisconnectProtocol(uint32_t ulConnectionIndex) override;
    // ---- Traffic: filters, periodic messages, writes (DeviceNextGenTraffic.cpp)
    uint32_t vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags) override;
    uint32_t vStopAllPassFilter(uint32_t ulConnectionIndex) override;
    uint32_t vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t* pulFlag) override;
    uint32_t vStartPeriodic(uint32_t ulConnectionIndex, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                            uint32_t* pulPeriodicID) override;
    uint32_t vStopPeriodic(uint32_t ulConnectionIndex, uint32_t ulPeriodicID) override;
    uint32_t vStopAllPeriodic(uint32_t ulConnectionIndex) override;
    uint32_t vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                          uint32_t* pulFilterID) override;
    uint32_t vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t ulUnused) override;
    uint32_t vStopAllFilter(uint32_t ulConnectionIndex) override;
    // ---- Ioctls (DeviceNextGenIoctl.cpp) --------------------------------------
    uint32_t vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override KVX_PRINTF(4, 5);
    // A J1939 address claim or release (PROTECT_J1939_ADDR): before its
    // request the connection's ioctl event and reported outcome are reset;
    // once the adapter took it, the request is recorded, and the receive
    // dispatch signals the event when the adapter reports the address
    // claimed (or lost) for that NAME.
    void PrepareJ1939AddressRequest(uint32_t ulConnectionIndex);
    void RecordJ1939AddressRequest(uint32_t ulConnectionIndex, uint8_t ucAddress,
                                   const uint8_t (&aucName)[DEVICE_J1939_NAME_SIZE], bool bRelease);

    // ---- Appended operations ------------------------------------------------
    virtual bool vIsResourceInfoProtocol(uint32_t ulProtocolID);
    virtual bool vIsLogicalProtocol(uint32_t ulProtocolID);
    // The physical connection of a pin-switched connection once its pins are
    // set (J1962_PINS, J1939_PINS, J1708_PINS), and of a multi-purpose one.
    virtual uint32_t vMakePhysicalConnection(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    virtual uint32_t vMakePhysicalConnectionJ1939(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    virtual uint32_t vMakePhysicalConnectionJ1708(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    virtual uint32_t vMakeMultiPurposeConnection(uint32_t ulConnectionIndex, uint32_t ulValue);

    // Resets a new connection's records, marks its pins and controller and
    // opens its logger mailboxes; on failure the connection is taken down.
    uint32_t ConfigProtocol(uint32_t ulConnectionIndex);
    // The lowest connection index whose entry has this server id; 0 for none.
    uint32_t GetChannelID(uint8_t u1ServerId);

    // ---- Router manager (process-wide) --------------------------------------
    static bool StartRouterManager();
    static bool StopRouterManager();
    static bool IsRouterManagerStarted();

    // The receive routine handed to the command driver.
    static bool RxMsgCallBkRoutine(void* pUserData, uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData,
                                   uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength);

    // ---- State queries for the layers above and the tests ------------------
    bool IsDeviceOpen() const { return m_bDeviceOpen; }
    bool IsUsbConnection() const { return m_bUsbConnection; }
    bool StopRouterOnDelete() const { return m_bStopRouterOnDelete; }
    bool ScanDone() const { return m_bAPI0500ScanDevice; }
    const std::vector<SDISCOVERED_DEVICE>& DiscoveredDevices() const { return m_vecDiscovered; }
    XRB_Driver* Driver() const { return m_pXrbDriver.get(); }
    uint8_t AnalogServerId() const { return m_aucServerIds[kAnalogServerType][0]; }
    int32_t PinVoltage(uint32_t ulPin) const { return m_adapterSettings.PinVoltage(ulPin); }
    const char* FirmwareVersion() const { return m_szFirmwareVersion; }
    const char* HardwareVersion() const { return m_szHardwareVersion; }
    const char* BootLoaderVersion() const { return m_szBootLoaderVersion; }
    const char* BrandId() const { return m_szBrandId; }
    // A copy of a connection table entry (a free one for an index out of range).
    SPROTOCOL_CONNECTION Connection(uint32_t ulConnectionIndex) const;
    const SCONNECTION_STATE& ConnectionState(uint32_t ulConnectionIndex) const
    {
        return m_aConnState[ulConnectionIndex < kConnections ? ulConnectionIndex : 0];
    }
    // A filter or periodic slot of ConnectionState's ids, read under the slot
    // lock (the receive thread writes the J1939 address filters).
    int32_t GetSlot(const int32_t* plSlot);
    const SPROTOCOL_SETTINGS& ProtocolSettings() const { return m_settings; }
    // Whether a connection's transmit-done event is signalled.
    bool IsTxDone(uint32_t ulConnectionIndex) const
    {
        return ulConnectionIndex < kConnections && m_aConnEvents[ulConnectionIndex].evTxDone.IsSet();
    }
    bool IsIoctlDone(uint32_t ulConnectionIndex) const
    {
        return ulConnectionIndex < kConnections && m_aConnEvents[ulConnectionIndex].evIoctlDone.IsSet();
    }
    uint8_t ServerId(uint8_t ucType, uint8_t ucChannel) const
    {
        return ucType < kServerTypes && ucChannel < kServerInstances ? m_aucServerIds[ucType][ucChannel] : 0;
    }
    uint8_t ServerUses(uint8_t ucType, uint8_t ucChannel) const
    {
        return ucType < kServerTypes && ucChannel < kServerInstances ? m_aucServerUseCounts[ucType][ucChannel] : 0;
    }
    // The socket module of a TCP connection; null for any other.
    C_SocketModule* SocketModule(uint32_t ulConnectionIndex) const
    {
        return ulConnectionIndex < kConnections ? m_apSocketModules[ulConnectionIndex].get() : nullptr;
    }
    uint32_t J1962PinsInUse() const { return m_ulJ1962PinsInUse; }
    uint32_t J1939PinsInUse() const { return m_ulJ1939PinsInUse; }
    uint32_t J1708PinsInUse() const { return m_ulJ1708PinsInUse; }
    bool ControllerInUse(uint8_t ucController) const
    {
        return ucController < CONTROLLER_COUNT && m_abControllerInUse[ucController];
    }
    int32_t LoggerMailbox(uint32_t ulKind, uint32_t ulConnectionIndex) const
    {
        return ulKind < LOGGER_KINDS && ulConnectionIndex < kConnections ? m_alLoggerMailbox[ulKind][ulConnectionIndex]
                                                                         : -1;
    }

private:
    // ---- The adapter link's owner ----------------------------------------------
    // The link going down clears the open flags; a failing open that itself
    // started the router manager marks it for stopping.
    void LinkDown(bool bOpenFailed) override;
    void PortOpened(bool bUsb) override;
    void DriverConnected() override;
    // The version texts of the by-name open go; the use counts are cleared.
    void ClientRegistered() override;
    // Closes the command driver and the port, ends the read thread.
    void ClosePort();
    // Keeps the analog server that the open's last step opened (bConnected:
    // the adapter counts as connected from here); a failed open is no
    // connection.
    uint32_t KeepAnalogServer(uint32_t ulStatus, uint8_t ucServerId, bool bConnected);
    void ClearConnectionTable();

    // ---- Protocol connections (DeviceNextGenConnect.cpp) -------------------
    // Opens server type T on channel C: XRB_RESULT::OK with its id, else the
    // request's result.
    XRB_RESULT OpenServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel, uint8_t* pucServerId);
    // Sends the server's Initialize; on failure closes the new instance and
    // forgets it.
    XRB_RESULT InitializeServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel, uint8_t ucServerId,
                                const uint8_t* pData, uint16_t usLength, SSERVER_STEP& step);
    // Reuses the open instance of T and C or opens and initialises one.
    XRB_RESULT RunServerStep(const char* pszFunction, const SPROTOCOL_ROW& row, uint8_t ucChannel, const uint8_t* pData,
                             uint16_t usLength, bool bShareRate, SSERVER_STEP& step);
    void ApplyPreparation(const SPROTOCOL_ROW& row);
    void LogPinsAtConnect(const SPROTOCOL_ROW& row, uint32_t ulProtocolID);
    // Records the server that a connection holds and counts the use.
    void HoldServer(uint32_t ulConnectionIndex, uint8_t ucType, uint8_t ucChannel, uint8_t ucServerId);
    // Makes the entry visible to the receive dispatch.
    void PublishConnection(uint32_t ulConnectionIndex);
    // Takes a connection down on the adapter; bFreeEntry false keeps the
    // entry as a recorded, not physically connected one.
    uint32_t ReleaseConnection(uint32_t ulConnectionIndex, bool bFreeEntry);
    // The logger Stop_Filters, then Uninitialize and Close at the last user:
    // the result of the last request sent.
    XRB_RESULT ReleaseServer(uint32_t ulConnectionIndex);
    // The physical connection of a pins value (the three pin operations).
    uint32_t MakePinConnection(EPinParameter eKind, uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    // The pins and controllers in use, from the entries that hold them.
    void RecountHeldResources();
    // One logger mailbox request; *pucMailbox gets the adapter's id.
    XRB_RESULT StartLogger(uint32_t ulConnectionIndex, uint32_t ulKind, uint8_t* pucMailbox);
    XRB_RESULT StopLogger(uint32_t ulConnectionIndex, uint8_t ucMailbox);
    uint32_t ConfigureLoggers(uint32_t ulConnectionIndex, const SPROTOCOL_ROW& row);
    // The logger mailboxes of every connection on or off (data-logging switch).
    void SwitchLoggerMailboxes(bool bOn);

    // ---- Traffic (DeviceNextGenTraffic.cpp) ------------------------------------
    // What the traffic operations need of a connection; false for an index
    // out of range or a free entry.
    bool TrafficTarget(uint32_t ulConnectionIndex, STRAFFIC_TARGET& target) const;
    void SetSlot(int32_t* plSlot, int32_t lValue);
    // A shared filter or periodic operation on a connection.
    STRAFFIC_CALL TrafficCall(uint32_t ulConnectionIndex);
    // Decodes a receive event of a server and hands its messages to the
    // connections of that server.
    void DispatchTraffic(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength);
    void DeliverMessage(const SRX_MESSAGE& message, const SRX_TARGETS& targets);
    // A J1939 address indication: completes a claim or release; false when
    // the message is thrown out.
    bool NoteJ1939Indication(uint32_t ulConnectionIndex, const SRX_MESSAGE& message);
    // Marks a J1939 address request as the one in flight before it is sent,
    // so that a report that overtakes its reply still completes it; answers
    // what it replaced, which a failed request puts back.
    SJ1939_PENDING MarkJ1939AddressPending(uint32_t ulConnectionIndex, uint8_t ucAddress,
                                           const uint8_t (&aucName)[DEVICE_J1939_NAME_SIZE], bool bRelease);
    void RestoreJ1939AddressPending(uint32_t ulConnectionIndex, const SJ1939_PENDING& previous);
    // Starts or stops the adapter pass filter of a claimed or lost address,
    // without waiting on the receive thread.
    void FollowJ1939Address(const SRX_TARGETS& targets, uint8_t ucSourceId, const SRX_MESSAGE& message);
    // Returns once no receive dispatch can still reach a callback that was
    // cleared before the call.
    void WaitForDispatch();

    // ---- Ioctls (DeviceNextGenIoctl.cpp) --------------------------------------
    // SET_CONFIG of a pins parameter: the physical connection of the pins
    // when the connection's protocol switches them, else pszRefusal and
    // ERR_INVALID_PROTOCOL_ID.
    uint32_t SetPinParameter(uint32_t ulConnectionIndex, EPinParameter eKind, const char* pszRefusal,
                             const SCONFIG& stConfig);
    // An ioctl of the server that the connection holds.
    uint32_t ServerIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput);
    // ---- CAN-family configuration (DeviceNextGenCanConfig.cpp) ---------------
    static bool IsCanFamilyServer(uint8_t ucServerType);
    // SET_CONFIG, SW_CAN_HS and SW_CAN_NS of a CAN or ISO 15765-type server;
    // ucServerId is 0 while a pin-switched connection holds no server.
    uint32_t CanFamilyIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, uint8_t ucServerId, uint8_t ucServerType,
                            uint32_t ulIoctlID, void* pInput);
    uint32_t CanSetConfig(const SCAN_CONFIG_TARGET& target, const SCONFIG& stConfig);
    // CAN_MIXED_FORMAT under the mailbox lock.
    uint32_t SetMixedFormat(const SCAN_CONFIG_TARGET& target, uint8_t ucSubCommand, uint32_t ulValue);
    // One IO_Control of the server: the sub-command, the value in
    // usValueBytes bytes big-endian and, with bFlowControl, the handle of the
    // connection's latest flow-control filter (refused without one).
    uint32_t CanConfigRequest(const SCAN_CONFIG_TARGET& target, uint8_t ucSubCommand, uint32_t ulValue,
                              uint16_t usValueBytes, bool bFlowControl);
    // ---- Serial-line configuration (DeviceNextGenSerialConfig.cpp) ---------
    static bool IsSerialServer(uint8_t ucServerType);
    // SET_CONFIG, the K-line initialisations, the J1850 PWM functional
    // table, the GM UART and multi-purpose ioctls of a serial-line server.
    uint32_t SerialIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, uint8_t ucServerId, uint8_t ucServerType,
                         uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t SerialSetConfig(const SSERIAL_TARGET& target, const SCONFIG& stConfig);
    // One IO_Control request of the server.
    uint32_t SerialRequest(const SSERIAL_TARGET& target, const uint8_t* pData, uint16_t usLength);
    uint32_t FiveBaudInit(const SSERIAL_TARGET& target, const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput);
    uint32_t FastInit(const SSERIAL_TARGET& target, const PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput);
    uint32_t PwmFunctionalTable(const SSERIAL_TARGET& target, uint32_t ulIoctlID, const SBYTE_ARRAY* pInput);
    uint32_t GmUartIoctl(const SSERIAL_TARGET& target, uint32_t ulIoctlID, const void* pInput);
    uint32_t LedMessage(const SSERIAL_TARGET& target, const SBYTE_ARRAY* pInput);
    // ---- J1939 configuration (DeviceNextGenJ1939Config.cpp) -----------------
    static bool IsJ1939Server(uint8_t ucServerType);
    // SET_CONFIG and PROTECT_J1939_ADDR of a J1939 or J1939 FD server.
    uint32_t J1939Ioctl(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType, uint32_t ulIoctlID,
                        void* pInput);
    uint32_t J1939SetConfig(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType,
                            const SCONFIG& stConfig);
    uint32_t ProtectJ1939Address(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType,
                                 const SBYTE_ARRAY* pInput);
    // The adapter's id of the connection's latest running flow-control filter.
    bool FlowControlHandle(uint32_t ulConnectionIndex, uint8_t* pucHandle);
    // The voltage of one pin from the analog server into *pulVoltage (set to
    // 0 first); pszName names the value in the log.
    uint32_t ReadVoltage(uint8_t ucPin, const char* pszName, uint32_t* pulVoltage);
    // The adapter's time stamp, in milliseconds or raw.
    uint32_t ReadTimestamp(bool bMilliseconds, uint32_t* pulTimestamp);
    // GET_DEVICE_INFO, GET_PROTOCOL_INFO and GET_RESOURCE_INFO
    // (DeviceNextGenInfoIoctl.cpp), answered from the device's tables.
    uint32_t InfoIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t GetDeviceInfo(SPARAM_LIST& stList);
    uint32_t GetProtocolInfo(uint32_t ulProtocolID, SPARAM_LIST& stList);
    uint32_t GetResourceInfo(uint32_t ulKind, SRESOURCE_QUERY& stQuery);
    // One IO_Control request of a server; a failure is logged and answered
    // as the ioctl's status.
    uint32_t ServerIoControl(uint8_t ucServerType, uint8_t ucServerId, const uint8_t* pData, uint16_t usLength);
    // A failed ioctl request: its log line, the last-error text and its status.
    uint32_t IoctlFailed(XRB_RESULT eResult);

    // One system-manager request; the reply room is *pusLength on entry.
    XRB_RESULT SysMngr(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusLength);
    XRB_RESULT SysMngrSub(uint8_t ucSub, uint8_t* pReply, uint16_t* pusLength);
    XRB_RESULT SysMngrSub(uint8_t ucSub, uint8_t ucValue, uint8_t* pReply, uint16_t* pusLength);
    // The text of a reply from a byte on, up to its 0 byte or its end.
    static void ReplyText(const uint8_t* pReply, uint16_t usLength, uint16_t usFrom, char* pszOut, size_t nOut);

    // ---- Vehicle Ethernet (DeviceNextGenEthernet.cpp, DeviceNextGenEthernetIoctl.cpp)
    // The adapter's network interface must be up: else ERR_LINK_DOWN.
    uint32_t NetworkLinkCheck(const char* pszFunction);
    // The IP, TCP and UDP steps of a connect, on the entry ulConnectionIndex;
    // *pucServerId gets the UDP server that a UDP connection holds.
    XRB_RESULT NetworkConnectStep(uint32_t ulConnectionIndex, uint32_t ulProtocolID, const void* pvDescriptor,
                                  uint8_t* pucServerId);
    // Their disconnect: the interface back to automatic addressing, the
    // socket shut down, the UDP server's use given up.
    uint32_t NetworkDisconnectStep(uint32_t ulConnectionIndex, uint32_t ulProtocolID);
    // The writes of the TCP channels (through their socket module) and the
    // link check before every UDP and TCP write; *pbHandled false when the
    // write goes on as for any other protocol.
    uint32_t NetworkWrite(uint32_t ulConnectionIndex, uint32_t ulProtocolID, const PASSTHRU_MSG& stMsg,
                          bool* pbHandled);
    // The ioctls of the Ethernet channel and of the IP and TCP channels;
    // *pbHandled false for any other connection.
    uint32_t EthernetFamilyIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput,
                                 bool* pbHandled);
    uint32_t EthernetIoctl(uint8_t ucServerId, uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t EthernetGetConfig(uint8_t ucServerId, std::vector<uint8_t>& vecReply);
    uint32_t IPIoctl(uint32_t ulProtocolID, uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t SocketStateIoctl(uint32_t ulConnectionIndex, void* pOutput);
    // The socket modules' receive relay: data go to the owning connection's channel.
    static void SocketReceiveRelay(void* pUserData, C_SocketModule* pModule, uint32_t ulEvent, const uint8_t* pData,
                                   uint32_t ulLength);

    // ---- Link state ----------------------------------------------------------
    bool m_bDeviceOpen = false;
    bool m_bUsbConnection = false;
    bool m_bStopRouterOnDelete = false;
    bool m_bStartedRouterManager = false;  // this call started the router manager
    bool m_bAPI0500ScanDevice = false;
    std::atomic<bool> m_bDeviceConnected{false};
    uint8_t m_ucLastServerId = 0;
    CControlChannel m_controlChannel;
    std::unique_ptr<XRB_Driver> m_pXrbDriver;
    std::vector<SDISCOVERED_DEVICE> m_vecDiscovered;
    // The open and close steps on the control channel and the driver above.
    CAdapterLink m_link;
    // The system manager's readings and settings, the programming voltages.
    CAdapterSettings m_adapterSettings;

    // ---- Texts ---------------------------------------------------------------
    char m_szLibraryVersion[kVersionTextSize] = {};
    char m_szApiVersion[kVersionTextSize] = {};
    char m_szBootLoaderVersion[kAdapterTextSize] = {};
    char m_szHardwareVersion[kAdapterTextSize] = {};
    char m_szFirmwareVersion[kAdapterTextSize] = {};
    char m_szBrandId[kAdapterTextSize] = {};

    // ---- Tables --------------------------------------------------------------
    uint8_t m_aucServerIds[kServerTypes][kServerInstances] = {};
    uint8_t m_aucServerUseCounts[kServerTypes][kServerInstances] = {};
    uint8_t m_aucServerFlags[kServerTypes][kServerInstances] = {};
    // Tick count of the last message handed to each connection (0: none since
    // construction or the entry's connect); the receive thread writes it.
    std::atomic<uint32_t> m_aulLastReceiveTime[kConnections] = {};
    int32_t m_alLoggerMailbox[LOGGER_KINDS][kConnections] = {};
    bool m_bDataLogging = false;

    // ---- Protocol connections --------------------------------------------------
    SPROTOCOL_CONNECTION m_stConnections[kConnections];
    SCONNECTION_STATE m_aConnState[kConnections];
    SCONNECTION_EVENTS m_aConnEvents[kConnections];
    PROTOCOL_RX_CALLBACK m_pfnRxCallback[kConnections] = {};
    CProtocolBase* m_pRxChannel[kConnections] = {};
    // Guards the entries' server ids, callbacks and channels against the
    // receive dispatch; never held across a firmware request.
    mutable std::recursive_mutex m_connectionLock;
    SPROTOCOL_SETTINGS m_settings;
    uint32_t m_ulJ1962PinsInUse = 0;
    uint32_t m_ulJ1939PinsInUse = 0;
    uint32_t m_ulJ1708PinsInUse = 0;
    bool m_abControllerInUse[CONTROLLER_COUNT] = {};
    plat::CEventLock m_mailboxLock;
    plat::CEventLock m_aReceiveLocks[kConnections];

    // ---- Traffic ------------------------------------------------------------------
    // Held by the receive thread while it hands messages to the channels; a
    // disconnect passes it once it has cleared the connection's callback.
    std::recursive_mutex m_dispatchLock;
    // Guards the filter, periodic and J1939 address-filter ids of every
    // connection; never held across a firmware request.
    std::mutex m_slotLock;
    // The message data handed to the channels (receive thread only).
    std::vector<uint8_t> m_vecRxData;

    // ---- Vehicle Ethernet ------------------------------------------------------
    C_IPModule m_ipModule;
    // One socket module per TCP connection, kept in place while its threads run.
    std::unique_ptr<C_SocketModule> m_apSocketModules[kConnections];
};
