// The J2534 v05.00 exports of the library and the vendor exports, with the
// process-wide state of the interface layer.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/J2534Defs.h"
#include "platform/PlatformDefs.h"

namespace plat {
class CSharedFlag;
}
class CDeviceBase;

// ---- Exports (the ordinals of the Windows build in brackets) -----------
KVX_EXPORT int32_t KVX_API PassThruOpen(void* pName, uint32_t* pulDeviceID);  // 1
KVX_EXPORT int32_t KVX_API PassThruClose(uint32_t ulDeviceID);                // 2
KVX_EXPORT int32_t KVX_API PassThruConnect(uint32_t ulDeviceID, uint32_t ulProtocolID, uint32_t ulFlags,
                                           uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                                           uint32_t* pulChannelID);   // 3
KVX_EXPORT int32_t KVX_API PassThruDisconnect(uint32_t ulChannelID);  // 4
KVX_EXPORT int32_t KVX_API PassThruReadMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs,
                                            uint32_t ulTimeout);  // 5
KVX_EXPORT int32_t KVX_API PassThruStartPeriodicMsg(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulMsgID,
                                                    uint32_t ulTimeInterval);                // 7
KVX_EXPORT int32_t KVX_API PassThruStopPeriodicMsg(uint32_t ulChannelID, uint32_t ulMsgID);  // 8
KVX_EXPORT int32_t KVX_API PassThruStartMsgFilter(uint32_t ulChannelID, uint32_t ulFilterType, PASSTHRU_MSG* pMaskMsg,
                                                  PASSTHRU_MSG* pPatternMsg,
                                                  uint32_t* pulFilterID);                     // 9
KVX_EXPORT int32_t KVX_API PassThruStopMsgFilter(uint32_t ulChannelID, uint32_t ulFilterID);  // 10
KVX_EXPORT int32_t KVX_API PassThruSetProgrammingVoltage(uint32_t ulDeviceID, RESOURCE_STRUCT stResource,
                                                         uint32_t ulVoltage);  // 11
KVX_EXPORT int32_t KVX_API PassThruReadVersion(uint32_t ulDeviceID, char* pszFirmwareVersion, char* pszDllVersion,
                                               char* pszApiVersion);         // 12
KVX_EXPORT int32_t KVX_API PassThruGetLastError(char* pszErrorDescription);  // 13
KVX_EXPORT int32_t KVX_API PassThruIoctl(uint32_t ulControlTarget, uint32_t ulIoctlID, void* pInput,
                                         void* pOutput);                                                       // 14
KVX_EXPORT int32_t KVX_API PassThruQueueMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs);  // 15
KVX_EXPORT int32_t KVX_API PassThruScanForDevices(uint32_t* pulDeviceCount);                                   // 16
KVX_EXPORT int32_t KVX_API PassThruGetNextDevice(SDEVICE* pstDevice);                                          // 17
KVX_EXPORT int32_t KVX_API PassThruLogicalConnect(uint32_t ulPhysicalChannelID, uint32_t ulProtocolID, uint32_t ulFlags,
                                                  void* pChannelDescriptor,
                                                  uint32_t* pulChannelID);   // 18
KVX_EXPORT int32_t KVX_API PassThruLogicalDisconnect(uint32_t ulChannelID);  // 19
KVX_EXPORT int32_t KVX_API PassThruSelect(SCHANNELSET* pChannelSet, uint32_t ulSelectType,
                                          uint32_t ulTimeout);                             // 20
KVX_EXPORT int32_t KVX_API PassThruReadJWSerialNum(uint32_t ulDeviceID, char* pszSerial);  // 24
KVX_EXPORT int32_t KVX_API PassThruWriteJWString(uint32_t ulDeviceID, char* pszText);      // 25
KVX_EXPORT int32_t KVX_API PassThruReadJWString(uint32_t ulDeviceID, char* pszText);       // 26
KVX_EXPORT int32_t KVX_API GetVersionStr(char* pszBuffer, int32_t lSize);                  // 27
KVX_EXPORT int32_t KVX_API PassThruReadSerialNum(uint32_t ulDeviceID, char* pszSerial);    // 28
KVX_EXPORT int32_t KVX_API PassThruReadHWVersion(uint32_t ulDeviceID, char* pszVersion);   // 29
KVX_EXPORT int32_t KVX_API PassThruReadBLVersion(uint32_t ulDeviceID, char* pszVersion);   // 30

// ---- Entries of the library that are not exported ----------------------
int32_t ZelPassThruCommand(uint32_t ulCommand, uint32_t ulUnused1, uint32_t ulUnused2);
int32_t OpenDevice(const char* pszName);
int32_t CloseDevice(uint32_t ulUnused);
int32_t ConnectChannel(uint32_t ulChannel, uint32_t ulUnused);
// Closes a device that the application left open (at unload).
void ClosePassThruOnExit();
// Switches the open device's own data logging (data-logging thread); does
// nothing while no device is open. Serialised with the device's deletion.
void SetDeviceDataLogging(uint32_t ulOn);

// ---- Process-wide state of the interface layer --------------------------
constexpr uint32_t kMaxScannedDevices = 25;
constexpr uint32_t kDataStorageValues = 10;
constexpr const char* kLibraryVersion = "3.06";

// The open device; null while none is open. Created by PassThruOpen,
// deleted by PassThruClose or a failed open, always under g_deviceLifetimeLock.
extern CDeviceBase* g_pDevice;
extern std::mutex g_deviceLifetimeLock;
extern uint32_t g_ulLastDeviceID;  // 100: no device was opened in this process
extern uint32_t g_ulLegacyDeviceID;
extern bool g_bScanDone;
extern uint32_t j2534_device_count;
extern uint32_t j2534_device_count_traverse;
extern SDEVICE g_stDeviceList[kMaxScannedDevices];
extern bool g_bDataStorageRead;
extern uint32_t g_ulDataStorage[kDataStorageValues];
// The device-open flag shared by every process that loads the library.
plat::CSharedFlag& DeviceOpenFlag();
