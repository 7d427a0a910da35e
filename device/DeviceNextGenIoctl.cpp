// The ioctls that reach the adapter: the device-level ids (battery and other
// pin voltages, the adapter time stamp, the vendor ids) and the ids that the
// channels hand to the server of their connection, which the server's
// family serves (the CAN family in DeviceNextGenCanConfig.cpp, the J1939
// servers in DeviceNextGenJ1939Config.cpp, the serial-line servers in
// DeviceNextGenSerialConfig.cpp). An id that nothing here serves, a
// connection without a server and a connection index outside the table are
// refused with an error; nothing answers success without having acted.
#include "device/DeviceNextGen.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceInfoRows.h"
#include "device/SysMngrCommands.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/XrbResultToStatus.h"

namespace {

const char* const kIoctl = "vIoctl()";
const char* const kReadVoltage = "readvoltage()";
const char* const kGetTimestamp = "GetTimestamp()";
const char* const kIoctlFailText = "Internal Ioctl Error.";

// The ioctl ids that the device answers itself.
enum : uint32_t {
    // The ids of this list that have no case in the switch of vIoctl are left to the voltage row
    // lookup that follows it.
    IOCTL_READ_VBATT = 0x03,
    IOCTL_READ_J1962_PIN_VOLTAGE = 0x800E,
    IOCTL_VENDOR_10000 = 0x10000,
    IOCTL_VENDOR_10001 = 0x10001,
    IOCTL_WALL_JACK_VOLTAGE = 0x10002,
    IOCTL_VEHICLE_POWER_VOLTAGE = 0x10003,
    IOCTL_VENDOR_10004 = 0x10004,
    IOCTL_VENDOR_10005 = 0x10005,
    IOCTL_VENDOR_10006 = 0x10006,
    IOCTL_IGNITION_VOLTAGE = 0x10007,
    IOCTL_VENDOR_10100 = 0x10100,
    IOCTL_TIMESTAMP_MS = 0x10101,
    IOCTL_TIMESTAMP_RAW = 0x10106,
};

// The ids that go to the server of the channel's connection.
bool IsServerIoctl(uint32_t ulIoctlID)
{
    switch (ulIoctlID) {
    case GET_CONFIG:
    case SET_CONFIG:
    case FIVE_BAUD_INIT:
    case FAST_INIT:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
    case 0x8000:  // SW_CAN_HS
    case 0x8001:  // SW_CAN_NS
    case 0x8002:  // SET_POLL_RESPONSE
    case 0x8003:  // BECOME_MASTER
    case 0x8009:  // PROTECT_J1939_ADDR
    case 0x10201:
        return true;
    default:
        // Both ends of the range belong to it, so 0x8020 and 0x8026 go to the server while 0x8027
        // is refused by vIoctl as unknown.
        return ulIoctlID >= 0x8020 && ulIoctlID <= 0x8026;
    }
}

}  // namespace

uint32_t CDeviceNextGen::vIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    vLog(kIoctl, TRACE_COMMENT, "Start");
    // The index is checked before anything else, so even the ids that need no connection are
    // refused with an index outside the table.
    if (ulConnectionIndex >= kConnections) {
        vLog(kIoctl, TRACE_ERROR, "ulChannelID %u out of range", ulConnectionIndex);
        return ERR_INVALID_CHANNEL_ID;
    }
    if (ulIoctlID == kGetDeviceInfo || ulIoctlID == kGetProtocolInfo || ulIoctlID == kGetResourceInfo) {
        return InfoIoctl(ulIoctlID, pInput, pOutput);
    }
    // Index 0 stands for no connection and is not an error here, because the device-level ids work
    // with it. ServerIoctl refuses it later for ids that need a server.
    if (ulConnectionIndex == 0) {
        vLog(kIoctl, TRACE_COMMENT, "ulChannelID == 0");
    }
    switch (ulIoctlID) {
    case IOCTL_VENDOR_10004:
        return vIoctl10004();
    case IOCTL_VENDOR_10005:
        return vIoctl10005();
    case IOCTL_VENDOR_10100:
        return STATUS_NOERROR;
    case IOCTL_VENDOR_10000:
    case IOCTL_VENDOR_10001:
    case IOCTL_VENDOR_10006:
        return ERR_NOT_SUPPORTED;
    case IOCTL_TIMESTAMP_MS:
    case IOCTL_TIMESTAMP_RAW:
        return ReadTimestamp(ulIoctlID == IOCTL_TIMESTAMP_MS, static_cast<uint32_t*>(pOutput));
    case IOCTL_READ_J1962_PIN_VOLTAGE: {
        if (pInput == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        const uint32_t ulPin = *static_cast<const uint32_t*>(pInput);
        // The pin comes from the caller, but the battery pin is the only one accepted. Any other
        // is refused before the adapter is asked.
        if (ulPin != kBatteryPin) {
            vLog(kReadVoltage, TRACE_ERROR, "J1962 Pin = %u Not Supported", ulPin);
            SetLastErrorText("Invalid J1962 pin for reading voltage");
            return ERR_PIN_INVALID;
        }
        return ReadVoltage(kBatteryPin, "J1962 Pin 16 VBattVoltage", static_cast<uint32_t*>(pOutput));
    }
    default:
        break;
    }
    // Voltage ids are resolved before any connection is looked at, so they work on index 0 and do
    // not depend on the protocol of the channel.
    if (const SVOLTAGE_ROW* pRow = FindVoltageRow(ulIoctlID)) {
        return ReadVoltage(pRow->ucPin, pRow->pszName, static_cast<uint32_t*>(pOutput));
    }
    if (ulConnectionIndex != 0) {
        bool bHandled = false;
        const uint32_t ulStatus = EthernetFamilyIoctl(ulConnectionIndex, ulIoctlID, pInput, pOutput, &bHandled);
        // bHandled decides, not the status. A request that was taken but failed must return its
        // own error and not go on to the handlers below.
        if (bHandled) {
            return ulStatus;
        }
    }
    // Pin parameters arrive as SET_CONFIG, which IsServerIoctl also accepts, so they must be
    // picked out first; otherwise they would go to a server instead of switching pins. A null
    // input skips this step and is left to the handler of the server.
    if (ulIoctlID == SET_CONFIG && pInput != nullptr) {
        const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
        if (const SPIN_PARAMETER_ROW* pRow = FindPinParameterRow(stConfig.ulParameter)) {
            return SetPinParameter(ulConnectionIndex, pRow->eKind, pRow->pszRefusal, stConfig);
        }
    }
    if (IsServerIoctl(ulIoctlID)) {
        return ServerIoctl(ulConnectionIndex, ulIoctlID, pInput, pOutput);
    }
    vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X unknown", ulIoctlID);
    return ERR_INVALID_IOCTL_ID;
}

uint32_t CDeviceNextGen::SetPinParameter(uint32_t ulConnectionIndex, EPinParameter eKind, const char* pszRefusal,
                                         const SCONFIG& stConfig)
{
    // Index 0 has no connection to ask, so protocol id 0 is used and TakesPinParameter makes the
    // decision.
    const uint32_t ulProtocolID =
        ulConnectionIndex == 0 ? 0 : static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID);
    if (!TakesPinParameter(eKind, ulProtocolID)) {
        vLog(kIoctl, TRACE_ERROR, "%s", pszRefusal);
        // The text is passed as an argument and not as the format, so a percent sign in it would
        // be printed as it stands.
        SetLastErrorText("%s", pszRefusal);
        return ERR_INVALID_PROTOCOL_ID;
    }
    switch (eKind) {
    case EPinParameter::J1962:
        return vMakePhysicalConnection(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    case EPinParameter::J1939:
        return vMakePhysicalConnectionJ1939(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    case EPinParameter::J1708:
        return vMakePhysicalConnectionJ1708(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    case EPinParameter::MultiPurpose:
        // This kind leaves the switch for the call below, which takes only the value; the
        // parameter id is not passed on.
        break;
    }
    return vMakeMultiPurposeConnection(ulConnectionIndex, stConfig.ulValue);
}

uint32_t CDeviceNextGen::ServerIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    uint8_t ucServerId;
    uint8_t ucServerType;
    uint32_t ulProtocolID;
    {
        // The three values are copied under one lock so that they belong to the same state of the
        // connection. The lock is released before a handler runs, because a request to the adapter
        // can wait, as an address claim does.
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        ucServerId = m_aConnState[ulConnectionIndex].ucServerId;
        ucServerType = m_aConnState[ulConnectionIndex].ucServerType;
        ulProtocolID = static_cast<uint32_t>(m_stConnections[ulConnectionIndex].enProtocolID);
    }
    // The server follows from the protocol id: the one the connection
    // holds, or for a pin-switched connection whose pins are not set yet the
    // type its row names (its values are kept or refused until then).
    const auto IsPinSwitchedFamily = [](uint8_t ucType) { return IsCanFamilyServer(ucType) || IsJ1939Server(ucType); };
    const SPROTOCOL_ROW* pRow = FindProtocolRow(ulProtocolID);
    // Only the type is filled in from the row; ucServerId stays 0. The CAN and J1939 handlers can
    // therefore be called with server id 0 and must expect it.
    if (ucServerId == 0 && pRow != nullptr && IsPinSwitchedFamily(pRow->ucServerType)) {
        ucServerType = pRow->ucServerType;
    }
    // A server id of 0 is tolerated only for the types whose pins are switched later. A serial
    // connection without a server is refused here, as are index 0 and a connection without a
    // protocol.
    if (ulConnectionIndex == 0 || ulProtocolID == 0 || (ucServerId == 0 && !IsPinSwitchedFamily(ucServerType))) {
        vLog(kIoctl, TRACE_ERROR, "ulChannelID %u holds no server", ulConnectionIndex);
        return ERR_INVALID_CHANNEL_ID;
    }
    // This stands after the connection check, so GET_CONFIG on a channel without a server reports
    // the invalid channel and not the unsupported id.
    if (ulIoctlID == GET_CONFIG) {
        // The servers built so far keep no parameters to report.
        vLog(kIoctl, TRACE_ERROR, "GET_CONFIG: not served by server type %u", static_cast<unsigned>(ucServerType));
        return ERR_NOT_SUPPORTED;
    }
    if (IsCanFamilyServer(ucServerType)) {
        return CanFamilyIoctl(ulConnectionIndex, ulProtocolID, ucServerId, ucServerType, ulIoctlID, pInput);
    }
    if (IsJ1939Server(ucServerType)) {
        return J1939Ioctl(ulConnectionIndex, ucServerId, ucServerType, ulIoctlID, pInput);
    }
    if (IsSerialServer(ucServerType)) {
        return SerialIoctl(ulConnectionIndex, ulProtocolID, ucServerId, ucServerType, ulIoctlID, pInput, pOutput);
    }
    // Server types outside the three families fall back to the handling of the base class.
    return CDeviceBase::vIoctl(ulConnectionIndex, ulIoctlID, pInput, pOutput);
}

uint32_t CDeviceNextGen::ReadVoltage(uint8_t ucPin, const char* pszName, uint32_t* pulVoltage)
{
    if (pulVoltage == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    *pulVoltage = 0;
    // The output is set to 0 beforehand, so the caller's old number cannot pass for a reading if
    // the call fails without writing one.
    const XRB_RESULT eResult = ReadAnalogPin(m_pXrbDriver.get(), AnalogServerId(), ucPin, pulVoltage);
    if (eResult != XRB_RESULT::OK) {
        vLog(kReadVoltage, TRACE_ERROR, "pStatus %02X", static_cast<unsigned>(XRB_ResultCode(eResult)));
        return IoctlFailed(eResult);
    }
    vLog(kReadVoltage, TRACE_COMMENT, "%s  = %u, pStatus %02X", pszName, *pulVoltage, 0u);
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

// The adapter's count is read into a local variable, so a failed read leaves the caller's value as
// it was. For milliseconds it is divided by 1000 and the rest is dropped: a raw 1999 becomes 1.
// The raw form returns the count unchanged.
uint32_t CDeviceNextGen::ReadTimestamp(bool bMilliseconds, uint32_t* pulTimestamp)
{
    if (pulTimestamp == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    uint32_t ulRaw = 0;
    const XRB_RESULT eResult = ReadAdapterTimestamp(m_link, &ulRaw);
    if (eResult != XRB_RESULT::OK) {
        vLog(kGetTimestamp, TRACE_ERROR, "pStatus %02X", static_cast<unsigned>(XRB_ResultCode(eResult)));
        return IoctlFailed(eResult);
    }
    *pulTimestamp = bMilliseconds ? ulRaw / 1000 : ulRaw;
    vLog(kGetTimestamp, TRACE_COMMENT, "ulGetTimestamp  = %u, pStatus %02X", *pulTimestamp, 0u);
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::IoctlFailed(XRB_RESULT eResult)
{
    // All failed adapter requests in this file end here, so they log alike, leave the same general
    // error text and return a translated status. The text replaces whatever was set before, so a
    // caller that wants a more specific one must set it afterwards.
    vLog(kIoctl, TRACE_ERROR, "uiResult %02X", static_cast<unsigned>(XRB_ResultCode(eResult)));
    SetLastErrorText("%s", kIoctlFailText);
    return XrbResultToStatus(eResult);
}

uint32_t CDeviceNextGen::ServerIoControl(uint8_t ucServerType, uint8_t ucServerId, const uint8_t* pData,
                                         uint16_t usLength)
{
    // The reply is received into a local buffer and then dropped; callers learn only whether the
    // request succeeded. usReply starts as the size of the buffer, which must stay in step with
    // it.
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const SSERVER_OPS* pOps = FindServerOps(ucServerType);
    // A server type without an entry in the table gives a null function, which is handed on so
    // that CallServerRequest decides the result.
    const XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), pOps != nullptr ? pOps->pfnIoControl : nullptr,
                                                 ucServerId, pData, usLength, aucReply, &usReply);
    // J1939SetConfig stores a new rate or time only after STATUS_NOERROR from here, so a failure
    // must never be turned into success; the stored values would then differ from those the
    // adapter uses.
    return eResult == XRB_RESULT::OK ? STATUS_NOERROR : IoctlFailed(eResult);
}
