// The ioctl entry of the RP1210 device: the order in which an ioctl finds
// what answers it (the device information, the pins, the channel's protocol
// server, the readings), the answer of a server request, and the bus
// statistics of the CAN, ISO 15765 and J1939 servers. The servers' own
// requests are in DeviceNextGenCanIoctl.cpp, DeviceNextGenSerialIoctl.cpp and
// DeviceNextGenJ1939Ioctl.cpp. The channel classes have checked the ioctl and
// its input before; the device relies on that for its pointers.
#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/XrbResultToStatus.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/DeviceNextGenIoctlTarget.h"
#include "device/rp1210/Rp1210ProtocolRows.h"

namespace {

const char* const kIoctl = "vIoctl()";
const char* const kIoctlFailText = "Internal Ioctl Error.";

constexpr uint32_t kVendor10004 = 0x10004;
constexpr uint32_t kVendor10005 = 0x10005;

// The SET_CONFIG parameters that route pins instead of reaching a server:
// J1962_PINS, J1939_PINS, J1708_PINS and the multi-purpose connection.
bool IsPinParameter(uint32_t ulParameter)
{
    return ulParameter == 0x8001 || ulParameter == 0x803D || ulParameter == 0x803E || ulParameter == 0x11001;
}

// The ioctls that go to the channel's server.
bool IsServerIoctl(uint32_t ulIoctlID)
{
    switch (ulIoctlID) {
    case GET_CONFIG:
    case SET_CONFIG:
    case FIVE_BAUD_INIT:
    case FAST_INIT:
    case IOCTL_KLINE_06:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
    case IOCTL_SW_CAN_HS:
    case IOCTL_SW_CAN_NS:
    case IOCTL_SET_POLL_RESPONSE:
    case IOCTL_BECOME_MASTER:
    case IOCTL_PROTECT_J1939_ADDR:
    case IOCTL_BUS_STATISTICS_READ:
    case IOCTL_BUS_STATISTICS_CLEAR:
    case IOCTL_RELEASE_J1939_ADDR:
    case IOCTL_VENDOR_10100:
    case IOCTL_LED_MESSAGE:
        return true;
    default:
        return false;
    }
}

// The width of a bus statistic in a read reply (after the sub-command and
// the id); 0 for an id whose value is not read back.
uint16_t StatisticWidth(uint8_t ucId)
{
    if (ucId >= 3 && ucId <= 14) {
        return 4;
    }
    if (ucId >= 17 && ucId <= 20) {
        return 2;
    }
    return ucId == 1 || ucId == 2 || ucId == 15 || ucId == 16 ? 1 : 0;
}

}  // namespace

uint32_t CDeviceNextGen::vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    vLog(kIoctl, TRACE_COMMENT, "Start");
    uint32_t ulProtocolID = ChannelProtocol(ulConnectionIndex);
    if (ulIoctlID == GET_DEVICE_INFO || ulIoctlID == GET_PROTOCOL_INFO) {
        return InfoIoctl(ulIoctlID, pInput, pOutput);
    }
    if (ulConnectionIndex == 0) {
        vLog(kIoctl, TRACE_COMMENT, "ulChannelID == 0");
        ulProtocolID = 0;
    }
    if (ulIoctlID == kVendor10004 || ulIoctlID == kVendor10005) {
        return ERR_NOT_SUPPORTED;
    }
    if (ulIoctlID == SET_CONFIG && pInput != nullptr) {
        const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
        if (IsPinParameter(stConfig.ulParameter)) {
            return PinRoutingIoctl(ulConnectionIndex, ulProtocolID, stConfig);
        }
    }
    const SPROTOCOL_ROW* pRow = ulProtocolID != 0 ? FindRp1210ProtocolRow(ulProtocolID) : nullptr;
    if (IsServerIoctl(ulIoctlID) && pRow != nullptr) {
        SIOCTL_TARGET target{ulConnectionIndex, ulProtocolID, 0, pRow->ucServerType};
        {
            std::lock_guard<std::recursive_mutex> lock(m_channelLock);
            target.ucServerId = m_aChannelState[ulConnectionIndex].ucServerId;
        }
        if (target.ucServerType == SERVER_TYPE_MULTIPURPOSE && target.ucServerId == 0) {
            target.ucServerId = ServerId(SERVER_TYPE_MULTIPURPOSE, 0);
        }
        bool bHandled = false;
        const uint32_t ulResult = ServerIoctl(target, ulIoctlID, pInput, pOutput, &bHandled);
        if (bHandled) {
            return ulResult;
        }
    }
    if (IsReadingIoctl(ulIoctlID)) {
        return ReadingIoctl(ulIoctlID, pInput, pOutput);
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::ServerIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, void* pOutput,
                                     bool* pbHandled)
{
    // No server keeps parameters to report, nor takes 0x10100.
    if (ulIoctlID == GET_CONFIG || ulIoctlID == IOCTL_VENDOR_10100) {
        *pbHandled = false;
        return STATUS_NOERROR;
    }
    switch (target.ucServerType) {
    case SERVER_TYPE_CAN:
    case SERVER_TYPE_CAN_SW:
    case SERVER_TYPE_CAN_FT:
    case SERVER_TYPE_CAN_FD:
    case SERVER_TYPE_ISO15765:
    case SERVER_TYPE_ISO15765_SW:
    case SERVER_TYPE_ISO15765_FT:
    case SERVER_TYPE_ISO15765_FD:
        return CanFamilyIoctl(target, ulIoctlID, pInput, pbHandled);
    case SERVER_TYPE_J1939:
    case SERVER_TYPE_J1939_FD:
        return J1939FamilyIoctl(target, ulIoctlID, pInput, pbHandled);
    default:
        return SerialFamilyIoctl(target, ulIoctlID, pInput, pOutput, pbHandled);
    }
}

uint32_t CDeviceNextGen::BusStatistics(const SIOCTL_TARGET& target, uint8_t ucSub, uint32_t ulIoctlID, SCONFIG* pConfig)
{
    const uint8_t ucId = static_cast<uint8_t>(pConfig->ulParameter);
    const bool bRead = ulIoctlID == IOCTL_BUS_STATISTICS_READ;
    const uint8_t aucRequest[3] = {ucSub, static_cast<uint8_t>(bRead ? 1 : 0), ucId};
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = IoControl(target, aucRequest, sizeof(aucRequest), aucReply, &usReply);
    if (eResult == XRB_RESULT::OK && bRead) {
        const uint16_t usWidth = StatisticWidth(ucId);
        if (usWidth != 0 && usReply >= 2 + usWidth) {
            pConfig->ulValue = usWidth == 4   ? XRB_GetBE32(&aucReply[2])
                               : usWidth == 2 ? XRB_GetBE16(&aucReply[2])
                                              : aucReply[2];
        }
    }
    return IoctlResult(eResult);
}

XRB_RESULT CDeviceNextGen::IoControl(const SIOCTL_TARGET& target, const uint8_t* pData, uint16_t usLength,
                                     uint8_t* pReply, uint16_t* pusReply)
{
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    if (pReply == nullptr || pusReply == nullptr) {
        pReply = aucReply;
        pusReply = &usReply;
    }
    const SSERVER_OPS* pOps = FindServerOps(target.ucServerType);
    return CallServerRequest(m_pXrbDriver.get(), pOps != nullptr ? pOps->pfnIoControl : nullptr, target.ucServerId,
                             pData, usLength, pReply, pusReply);
}

uint32_t CDeviceNextGen::IoctlResult(XRB_RESULT eResult)
{
    if (eResult != XRB_RESULT::OK) {
        vLog(kIoctl, TRACE_ERROR, "uiResult %02X", static_cast<unsigned>(XRB_ResultCode(eResult)));
        SetLastErrorText("%s", kIoctlFailText);
        return XrbResultToStatus(eResult);
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::IoctlRequest(const SIOCTL_TARGET& target, const uint8_t* pData, uint16_t usLength)
{
    return IoctlResult(IoControl(target, pData, usLength, nullptr, nullptr));
}
