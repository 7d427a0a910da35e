// The ioctls that the channels hand to the adapter. Built so far: SET_CONFIG
// of a classic CAN server (the data rate, loopback, sample point, jump
// width and the two vendor parameters), one parameter per call as the
// channel forwards it; every other ioctl is refused as before.
#include "device/DeviceNextGen.h"

#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "j2534/LastError.h"

namespace {

const char* const kIoctl = "vIoctl()";
const char* const kIoctlFailText = "Internal Ioctl Error.";

// How a CAN server's IO_Control carries one configuration parameter: its
// sub-command, then the value as one byte or four bytes big-endian.
struct SCAN_CONFIG_ROW {
    uint32_t ulParameter;
    uint8_t ucSubCommand;
    bool bFourBytes;
};

const SCAN_CONFIG_ROW kCanConfigRows[] = {
    {0x01, 1, true},      // DATA_RATE
    {0x31, 2, false},     // loopback
    {0x17, 3, false},     // BIT_SAMPLE_POINT
    {0x18, 4, false},     // SYNC_JUMP_WIDTH
    {0x805E, 8, false},   //
    {0x10003, 9, false},  //
};

const SCAN_CONFIG_ROW* FindCanConfigRow(uint32_t ulParameter)
{
    for (const SCAN_CONFIG_ROW& row : kCanConfigRows) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t CDeviceNextGen::vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    if (ulIoctlID != SET_CONFIG || pInput == nullptr || ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return CDeviceBase::vIoctl(ulConnectionIndex, ulIoctlID, pInput, pOutput);
    }
    uint8_t ucServerId;
    uint8_t ucServerType;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        ucServerId = m_aConnState[ulConnectionIndex].ucServerId;
        ucServerType = m_aConnState[ulConnectionIndex].ucServerType;
    }
    if (ucServerType != SERVER_TYPE_CAN) {
        return CDeviceBase::vIoctl(ulConnectionIndex, ulIoctlID, pInput, pOutput);
    }
    vLog(kIoctl, TRACE_COMMENT, "Start");
    const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
    const SCAN_CONFIG_ROW* pRow = FindCanConfigRow(stConfig.ulParameter);
    if (pRow == nullptr) {
        // A parameter that the server does not take changes nothing.
        return STATUS_NOERROR;
    }
    const uint32_t ulValue = stConfig.ulValue;
    uint8_t aucRequest[5] = {pRow->ucSubCommand, static_cast<uint8_t>(ulValue)};
    uint16_t usLength = 2;
    if (pRow->bFourBytes) {
        aucRequest[1] = static_cast<uint8_t>(ulValue >> 24);
        aucRequest[2] = static_cast<uint8_t>(ulValue >> 16);
        aucRequest[3] = static_cast<uint8_t>(ulValue >> 8);
        aucRequest[4] = static_cast<uint8_t>(ulValue);
        usLength = 5;
    }
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), FindServerOps(ucServerType)->pfnIoControl,
                                                 ucServerId, aucRequest, usLength, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        vLog(kIoctl, TRACE_ERROR, "uiResult %02X", static_cast<unsigned>(XRB_ResultCode(eResult)));
        SetLastErrorText("%s", kIoctlFailText);
        return XrbResultToStatus(eResult);
    }
    if (stConfig.ulParameter == 0x01) {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        m_aConnState[ulConnectionIndex].ulBaudRate = ulValue;
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}
