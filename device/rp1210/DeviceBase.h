// CDeviceBase, RP1210 build: the interface through which the RP1210 channel
// framework and the channel classes drive the adapter. The slots keep the
// order of the J2534 build's interface, with the periodic-voltage pair added
// and without the logical-protocol predicate. The device implementation of
// this build overrides them; the channel framework sees only this interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "device/DeviceLog.h"
#include "device/DeviceRecords.h"

class CProtocolBase;

// The channel receive callback: called by the device's receive dispatch for
// every message of a connection, with the channel object registered through
// vConnectProtocol. The message's data points into the dispatcher's buffer,
// which leaves at least DEVICE_RX_SPARE_BYTES free behind ulDataSize: the
// callbacks grow the data in place.
typedef void (*PROTOCOL_RX_CALLBACK)(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);
// The periodic-voltage report: time stamp in milliseconds, voltage in millivolts.
typedef void (*PERIODIC_VOLTAGE_CALLBACK)(uint32_t ulTimeStampMs, uint32_t ulMillivolts);

enum : uint32_t {
    DEVICE_RX_SPARE_BYTES = 8,
    DEVICE_OPEN_PORT_TYPE = 1,  // first word of the open record the channels hand over
};

class CDeviceBase : public IDeviceLog {
public:
    // Every slot has a default: most log "Start" and their refusal and answer
    // ERR_NOT_SUPPORTED (a predicate true); the Bluetooth settings, the
    // vendor ioctls, the periodic voltage and the data storage answer
    // ERR_NOT_SUPPORTED without a log line.
    CDeviceBase() = default;
    virtual ~CDeviceBase() = default;
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    // ---- Slots, in the order of the interface ---------------------------
    // Opens the port that a discovered-device record names.
    virtual uint32_t vOpenDirect(SDISCOVERED_DEVICE* pDevice);
    // Opens the adapter that the open record names: port type 1 and the port
    // text ("None": discover the USB adapter) in szDevicePath.
    virtual uint32_t vOpenDevice(SDISCOVERED_DEVICE* pRecord);
    virtual uint32_t vCloseDevice();
    virtual uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel,
                                      uint32_t* pulConnectionIndex, uint32_t ulReserved);
    virtual uint32_t vStartAllPassFilter(uint32_t ulConnectionIndex, uint32_t ulFlags);
    virtual uint32_t vStopAllPassFilter(uint32_t ulConnectionIndex);
    virtual uint32_t vDisconnectProtocol(uint32_t ulConnectionIndex);
    virtual uint32_t vGetRevision(uint32_t ulClientID, char* pszFirmwareVersion);
    virtual uint32_t vGetSerialNum(uint32_t ulClientID, char* pszSerialNum);
    virtual uint32_t vGetBrandID(uint32_t ulClientID, char* pszBrandID);
    virtual uint32_t vGetBLVersion(uint32_t ulClientID, char* pszVersion);
    virtual uint32_t vGetHWVersion(uint32_t ulClientID, char* pszVersion);
    virtual uint32_t vGetCRPStatus(uint32_t* pulLevel);
    virtual uint32_t vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes);
    virtual uint32_t vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText);
    virtual uint32_t vReset();
    virtual uint32_t vSetSessionBluetoothDiscovery();
    virtual uint32_t vEnableBluetoothDiscovery();
    virtual uint32_t vDisableBluetoothDiscovery();
    virtual uint32_t vWriteJWString(uint32_t ulDeviceID, const char* pszText);
    virtual uint32_t vReadJWString(uint32_t ulDeviceID, char* pszText);
    // One record; *pulCount is 1.
    virtual uint32_t vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t* pulCount);
    virtual uint32_t vStartPeriodic(uint32_t ulConnectionIndex, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                                    uint32_t* pulPeriodicID);
    virtual uint32_t vStopPeriodic(uint32_t ulConnectionIndex, uint32_t ulPeriodicID);
    virtual uint32_t vStopAllPeriodic(uint32_t ulConnectionIndex);
    virtual uint32_t vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                  const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                  uint32_t* pulFilterID);
    virtual uint32_t vStopFilter(uint32_t ulConnectionIndex, uint32_t ulFilterID, uint32_t ulUnused);
    virtual uint32_t vStopAllFilter(uint32_t ulConnectionIndex);
    virtual uint32_t vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput);
    virtual uint32_t vProgrammingVoltage(uint32_t ulDeviceID, uint32_t ulPinNumber, uint32_t ulVoltage);
    virtual bool vIsDeviceConnected(bool bLogWhenNotConnected);
    virtual bool vSetDataLogging(bool bDataLogging);
    virtual bool vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs);
    virtual bool vIsEthernetLinkup(uint32_t ulUnused);
    virtual uint32_t vIoctl10004();
    virtual uint32_t vIoctl10005();
    virtual uint32_t vPingBT(bool bValue);
    virtual uint32_t vBTDiscovery(bool bValue);
    virtual uint32_t vQFMSetting(bool bValue);
    virtual uint32_t vStartPeriodicVoltage(uint32_t ulPeriod, PERIODIC_VOLTAGE_CALLBACK pfnCallback,
                                           uint32_t* pulVoltageID);
    virtual uint32_t vStopPeriodicVoltage(uint32_t ulVoltageID);
    virtual uint32_t vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount);
    // The device's trace-log call; nothing is written or formatted while no
    // trace log is open.
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override KVX_PRINTF(4, 5) = 0;
    virtual bool vCanReadChannel(uint32_t ulChannelID);
    // The rate, and the CAN FD data-phase rate, that the adapter runs on a
    // channel number (as the channel keeps it); 0 until known, and 0 in a
    // device that keeps no such table.
    virtual uint32_t vGetCurrentRate(uint32_t ulConnectionIndex) const;
    virtual uint32_t vGetCurrentDataPhaseRate(uint32_t ulConnectionIndex) const;
    virtual uint32_t vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                                      std::vector<SDISCOVERED_DEVICE>& vecDevices);

private:
    // The default of a slot: "Start" and the refusal in the log, ERR_NOT_SUPPORTED.
    uint32_t Refuse(const char* pszFunction);
};

// Creates the build's device object with the two loggers; the channel base
// calls it for the first channel object. Null when it cannot be made.
class CTraceLogFile;
class CDataLogFile;
typedef CDeviceBase* (*DEVICE_FACTORY)(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
