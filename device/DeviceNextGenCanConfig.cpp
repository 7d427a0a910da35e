// The configuration of the CAN-family servers: SET_CONFIG of the CAN-type
// servers (CAN, fault-tolerant, single-wire and CAN FD) and of the ISO
// 15765-type servers on each of them, one parameter per call as the channel
// forwards it, and SW_CAN_HS / SW_CAN_NS of the two single-wire servers.
// Each parameter is one IO_Control request of the connection's server: a
// sub-command byte, then the value big-endian. The channels have checked the
// values; the device adds no range checks.
#include "device/DeviceNextGen.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/ServerFamilies.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"

// The server a CAN-family ioctl goes to.
struct SCAN_CONFIG_TARGET {
    uint32_t ulConnectionIndex;
    uint32_t ulProtocolID;
    uint8_t ucServerId;  // 0 while a pin-switched connection holds no server
    uint8_t ucServerType;
};

namespace {

const char* const kIoctl = "vIoctl()";

constexpr uint32_t kSwCanHs = 0x8000;
constexpr uint32_t kSwCanNs = 0x8001;
constexpr uint8_t kRateSub = 1;
constexpr uint32_t kMixedFormatLogging = 2;  // the mixed format while the adapter logs

// What a parameter does on a server.
enum class EConfigAction {
    Byte,            // sub, low byte of the value
    Rate,            // sub, value as four bytes; the bus rate in effect on success
    FourBytes,       // sub, value as four bytes; nothing kept
    SwRate,          // sub, value as four bytes; kept as the normal rate first
    FlowByte,        // sub, low byte, flow-control handle
    FlowWord,        // sub, value as two bytes, flow-control handle
    MixedFormat,     // sub, mixed format, under the mailbox lock
    DataPhaseRate,   // sub, value as four bytes, or kept for the physical connection
    KeepHighSpeed,   // no request: the single-wire high-speed rate
    KeepThirdRate,   // no request: the single-wire third rate
    SelectSwCanRate  // sub, the third (0) or the high-speed (1) rate as four bytes
};

struct SCAN_CONFIG_ROW {
    uint32_t ulParameter;
    uint32_t ulServers;  // F_ bits of the servers that take it
    EConfigAction eAction;
    uint8_t ucSubCommand;
};

using A = EConfigAction;

// A parameter that no row gives for the connection's server is taken
// without a request.
const SCAN_CONFIG_ROW kCanConfigRows[] = {
    // CAN-type servers.
    {0x01, F_CAN | F_CAN_FD, A::Rate, 1},  // DATA_RATE
    {0x01, F_CAN_FT, A::FourBytes, 1},
    {0x01, F_CAN_SW, A::SwRate, 1},
    {0x31, F_CAN_ALL, A::Byte, 2},  // loopback
    {0x17, F_CAN_ALL, A::Byte, 3},  // BIT_SAMPLE_POINT
    {0x18, F_CAN_ALL, A::Byte, 4},  // SYNC_JUMP_WIDTH
    {0x805E, F_CAN | F_CAN_FT | F_CAN_FD, A::Byte, 8},
    {0x10003, F_CAN, A::Byte, 9},
    {0x805C, F_CAN_FD, A::DataPhaseRate, 7},
    {0x8010, F_CAN_SW, A::KeepHighSpeed, 0},  // SW_CAN_HS_DATA_RATE
    {0x8012, F_CAN_SW, A::Byte, 6},           // SW_CAN_RES_SWITCH
    {0x8072, F_CAN_SW, A::KeepHighSpeed, 0},
    {0x8073, F_CAN_SW, A::KeepThirdRate, 0},
    {0x8071, F_CAN_SW, A::SelectSwCanRate, 1},
    // ISO 15765-type servers.
    {0x01, F_ISO | F_ISO_FD, A::Rate, 1},  // DATA_RATE
    {0x01, F_ISO_FT, A::FourBytes, 1},
    {0x01, F_ISO_SW, A::SwRate, 1},
    {0x31, F_ISO_ALL, A::Byte, 2},
    {0x17, F_ISO_ALL, A::Byte, 3},
    {0x18, F_ISO_ALL, A::Byte, 4},
    {0x1E, F_ISO_ALL, A::FlowByte, 5},          // ISO15765_BS
    {0x1F, F_ISO_ALL, A::FlowByte, 6},          // ISO15765_STMIN
    {0x22, F_ISO_ALL, A::FlowWord, 7},          // BS_TX
    {0x23, F_ISO_ALL, A::FlowWord, 8},          // STMIN_TX
    {0x25, F_ISO_ALL, A::FlowByte, 9},          // ISO15765_WFT_MAX
    {0x8000, F_ISO_ALL, A::MixedFormat, 0x0A},  // CAN_MIXED_FORMAT
    {0x805E, F_ISO | F_ISO_FT | F_ISO_FD, A::Byte, 0x0E},
    {0x805C, F_ISO_FD, A::DataPhaseRate, 0x0D},
    {0x805D, F_ISO_FD, A::Byte, 0x0F},  // FD transmit data length
    {0x2B, F_ISO_FD, A::FlowByte, 0x11},
    {0x8010, F_ISO_SW, A::KeepHighSpeed, 0},
    {0x8072, F_ISO_SW, A::KeepHighSpeed, 0},
    {0x8073, F_ISO_SW, A::KeepThirdRate, 0},
    {0x8012, F_ISO_SW, A::Byte, 0x0C},
};

const SCAN_CONFIG_ROW* FindCanConfigRow(uint32_t ulParameter, uint32_t ulServer)
{
    for (const SCAN_CONFIG_ROW& row : kCanConfigRows) {
        if (row.ulParameter == ulParameter && (row.ulServers & ulServer) != 0) {
            return &row;
        }
    }
    return nullptr;
}

// The pin-switched CAN FD ids, whose data-phase rate waits for their pins.
bool DefersDataPhaseRate(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x8011 || ulProtocolID == 0x8012;
}

}  // namespace

bool CDeviceNextGen::IsCanFamilyServer(uint8_t ucServerType)
{
    return CanServerBit(ucServerType) != 0;
}

uint32_t CDeviceNextGen::CanFamilyIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, uint8_t ucServerId,
                                        uint8_t ucServerType, uint32_t ulIoctlID, void* pInput)
{
    const SCAN_CONFIG_TARGET target{ulConnectionIndex, ulProtocolID, ucServerId, ucServerType};
    const uint32_t ulServer = CanServerBit(ucServerType);
    if (ulIoctlID == SET_CONFIG) {
        if (pInput == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        return CanSetConfig(target, *static_cast<const SCONFIG*>(pInput));
    }
    if ((ulIoctlID == kSwCanHs || ulIoctlID == kSwCanNs) && (ulServer & (F_CAN_SW | F_ISO_SW)) != 0) {
        const uint32_t ulRate = ulIoctlID == kSwCanHs ? m_settings.ulSwCanHighSpeedRate : m_settings.ulSwCanNormalRate;
        return CanConfigRequest(target, kRateSub, ulRate, 4, false);
    }
    vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X not taken by server type %u", ulIoctlID, static_cast<unsigned>(ucServerType));
    return ERR_INVALID_IOCTL_ID;
}

uint32_t CDeviceNextGen::CanSetConfig(const SCAN_CONFIG_TARGET& target, const SCONFIG& stConfig)
{
    const SCAN_CONFIG_ROW* pRow = FindCanConfigRow(stConfig.ulParameter, CanServerBit(target.ucServerType));
    if (pRow == nullptr) {
        return STATUS_NOERROR;
    }
    const uint32_t ulValue = stConfig.ulValue;
    SCONNECTION_STATE& state = m_aConnState[target.ulConnectionIndex];
    uint32_t ulResult = STATUS_NOERROR;
    switch (pRow->eAction) {
    case A::Byte:
        return CanConfigRequest(target, pRow->ucSubCommand, ulValue, 1, false);
    case A::FourBytes:
        return CanConfigRequest(target, pRow->ucSubCommand, ulValue, 4, false);
    case A::FlowByte:
        return CanConfigRequest(target, pRow->ucSubCommand, ulValue, 1, true);
    case A::FlowWord:
        return CanConfigRequest(target, pRow->ucSubCommand, ulValue, 2, true);
    case A::Rate:
        ulResult = CanConfigRequest(target, pRow->ucSubCommand, ulValue, 4, false);
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            state.ulBaudRate = ulValue;
        }
        return ulResult;
    case A::SwRate:
        // Kept whatever the adapter answers; the single-wire ISO 15765
        // server takes 33330 as 33333.
        m_settings.ulSwCanNormalRate = ulValue;
        return CanConfigRequest(
            target, pRow->ucSubCommand,
            target.ucServerType == SERVER_TYPE_ISO15765_SW && ulValue == kSwIsoOddRate ? kSwIsoSentRate : ulValue, 4,
            false);
    case A::DataPhaseRate:
        if (DefersDataPhaseRate(target.ulProtocolID) && Connection(target.ulConnectionIndex).ulJ1962Pins == 0) {
            // The physical connection sends it once the pins are set.
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            state.ulDeferredDataRate = ulValue;
            return STATUS_NOERROR;
        }
        ulResult = CanConfigRequest(target, pRow->ucSubCommand, ulValue, 4, false);
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            state.ulDataPhaseRate = ulValue;
        }
        return ulResult;
    case A::MixedFormat:
        return SetMixedFormat(target, pRow->ucSubCommand, ulValue);
    case A::KeepHighSpeed:
        m_settings.ulSwCanHighSpeedRate = ulValue;
        return STATUS_NOERROR;
    case A::KeepThirdRate:
        m_settings.ulSwCanThirdRate = ulValue;
        return STATUS_NOERROR;
    case A::SelectSwCanRate:
        if (ulValue > 1) {
            return STATUS_NOERROR;
        }
        return CanConfigRequest(target, pRow->ucSubCommand,
                                ulValue == 0 ? m_settings.ulSwCanThirdRate : m_settings.ulSwCanHighSpeedRate, 4, false);
    }
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::SetMixedFormat(const SCAN_CONFIG_TARGET& target, uint8_t ucSubCommand, uint32_t ulValue)
{
    // The mailbox lock keeps the receive set-up from changing under the
    // data-logging switch, which sets mixed format 2 while it logs.
    if (!m_mailboxLock.Lock(kMailboxLockWaitMs)) {
        vLog(kIoctl, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("vIoctl : Failed Synchronization");
        return ERR_FAILED;
    }
    const bool bLoggerMailboxes = m_bDataLogging && m_pDataLog != nullptr;
    const uint32_t ulResult =
        CanConfigRequest(target, ucSubCommand, bLoggerMailboxes ? kMixedFormatLogging : ulValue, 1, false);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        m_aConnState[target.ulConnectionIndex].ucMixedFormat = static_cast<uint8_t>(ulValue);
    }
    m_mailboxLock.Unlock();
    return ulResult;
}

uint32_t CDeviceNextGen::CanConfigRequest(const SCAN_CONFIG_TARGET& target, uint8_t ucSubCommand, uint32_t ulValue,
                                          uint16_t usValueBytes, bool bFlowControl)
{
    uint8_t aucRequest[6] = {ucSubCommand};
    if (usValueBytes == 4) {
        XRB_PutBE32(ulValue, &aucRequest[1]);
    } else if (usValueBytes == 2) {
        XRB_PutBE16(static_cast<uint16_t>(ulValue), &aucRequest[1]);
    } else {
        aucRequest[1] = static_cast<uint8_t>(ulValue);
    }
    uint16_t usLength = static_cast<uint16_t>(1 + usValueBytes);
    if (bFlowControl) {
        // The per-filter values go to the connection's most recent
        // flow-control filter. Before one has started (or once it has
        // stopped) no filter would take them: the parameter is refused
        // rather than sent with a handle that names no filter of this
        // connection, and the channel keeps its previous value.
        uint8_t ucHandle = 0;
        if (!FlowControlHandle(target.ulConnectionIndex, &ucHandle)) {
            vLog(kIoctl, TRACE_ERROR, "Sub-command 0x%02X: no flow control filter on connection %u",
                 static_cast<unsigned>(ucSubCommand), target.ulConnectionIndex);
            SetLastErrorText("vIoctl : No flow control filter started for this parameter");
            return ERR_FAILED;
        }
        aucRequest[usLength++] = ucHandle;
    }
    const uint32_t ulResult = ServerIoControl(target.ucServerType, target.ucServerId, aucRequest, usLength);
    if (ulResult == STATUS_NOERROR) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    }
    return ulResult;
}

bool CDeviceNextGen::FlowControlHandle(uint32_t ulConnectionIndex, uint8_t* pucHandle)
{
    std::lock_guard<std::mutex> lock(m_slotLock);
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    if (state.ulFlowControlFilterSlot >= DEVICE_FILTER_SLOTS) {
        return false;
    }
    const int32_t lAdapterId = state.ids.alFilterIds[state.ulFlowControlFilterSlot];
    if (lAdapterId < 0) {
        return false;
    }
    *pucHandle = static_cast<uint8_t>(lAdapterId);
    return true;
}
