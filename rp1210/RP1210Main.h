// The RP1210 exports of the library, their internal forms, and what every
// export file shares: the frame, the client checks in their fixed order and
// the look-ups of the client table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/rp1210/DeviceBase.h"
#include "platform/PlatformDefs.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Frame.h"

class CProtocolBase;

// ---- Exports (the ordinals of the Windows build in brackets) -------------
KVX_LINKED int16_t KVX_API RP1210_ClientConnect(void* hwndClient, int16_t nDeviceID, char* fpchProtocol,
                                                int32_t lTxBufferSize, int32_t lRcvBufferSize,
                                                int16_t nIsAppPacketizingIncomingMsgs);  // 1
KVX_LINKED int16_t KVX_API RP1210_ClientDisconnect(int16_t nClientID);                   // 2
KVX_LINKED int16_t KVX_API RP1210_SendMessage(int16_t nClientID, char* fpchClientMessage, int16_t nMessageSize,
                                              int16_t nNotifyStatusOnTx, int16_t nBlockOnSend);  // 3
KVX_LINKED int16_t KVX_API RP1210_ReadMessage(int16_t nClientID, char* fpchAPIMessage, int16_t nBufferSize,
                                              int16_t nBlockOnRead);  // 4
KVX_LINKED int16_t KVX_API RP1210_SendCommand(int16_t nCommandNumber, int16_t nClientID, char* fpchClientCommand,
                                              int16_t nMessageSize);  // 5
KVX_LINKED void KVX_API RP1210_ReadVersion(char* fpchDLLMajorVersion, char* fpchDLLMinorVersion,
                                           char* fpchAPIMajorVersion, char* fpchAPIMinorVersion);  // 6
KVX_LINKED int16_t KVX_API RP1210_GetErrorMsg(int16_t ErrorCode, char* fpchDescription);           // 7
KVX_LINKED int16_t KVX_API RP1210_GetHardwareStatus(int16_t nClientID, char* fpchClientInfo, int16_t nInfoSize,
                                                    int16_t nBlockOnRequest);                    // 8
KVX_LINKED int16_t KVX_API RP1210_GetHardwareStatusEx(int16_t nClientID, char* fpchClientInfo);  // 9
KVX_LINKED int16_t KVX_API RP1210_ReadDetailedVersion(int16_t nClientID, char* fpchAPIVersionInfo,
                                                      char* fpchDLLVersionInfo, char* fpchFWVersionInfo);  // 10
KVX_LINKED int16_t KVX_API RP1210_GetLastErrorMsg(int16_t ErrorCode, int32_t* SubErrorCode,
                                                  char* fpchDescription);                                   // 11
KVX_LINKED int16_t KVX_API RP1210_Ioctl(int16_t nClientID, int32_t nIoctlID, void* pInput, void* pOutput);  // 12
KVX_LINKED int16_t KVX_API RP1210_ReadSerialNumber(int16_t nClientID, char* fpchSerialNumber);              // 13

// ---- Internal forms -------------------------------------------------------
// RP1210_ClientConnect with the client's receive callback, which the
// channel's vConnect gets in place of none (the export passes null).
int16_t ClientConnect(void* hwndClient, int16_t nDeviceID, const char* pszProtocol, int32_t lTxBufferSize,
                      int32_t lRcvBufferSize, int16_t nIsAppPacketizingIncomingMsgs,
                      PROTOCOL_RX_CALLBACK pfnClientCallback);
// RP1210_SendCommand with a pointer that receives the id of the filter a
// command installs (the export passes null).
int16_t SendCommand(int16_t nCommandNumber, int16_t nClientID, char* pchClientCommand, int16_t nMessageSize,
                    uint32_t* pulFilterID);
// RP1210_ReadVersion with its result: RP1210_NO_ERRORS,
// ERR_INVALID_COMMAND for a null buffer, ERR_DLL_NOT_INITIALIZED when the
// build waits for the API mutex and the wait ran out.
int16_t ReadVersion(char* pszDllMajorVersion, char* pszDllMinorVersion, char* pszApiMajorVersion,
                    char* pszApiMinorVersion);
// RP1210_ReadDetailedVersion in the form of the build (RP1210Build's
// eDetailedVersionForm). The application form (the export) passes no device
// id and no hardware buffer. The mailbox form reads the hardware version too
// (its buffer is required) and, while no client is connected, answers
// through a temporary "J1708" client on nDeviceID, disconnected again before
// it returns.
int16_t ReadDetailedVersion(int16_t nClientID, int16_t nDeviceID, char* pszApiVersion, char* pszDllVersion,
                            char* pszFirmwareVersion, char* pszHardwareVersion);
// RP1210_ClientDisconnect for the client ids 0 to 127 in this order (at
// unload, and by Reset_Device); ids never connected change nothing.
void DisconnectAllClients();

// ---- The client checks ----------------------------------------------------
// The checks an export makes besides the validity of the client, which every
// client check makes.
enum RP1210_CLIENT_CHECK : uint32_t {
    CHECK_CLIENT_VALID = 0,
    CHECK_NOT_DISCONNECTED = 1,   // ERR_CLIENT_DISCONNECTED for a disconnected client, before validity
    CHECK_DEVICE_CONNECTED = 2,   // ERR_HARDWARE_NOT_RESPONDING when the device is not connected
    CHECK_NOT_NULL_PROTOCOL = 4,  // ERR_INVALID_CLIENT_ID for a client of the "NULL" protocol
};

// The client checks in their fixed order, as far as ulChecks asks for them:
// disconnected (ERR_CLIENT_DISCONNECTED; a never-connected id passes), valid
// (ERR_INVALID_CLIENT_ID: the id outside 0..127, no channel in the slot, or
// no device object), device connected (ERR_HARDWARE_NOT_RESPONDING), "NULL"
// protocol (ERR_INVALID_CLIENT_ID). RP1210_NO_ERRORS when all pass.
int16_t ClientCheck(int16_t nClientID, uint32_t ulChecks);
// True for a client id in 0..127.
bool IsClientIdInRange(int16_t nClientID);
// The channel of a valid client; null for any other id.
CProtocolBase* ClientChannel(int16_t nClientID);
// The channel manager's protocol id of the client's slot, for the start
// lines; 0 for an id outside 0..127 or an empty slot.
uint32_t ClientProtocolID(int16_t nClientID);

// ---- Records that cross RP1210_Ioctl --------------------------------------
// SCONFIG_LIST and SBYTE_ARRAY come packed from common/BuildRecords.h. The
// input record of READ_VBATT: connector 1, one resource, and a pointer to
// the pin (16).
struct SRP1210_VBATT_INPUT {
    uint32_t ulConnector;
    uint32_t ulNumOfResources;
    uint32_t* pulResourceList;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SRP1210_VBATT_INPUT) == 12 && offsetof(SRP1210_VBATT_INPUT, pulResourceList) == 8,
              "READ_VBATT input: two 32-bit values, then the pointer, 12 bytes with 4-byte pointers");
#else
static_assert(sizeof(SRP1210_VBATT_INPUT) == 16 && offsetof(SRP1210_VBATT_INPUT, pulResourceList) == 8,
              "READ_VBATT input: two 32-bit values, then the pointer, 16 bytes with 8-byte pointers");
#endif

// The protocol id of the "NULL" protocol.
constexpr uint32_t kNullProtocolID = 0x10102;
