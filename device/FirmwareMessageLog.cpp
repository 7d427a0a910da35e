// The trace lines of the adapter's own messages.
#include "device/FirmwareMessageLog.h"

#include <cstdio>
#include <string>

#include "device/DeviceLogValues.h"

namespace {

// The dump of a firmware message's data: the first five of its first 30
// bytes in hex, the rest as characters, "..." when there are 30 or more.
std::string FirmwareDump(const uint8_t* pData, uint16_t usLength)
{
    constexpr uint16_t kDumpBytes = 30;
    constexpr uint16_t kHexBytes = 5;
    std::string strDump;
    char szItem[8];
    for (uint16_t i = 0; pData != nullptr && i < usLength && i < kDumpBytes; ++i) {
        if (i < kHexBytes) {
            std::snprintf(szItem, sizeof(szItem), "%02X ", pData[i]);
        } else {
            std::snprintf(szItem, sizeof(szItem), "%c ", static_cast<char>(pData[i]));
        }
        strDump += szItem;
    }
    if (usLength >= kDumpBytes) {
        strDump += "...";
    }
    return strDump;
}

}  // namespace

void LogFirmwareMessage(IDeviceLog& log, const char* pszFunction, uint8_t ucCommand, uint8_t ucSourceId,
                        const uint8_t* pData, uint16_t usLength)
{
    const bool bError = ucCommand == XRB_ERROR_REPLY;
    const uint32_t ulLevel = bError ? TRACE_FWERROR : TRACE_DATA;
    log.vLog(pszFunction, ulLevel, "%s u1_XRB_Command 0x%X u1_Source_Id 0x%X u2_Input_Size 0x%X",
             bError ? "FIRMWARE ERROR" : "FIRMWARE EVENT", U(ucCommand), U(ucSourceId), U(usLength));
    log.vLog(pszFunction, ulLevel, "%s", FirmwareDump(pData, usLength).c_str());
}

void LogDeviceDisconnected(IDeviceLog& log, const char* pszFunction, uint8_t ucCommand, uint8_t ucSourceId,
                           uint16_t usLength)
{
    log.vLog(pszFunction, TRACE_FWERROR, "DEVICE DISCONNECTED u1_XRB_Command 0x%X u1_Source_Id 0x%X u2_Input_Size 0x%X",
             U(ucCommand), U(ucSourceId), U(usLength));
}
