// CDeviceBase: the interface through which the J2534 layer and the channel
// classes drive the adapter. Every operation is a virtual slot whose default
// refuses it (logs "Start" and "returned 0x01", answers ERR_NOT_SUPPORTED);
// the device implementation overrides the ones it supports.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "device/DeviceLog.h"
#include "device/DeviceRecords.h"
#include "device/UartRates.h"  // ValidateBaudRate, GetBaudRateCode

class CTraceLogFile;
class CDataLogFile;
class CProtocolBase;
struct SDISCOVERED_DEVICE;
struct SOPEN_DEVICE_REQUEST;

// The channel receive callback: called by the device's receive dispatch for
// every message of a connection, with the channel object registered through
// vConnectProtocol. The message's data points into the dispatcher's buffer.
typedef void (*PROTOCOL_RX_CALLBACK)(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

// Sizes of the device interface (the texts of the readings: DeviceRecords.h).
enum : uint32_t {
    DEVICE_LOG_BUFFER_SIZE = 1024,
    VERSION_TEXT_SIZE = 260,  // CompareVersion / FormatVersion
};

class CDeviceBase : public IDeviceLog {
public:
    CDeviceBase(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    // Virtual here, although every holder destroys a device through its own type.
    virtual ~CDeviceBase();
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    // ---- Slots, in the order of the interface ---------------------------
    virtual uint32_t vOpenDevice(SDISCOVERED_DEVICE* pDevice);                                       // 1
    virtual uint32_t vOpenDevice(SOPEN_DEVICE_REQUEST* pRequest);                                    // 2
    virtual uint32_t vCloseDevice();                                                                 // 3
    virtual uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,  // 4
                                      uint32_t ulConnector, uint32_t ulNumOfResources, uint32_t* pulResourceList,
                                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel,
                                      uint32_t* pulConnectionIndex, void* pvDescriptor);
    virtual uint32_t vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags);  // 5
    virtual uint32_t vStopAllPassFilter(uint32_t ulConnectionIndex);                     // 6
    virtual uint32_t vDisconnectProtocol(uint32_t ulConnectionIndex);                    // 7
    virtual uint32_t vGetRevision(uint32_t ulDeviceID, char* pszFirmwareVersion,         // 8
                                  char* pszLibraryVersion, char* pszApiVersion);
    virtual uint32_t vGetSerialNum(uint32_t ulDeviceID, char* pszSerialNum);                         // 9
    virtual uint32_t vGetBrandID(uint32_t ulDeviceID, char* pszBrandID);                             // 10
    virtual uint32_t vGetBLVersion(uint32_t ulDeviceID, char* pszVersion);                           // 11
    virtual uint32_t vGetHWVersion(uint32_t ulDeviceID, char* pszVersion);                           // 12
    virtual uint32_t vGetCRPStatus(uint32_t* pulLevel);                                              // 13
    virtual uint32_t vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes);                   // 14
    virtual uint32_t vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText);                     // 15
    virtual uint32_t vReset();                                                                       // 16
    virtual uint32_t vSetSessionBluetoothDiscovery();                                                // 17
    virtual uint32_t vEnableBluetoothDiscovery();                                                    // 18
    virtual uint32_t vDisableBluetoothDiscovery();                                                   // 19
    virtual uint32_t vWriteJWString(uint32_t ulDeviceID, const char* pszText);                       // 20
    virtual uint32_t vReadJWString(uint32_t ulDeviceID, char* pszText);                              // 21
    virtual uint32_t vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t* pulFlag);  // 22
    virtual uint32_t vStartPeriodic(uint32_t ulConnectionIndex, const PASSTHRU_MSG* pMsg,            // 23
                                    uint32_t ulTimeInterval, uint32_t* pulPeriodicID);
    virtual uint32_t vStopPeriodic(uint32_t ulConnectionIndex, uint32_t ulPeriodicID);  // 24
    virtual uint32_t vStopAllPeriodic(uint32_t ulConnectionIndex);                      // 25
    virtual uint32_t vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType,    // 26
                                  const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                  const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    virtual uint32_t vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t ulUnused);  // 27
    virtual uint32_t vStopAllFilter(uint32_t ulConnectionIndex);                                       // 28
    virtual uint32_t vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput,              // 29
                            void* pOutput);
    virtual uint32_t vProgrammingVoltage(uint32_t ulDeviceID, uint32_t ulPinNumber,  // 30
                                         uint32_t ulVoltage);
    virtual bool vIsDeviceConnected(bool bLogWhenNotConnected);                                // 31
    virtual bool vSetDataLogging(bool bDataLogging);                                           // 32
    virtual bool vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs);        // 33
    virtual bool vIsEthernetLinkup(uint32_t ulUnused);                                         // 34
    virtual uint32_t vIoctl10004();                                                            // 35
    virtual uint32_t vIoctl10005();                                                            // 36
    virtual uint32_t vPingBT(bool bValue);                                                     // 37
    virtual uint32_t vBTDiscovery(bool bValue);                                                // 38
    virtual uint32_t vQFMSetting(bool bValue);                                                 // 39
    virtual uint32_t vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount);  // 40
    // The device's trace-log call ("DeviceBase.cpp"); nothing is written or
    // formatted while no trace log is open.
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override  // 41
        KVX_PRINTF(4, 5);
    virtual bool vIsChannelReadable(uint32_t ulChannelID);                          // 42
    virtual uint32_t vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,  // 43
                                      std::vector<SDISCOVERED_DEVICE>& vecDevices);

    // ---- Helpers ---------------------------------------------------------
    // True when all four numbers of the dotted version texts are equal.
    static bool CompareVersion(const char* pszVersionA, const char* pszVersionB);
    // Writes "a.b", "a.b.c" or "a.b.c.d" (260-byte output).
    static void FormatVersion(const char* pszVersion, char* pszOutput);

protected:
    // Formats and writes one trace line under the given source-file name; the
    // implementation's own log call uses it with its own file name.
    void LogWithFile(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat,
                     va_list args);
    // The default of a refused operation: "Start" and "returned 0x01", then
    // ERR_NOT_SUPPORTED.
    uint32_t Refuse(const char* pszFunction);

    CTraceLogFile* m_pTraceLog;
    CDataLogFile* m_pDataLog;
};
