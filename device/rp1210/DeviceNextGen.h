// CDeviceNextGen, RP1210 build: the adapter inside the RP1210 library. One
// object per process, created by the channel framework for the first channel
// and deleted after the last one. It holds the control channel to the local
// router, the firmware command driver, the server tables and the channel
// table (entries 1..132), and hands received traffic to the channels.
//
// The operations are spread over several files by area:
//   DeviceNextGen.cpp            construction, open, close, discovery, readings
//   DeviceNextGenConnect.cpp     protocol connect, ConfigProtocol, disconnect
//   DeviceNextGenDataLogging.cpp adapter data logging (logger mailboxes)
//   DeviceNextGenWrite.cpp       message writing
//   DeviceNextGenReceive.cpp     the receive dispatch
//   DeviceNextGenFilters.cpp     adapter filters, periodic messages, voltage reports
//   DeviceNextGenIoctl.cpp       the ioctl dispatch, the request result, bus statistics
//   DeviceNextGenCanIoctl.cpp    the CAN and ISO 15765 servers' requests
//   DeviceNextGenSerialIoctl.cpp the serial-line servers' requests, five-baud and fast init
//   DeviceNextGenJ1939Ioctl.cpp  the J1939 servers' requests, address claim and release
//   DeviceNextGenInfo.cpp        information ioctls, pin routing, readings
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/AdapterLink.h"
#include "device/AdapterSettings.h"
#include "device/ConnectionRecords.h"
#include "device/ConnectionRows.h"
#include "device/ControlChannel.h"
#include "device/DeviceRecords.h"
#include "device/rp1210/DeviceBase.h"
#include "platform/Event.h"

enum class EPinParameter;

class XRB_Driver;
struct SRX_MESSAGE;
class CTraceLogFile;
struct STRAFFIC_TARGET;
struct STRAFFIC_CALL;
class CDataLogFile;

class CDeviceNextGen : public CDeviceBase, private IAdapterLinkOwner {
public:
    static constexpr uint32_t kChannels = 133;  // entry 0 is never handed out
    static constexpr uint32_t kServerTypes = 34;
    static constexpr uint32_t kServerInstances = 6;
    static constexpr uint8_t kAnalogServerType = 13;
    static constexpr uint32_t kRecordTextSize = 40;   // brand and serial text of the open record
    static constexpr uint32_t kAdapterTextSize = 32;  // BL, HW, FW version, brand id

    CDeviceNextGen(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CDeviceNextGen() override;

    // ---- Open, close, discovery, readings (DeviceNextGen.cpp) -----------------
    // The text slots, the vendor ioctls and vCanReadChannel keep the base
    // defaults.
    uint32_t vOpenDirect(SDISCOVERED_DEVICE* pDevice) override;
    uint32_t vOpenDevice(SDISCOVERED_DEVICE* pRecord) override;
    uint32_t vCloseDevice() override;
    uint32_t vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                              std::vector<SDISCOVERED_DEVICE>& vecDevices) override;
    uint32_t vGetRevision(uint32_t ulClientID, char* pszFirmwareVersion) override;
    uint32_t vGetSerialNum(uint32_t ulClientID, char* pszSerialNum) override;
    uint32_t vGetBrandID(uint32_t ulClientID, char* pszBrandID) override;
    uint32_t vGetBLVersion(uint32_t ulClientID, char* pszVersion) override;
    uint32_t vGetHWVersion(uint32_t ulClientID, char* pszVersion) override;
    uint32_t vGetCRPStatus(uint32_t* pulLevel) override;
    uint32_t vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes) override;
    uint32_t vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText) override;
    uint32_t vReset() override;
    uint32_t vSetSessionBluetoothDiscovery() override;
    uint32_t vEnableBluetoothDiscovery() override;
    uint32_t vDisableBluetoothDiscovery() override;
    uint32_t vProgrammingVoltage(uint32_t ulDeviceID, uint32_t ulPinNumber, uint32_t ulVoltage) override;
    bool vIsDeviceConnected(bool bLogWhenNotConnected) override;
    bool vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs) override;
    uint32_t vPingBT(bool bValue) override;
    uint32_t vBTDiscovery(bool bValue) override;
    uint32_t vQFMSetting(bool bValue) override;
    uint32_t vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount) override;
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override KVX_PRINTF(4, 5);
    // The protocols whose GET_PROTOCOL_INFO the device answers.
    bool IsProtocolInfoSupported(uint32_t ulProtocolID) const;
    // The lowest channel number whose entry has this server id; 0 for none.
    uint32_t GetChannelID(uint8_t u1ServerId);

    // ---- Protocol connections (DeviceNextGenConnect.cpp) -----------------------
    uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                              PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel, uint32_t* pulConnectionIndex,
                              uint32_t ulReserved) override;
    uint32_t vDisconnectProtocol(uint32_t ulConnectionIndex) override;
    // Charges a new channel with its pins and opens its logger mailboxes.
    uint32_t ConfigProtocol(uint32_t ulConnectionIndex);
    // The current-rate tables: the bus rate and the CAN FD data-phase rate
    // the adapter runs on a channel; 0 until known.
    uint32_t CurrentRate(uint32_t ulConnectionIndex) const;
    uint32_t CurrentDataPhaseRate(uint32_t ulConnectionIndex) const;
    uint32_t vGetCurrentRate(uint32_t ulConnectionIndex) const override { return CurrentRate(ulConnectionIndex); }
    uint32_t vGetCurrentDataPhaseRate(uint32_t ulConnectionIndex) const override
    {
        return CurrentDataPhaseRate(ulConnectionIndex);
    }
    // The J1939 timing set of a channel entry (J1939_T1 to J1939_T4,
    // parameter 0x10004, J1939_BRDCST_MIN_DELAY, parameter 0x8050); all 0
    // for a number out of range or an entry that has none.
    std::array<uint32_t, DEVICE_J1939_TIMES> J1939Times(uint32_t ulConnectionIndex) const;
    // The protocol id of a channel entry; 0 for a free one.
    uint32_t ChannelProtocol(uint32_t ulConnectionIndex) const;
    // The id of a channel's logger mailbox (LOGGER_11BIT...): -1 none, -2
    // wanted but not running, else the adapter's filter id.
    int32_t LoggerMailbox(uint32_t ulKind, uint32_t ulConnectionIndex) const;
    uint32_t J1962PinsInUse() const { return m_ulJ1962PinsInUse; }
    uint32_t J1939PinsInUse() const { return m_ulJ1939PinsInUse; }
    bool KLineConnected(uint32_t ulProtocolID) const
    {
        return ulProtocolID == 3 ? m_bIso9141Connected : ulProtocolID == 4 && m_bIso14230Connected;
    }
    // Replaces the host's command line (lower case) that the connect consults.
    void OverrideCommandLine(const std::string& strCommandLine);

    // ---- Data logging (DeviceNextGenDataLogging.cpp) ----------------------------
    bool vSetDataLogging(bool bDataLogging) override;

    // ---- Writing (DeviceNextGenWrite.cpp) ---------------------------------------
    uint32_t vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override;

    // ---- Receive dispatch (DeviceNextGenReceive.cpp) ----------------------------
    // The receive routine handed to the command driver.
    static bool RxMsgCallBkRoutine(void* pUserData, uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData,
                                   uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength);
    // Records a J1939 address claim or release that is about to be sent for
    // the entry: the claim state, its address and (for a claim) the NAME in
    // both NAME tables, and resets the entry's address-claim event, which the
    // receive dispatch signals when the adapter reports the outcome.
    void NoteJ1939AddressRequest(uint32_t ulChannel, uint8_t ucAddress, const uint8_t* pName, bool bRelease);
    // Whether the entry's address-claim event is signalled.
    bool IsJ1939AddressEventSet(uint32_t ulChannel) const;
    // The NAME held for an address in the entry's first NAME table (all zero: none).
    bool J1939NameHeld(uint32_t ulChannel, uint8_t ucAddress, uint8_t* pName) const;

    // ---- Filters, periodic messages, voltage reports (DeviceNextGenFilters.cpp) -
    uint32_t vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags) override;
    uint32_t vStopAllPassFilter(uint32_t ulConnectionIndex) override;
    uint32_t vStartPeriodic(uint32_t ulConnectionIndex, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                            uint32_t* pulPeriodicID) override;
    uint32_t vStopPeriodic(uint32_t ulConnectionIndex, uint32_t ulPeriodicID) override;
    uint32_t vStopAllPeriodic(uint32_t ulConnectionIndex) override;
    uint32_t vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                          uint32_t* pulFilterID) override;
    uint32_t vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t ulUnused) override;
    uint32_t vStopAllFilter(uint32_t ulConnectionIndex) override;
    uint32_t vStartPeriodicVoltage(uint32_t ulPeriod, PERIODIC_VOLTAGE_CALLBACK pfnCallback,
                                   uint32_t* pulVoltageID) override;
    uint32_t vStopPeriodicVoltage(uint32_t ulVoltageID) override;
    // The ulTxFlags of the channel's last filter pattern or pass-all filter.
    uint32_t FilterFlags(uint32_t ulConnectionIndex) const;
    // The channel's adapter filter and periodic ids (-1: none); entry 0 for
    // a number out of range.
    SCONNECTION_IDS ChannelIds(uint32_t ulConnectionIndex);
    // The adapter's id of the last voltage report started.
    uint32_t PeriodicVoltageId() const { return m_ulVoltageId; }

    // ---- Information, pin routing, readings (DeviceNextGenInfo.cpp) -------------
    // GET_DEVICE_INFO and GET_PROTOCOL_INFO: the fixed tables.
    uint32_t InfoIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    // SET_CONFIG of J1962_PINS, J1939_PINS, J1708_PINS or the multi-purpose
    // parameter: the channel's physical connection, or ERR_INVALID_PROTOCOL_ID
    // on a protocol that the parameter does not serve.
    uint32_t PinRoutingIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, const SCONFIG& stConfig);
    // The voltage and time-stamp readings of the analog server and the system manager.
    static bool IsReadingIoctl(uint32_t ulIoctlID);
    uint32_t ReadingIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);

    // ---- Ioctl dispatch and server requests (DeviceNextGenIoctl*.cpp) ------------
    // Information first, then the channel's server, then the readings; any
    // other id sends nothing and answers STATUS_NOERROR.
    uint32_t vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    // The CAN_MIXED_FORMAT value a channel saved (what the caller set, not
    // what data logging sent); 0 for a number out of range.
    uint8_t SavedMixedFormat(uint32_t ulConnectionIndex) const;
    // ---- Physical connections (DeviceNextGenJ1939Connect.cpp) -------------------
    // A channel that waits for its pins gets its server when they are set:
    // on a pin pair of the J1939 connector (J1939_PINS, first pin in bits
    // 8-15, second in bits 0-7), the J1708 channel on the J1708 pins
    // (J1708_PINS 0x0102), and the multi-purpose channel on the
    // multi-purpose server (the value's low byte is its mode). A server
    // instance that is already open is shared. The J1962 pins put a serial
    // line (K-line, J2818, DIAG H, GM UART) on its server; the CAN-family
    // channels are refused them with ERR_NOT_SUPPORTED.
    uint32_t vMakePhysicalConnection(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    uint32_t vMakePhysicalConnectionJ1939(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    uint32_t vMakePhysicalConnectionJ1708(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    uint32_t vMakeMultiPurposeConnection(uint32_t ulConnectionIndex, uint32_t ulValue);

    // ---- State queries for the layers above and the tests ----------------------
    bool IsDeviceOpen() const { return m_bDeviceOpen; }
    bool OpenedByDiscovery() const { return m_bOpenedByDiscovery; }
    uint8_t LastControlStatus() const { return m_ucLastControlStatus; }
    XRB_Driver* Driver() const { return m_pXrbDriver.get(); }
    uint8_t ServerId(uint8_t ucType, uint8_t ucInstance) const
    {
        return ucType < kServerTypes && ucInstance < kServerInstances ? m_ucServerId[ucType][ucInstance] : 0;
    }
    uint8_t ServerUseCount(uint8_t ucType, uint8_t ucInstance) const
    {
        return ucType < kServerTypes && ucInstance < kServerInstances ? m_ucServerUseCount[ucType][ucInstance] : 0;
    }
    bool ServerForced(uint8_t ucType, uint8_t ucInstance) const
    {
        return ucType < kServerTypes && ucInstance < kServerInstances && m_bServerForced[ucType][ucInstance];
    }

private:
    // ---- Open, close, discovery (DeviceNextGen.cpp) ---------------------------
    static constexpr uint32_t kConfigLockWaitMs = 2000;
    // The adapter link's owner: the link going down clears the open flags (a
    // failing open or discovery that itself started the router manager marks
    // it for stopping); a registered client clears the channel table.
    void LinkDown(bool bOpenFailed) override;
    void PortOpened(bool bUsb) override;
    void DriverConnected() override;
    void ClientRegistered() override;
    // The discovery of an open ("None"): the first USB adapter's path into
    // strPath; a failure has closed the port.
    uint32_t DiscoverOpenPath(int32_t lModelSelector, std::string& strPath);
    // The steps after the router opened the port: the command driver, the
    // registration, the settings and readings, the analog server.
    uint32_t StartSession(const SDISCOVERED_DEVICE& record, bool bLongRegistration);
    // Every channel entry free, with no callback and no logger mailbox.
    void ClearChannelTable();
    // The open and close steps on m_controlChannel and m_pXrbDriver.
    CAdapterLink m_link;
    // The system manager's readings and settings, the programming voltages.
    CAdapterSettings m_adapterSettings;
    bool m_bStartedRouterManager = false;  // this open or discovery started the router manager
    bool m_bStopRouterOnDelete = false;
    bool m_bUsbConnection = false;

    // ---- Protocol connections (DeviceNextGenConnect.cpp) -----------------------
    struct SSERVER_UP {
        uint8_t ucServerId = 0;
        bool bOpened = false;     // opened by this connect (not reused)
        bool bRateFound = false;  // the adapter reported the rate, or the reused server had one
        uint32_t ulRate = 0;
    };
    static constexpr uint16_t kReplySize = 1024;
    XRB_RESULT BringUpServer(const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                             SSERVER_UP& up);
    XRB_RESULT InitializeNewServer(const SPROTOCOL_ROW& row, uint8_t ucChannel, uint32_t ulFlags, uint32_t ulBaudRate,
                                   SSERVER_UP& up);
    void CloseServerCell(uint8_t ucType, uint8_t ucChannel);
    void LogPinsAtConnect(const SPROTOCOL_ROW& row, uint32_t ulProtocolID);
    void RecountHeldPins();
    uint32_t FreeChannelEntry() const;
    uint32_t ConfigLoggers(uint32_t ulConnectionIndex, const SPROTOCOL_ROW& row);
    XRB_RESULT ReleaseServerOf(uint32_t ulConnectionIndex);
    XRB_RESULT ServerRequest(uint32_t ulConnectionIndex, FnDataRequest pfn, const uint8_t* pData, uint16_t usLength,
                             uint8_t* pucFirstByte);
    bool ChannelServerForced(uint32_t ulConnectionIndex) const;
    // Set while an ISO 9141 (protocol 3) or ISO 14230 (protocol 4) channel is connected.
    bool m_bIso9141Connected = false;
    bool m_bIso14230Connected = false;

    // ---- Information, readings, physical connections (DeviceNextGenInfo.cpp,
    //      DeviceNextGenJ1939Connect.cpp) ----------------------------------------
    uint32_t GetDeviceInfo(SPARAM_LIST& stList);
    uint32_t GetProtocolInfo(uint32_t ulProtocolID, SPARAM_LIST& stList);
    uint32_t ReadVoltage(uint32_t ulIoctlID, const void* pInput, uint32_t* pulVoltage);
    uint32_t ReadTimestamp(uint32_t ulIoctlID, uint32_t* pulTimestamp);
    // The common end of a failed reading request.
    uint32_t ReadingFailed(XRB_RESULT eResult);
    // Opens and initialises the server instance of a physical connection
    // (Initialize data, then IO_Control ucHostModeSub, 1 unless it is 0), or
    // takes the id of the instance when it is already open. *pulDetectedRate
    // (when given) gets the rate that the Initialize reply reported, else 0.
    XRB_RESULT OpenPinServer(const char* pszFunction, uint8_t ucType, uint8_t ucInstance, const uint8_t* pInit,
                             uint16_t usInitLength, uint8_t ucHostModeSub, uint8_t* pucServerId,
                             uint32_t* pulDetectedRate);
    // The physical connection on the pins of the parameter's connector
    // (J1962, J1939 or J1708 pins).
    uint32_t ConnectOnPins(EPinParameter eKind, uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins);
    // A copy of a channel's entry (the number in range).
    SPROTOCOL_CONNECTION ChannelEntry(uint32_t ulConnectionIndex) const;
    // The channel holds the server (counted in the use count) and is
    // configured; a failed configuration has disconnected it.
    uint32_t HoldAndConfigure(const char* pszFunction, uint32_t ulConnectionIndex, uint8_t ucType, uint8_t ucInstance,
                              uint8_t ucServerId);

    // ---- Data logging (DeviceNextGenDataLogging.cpp) ----------------------------
    XRB_RESULT SwitchLogger(uint32_t ulConnectionIndex, uint32_t ulKind, bool bOn, bool* pbStopped);
    void RestoreMixedFormat(uint32_t ulConnectionIndex);

    // ---- Writing (DeviceNextGenWrite.cpp) ---------------------------------------

    // ---- Receive dispatch (DeviceNextGenReceive.cpp) ----------------------------
    struct SRX_TARGETS;
    // Waits until no receive dispatch is inside a channel callback. The
    // disconnect calls it after it has cleared the entry's callback and
    // server id and released m_channelLock: no callback reaches the channel
    // after it answers. The dispatch lock is device-wide, so the wait covers
    // every entry; a callback that disconnects on the receive thread passes.
    void WaitForDispatch(uint32_t ulChannel);
    void DispatchReceivedData(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength);
    void ReportPeriodicVoltage(const uint8_t* pData, uint16_t usLength);
    // The claim state's part of a J1939 address indication; false when the
    // indication is thrown out.
    bool NoteAddressIndication(uint32_t ulChannel, const SRX_MESSAGE& message);
    // Held by the receive thread while it runs the channel callbacks.
    std::recursive_mutex m_dispatchLock;
    // The message data handed to a callback and its copy as received, each
    // sized for the largest event plus DEVICE_RX_SPARE_BYTES (receive thread only).
    std::vector<uint8_t> m_vecRxData;
    std::vector<uint8_t> m_vecRxSaved;
    // The address-claim event of each entry (manual reset), guarded by m_channelLock with the claim state.
    struct SADDRESS_EVENT {
        plat::CEvent ev{true, false};
    };
    SADDRESS_EVENT m_aAddressEvents[kChannels];

    // ---- Filters, periodic messages, voltage reports (DeviceNextGenFilters.cpp) -
    // What the writes, filters and periodic messages need of a channel; false
    // for a number out of range or a free entry.
    bool TrafficTarget(uint32_t ulConnectionIndex, STRAFFIC_TARGET& target) const;
    // A shared filter or periodic operation on a channel.
    STRAFFIC_CALL TrafficCall(uint32_t ulConnectionIndex);
    // Guards the channels' filter and periodic ids; never held across a
    // firmware request.
    std::mutex m_slotLock;
    // Keeps the flags of a filter start as the channel's filter flags.
    void SetFilterFlags(uint32_t ulConnectionIndex, uint32_t ulFlags);
    uint32_t m_ulVoltageId = 0;

    // ---- Ioctl dispatch and server requests (DeviceNextGenIoctl*.cpp) ------------
    struct SIOCTL_TARGET;
    static constexpr uint32_t kClaimWaitMs = 1000;
    // The server requests of an ioctl; *pbHandled false when the channel's
    // server has no row for it (the dispatch goes on).
    uint32_t ServerIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, void* pOutput, bool* pbHandled);
    uint32_t CanFamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, bool* pbHandled);
    uint32_t CanMixedFormat(const SIOCTL_TARGET& target, uint32_t ulValue);
    uint32_t SerialFamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, void* pOutput,
                               bool* pbHandled);
    uint32_t SerialSetConfig(const SIOCTL_TARGET& target, const SCONFIG& stConfig);
    uint32_t FiveBaudInit(const SIOCTL_TARGET& target, const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput);
    uint32_t FastInit(const SIOCTL_TARGET& target, const PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput);
    uint32_t J1939FamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, bool* pbHandled);
    uint32_t J1939AddressRequest(const SIOCTL_TARGET& target, const uint8_t* pInput, uint32_t ulCount, bool bRelease);
    // Bus statistics 0x10000 (read) and 0x10001 (clear) on the sub-command.
    uint32_t BusStatistics(const SIOCTL_TARGET& target, uint8_t ucSub, uint32_t ulIoctlID, SCONFIG* pConfig);
    // One IO_Control request of the channel's server; the reply (when asked
    // for) into pReply, *pusReply bytes.
    XRB_RESULT IoControl(const SIOCTL_TARGET& target, const uint8_t* pData, uint16_t usLength, uint8_t* pReply,
                         uint16_t* pusReply);
    // The answer to a request: "uiResult" in the log; on a failure the
    // last-error text and ERR_FAILED.
    uint32_t IoctlResult(XRB_RESULT eResult);
    // A request and its answer in one.
    uint32_t IoctlRequest(const SIOCTL_TARGET& target, const uint8_t* pData, uint16_t usLength);

    // ---- Link state ---------------------------------------------------------------
    CTraceLogFile* m_pTraceLog;
    CDataLogFile* m_pDataLog;
    bool m_bDeviceOpen = false;
    bool m_bOpenedByDiscovery = false;
    std::atomic<bool> m_bDeviceConnected{false};
    uint8_t m_ucLastControlStatus = 0;
    CControlChannel m_controlChannel;
    std::unique_ptr<XRB_Driver> m_pXrbDriver;
    // The process's command line up to its first double quote, in lower case.
    std::string m_strCommandLine;

    // ---- Texts ----------------------------------------------------------------------
    char m_szRecordBrand[kRecordTextSize] = {};
    char m_szRecordSerial[kRecordTextSize] = {};
    char m_szBootLoaderVersion[kAdapterTextSize] = {};
    char m_szHardwareVersion[kAdapterTextSize] = {};
    char m_szFirmwareVersion[kAdapterTextSize] = {};
    char m_szBrandId[kAdapterTextSize] = {};

    // ---- Server tables: id from Server_Open (0 = not open), users, forced success
    uint8_t m_ucServerId[kServerTypes][kServerInstances] = {};
    uint8_t m_ucServerUseCount[kServerTypes][kServerInstances] = {};
    bool m_bServerForced[kServerTypes][kServerInstances] = {};

    // ---- Channel table (entries 1..132) ------------------------------------------
    SPROTOCOL_CONNECTION m_stChannels[kChannels];
    SCONNECTION_STATE m_aChannelState[kChannels];
    PROTOCOL_RX_CALLBACK m_pfnRxCallback[kChannels] = {};
    CProtocolBase* m_pRxChannel[kChannels] = {};
    uint32_t m_aulLastReceiveTick[kChannels] = {};
    int32_t m_alLoggerMailbox[LOGGER_KINDS][kChannels] = {};
    // Guards the entries' server ids, callbacks and channels against the
    // receive dispatch; never held across a firmware request.
    mutable std::recursive_mutex m_channelLock;

    // ---- Pins and device-wide protocol values --------------------------------------
    uint32_t m_ulJ1962PinsInUse = 0;
    uint32_t m_ulJ1939PinsInUse = 0;
    uint32_t m_ulJ1708PinsInUse = 0;
    bool m_abPairInUse[CONTROLLER_COUNT] = {};
    SPROTOCOL_SETTINGS m_settings;

    // ---- Data logging ----------------------------------------------------------------
    bool m_bDataLogging = false;
    // The configuration event shared by ConfigProtocol and vSetDataLogging.
    plat::CEventLock m_configLock;

    // ---- Voltage reports -------------------------------------------------------------
    PERIODIC_VOLTAGE_CALLBACK m_pfnVoltageCallback = nullptr;
};
